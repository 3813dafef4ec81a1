#include "service/mqtt_last_seen.h"

#include "survey/json_text.h"
#include "survey/node_summary.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

namespace motlin {

namespace {

constexpr std::int64_t kHalfDayS = 12 * 3600;

std::optional<std::int64_t> offsetAt(std::int64_t instant) {
  const auto t = static_cast<std::time_t>(instant);
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return std::nullopt;
  return tm.tm_gmtoff;
}

// The zone's offsets that read as `localS`: one, or two in a repeated hour (mktime's first). In a
// skipped hour none is exact and mktime's reading stands.
std::vector<std::int64_t> readingsOf(std::int64_t localS) {
  const auto ts = static_cast<std::time_t>(localS);
  std::tm wall{};
  if (!::gmtime_r(&ts, &wall)) return {};
  std::tm q = wall;
  q.tm_isdst = -1;
  errno = 0;
  const std::time_t t = ::mktime(&q);
  if (t == static_cast<std::time_t>(-1) && errno != 0) return {};
  std::vector<std::int64_t> out{localS - static_cast<std::int64_t>(t)};
  // The other reading lies within hours of mktime's; one change of offset at most in between.
  for (const std::int64_t probe :
       {static_cast<std::int64_t>(t) - kHalfDayS, static_cast<std::int64_t>(t) + kHalfDayS}) {
    const auto o = offsetAt(probe);
    if (!o || *o == out.front() || (out.size() > 1 && *o == out[1])) continue;
    if (offsetAt(localS - *o) == o) out.push_back(*o);
  }
  return out;
}

} // namespace

void ReceptionOffsets::note(std::uint64_t seq, std::int64_t rowLocalMs, std::int64_t utcMs) {
  // Zone offsets stay within a day; a clock reading further out is no offset at all.
  constexpr std::int64_t kDayMs = 86400000;
  const std::int64_t ms = std::clamp(MsBetween(rowLocalMs, utcMs), -kDayMs, kDayMs);
  const std::int64_t minutes = FloorDiv(ms + 30000, 60000);
  if (!changes_.empty()) {
    const auto last = std::prev(changes_.end());
    if (seq <= last->first)
      changes_.clear(); // the summary started again
    else if (last->second == minutes)
      return;
  }
  changes_.emplace(seq, minutes);
  if (changes_.size() > kMaxChanges) changes_.erase(changes_.begin());
}

std::optional<std::int64_t> ReceptionOffsets::at(std::uint64_t seq) const {
  auto it = changes_.upper_bound(seq);
  if (it == changes_.begin()) return std::nullopt;
  return std::prev(it)->second * 60;
}

void ReceptionOffsets::shift(std::uint64_t by) {
  std::map<std::uint64_t, std::int64_t> moved;
  for (const auto& [seq, minutes] : changes_) moved.emplace(seq + by, minutes);
  changes_.swap(moved);
}

std::optional<std::string> LastSeenText(std::int64_t localMs,
                                        std::optional<std::int64_t> receptionOffsetS) {
  const std::int64_t localS = FloorDiv(localMs, 1000);
  const std::int64_t ms = FloorMod(localMs, 1000);
  if (!RowTimeText(localS, ms)) return std::nullopt; // also keeps mktime within its range
  const std::vector<std::int64_t> readings = readingsOf(localS);
  if (readings.empty()) return std::nullopt;
  std::int64_t offset = readings.front();
  if (readings.size() > 1) {
    const std::int64_t a = readings[0], b = readings[1];
    if (receptionOffsetS) {
      const auto distance = [&](std::int64_t o) {
        return o > *receptionOffsetS ? o - *receptionOffsetS : *receptionOffsetS - o;
      };
      offset = distance(a) <= distance(b) ? a : b;
    } else {
      offset = a < b ? a : b; // the smaller offset is the later instant
    }
  }
  std::optional<std::string> text;
  std::int64_t shown = offset;
  if (offset % 60 == 0) {
    text = RowTimeText(localS, ms);
  } else {
    // An offset with seconds (local mean time, long ago) has no RFC 3339 form: the same instant
    // in UTC.
    text = RowTimeText(localS - offset, ms);
    shown = 0;
  }
  if (!text) return std::nullopt;
  const std::int64_t m = (shown < 0 ? -shown : shown) / 60;
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", shown < 0 ? '-' : '+', static_cast<int>(m / 60),
                static_cast<int>(m % 60));
  *text += zone;
  return text;
}

} // namespace motlin
