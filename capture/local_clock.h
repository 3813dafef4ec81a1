#pragma once
// The computer's clock as the program reads it: local wall-clock time counted as if it were UTC.
// A LocalTime is milliseconds since 1970-01-01 00:00:00 of that clock (the packet rows' stamps);
// a LocalTimeNs is the same clock in nanoseconds (the clock discipline's readings).

#include "store/time_math.h"

#include <cstdint>

namespace motlin {

using LocalTime = std::int64_t;
using LocalTimeNs = std::int64_t;

// Nearest millisecond of a nanosecond reading (halves upwards, so times before 1970 work too). A
// reading may come from a service's message: no value may overflow.
[[nodiscard]] constexpr LocalTime millisFromNs(LocalTimeNs t) {
  return FloorDiv(t, 1000000) + (FloorMod(t, 1000000) >= 500000 ? 1 : 0);
}

class LocalClock {
public:
  virtual ~LocalClock() = default;
  [[nodiscard]] virtual LocalTime now() const = 0;
  // The same clock at full resolution; a clock that only knows milliseconds says so.
  [[nodiscard]] virtual LocalTimeNs nowNs() const { return SaturatingMul(now(), 1000000); }
};

// The machine's clock (local time zone applied, then counted as UTC). Safe on any thread.
class SystemLocalClock final : public LocalClock {
public:
  [[nodiscard]] LocalTime now() const override { return millisFromNs(nowNs()); }
  [[nodiscard]] LocalTimeNs nowNs() const override;
};

// Whole seconds and milliseconds of a LocalTime (floor division, so times before 1970 work too;
// a row's time may be any 64-bit value).
[[nodiscard]] constexpr std::int64_t wholeSeconds(LocalTime t) {
  return FloorDiv(t, 1000);
}
[[nodiscard]] constexpr std::int32_t millisOf(LocalTime t) {
  return static_cast<std::int32_t>(FloorMod(t, 1000));
}
// Local midnight that began the day of t, in seconds.
[[nodiscard]] constexpr std::int64_t midnightSeconds(LocalTime t) {
  const std::int64_t s = wholeSeconds(t);
  return s - FloorMod(s, 86400);
}

} // namespace motlin
