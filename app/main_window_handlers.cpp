// TfrmMain's thin handlers: the device actions, the File commands and the measurement pages, each
// passing its work on to the routine or the page object that does it.

#include "app/main_window.h"

#include "app/app_title.h"
#include "app/error_report.h"
#include "app/grid_follow.h"
#include "app/open_recording.h"
#include "app/port_watcher.h"
#include "app/recording_control.h"
#include "capture/command_frames.h"
#include "capture/packet_table.h"
#include "capture/process_packet.h"
#include "measure/measure_tables.h"
#include "store/errors.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

namespace motlin {

// --- Device actions ---

void TfrmMain::sendCommand(const std::vector<std::uint8_t>& command) {
  SendCommand(command, Serial->writer());
}

void TfrmMain::actSetCoordExecute() {
  sendCommand(CmdSetRole(NodeRole::Coordinator));
}
void TfrmMain::actSetRouterExecute() {
  sendCommand(CmdSetRole(NodeRole::Router));
}
void TfrmMain::actSetEndDeviceExecute() {
  sendCommand(CmdSetRole(NodeRole::EndDevice));
}
void TfrmMain::actMakeSinkExecute() {
  sendCommand(CmdMakeSink());
}
void TfrmMain::actResetCC2480Execute() {
  sendCommand(CmdResetCC2480());
}
void TfrmMain::actResetMSP430Execute() {
  sendCommand(CmdResetMSP430());
}

void TfrmMain::actSetClockExecute() {
  Serial->setClock();
}

void TfrmMain::mkeDumpAddressExit() {
  pgPackets->completeDumpAddress();
}

void TfrmMain::actMemoryDumpExecute() {
  const std::uint16_t address = pgPackets->dumpAddress();
  const auto count = static_cast<std::uint8_t>(speDumpSize->value());
  sendCommand(CmdMemoryDump(address, count));
}

// --- File commands (FileCommands does them) ---

void TfrmMain::runAction(const char* name) {
  if (auto* a = ActionList1->findChild<QAction*>(QString::fromLatin1(name))) a->trigger();
}

void TfrmMain::actFileNewExecute() {
  files_.newCapture();
}
void TfrmMain::actFileCleanExecute() {
  files_.clean();
}
void TfrmMain::actFileOpenExecute() {
  files_.open();
}
void TfrmMain::actFileOpenAccept(const QString& path) {
  files_.openAccept(path);
  // The grid would learn of the loaded rows at its next tick and move to the last one before
  // laying them out, which leaves it scrolled to the top; lay out first, then show that row.
  dsPackets->flush();
  dbgPackets->doItemsLayout();
  dbgPackets->scrollTo(dbgPackets->currentIndex());
}
void TfrmMain::actFileOpenRecordingExecute() {
  OpenRecordingCommand(*this);
}
void TfrmMain::actFileSaveExecute() {
  files_.save();
}
void TfrmMain::actFileSaveAsBeforeExecute(FileDialogSpec& dialog) {
  files_.saveAsBefore(dialog);
}
void TfrmMain::actFileSaveAsExecute() {
  files_.saveAs();
}
void TfrmMain::actFileSaveAsAccept(const QString& path) {
  files_.saveAsAccept(path);
}
void TfrmMain::actFileExportExecute() {
  files_.exportPackets();
}
void TfrmMain::actFileExportAccept(const QString& path) {
  files_.exportPacketsAccept(path);
}
void TfrmMain::btnSensorExportClick() {
  files_.exportSensors();
}
void TfrmMain::btnPTPExportClick() {
  files_.exportPTPTiming();
}
void TfrmMain::btnSyncExportClick() {
  files_.exportClockHistory();
}

// --- Sensors and PTP Timings pages ---

void TfrmMain::cmbSensorsDeviceChange() {
  lstSensorsDevice.setItemIndex(cmbSensorsDevice->currentIndex());
  CopyPacketsToGraphSensors(bdsPackets, bdsSensors, lstSensorsDevice);
}

void TfrmMain::cmbPTPTimingDeviceChange() {
  lstPTPTimingDevice.setItemIndex(cmbPTPTimingDevice->currentIndex());
  CopyPacketsToGraphPTP(bdsPackets, bdsPTPTiming, lstPTPTimingDevice);
}

void TfrmMain::dbgSensorsKeyUp(int key) {
  if (key == Qt::Key_Home) MeasureGridHome(bdsSensors);
  if (key == Qt::Key_End) MeasureGridEnd(bdsSensors);
}

void TfrmMain::dbgPTPTimingKeyUp(int key) {
  if (key == Qt::Key_Home) MeasureGridHome(bdsPTPTiming);
  if (key == Qt::Key_End) MeasureGridEnd(bdsPTPTiming);
}

void TfrmMain::cbRollSensorListClick() {
  dbgSensorsKeyUp(Qt::Key_End);
}

void TfrmMain::cbRollPtpListClick() {
  dbgPTPTimingKeyUp(Qt::Key_End);
}

} // namespace motlin
