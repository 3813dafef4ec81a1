#pragma once
// The TIME of --since and --until, mtqtool's and the window's, on the rows' own clock (the
// computer's local time counted as UTC, as the tools print it), in milliseconds since 1970-01-01
// 00:00:00 of that clock:
//   YYYY-MM-DD                       00:00:00.000 of that day
//   YYYY-MM-DD HH:MM[:SS[.mmm]]      a T in place of the space too
//   HH:MM[:SS]                       today on the rows' clock
//   -N followed by s, m, h or d      that long before now (N a whole number, 1 or more)

#include "capture/local_clock.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace motlin {

// `now` is the rows' clock at this moment (SystemLocalClock::now()); nothing for a bad TIME.
[[nodiscard]] std::optional<std::int64_t> ParseToolTime(std::string_view text, LocalTime now);

} // namespace motlin
