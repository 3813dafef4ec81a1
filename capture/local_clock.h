#pragma once
// The computer's clock as the program reads it: local wall-clock time counted as if it were UTC.
// A LocalTime is milliseconds since 1970-01-01 00:00:00 of that clock (the packet rows' stamps);
// a LocalTimeNs is the same clock in nanoseconds (the clock discipline's readings).

#include <cstdint>

namespace motlin {

using LocalTime = std::int64_t;
using LocalTimeNs = std::int64_t;

// Nearest millisecond of a nanosecond reading (floor division, so times before 1970 work too).
[[nodiscard]] constexpr LocalTime millisFromNs(LocalTimeNs t) {
  const LocalTimeNs r = t + 500000;
  return r >= 0 ? r / 1000000 : -((-r + 999999) / 1000000);
}

class LocalClock {
public:
  virtual ~LocalClock() = default;
  [[nodiscard]] virtual LocalTime now() const = 0;
  // The same clock at full resolution; a clock that only knows milliseconds says so.
  [[nodiscard]] virtual LocalTimeNs nowNs() const { return now() * 1000000; }
};

// The machine's clock (local time zone applied, then counted as UTC). Safe on any thread.
class SystemLocalClock final : public LocalClock {
public:
  [[nodiscard]] LocalTime now() const override { return millisFromNs(nowNs()); }
  [[nodiscard]] LocalTimeNs nowNs() const override;
};

// Whole seconds and milliseconds of a LocalTime (floor division, so times before 1970 work too).
[[nodiscard]] constexpr std::int64_t wholeSeconds(LocalTime t) {
  return t >= 0 ? t / 1000 : -((-t + 999) / 1000);
}
[[nodiscard]] constexpr std::int32_t millisOf(LocalTime t) {
  return static_cast<std::int32_t>(t - wholeSeconds(t) * 1000);
}
// Local midnight that began the day of t, in seconds.
[[nodiscard]] constexpr std::int64_t midnightSeconds(LocalTime t) {
  const std::int64_t s = wholeSeconds(t);
  return s >= 0 ? s - s % 86400 : s - ((s % 86400) + 86400) % 86400;
}

} // namespace motlin
