#include "app/window_session.h"

#include "app/error_report.h"
#include "app/main_window.h"
#include "app/path_text.h"
#include "app/recording_control.h"
#include "capture/packet_table.h"
#include "capture/process_packet.h"
#include "store/recording_writer.h"
#include "store/recovery_capture.h"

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
  QString keptIn;
  if (w_.Recording->active() && !w_.Recording->writer()->failed())
    keptIn = w_.Recording->folder();
  else if (HasUnsavedPackets())
    keptIn = KeepUnsavedPackets();
  w_.files_.restartIds();
  QString text = QStringLiteral("Packet Ids restarted at 1 after 2147483647");
  if (!keptIn.isEmpty()) text += QStringLiteral("; earlier packets are in %1").arg(keptIn);
  w_.StatusFields1->setText(StatusFields::Field::Notice, text);
  return true;
}

std::size_t WindowSession::appendWaiting(std::size_t maxFrames) {
  // A box shown while rows are stored runs the event loop; a nested pass would store newer
  // frames before the older ones still in hand. SerialRxData looks again afterwards.
  if (w_.appending_) return 0;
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
  std::size_t frames = 0;
  for (const ReadFrames& read : reads) frames += read.count;
  // The Id counter never wraps: the capture starts again at 1 before it would.
  RollOverIdsBefore(frames);
  const bool keepPosition = !w_.cbRollPacketList->isChecked();
  RecordingWriter* recorder = w_.Recording->writer();
  std::exception_ptr failed;
  std::size_t stored = 0;
  w_.appending_ = true; // nothing below throws: every error is caught per row
  for (const ReadFrames& read : reads) {
    // The row keeps the millisecond of the reading the port's thread took for the read.
    const LocalTime stamp = millisFromNs(read.reading);
    read.forEach([&](const std::uint8_t* frame) {
      // One failing row does not cost the others; the first error is reported once.
      try {
        const std::size_t pos = StoreFrame(frame, stamp, w_.bdsPackets, keepPosition);
        if (recorder) recorder->add(w_.bdsPackets, pos, w_.state.intPacketId);
        ++stored;
      } catch (...) {
        if (!failed) failed = std::current_exception();
      }
    });
  }
  w_.appending_ = false;
  if (stored > 0 && (!recorder || recorder->failed())) w_.unsavedPackets_ = true;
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
