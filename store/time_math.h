#pragma once
// Arithmetic on times that come from rows of a capture, a service or a report: any 64-bit value
// is possible there, so nothing may overflow. Results that do not fit are held at the 64-bit
// ends; quotients round towards minus infinity, so times before 1970 group like later ones.

#include <cstdint>
#include <limits>

namespace motlin {

__extension__ using Int128 = __int128; // g++ and clang both have it

inline constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

[[nodiscard]] constexpr std::int64_t SaturateInt64(Int128 v) {
  return v < kInt64Min ? kInt64Min : v > kInt64Max ? kInt64Max : static_cast<std::int64_t>(v);
}

[[nodiscard]] constexpr std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  return SaturateInt64(static_cast<Int128>(a) + b);
}

[[nodiscard]] constexpr std::int64_t SaturatingSub(std::int64_t a, std::int64_t b) {
  return SaturateInt64(static_cast<Int128>(a) - b);
}

[[nodiscard]] constexpr std::int64_t SaturatingMul(std::int64_t a, std::int64_t b) {
  return SaturateInt64(static_cast<Int128>(a) * b);
}

// A row's stored time (seconds and milliseconds, each any 64-bit value) in milliseconds.
[[nodiscard]] constexpr std::int64_t RowTimeMs(std::int64_t unixSeconds, std::int64_t ms) {
  return SaturateInt64(static_cast<Int128>(unixSeconds) * 1000 + ms);
}

// floor(a / b) for b > 0 (so the quotient always fits).
[[nodiscard]] constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return a % b < 0 ? q - 1 : q;
}
[[nodiscard]] constexpr Int128 FloorDiv128(Int128 a, Int128 b) {
  const Int128 q = a / b;
  return a % b < 0 ? q - 1 : q;
}
// a − b × floor(a / b): from 0 to b − 1.
[[nodiscard]] constexpr std::int64_t FloorMod(std::int64_t a, std::int64_t b) {
  const std::int64_t r = a % b;
  return r < 0 ? r + b : r;
}

// A double truncated towards zero, held to the 64-bit range; NaN gives 0. (A plain cast of a value
// outside the range is undefined.)
[[nodiscard]] constexpr std::int64_t SaturatingInt64(double v) {
  if (!(v == v)) return 0;
  if (v >= 9223372036854775808.0) return kInt64Max;
  if (v < -9223372036854775808.0) return kInt64Min;
  return static_cast<std::int64_t>(v);
}

} // namespace motlin
