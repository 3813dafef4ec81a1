// Long unattended sessions: recording every packet to disk, the question before unkept packets
// are dropped, and reconnecting to a device that went away and came back.

#include "app/error_report.h"
#include "app/main_window.h"
#include "app/port_watcher.h"
#include "app/recording_control.h"
#include "capture/process_packet.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>

namespace motlin {

void TfrmMain::actFileRecordExecute() {
  if (!actFileRecord->isChecked()) {
    Recording->stop();
    return;
  }
  const RecordChoice proposed{recordFolder_.isEmpty() ? QDir::homePath() : recordFolder_,
                              recordLimit_ ? recordLimit_ : kDefaultRecordingLimit};
  const std::optional<RecordChoice> chosen = AskRecordFolder(proposed);
  if (!chosen) {
    actFileRecord->setChecked(false);
    return;
  }
  StartRecording(chosen->folder, chosen->sizeLimit);
}

void TfrmMain::StartRecording(const QString& folder, std::uint64_t sizeLimit) {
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
  Serial->reader().countReconnect();
  Watcher->stop();
  showConnected();
}

} // namespace motlin
