#include "survey/time_arg.h"

#include "store/time_math.h"

namespace motlin {

namespace {

// Exactly `n` decimal digits at `at`; advances past them.
std::optional<int> digits(std::string_view s, std::size_t& at, std::size_t n) {
  if (s.size() - at < n) return std::nullopt;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = s[at + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  at += n;
  return v;
}

bool take(std::string_view s, std::size_t& at, char c) {
  if (at >= s.size() || s[at] != c) return false;
  ++at;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned daysInMonth(int y, int m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// HH:MM[:SS[.mmm]] from `at` to the end, in milliseconds of the day.
std::optional<std::int64_t> timeOfDay(std::string_view s, std::size_t at, bool withMs) {
  const auto h = digits(s, at, 2);
  if (!h || *h > 23 || !take(s, at, ':')) return std::nullopt;
  const auto m = digits(s, at, 2);
  if (!m || *m > 59) return std::nullopt;
  int sec = 0, ms = 0;
  if (take(s, at, ':')) {
    const auto v = digits(s, at, 2);
    if (!v || *v > 59) return std::nullopt;
    sec = *v;
    if (withMs && take(s, at, '.')) {
      const auto f = digits(s, at, 3);
      if (!f) return std::nullopt;
      ms = *f;
    }
  }
  if (at != s.size()) return std::nullopt;
  return ((*h * 60 + *m) * 60 + sec) * std::int64_t{1000} + ms;
}

std::optional<std::int64_t> relative(std::string_view s, LocalTime now) {
  if (s.size() < 3) return std::nullopt; // "-", at least one digit, the unit
  std::int64_t unit = 0;
  switch (s.back()) {
  case 's':
    unit = 1000;
    break;
  case 'm':
    unit = 60'000;
    break;
  case 'h':
    unit = 3'600'000;
    break;
  case 'd':
    unit = 86'400'000;
    break;
  default:
    return std::nullopt;
  }
  Int128 n = 0;
  for (const char c : s.substr(1, s.size() - 2)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
    if (n > kInt64Max) n = kInt64Max; // longer ago than any clock counts: its start
  }
  if (n < 1) return std::nullopt;
  return SaturateInt64(static_cast<Int128>(now) - n * unit);
}

} // namespace

std::optional<std::int64_t> ParseToolTime(std::string_view s, LocalTime now) {
  if (!s.empty() && s[0] == '-') return relative(s, now);
  std::size_t at = 0;
  if (s.size() >= 3 && s[2] == ':') {
    const auto t = timeOfDay(s, 0, false);
    if (!t) return std::nullopt;
    return SaturatingAdd(SaturatingMul(midnightSeconds(now), 1000), *t);
  }
  const auto y = digits(s, at, 4);
  if (!y || !take(s, at, '-')) return std::nullopt;
  const auto mo = digits(s, at, 2);
  if (!mo || *mo < 1 || *mo > 12 || !take(s, at, '-')) return std::nullopt;
  const auto d = digits(s, at, 2);
  if (!d || *d < 1 || static_cast<unsigned>(*d) > daysInMonth(*y, *mo)) return std::nullopt;
  const std::int64_t day = daysFromCivil(*y, static_cast<unsigned>(*mo), static_cast<unsigned>(*d));
  std::int64_t ms = 0;
  if (at != s.size()) {
    if (!take(s, at, ' ') && !take(s, at, 'T')) return std::nullopt;
    const auto t = timeOfDay(s, at, true);
    if (!t) return std::nullopt;
    ms = *t;
  }
  return day * 86'400'000 + ms;
}

} // namespace motlin
