/*
 * Asks for a recording folder and an optional time span, and checks the input while the user edits
 * it. A finished folder name or a click on Browse leads to folderChanged(), which lists the files
 * and shows their first and last times as placeholders; a change to either time leads to check().
 * Both paths end in check(), which alone sets the problem line and the OK button. Ask() runs the
 * dialog modally and returns the trimmed texts, still unparsed.
 */
#include "app/recording_range_dialog.h"

#include "app/path_text.h"
#include "capture/capture_session.h"
#include "capture/local_clock.h"
#include "capture/packet_table.h"
#include "store/errors.h"
#include "store/recording_folder.h"
#include "survey/range_files.h"
#include "survey/time_arg.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeZone>

namespace motlin {

namespace {

// A row time in the form From and To take back.
QString timeText(std::int64_t ms) {
  // UTC keeps the machine's time zone out of the text: 0 reads 1970-01-01 00:00:00.000 everywhere.
  return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// An empty field passes, as it leaves that end of the span open. The clock is read at each call
// because a form such as -2h counts back from now; the parsed time itself is dropped.
bool timeReads(const QString& text) {
  return text.trimmed().isEmpty() ||
         ParseToolTime(text.trimmed().toStdString(), SystemLocalClock().now()).has_value();
}

} // namespace

RecordingRangeDialog::RecordingRangeDialog(const RecordingRangeChoice& proposed, QWidget* parent)
    : QDialog(parent), edtFolder_(new QLineEdit(proposed.folder)),
      edtSince_(new QLineEdit(proposed.since)), edtUntil_(new QLineEdit(proposed.until)),
      lblFolder_(new QLabel), lblProblem_(new QLabel) {
  setWindowTitle(QStringLiteral("Open Recording"));
  edtFolder_->setObjectName(QStringLiteral("edtRecordingFolder"));
  edtSince_->setObjectName(QStringLiteral("edtRecordingSince"));
  edtUntil_->setObjectName(QStringLiteral("edtRecordingUntil"));
  const QString forms =
      QStringLiteral("YYYY-MM-DD [HH:MM[:SS[.mmm]]], HH:MM[:SS] today, or -N with s, m, h or d "
                     "for that long ago; empty: ");
  edtSince_->setToolTip(forms + QStringLiteral("from the first packet"));
  edtUntil_->setToolTip(forms + QStringLiteral("to the last packet (To itself is left out)"));
  auto* browse = new QPushButton(QStringLiteral("Browse..."));
  connect(browse, &QPushButton::clicked, this, [this] {
    const QString dir = QFileDialog::getExistingDirectory(
        this, QStringLiteral("Open recording folder"), edtFolder_->text());
    if (!dir.isEmpty()) edtFolder_->setText(QDir::toNativeSeparators(dir));
  });
  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(edtFolder_, 1);
  folderRow->addWidget(browse);
  lblFolder_->setObjectName(QStringLiteral("lblRecordingFolder"));
  lblFolder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblProblem_->setObjectName(QStringLiteral("lblRecordingProblem"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  // check() uses ok_, so it has to be set before the constructor ends with folderChanged().
  ok_ = buttons->button(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // The folder is listed when its name is complete, not at every key.
  connect(edtFolder_, &QLineEdit::editingFinished, this, [this] { folderChanged(); });
  // Runs after the handler above, since slots are called in the order they were connected, and so
  // reads the folder just chosen. It is needed because setText() does not emit editingFinished.
  connect(browse, &QPushButton::clicked, this, [this] { folderChanged(); });
  connect(edtSince_, &QLineEdit::textChanged, this, [this] { check(); });
  connect(edtUntil_, &QLineEdit::textChanged, this, [this] { check(); });
  auto* form = new QFormLayout(this);
  form->addRow(QStringLiteral("Folder:"), folderRow);
  form->addRow(QString(), lblFolder_);
  form->addRow(QStringLiteral("From:"), edtSince_);
  form->addRow(QStringLiteral("To:"), edtUntil_);
  form->addRow(QString(), lblProblem_);
  form->addRow(buttons);
  setMinimumWidth(520);
  folderChanged();
}

void RecordingRangeDialog::folderChanged() {
  const QString folder = edtFolder_->text().trimmed();
  // Cleared first, so that an empty name, a folder without files or a failed listing does not keep
  // the times of the folder before.
  edtSince_->setPlaceholderText(QString());
  edtUntil_->setPlaceholderText(QString());
  if (folder.isEmpty()) {
    lblFolder_->clear();
    check();
    return;
  }
  try {
    const std::vector<std::string> files = RecordingFolderPaths(LocalPath(folder));
    if (files.empty()) {
      lblFolder_->setText(QStringLiteral("No recording files in this folder"));
    } else {
      const CaptureSession layout(0);
      const FilesSpan span = SpanOfFiles(ReadFileEdges(files, layout.bdsPackets));
      QString text = files.size() == 1 ? QStringLiteral("1 file")
                                       : QStringLiteral("%1 files").arg(files.size());
      if (span.first && span.last) {
        text +=
            QStringLiteral(", first %1, last %2").arg(timeText(*span.first), timeText(*span.last));
        // Only a hint: the field itself stays empty, and choice() then returns an empty text.
        edtSince_->setPlaceholderText(timeText(*span.first));
        edtUntil_->setPlaceholderText(timeText(*span.last));
      }
      lblFolder_->setText(text);
    }
  } catch (const Error& e) {
    // An Error from listing or reading the files ends as the label's text instead of leaving the
    // slot, and check() still runs.
    lblFolder_->setText(QString::fromStdString(e.what()));
  }
  check();
}

void RecordingRangeDialog::check() {
  QString problem;
  // From is tested first, so when neither field can be read only From is named.
  if (!timeReads(edtSince_->text()))
    problem = QStringLiteral("From is not a time");
  else if (!timeReads(edtUntil_->text()))
    problem = QStringLiteral("To is not a time");
  lblProblem_->setText(problem);
  lblProblem_->setVisible(!problem.isEmpty());
  // The folder only has to be named here; what its listing found does not count.
  ok_->setEnabled(problem.isEmpty() && !edtFolder_->text().trimmed().isEmpty());
}

RecordingRangeChoice RecordingRangeDialog::choice() const {
  return {edtFolder_->text().trimmed(), edtSince_->text().trimmed(), edtUntil_->text().trimmed()};
}

std::optional<RecordingRangeChoice> RecordingRangeDialog::Ask(const RecordingRangeChoice& proposed,
                                                              QWidget* parent) {
  RecordingRangeDialog d(proposed, parent);
  if (d.exec() != QDialog::Accepted) return std::nullopt;
  return d.choice();
}

} // namespace motlin
