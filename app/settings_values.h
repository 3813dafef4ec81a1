#pragma once
// Reading settings values back with care: every value is checked as it is read, and a state that
// would leave a pane or a column unusable is not taken. Shared by the window and its pages.

#include <QByteArray>
#include <QVariant>

#include <optional>

class QHeaderView;
class QSplitter;

namespace motlin {

// A non-empty byte array (a saved widget state).
[[nodiscard]] std::optional<QByteArray> SettingBytes(const QVariant& v);
// A finite decimal number (a spin box's value).
[[nodiscard]] std::optional<double> SettingReal(const QVariant& v);
// A header takes a saved state only when it leaves every column accounted for and one shown.
void RestoreColumns(QHeaderView* header, const std::optional<QByteArray>& state);
// A splitter takes a saved state only when it squeezes no pane to nothing.
void RestoreSplitter(QSplitter* splitter, const std::optional<QByteArray>& state);

} // namespace motlin
