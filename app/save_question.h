#pragma once
// "Save the captured packets?", asked before a command would drop packets that are in neither a
// saved capture nor a running recording.

#include <QString>

#include <functional>

class QWidget;

namespace motlin {

enum class SaveAnswer { Save, Discard, Cancel };

using SaveQuestionFn = std::function<SaveAnswer()>;

// The question as a box with Save, Discard and Cancel. `keeps` says what Save would keep when that
// is less than the other pages cover ("the 10,000 packets in the table"); empty: all of it.
[[nodiscard]] SaveAnswer AskSaveCapturedPackets(QWidget* parent, const QString& keeps = {});

} // namespace motlin
