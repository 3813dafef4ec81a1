#include "app/capture_loader.h"

#include "app/error_report.h"
#include "app/main_window.h"
#include "capture/capture_session.h"
#include "capture/packet_table.h"
#include "store/errors.h"
#include "survey/clock_summary.h"
#include "survey/node_summary.h"
#include "survey/range_files.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>

namespace motlin {

namespace {

// Past this many, a failed read is only counted in the report.
constexpr std::size_t kFailuresNamed = 10;

std::int64_t rowMs(const TVellBufDataset& t) {
  return RowLocalMs(t.fieldByName("TimeStampUnix").asInt64(),
                    t.fieldByName("TimeStampMs").asInt64());
}

} // namespace

CaptureLoader::CaptureLoader(TfrmMain& w) : QObject(&w), w_(w) {
  progress_ = new QWidget(w_.StatusBar1);
  progress_->setObjectName(QStringLiteral("pnlLoadProgress"));
  auto* row = new QHBoxLayout(progress_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(4);
  progressText_ = new QLabel(progress_);
  progressText_->setObjectName(QStringLiteral("lblLoadProgress"));
  // Room for the longest line, so that the connection field gives way rather than the count.
  progressText_->setMinimumWidth(progressText_->fontMetrics().horizontalAdvance(
      QStringLiteral("Reading file 00000 of 00000, 000,000,000 packets")));
  row->addWidget(progressText_);
  cancelButton_ = new QPushButton(QStringLiteral("Cancel"), progress_);
  cancelButton_->setObjectName(QStringLiteral("btnLoadCancel"));
  cancelButton_->setToolTip(QStringLiteral("Stop reading; the packets read so far stay"));
  connect(cancelButton_, &QPushButton::clicked, this, [this] { cancel(); });
  row->addWidget(cancelButton_);
  w_.StatusBar1->addPermanentWidget(progress_);
  progress_->hide();
}

CaptureLoader::~CaptureLoader() = default;

void CaptureLoader::start(Job job) {
  abandon();
  job_ = std::move(job);
  next_ = std::min(job_.alreadyRead, job_.files.size());
  cancelled_ = false;
  failures_.clear();
  firstMs_.reset();
  lastMs_.reset();
  if (job_.append) {
    // The rows already there count as read: the coverage line and the caption include them.
    rowsRead_ = w_.nodes.packets();
    if (!w_.bdsPackets.isEmpty()) {
      ActiveRowScope first(w_.bdsPackets, 0);
      firstMs_ = rowMs(w_.bdsPackets);
    }
  } else {
    w_.actFileNewExecute();
    rowsRead_ = 0;
  }
  session_ = std::make_unique<CaptureSession>(w_.clock().now());
  loading_ = true;
  showProgress();
  progress_->show();
  scheduleStep();
}

void CaptureLoader::scheduleStep() {
  QTimer::singleShot(0, this, [this, generation = generation_] {
    if (generation == generation_) RunGuarded([this] { step(); });
  });
}

void CaptureLoader::cancel() {
  cancelled_ = true;
}

void CaptureLoader::abandon() {
  coversMore_ = false;
  if (!loading_) return;
  loading_ = false;
  ++generation_;
  progress_->hide();
  session_.reset();
  failures_.clear();
}

void CaptureLoader::step() {
  // A connection made meanwhile stops the load, so that live rows follow the files' rather than
  // run between them.
  if (cancelled_ || next_ >= job_.files.size() || w_.Serial->isOpen()) {
    finish();
    return;
  }
  const std::string& path = job_.files[next_++];
  session_->bdsPackets.ClearData(); // a file refused at its header must not bring back the last
  try {
    session_->open(path, RangeRowFilter(session_->bdsPackets, job_.range));
  } catch (const std::exception& e) {
    // The rows read before the fault still come, and the files after it too; the faults are
    // reported together at the end rather than one box per file.
    failures_.emplace_back(e.what());
  }
  try {
    appendRows();
  } catch (...) {
    finish();
    throw;
  }
  showProgress();
  scheduleStep();
  emit fileRead(next_);
}

void CaptureLoader::appendRows() {
  TVellBufDataset& rows = session_->bdsPackets;
  if (rows.isEmpty()) return;
  TVellBufDataset& packets = w_.bdsPackets;
  TVellField& id = packets.fieldByName("Id");
  // Ids are kept while they go on rising from file to file (the files of one recording); a file
  // whose Ids would go back is numbered on from the last packet, so the rows stay in the order
  // read.
  std::int64_t last = 0;
  if (!packets.isEmpty()) {
    ActiveRowScope end(packets, packets.recordCount() - 1);
    last = id.asInt64();
  }
  rows.First();
  const std::int64_t first = rows.fieldByName("Id").asInt64();
  const std::int64_t shift = first <= last ? last + 1 - first : 0;
  if (!firstMs_) firstMs_ = rowMs(rows);
  const bool idReadOnly = id.readOnly();
  {
    ControlsDisabler suspended(packets);
    try {
      for (rows.First(); !rows.eof(); rows.Next()) {
        while (packets.recordCount() >= kPacketTableCapacity) {
          packets.First();
          packets.Delete();
        }
        packets.Append(); // numbers the row, which then takes the file's Id
        id.setReadOnly(false);
        id.setInt64(rows.field(0).asInt64() + shift);
        id.setReadOnly(idReadOnly);
        for (int f = 1; f <= 5; ++f) {
          if (f == 5)
            packets.field(f).setBytes(rows.field(f).asBytes());
          else
            packets.field(f).setInt64(rows.field(f).asInt64());
        }
        packets.Post();
        ++rowsRead_;
      }
    } catch (...) {
      id.setReadOnly(idReadOnly);
      if (packets.state() != DatasetState::Browse) packets.Cancel();
      throw;
    }
  }
  rows.Last();
  lastMs_ = rowMs(rows);
  packets.Last();
  // Live packets after the capture go on from the last file's number, never below its last row.
  const std::int64_t after = id.asInt64() + 1;
  const std::int64_t stored = shift == 0 ? session_->state.intPacketId : 0;
  w_.state.intPacketId = static_cast<std::int32_t>(
      std::min<std::int64_t>(std::max(stored, after), std::numeric_limits<std::int32_t>::max()));
}

void CaptureLoader::showProgress() {
  // The file read next: the first before any is read.
  progressText_->setText(QStringLiteral("Reading file %1 of %2, %3 packets")
                             .arg(std::min(next_ + 1, job_.files.size()))
                             .arg(job_.files.size())
                             .arg(GroupedNumber(rowsRead_)));
  w_.pgPackets->lblGridCoverage->setCounts(w_.bdsPackets.recordCount(), rowsRead_, firstMs_);
  w_.pgPackets->revealLoaded();
}

void CaptureLoader::finish() {
  loading_ = false;
  progress_->hide();
  session_.reset();
  // No one file holds what was read: Save asks for a name.
  w_.state.CurrentFileName.clear();
  // Every row read is in its file; live rows that came meanwhile are the connection's to keep.
  if (!w_.Serial->isOpen()) {
    w_.showingOpenedCapture_ = true;
    w_.unsavedPackets_ = false;
  }
  w_.pgPackets->lblGridCoverage->setCounts(w_.bdsPackets.recordCount(), rowsRead_, firstMs_);
  coversMore_ = rowsRead_ > w_.bdsPackets.recordCount();
  showResult();
  w_.pgPackets->revealLoaded();
  emit finished();
  if (failures_.empty()) return;
  std::string text;
  for (std::size_t k = 0; k < failures_.size() && k < kFailuresNamed; ++k)
    text += (k ? "\n" : "") + failures_[k];
  if (failures_.size() > kFailuresNamed)
    text += "\n... and " + std::to_string(failures_.size() - kFailuresNamed) + " more files";
  failures_.clear();
  throw Error(text);
}

bool CaptureLoader::regroupClocks() {
  // Once live rows follow the files, the table is what the pages go on from.
  if (!coversMore_ || loading_ || !w_.showingOpenedCapture_) return false;
  CaptureSession s(w_.clock().now());
  const RowFilter keep = RangeRowFilter(s.bdsPackets, job_.range);
  const ClockRowFields fields(s.bdsPackets);
  w_.clocks.clear();
  // The same files and range as the load, so the same rows; a file that failed then fails again
  // the same way, its readable rows kept, and was reported already.
  for (std::size_t k = 0; k < next_; ++k) {
    s.bdsPackets.ClearData();
    try {
      s.open(job_.files[k], k < job_.alreadyRead ? RowFilter() : keep);
    } catch (const std::exception&) {
    }
    for (std::size_t p = 0; p < s.bdsPackets.recordCount(); ++p) {
      ActiveRowScope row(s.bdsPackets, p);
      w_.clocks.post(fields);
    }
  }
  return true;
}

void CaptureLoader::showResult() {
  if (job_.recordingName.isEmpty()) return;
  const QString files =
      next_ == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(next_);
  const QString span = firstMs_ && lastMs_ ? QStringLiteral("%1 - %2").arg(RowClockText(*firstMs_),
                                                                           RowClockText(*lastMs_))
                                           : QStringLiteral("no packets");
  w_.setWindowTitle(
      QStringLiteral("Motlin - %1 recording, %2, %3").arg(job_.recordingName, span, files));
}

} // namespace motlin
