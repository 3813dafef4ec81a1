#pragma once
// The serial line's health since the current connection began: what the receive path and the
// clock discipline saw and did. Counters only ever grow; a new connection starts a new set.

#include <cstdint>

namespace motlin {

struct LineCounters {
  std::uint64_t bytesReceived = 0;   // every byte read from the port
  std::uint64_t framesReceived = 0;  // intact frames cut from them
  std::uint64_t badCheckFrames = 0;  // frames dropped for a wrong check byte
  std::uint64_t bytesSkipped = 0;    // bytes dropped while looking for a start byte
  std::uint64_t timeReports = 0;     // time reports among the frames
  std::uint64_t reportsAnswered = 0; // time reports that drove the clock discipline
  std::uint64_t reportsStale = 0;    // time reports taken as stale (waited, bunched or read late)
  std::uint64_t framesSent = 0;      // frames written to the node, by the window or the discipline
  std::uint64_t reconnects = 0;      // automatic reconnections after the device went away
  bool operator==(const LineCounters&) const = default;
};

} // namespace motlin
