#pragma once
// The tables of one capture as the command-line tools use them: the command names filled in and
// an empty packet table, as the window has them after start-up.

#include "capture/module_state.h"
#include "capture/packet_table.h"
#include "store/vell_buf_dataset.h"

#include <string>

namespace motlin {

struct CaptureSession {
  ModuleState state;
  ClockDisciplineState discipline;
  TVellBufDataset bdsCommands{"bdsCommands"};
  TVellBufDataset bdsPackets{"bdsPackets"};

  explicit CaptureSession(LocalTime now);
  // Loads a capture file as Open does; raises the system's message on failure, leaving the rows
  // that could be read. Rows that `keep` refuses are left out.
  void open(const std::string& path, const RowFilter& keep = {});
};

} // namespace motlin
