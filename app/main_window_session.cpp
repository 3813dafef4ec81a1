// Long unattended sessions: recording every packet to disk, the question before unkept packets
// are dropped, and reconnecting to a device that went away and came back.

#include "app/error_report.h"
#include "app/main_window.h"
#include "app/path_text.h"
#include "app/port_watcher.h"
#include "app/recording_control.h"
#include "capture/process_packet.h"
#include "store/recovery_capture.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>

#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace motlin {

void TfrmMain::actFileRecordExecute() {
  if (!actFileRecord->isChecked()) {
    Recording->stop();
    return;
  }
  const RecordChoice proposed{recordFolder_.empty() ? QDir::homePath()
                                                    : QFile::decodeName(recordFolder_.c_str()),
                              recordLimit_ ? recordLimit_ : kDefaultRecordingLimit};
  const std::optional<RecordChoice> chosen = AskRecordFolder(proposed);
  if (!chosen) {
    actFileRecord->setChecked(false);
    return;
  }
  StartRecording(chosen->folder, chosen->sizeLimit);
}

void TfrmMain::StartRecording(const QString& folder, std::uint64_t sizeLimit) {
  StartRecording(LocalPath(folder), sizeLimit);
}

void TfrmMain::StartRecording(const std::string& folder, std::uint64_t sizeLimit) {
  recordFolder_ = folder;
  recordLimit_ = sizeLimit;
  Recording->start(folder, sizeLimit);
}

void TfrmMain::recordingFailed(const QString& message) {
  // The recording has stopped; the capture goes on. Packets of the flush that failed are on no
  // disk, so the table counts as unsaved again.
  if (!bdsPackets.isEmpty()) unsavedPackets_ = true;
  MessageBox(QStringLiteral("Record"), message);
}

bool TfrmMain::HasUnsavedPackets() const {
  return unsavedPackets_ && !bdsPackets.isEmpty();
}

bool TfrmMain::ConfirmDiscard() {
  if (!HasUnsavedPackets()) return true;
  switch (AskSaveCaptured()) {
  case SaveAnswer::Save:
    actFileSaveExecute();
    return !HasUnsavedPackets(); // a cancelled Save As keeps everything as it was
  case SaveAnswer::Discard:
    return true;
  case SaveAnswer::Cancel:
    break;
  }
  return false;
}

void TfrmMain::keepEverythingBeforeEnd() {
  endingWithoutQuestion_ = true;
  // The frames still waiting in the port thread's queue go to the recording while it runs, so
  // the port is closed and emptied before the recording ends.
  if (Serial) {
    Serial->close();
    AppendWaitingFrames();
  }
  // A recording whose last flush fails leaves its newest packets in no file.
  if (RecordingWriter* r = Recording->writer()) {
    r->close();
    if (r->failed()) unsavedPackets_ = true;
  }
  (void)KeepUnsavedPackets();
}

void TfrmMain::EndWithoutQuestion(int signal) {
  keepEverythingBeforeEnd();
  FormClose();
  if (signal > 0) std::fprintf(stderr, "motlin: ended by %s\n", ::strsignal(signal));
  std::fflush(nullptr);
  // Nothing is left to do that could ask or wait: the windows and boxes simply go.
  ::_exit(0);
}

QString TfrmMain::KeepUnsavedPackets() {
  if (!HasUnsavedPackets()) return {};
  try {
    const std::string path = WriteRecoveryCapture({&bdsPackets}, state.intPacketId);
    unsavedPackets_ = false;
    std::fprintf(stderr, "motlin: unsaved packets kept in %s\n", path.c_str());
    std::fflush(stderr);
    return PathText(path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "motlin: unsaved packets could not be kept: %s\n", e.what());
    std::fflush(stderr);
  }
  return {};
}

bool TfrmMain::RollOverIdsBefore(std::size_t frames) {
  const std::int64_t next = state.intPacketId; // 0 or below: a file's counter already at its top
  const std::int64_t room = next <= 0 ? 0 : std::int64_t{INT32_MAX} - next + 1;
  if (static_cast<std::int64_t>(frames) <= room) return false;
  QString keptIn;
  if (Recording->active() && !Recording->writer()->failed())
    keptIn = Recording->folder();
  else if (HasUnsavedPackets())
    keptIn = KeepUnsavedPackets();
  files_.restartIds();
  QString text = QStringLiteral("Packet Ids restarted at 1 after 2147483647");
  if (!keptIn.isEmpty()) text += QStringLiteral("; earlier packets are in %1").arg(keptIn);
  StatusFields1->setText(StatusFields::Field::Notice, text);
  return true;
}

} // namespace motlin
