// Long unattended sessions: recording every packet to disk, the question before unkept packets
// are dropped, and reconnecting to a device that went away and came back.

#include "app/conn_panel.h"
#include "app/error_report.h"
#include "app/frame_source.h"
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
  restartIdsAt(1, INT32_MAX);
  return true;
}

void TfrmMain::restartIdsAt(std::int32_t first, std::int64_t after) {
  QString keptIn;
  if (Recording->active() && !Recording->writer()->failed())
    keptIn = Recording->folder();
  else if (HasUnsavedPackets())
    keptIn = KeepUnsavedPackets();
  else if (const auto s = Serial->serviceStatus(); s && s->recording && Serial->serviceRecords())
    keptIn = PathText(ServiceRecordingFolder(*s->recording));
  files_.restartIds();
  state.intPacketId = first;
  QString text = QStringLiteral("Packet Ids restarted at %1 after %2").arg(first).arg(after);
  if (!keptIn.isEmpty()) text += QStringLiteral("; earlier packets are in %1").arg(keptIn);
  StatusFields1->setText(StatusFields::Field::Notice, text);
}

void TfrmMain::TakeSourceId(std::int32_t id) {
  if (id <= 0) return; // none given: the window numbers the row
  // The table is kept in Id order, so Ids that start again (the service's rollover, a service
  // started afresh) start the table again as the window's own rollover does; a jump up is taken
  // as it is.
  const std::int64_t next =
      state.intPacketId <= 0 ? std::int64_t{INT32_MAX} + 1 : std::int64_t{state.intPacketId};
  if (!bdsPackets.isEmpty() && id < next) restartIdsAt(id, next - 1);
  state.intPacketId = id;
}

void TfrmMain::noteServiceRecording() {
  if (Serial->kind() != FrameSource::Kind::Service || !Serial->isOpen() || Serial->hungUp()) return;
  // Once its recording fails, the rows it had taken may still be only in its memory.
  const bool records = Serial->serviceRecords();
  if (serviceRecorded_ && !records && !bdsPackets.isEmpty() &&
      (!Recording->writer() || Recording->writer()->failed()))
    unsavedPackets_ = true;
  serviceRecorded_ = records;
}

void TfrmMain::showServiceLine() {
  const QString name = ServiceDisplayName(Serial->settings.devicePath);
  if (const std::optional<LocalTime> lost = Serial->serviceDeviceLostAt()) {
    const std::int64_t s = ((*lost / 1000) % 86400 + 86400) % 86400;
    StatusPanel->setText(QStringLiteral("%1: device lost at %2:%3:%4, waiting")
                             .arg(name)
                             .arg(s / 3600, 2, 10, QLatin1Char('0'))
                             .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                             .arg(s % 60, 2, 10, QLatin1Char('0')));
    return;
  }
  StatusPanel->setText(
      QStringLiteral("Connected: %1 - %2").arg(name, PathText(Serial->settings.devicePath)));
}

void TfrmMain::actConnReconnectExecute() {
  if (!actConnReconnect->isChecked() && Watcher->watching()) actConnCloseExecute();
}

void TfrmMain::stopWatching() {
  if (!Watcher->watching()) return;
  Watcher->stop();
  StatusPanel->setText(QStringLiteral("No connection"));
}

void TfrmMain::deviceReturned(const QString& devicePath) {
  if (Serial->isOpen()) {
    Watcher->stop();
    return;
  }
  // Same settings as before: the selectors still show them. A failed attempt is silent; the
  // watcher tries again a second later.
  Serial->settings.devicePath = devicePath.toStdString();
  actEnumerateSerialExecute();
  ApplySelectorTexts(Serial->settings, cmbBaudRate->currentText().toStdString(),
                     cmbDataBits->currentText().toStdString(),
                     cmbParity->currentText().toStdString(),
                     cmbStopBits->currentText().toStdString());
  try {
    Serial->open();
  } catch (const std::exception&) {
    return;
  }
  if (!Serial->isOpen()) return;
  Serial->countReconnect();
  Watcher->stop();
  showConnected();
}

} // namespace motlin
