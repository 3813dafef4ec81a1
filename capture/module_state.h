#pragma once
// The module-level values of the main window, in one object that the window owns and hands to the
// routines that use them.

#include "capture/local_clock.h"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace motlin {

// What the receive path remembers about when time reports reached it, to tell a fresh report
// from one that waited (the rule is in process_packet.cpp).
struct ReportArrivals {
  static constexpr LocalTimeNs kNever = std::numeric_limits<LocalTimeNs>::min();
  std::size_t bytesFoundAtOpen = 0;  // receive-buffer bytes that were there when the port opened
  LocalTimeNs lastReportAt = kNever; // clock reading of the previous time report
  bool rateSettled = false; // the last correction needed no clamp: the node runs at our rate
};

// What the clock discipline last sent, for the window's status.
struct ClockCommandsSent {
  bool answered = false; // a report was answered since the reference was last taken afresh
  std::int64_t adjustNs = 0;
  bool tickSent = false;
  std::uint32_t tick = 0;
};

// The clock discipline's values. In the window they belong to the port's thread (PortReader),
// which alone runs the discipline; the tools and tests keep one beside their ModuleState.
struct ClockDisciplineState {
  std::int64_t PrevDTSS = 0;   // reference: node seconds (0: none)
  std::uint32_t PrevDTSNS = 0; // ... node nanoseconds
  LocalTimeNs PrevTS = 0;      // ... computer time of the reference
  ReportArrivals reportArrivals;
  ClockCommandsSent clockSent;

  void reset(LocalTimeNs now) { *this = ClockDisciplineState{0, 0, now, {}, {}}; }
};

struct ModuleState {
  std::string strRxBuf;         // received bytes not yet cut into frames
  std::int32_t intPacketId = 1; // Id of the next packet row
  std::int64_t TodayUnix = 0;   // local midnight that began the capture's day, seconds
  std::string CurrentFileName;  // capture file that Save writes; empty: none
  std::vector<std::pair<std::string, std::string>> stlSerialList; // name, /dev path

  // Start-up values, read from `now`.
  void reset(LocalTime now) {
    strRxBuf.clear();
    intPacketId = 1;
    TodayUnix = midnightSeconds(now);
    CurrentFileName.clear();
  }
};

} // namespace motlin
