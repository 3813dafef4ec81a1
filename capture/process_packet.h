#pragma once
// The receive path: cuts complete, intact frames off the front of the receive buffer and stores
// each as a packet row; the node's time reports also drive the clock discipline.

#include "capture/line_counters.h"
#include "capture/local_clock.h"
#include "capture/module_state.h"
#include "capture/serial_writer.h"
#include "store/recording_writer.h"
#include "store/vell_buf_dataset.h"

#include <cstdint>
#include <functional>
#include <string>

namespace motlin {

// Everything ProcessPacket needs besides the buffer and the table, in one piece.
struct ReceiveContext {
  ModuleState& state;               // the packet counter
  ClockDisciplineState& discipline; // the clock discipline's values
  const LocalClock& clock;          // stamps frames
  SerialWriter* serial;             // where tick-size and time-adjust commands go; null: discarded
  RecordingWriter* recorder = nullptr; // gets every stored row while a recording runs
  LineCounters* counters = nullptr;    // counted into when set
  // Called before a frame is stored into a table at its cap, in place of dropping the oldest row
  // when it empties the table (the capture tool goes on in a further file); may throw to stop.
  std::function<void()> onTableFull{};
  // How long the bytes of this arrival had been readable when the clock was read (0 for a file).
  std::int64_t readLateNs = 0;
};

// Extracts every complete frame in `buffer`; bad bytes are dropped silently. With keepPosition
// the table's current row stays where it was, otherwise the newest row becomes current. One call
// is one arrival of bytes (one read): the clock is read once and stamps every frame of it, and
// which time reports may drive the clock discipline depends on it. The window does the same in
// two halves on two threads (PortReader cuts and runs the discipline, the window stores).
void ProcessPacket(std::string& buffer, TVellBufDataset& table, bool keepPosition,
                   ReceiveContext& ctx);

// A time report's three fields; false when its payload is too short to hold them.
struct TimeReport {
  std::int64_t S = 0;
  std::uint32_t N = 0;
  std::uint32_t T = 0;
  LocalTimeNs C = 0; // the clock reading of the read that brought it
};
[[nodiscard]] bool ReadTimeReport(const std::uint8_t* frame, TimeReport& report);

// Cuts every complete, intact frame off the front of `buffer` and hands each to `onFrame` (a
// pointer to its start byte; LEN + 5 bytes). Bytes that cannot start a frame and frames with a
// wrong check byte are dropped and counted. Returns the number of bytes consumed. The bytes
// leave the buffer also when `onFrame` throws, up to and including the frame it threw on.
std::size_t CutFrames(std::string& buffer, LineCounters* counters,
                      const std::function<void(const std::uint8_t* frame)>& onFrame);

// Stores one frame as a packet row stamped `stamp`, keeping the table at its cap and, with
// keepPosition, its current row. Returns the new row's position.
std::size_t StoreFrame(const std::uint8_t* frame, LocalTime stamp, TVellBufDataset& table,
                       bool keepPosition);

// The newest time report of one read, of `reportsInRead`, decides whether the discipline runs
// (see the rule in process_packet.cpp); `foundAtOpen` says the read held bytes that were waiting
// when the port was opened, `readLateNs` how long the bytes had been readable when the clock was
// read. Answered and stale reports are counted.
void DriveClockDiscipline(const TimeReport& newest, int reportsInRead, bool foundAtOpen,
                          std::int64_t readLateNs, ClockDisciplineState& state,
                          SerialWriter* serial, LineCounters* counters);

// The clock discipline for one fresh time report taken at computer time `now`. The tick size
// sent never differs from the node's `tickSize` by more than 1 %.
void RunClockDiscipline(std::int64_t nodeSeconds, std::uint32_t nodeNanos, std::uint32_t tickSize,
                        LocalTimeNs now, ClockDisciplineState& state, SerialWriter* serial);

// The port was opened or reopened with `bytesWaiting` bytes already in it, besides the
// `buffered` ones the receive buffer still holds. They waited for nobody: the discipline drops
// its reference, and no read that holds any of those bytes drives it.
void ClockDisciplinePortOpened(ClockDisciplineState& state, std::size_t buffered,
                               std::size_t bytesWaiting);

// Back to "no reference" without sending anything (a stale report).
void DropClockReference(ClockDisciplineState& state);

// Set Clock: writes the set-clock command from one reading of `clock` and drops the reference,
// in one step, so that no adjustment worked out before it can follow it.
void SetNodeClock(const LocalClock& clock, ClockDisciplineState& state, SerialWriter& serial);

// The tick size a correction may send: `wanted` held within 1 % of `reported` (at least one unit,
// so that a tiny tick can still move).
[[nodiscard]] std::uint32_t ClampTickSize(double wanted, std::uint32_t reported);

} // namespace motlin
