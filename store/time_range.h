#pragma once
// A span of row times (milliseconds of the rows' own clock): from `since` on, inclusive, up to
// `until`, exclusive; either end may be open.

#include <cstdint>
#include <optional>

namespace motlin {

struct TimeRange {
  std::optional<std::int64_t> since;
  std::optional<std::int64_t> until;

  [[nodiscard]] bool bounded() const { return since.has_value() || until.has_value(); }
  [[nodiscard]] bool holds(std::int64_t t) const {
    return (!since || t >= *since) && (!until || t < *until);
  }
  // Whether no time from `first` to `last` (inclusive, first <= last) is in the range.
  [[nodiscard]] bool misses(std::int64_t first, std::int64_t last) const {
    return (since && until && *since >= *until) || (since && last < *since) ||
           (until && first >= *until);
  }
};

} // namespace motlin
