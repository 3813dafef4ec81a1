/*
 * Sets up the command table before the packet table that looks names up in it, then opens both;
 * loading a file clears the packet rows and restarts Ids at 1.
 */
#include "capture/capture_session.h"

#include "store/capture_file.h"

namespace motlin {

CaptureSession::CaptureSession(LocalTime now) {
  state.reset(now);
  SetupCommandTable(bdsCommands);
  SetupPacketTable(bdsPackets, bdsCommands, state);
  bdsCommands.Open();
  bdsPackets.Open();
  FillMDSCommands(bdsCommands);
}

void CaptureSession::open(const std::string& path, const RowFilter& keep) {
  OpenCaptureFile(
      path, bdsPackets, state.intPacketId,
      [this] {
        bdsPackets.ClearData();
        state.intPacketId = 1;
      },
      keep);
}

} // namespace motlin
