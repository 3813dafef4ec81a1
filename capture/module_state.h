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
  static constexpr LocalTime kNever = std::numeric_limits<LocalTime>::min();
  std::size_t bytesFoundAtOpen = 0; // receive-buffer bytes that were there when the port opened
  LocalTime lastReportAt = kNever;  // clock reading of the previous time report
  bool rateSettled = false; // the last correction needed no clamp: the node runs at our rate
};

// What the clock discipline last sent, for the window's status.
struct ClockCommandsSent {
  bool answered = false; // a report was answered since the reference was last taken afresh
  std::int64_t adjustNs = 0;
  bool tickSent = false;
  std::uint32_t tick = 0;
};

struct ModuleState {
  std::string strRxBuf;         // received bytes not yet cut into frames
  std::int32_t intPacketId = 1; // Id of the next packet row
  std::int64_t PrevDTSS = 0;    // clock discipline reference: node seconds (0: none)
  std::uint32_t PrevDTSNS = 0;  // ... node nanoseconds
  LocalTime PrevTS = 0;         // ... computer time of the reference
  std::int64_t TodayUnix = 0;   // local midnight that began the capture's day, seconds
  std::string CurrentFileName;  // capture file that Save writes; empty: none
  std::vector<std::pair<std::string, std::string>> stlSerialList; // name, /dev path
  ReportArrivals reportArrivals;
  ClockCommandsSent clockSent;

  // Start-up values, read from `now`.
  void reset(LocalTime now) {
    strRxBuf.clear();
    intPacketId = 1;
    PrevDTSS = 0;
    PrevDTSNS = 0;
    PrevTS = now;
    TodayUnix = midnightSeconds(now);
    CurrentFileName.clear();
    reportArrivals = {};
    clockSent = {};
  }
};

} // namespace motlin
