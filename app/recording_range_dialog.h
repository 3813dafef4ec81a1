#pragma once
// File > Open Recording...: a recording folder and the time range to read from it, From and To in
// the TIME forms of mtqtool's --since and --until, with the folder's first and last times shown.
// An empty From or To leaves that end open.

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace motlin {

struct RecordingRangeChoice {
  QString folder;
  QString since, until; // TIME texts; empty: open
};

// Asks the user, starting from `proposed`; nothing for Cancel. Tests put their own answer in
// place of the dialog.
using RecordingRangeFn =
    std::function<std::optional<RecordingRangeChoice>(const RecordingRangeChoice& proposed)>;

class RecordingRangeDialog final : public QDialog {
  Q_OBJECT
public:
  explicit RecordingRangeDialog(const RecordingRangeChoice& proposed, QWidget* parent = nullptr);
  [[nodiscard]] RecordingRangeChoice choice() const;

  static std::optional<RecordingRangeChoice> Ask(const RecordingRangeChoice& proposed,
                                                 QWidget* parent);

private:
  void folderChanged();
  void check();

  QLineEdit *edtFolder_, *edtSince_, *edtUntil_;
  QLabel* lblFolder_; // the folder's files and times, or why it has none
  QLabel* lblProblem_;
  QPushButton* ok_ = nullptr;
};

} // namespace motlin
