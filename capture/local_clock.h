#pragma once
// The computer's clock as the program reads it: local wall-clock time with millisecond resolution,
// counted as if it were UTC. A LocalTime is milliseconds since 1970-01-01 00:00:00 of that clock.

#include <cstdint>

namespace motlin {

using LocalTime = std::int64_t;

class LocalClock {
public:
  virtual ~LocalClock() = default;
  [[nodiscard]] virtual LocalTime now() const = 0;
};

// The machine's clock (local time zone applied, then counted as UTC).
class SystemLocalClock final : public LocalClock {
public:
  [[nodiscard]] LocalTime now() const override;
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
