/*
 * Builds the dialog that edits a proposed RecordChoice and hands back the edited one. The
 * constructor fills the widgets from the proposal, choice() reads them back, and Ask() ties the
 * two together around a modal run. The limit is in whole gigabytes on screen and in bytes in
 * RecordChoice, converted with kGB both ways.
 */
#include "app/record_dialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace motlin {

namespace {

constexpr std::uint64_t kGB = 1'000'000'000;

} // namespace

RecordDialog::RecordDialog(const RecordChoice& proposed, QWidget* parent)
    : QDialog(parent), edtFolder_(new QLineEdit(proposed.folder)), speLimitGB_(new QSpinBox) {
  setWindowTitle(QStringLiteral("Record"));
  auto* browse = new QPushButton(QStringLiteral("Browse..."));
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString dir = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Record into folder"), edtFolder_->text());
    // An empty result means the folder picker was cancelled, so the typed folder stays.
    if (!dir.isEmpty()) edtFolder_->setText(QDir::toNativeSeparators(dir));
  });
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(edtFolder_, 1);
  folderRow->addWidget(browse);
  // The full line rate fills about 8 GB an hour.
  speLimitGB_->setRange(1, 100000);
  speLimitGB_->setSuffix(QStringLiteral(" GB"));
  // Integer division drops the remainder: 2,500,000,000 bytes show as 2 GB, and 400,000,000 would
  // give 0, so it is raised to 1.
  speLimitGB_->setValue(static_cast<int>(std::max<std::uint64_t>(1, proposed.sizeLimit / kGB)));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  const auto updateOk = [this, buttons] {
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!edtFolder_->text().trimmed().isEmpty());
  };
  connect(edtFolder_, &QLineEdit::textChanged, this, updateOk);
  // The proposed text was set before the connection, so the first check has to be run by hand.
  updateOk();
  auto* form = new QFormLayout(this);
  form->addRow(QStringLiteral("Folder:"), folderRow);
  form->addRow(QStringLiteral("Remove oldest files above:"), speLimitGB_);
  form->addRow(buttons);
}

RecordChoice RecordDialog::choice() const {
  return {edtFolder_->text().trimmed(), static_cast<std::uint64_t>(speLimitGB_->value()) * kGB};
}

std::optional<RecordChoice> RecordDialog::Ask(const RecordChoice& proposed, QWidget* parent) {
  RecordDialog d(proposed, parent);
  if (d.exec() != QDialog::Accepted) return std::nullopt;
  return d.choice();
}

} // namespace motlin
