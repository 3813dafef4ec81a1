#pragma once
// A node's last row as the instant Home Assistant's "last seen" shows: the row's stored local
// time with the service's time zone's offset at that local time. In the hour a change back to
// standard time repeats, a local time names two instants; the one meant is the one the service
// was at when it took the row in, which it knows only for rows it received itself.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace motlin {

// The zone offset in force as rows came in, by the summary's reading position (NodeInfo's
// lastSeq), kept where it changed.
class ReceptionOffsets {
public:
  static constexpr std::size_t kMaxChanges = 64;

  // The row the summary posted as `seq`, stamped `rowLocalMs` (local time counted as UTC), taken
  // in when the real time was `utcMs`.
  void note(std::uint64_t seq, std::int64_t rowLocalMs, std::int64_t utcMs);
  // The offset (s) in force when row `seq` came in; none for a row that was not noted.
  [[nodiscard]] std::optional<std::int64_t> at(std::uint64_t seq) const;
  // The rows noted are now `by` positions further on (more rows were put ahead of them).
  void shift(std::uint64_t by);

private:
  std::map<std::uint64_t, std::int64_t> changes_; // first seq -> offset, minutes
};

// "YYYY-MM-DDTHH:MM:SS.mmm+HH:MM" for a local time in ms; none outside the years 0001-9999.
// `receptionOffsetS` picks between the two readings of a repeated local time; without it, the
// later (the offset in force after the change).
[[nodiscard]] std::optional<std::string> LastSeenText(std::int64_t localMs,
                                                      std::optional<std::int64_t> receptionOffsetS);

} // namespace motlin
