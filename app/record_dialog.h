#pragma once
// File > Record...: the folder that receives the recording's files and the limit on their total
// size, after which the oldest files are removed.

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QLineEdit;
class QSpinBox;

namespace motlin {

struct RecordChoice {
  QString folder;
  std::uint64_t sizeLimit = 0; // bytes
};

// Asks the user; nothing for Cancel. Tests put their own answer in place of the dialog.
using RecordDialogFn = std::function<std::optional<RecordChoice>(const RecordChoice& proposed)>;

class RecordDialog final : public QDialog {
  Q_OBJECT
public:
  explicit RecordDialog(const RecordChoice& proposed, QWidget* parent = nullptr);
  [[nodiscard]] RecordChoice choice() const;

  // The dialog run modally.
  static std::optional<RecordChoice> Ask(const RecordChoice& proposed, QWidget* parent);

private:
  QLineEdit* edtFolder_;
  QSpinBox* speLimitGB_;
};

} // namespace motlin
