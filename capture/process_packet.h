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
// the table's current row stays where it was, otherwise the newest row becomes current. One call
// is one arrival of bytes: which time reports may drive the clock discipline depends on it.
void ProcessPacket(std::string& buffer, TVellBufDataset& table, bool keepPosition,
                   ReceiveContext& ctx);

// The clock discipline for one fresh time report taken at computer time `now`. The tick size
// sent never differs from the node's `tickSize` by more than 1 %.
void RunClockDiscipline(std::int64_t nodeSeconds, std::uint32_t nodeNanos, std::uint32_t tickSize,
                        LocalTime now, ModuleState& state, SerialWriter* serial);

// The port was opened or reopened with `bytesWaiting` bytes already in it. They, and whatever the
// receive buffer still holds, waited for nobody: the discipline drops its reference, and no
// arrival that holds any of those bytes drives it.
void ClockDisciplinePortOpened(ModuleState& state, std::size_t bytesWaiting);

// Back to "no reference" without sending anything (Set Clock, a stale report).
void DropClockReference(ModuleState& state);

// The tick size a correction may send: `wanted` held within 1 % of `reported` (at least one unit,
// so that a tiny tick can still move).
[[nodiscard]] std::uint32_t ClampTickSize(double wanted, std::uint32_t reported);

} // namespace motlin
