#pragma once
// The module-level values of the main window, in one object that the window owns and hands to the
// routines that use them.

#include "capture/local_clock.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace motlin {

struct ModuleState {
  std::string strRxBuf;         // received bytes not yet cut into frames
  std::int32_t intPacketId = 1; // Id of the next packet row
  std::int64_t PrevDTSS = 0;    // clock discipline reference: node seconds (0: none)
  std::uint32_t PrevDTSNS = 0;  // ... node nanoseconds
  LocalTime PrevTS = 0;         // ... computer time of the reference
  std::int64_t TodayUnix = 0;   // local midnight that began the capture's day, seconds
  std::string CurrentFileName;  // capture file that Save writes; empty: none
  std::vector<std::pair<std::string, std::string>> stlSerialList; // name, /dev path

  // Start-up values, read from `now`.
  void reset(LocalTime now) {
    strRxBuf.clear();
    intPacketId = 1;
    PrevDTSS = 0;
    PrevDTSNS = 0;
    PrevTS = now;
    TodayUnix = midnightSeconds(now);
    CurrentFileName.clear();
  }
};

} // namespace motlin
