#pragma once
// The receive path: cuts complete, intact frames off the front of the receive buffer and stores
// each as a packet row; the node's time reports also drive the clock discipline.

#include "capture/local_clock.h"
#include "capture/module_state.h"
#include "link/serial_writer.h"
#include "store/recording_writer.h"
#include "store/vell_buf_dataset.h"

#include <string>

namespace motlin {

struct ReceiveContext {
  ModuleState& state;      // clock-discipline values and the packet counter
  const LocalClock& clock; // stamps frames
  SerialWriter* serial;    // where tick-size and time-adjust commands go; null: discarded
  RecordingWriter* recorder = nullptr; // gets every stored row while a recording runs
};

// Extracts every complete frame in `buffer`; bad bytes are dropped silently. With keepPosition
// the table's current row stays where it was, otherwise the newest row becomes current.
void ProcessPacket(std::string& buffer, TVellBufDataset& table, bool keepPosition,
                   ReceiveContext& ctx);

// The clock discipline for one valid time report taken at computer time `now`.
void RunClockDiscipline(std::int64_t nodeSeconds, std::uint32_t nodeNanos, std::uint32_t tickSize,
                        LocalTime now, ModuleState& state, SerialWriter* serial);

} // namespace motlin
