// TfrmMain's device actions, each passing its work on to the routine that builds the command.

#include "app/main_window.h"

#include "app/open_recording.h"
#include "capture/command_frames.h"

#include <QAction>
#include <QSpinBox>

namespace motlin {

// --- Device actions ---

void TfrmMain::sendCommand(const std::vector<std::uint8_t>& command) {
  // The role, sink, reset and dump commands all leave through this one call, on the writer of the
  // current Serial.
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

// Unlike its neighbours it builds no command here; Serial does the whole job.
void TfrmMain::actSetClockExecute() {
  Serial->setClock();
}

void TfrmMain::mkeDumpAddressExit() {
  pgPackets->completeDumpAddress();
}

void TfrmMain::actMemoryDumpExecute() {
  const std::uint16_t address = pgPackets->dumpAddress();
  // The count travels as one byte, so the spin box must stay within 0 to 255; the cast would turn
  // 256 into 0.
  const auto count = static_cast<std::uint8_t>(speDumpSize->value());
  sendCommand(CmdMemoryDump(address, count));
}

// Triggering the action, not calling its handler, keeps the checks wired to it, such as
// ConfirmDiscard before New. A name that matches no action does nothing.
void TfrmMain::runAction(const char* name) {
  if (auto* a = ActionList1->findChild<QAction*>(QString::fromLatin1(name))) a->trigger();
}

void TfrmMain::actFileOpenRecordingExecute() {
  OpenRecordingCommand(*this);
}

} // namespace motlin
