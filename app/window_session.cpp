#include "app/window_session.h"

#include "app/coverage_line.h"
#include "app/error_report.h"
#include "app/frame_source.h"
#include "app/main_window.h"
#include "app/packets_page.h"
#include "app/path_text.h"
#include "app/recording_control.h"
#include "capture/packet_table.h"
#include "capture/process_packet.h"
#include "store/recording_writer.h"
#include "store/recovery_capture.h"
#include "survey/summary_message.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>

namespace motlin {

void WindowSession::actFileRecordExecute() {
  if (!w_.actFileRecord->isChecked()) {
    w_.Recording->stop();
    return;
  }
  const RecordChoice proposed{
      w_.recordFolder_.empty() ? QDir::homePath() : QFile::decodeName(w_.recordFolder_.c_str()),
      w_.recordLimit_ ? w_.recordLimit_ : kDefaultRecordingLimit};
  const std::optional<RecordChoice> chosen = w_.AskRecordFolder(proposed);
  if (!chosen) {
    w_.actFileRecord->setChecked(false);
    return;
  }
  StartRecording(chosen->folder, chosen->sizeLimit);
}

void WindowSession::StartRecording(const QString& folder, std::uint64_t sizeLimit) {
  StartRecording(LocalPath(folder), sizeLimit);
}

void WindowSession::StartRecording(const std::string& folder, std::uint64_t sizeLimit) {
  w_.recordFolder_ = folder;
  w_.recordLimit_ = sizeLimit;
  w_.Recording->start(folder, sizeLimit);
}

void WindowSession::recordingFailed(const QString& message) {
  // The recording has stopped; the capture goes on. Packets of the flush that failed are on no
  // disk, so the table counts as unsaved again.
  if (!w_.bdsPackets.isEmpty()) w_.unsavedPackets_ = true;
  w_.MessageBox(QStringLiteral("Record"), message);
}

bool WindowSession::HasUnsavedPackets() const {
  return w_.unsavedPackets_ && !w_.bdsPackets.isEmpty();
}

bool WindowSession::ConfirmDiscard() {
  if (!HasUnsavedPackets()) return true;
  switch (w_.AskSaveCaptured()) {
  case SaveAnswer::Save:
    w_.actFileSaveExecute();
    return !HasUnsavedPackets(); // a cancelled Save As keeps everything as it was
  case SaveAnswer::Discard:
    return true;
  case SaveAnswer::Cancel:
    break;
  }
  return false;
}

void WindowSession::keepEverythingBeforeEnd() {
  w_.endingWithoutQuestion_ = true;
  // The frames still waiting in the port thread's queue go to the recording while it runs, so
  // the port is closed and emptied before the recording ends.
  if (w_.Serial) {
    w_.Serial->close();
    AppendWaitingFrames();
  }
  // A recording whose last flush fails leaves its newest packets in no file.
  if (RecordingWriter* r = w_.Recording->writer()) {
    r->close();
    if (r->failed()) w_.unsavedPackets_ = true;
  }
  (void)KeepUnsavedPackets();
}

void WindowSession::EndWithoutQuestion(int signal) {
  keepEverythingBeforeEnd();
  w_.FormClose();
  if (signal > 0) std::fprintf(stderr, "motlin: ended by %s\n", ::strsignal(signal));
  std::fflush(nullptr);
  // Nothing is left to do that could ask or wait: the windows and boxes simply go.
  ::_exit(0);
}

QString WindowSession::KeepUnsavedPackets() {
  if (!HasUnsavedPackets()) return {};
  try {
    const std::string path = WriteRecoveryCapture({&w_.bdsPackets}, w_.state.intPacketId);
    w_.unsavedPackets_ = false;
    std::fprintf(stderr, "motlin: unsaved packets kept in %s\n", path.c_str());
    std::fflush(stderr);
    return PathText(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "motlin: unsaved packets could not be kept: %s\n", e.what());
    std::fflush(stderr);
  }
  return {};
}

bool WindowSession::RollOverIdsBefore(std::size_t frames) {
  const std::int64_t next = w_.state.intPacketId; // 0 or below: a file's counter already at its top
  const std::int64_t room = next <= 0 ? 0 : std::int64_t{INT32_MAX} - next + 1;
  if (static_cast<std::int64_t>(frames) <= room) return false;
  restartIdsAt(1, INT32_MAX);
  return true;
}

void WindowSession::restartIdsAt(std::int32_t first, std::int64_t after) {
  QString keptIn;
  const std::optional<ServiceStatus> service = w_.Serial->serviceStatus();
  if (w_.Recording->active() && !w_.Recording->writer()->failed())
    keptIn = w_.Recording->folder();
  else if (HasUnsavedPackets())
    keptIn = KeepUnsavedPackets();
  else if (service && service->recording && w_.Serial->serviceRecords())
    keptIn = PathText(ServiceRecordingFolder(*service->recording));
  w_.files_.restartIds();
  w_.state.intPacketId = first;
  QString text = QStringLiteral("Packet Ids restarted at %1 after %2").arg(first).arg(after);
  if (!keptIn.isEmpty()) text += QStringLiteral("; earlier packets are in %1").arg(keptIn);
  w_.StatusFields1->setText(StatusFields::Field::Notice, text);
}

void WindowSession::TakeSourceId(std::int32_t id) {
  if (id <= 0) return; // none given: the window numbers the row
  // The table is kept in Id order, so Ids that start again (the service's rollover, a service
  // started afresh) start the table again as the window's own rollover does; a jump up is taken
  // as it is.
  const std::int64_t next =
      w_.state.intPacketId <= 0 ? std::int64_t{INT32_MAX} + 1 : std::int64_t{w_.state.intPacketId};
  if (!w_.bdsPackets.isEmpty() && id < next) restartIdsAt(id, next - 1);
  w_.state.intPacketId = id;
}

void WindowSession::takeSummaries(const SummaryMessage& m) {
  // The service's picture of its whole recording; the rows that follow go on from it.
  w_.nodes = m.nodes;
  w_.clocks = m.clock;
  w_.serviceSummaries_ = true;
  showServiceCoverage();
  w_.clocksChanged();
  w_.tellPages(&WindowPage::sourceChanged);
}

void WindowSession::showServiceCoverage() {
  // The service's summaries cover its whole recording; the grid only its newest rows.
  const NodeSummary& n = w_.nodes;
  const SummaryRow& first = n.firstRow();
  std::optional<std::int64_t> since;
  if (n.packets() > 0 && first.hasTime) since = RowLocalMs(first.unixSeconds, first.ms);
  w_.pgPackets->lblGridCoverage->setCounts(w_.bdsPackets.recordCount(), n.packets(), since);
}

void WindowSession::noteServiceRecording() {
  const FrameSource& source = *w_.Serial;
  if (source.kind() != FrameSource::Kind::Service || !source.isOpen() || source.hungUp()) return;
  // Once its recording fails, the rows it had taken may still be only in its memory.
  const bool records = source.serviceRecords();
  if (serviceRecorded_ && !records && !w_.bdsPackets.isEmpty() &&
      (!w_.Recording->writer() || w_.Recording->writer()->failed()))
    w_.unsavedPackets_ = true;
  serviceRecorded_ = records;
}

std::size_t WindowSession::appendWaiting(std::size_t maxFrames) {
  // A box shown while rows are stored runs the event loop; a nested pass would store newer
  // frames before the older ones still in hand. SerialRxData looks again afterwards.
  if (w_.appending_) return 0;
  noteServiceRecording(); // a STATUS may have come with the frames, or alone
  // Ending on a signal without a working recording, nothing but the table holds the rows: take
  // no more than it has room for, so that its cap never pushes out a row that is in no file.
  if (w_.endingWithoutQuestion_ && (!w_.Recording->writer() || w_.Recording->writer()->failed())) {
    const std::size_t rows = std::min(w_.bdsPackets.recordCount(), kPacketTableCapacity);
    if (rows == kPacketTableCapacity && HasUnsavedPackets()) (void)KeepUnsavedPackets();
    const std::size_t room =
        HasUnsavedPackets() ? kPacketTableCapacity - rows : kPacketTableCapacity;
    maxFrames = std::min(maxFrames, std::max<std::size_t>(room, 1));
  }
  std::deque<ReadFrames> reads = w_.Serial->queue().take(maxFrames);
  if (reads.empty()) return 0;
  std::size_t frames = 0; // those the window numbers itself
  for (const ReadFrames& read : reads)
    if (read.ids.empty()) frames += read.count;
  // The Id counter never wraps: the capture starts again at 1 before it would.
  RollOverIdsBefore(frames);
  const bool keepPosition = !w_.cbRollPacketList->isChecked();
  RecordingWriter* recorder = w_.Recording->writer();
  std::exception_ptr failed;
  std::size_t stored = 0, storedInNoFile = 0;
  w_.appending_ = true; // nothing below throws: every error is caught per row
  for (const ReadFrames& read : reads) {
    // The row keeps the millisecond of the reading the port's thread took for the read.
    const LocalTime stamp = millisFromNs(read.reading);
    if (read.summary) takeSummaries(*read.summary);
    std::size_t k = 0;
    read.forEach([&](const std::uint8_t* frame) {
      // One failing row does not cost the others; the first error is reported once.
      try {
        w_.rowCovered_ = k < read.covered;
        if (k < read.ids.size()) TakeSourceId(read.ids[k]);
        ++k;
        const std::size_t pos = StoreFrame(frame, stamp, w_.bdsPackets, keepPosition);
        if (recorder) recorder->add(w_.bdsPackets, pos, w_.state.intPacketId);
        ++stored;
        if (!read.recorded) ++storedInNoFile;
      } catch (...) {
        if (!failed) failed = std::current_exception();
      }
    });
  }
  w_.appending_ = false;
  w_.rowCovered_ = false;
  if (w_.serviceSummaries_) showServiceCoverage();
  if (storedInNoFile > 0 && (!recorder || recorder->failed())) w_.unsavedPackets_ = true;
  if (failed && w_.endingWithoutQuestion_) {
    // Ending, nobody may answer a box (or a second error report inside the first).
    try {
      std::rethrow_exception(failed);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "motlin: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "motlin: Unknown error\n");
    }
  } else if (failed) {
    RunGuarded([&] { std::rethrow_exception(failed); });
  }
  return stored;
}

void WindowSession::AppendWaitingFrames() {
  while (appendWaiting(std::numeric_limits<std::size_t>::max()) > 0) {
  }
}

} // namespace motlin
