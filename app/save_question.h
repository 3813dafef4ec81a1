#pragma once
// "Save the captured packets?", asked before a command would drop packets that are in neither a
// saved capture nor a running recording.

#include <functional>

class QWidget;

namespace motlin {

enum class SaveAnswer { Save, Discard, Cancel };

using SaveQuestionFn = std::function<SaveAnswer()>;

// The question as a box with Save, Discard and Cancel.
[[nodiscard]] SaveAnswer AskSaveCapturedPackets(QWidget* parent);

} // namespace motlin
