#pragma once
// The SUMMARY line the service hands a client that joins: its node and clock summaries over every
// frame it stored so far, complete enough that the client's copies go on taking rows exactly as
// the service's do. The same object (with a few keys of the service's own) is the service's state
// file. The line comes from outside the process, so the reader takes nothing on trust: it
// refuses a line past kMaxSummaryMessageBytes, deep nesting, counts past the caps and any state
// the summaries could not have reached themselves.

#include "survey/clock_summary.h"
#include "survey/node_summary.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace motlin {

// The caps of the summaries a message carries: the window's. A reader allocates no more than
// these allow, whatever the line claims.
inline constexpr std::size_t kSummaryNodeCap = 10000;
inline constexpr std::size_t kSummaryIntervalCap = kWindowIntervals;
// Bytes the writer's extra keys may take.
inline constexpr std::size_t kMaxSummaryExtraBytes = 65536;

// Upper bounds of what the writer emits for one entry of each kind, widest values assumed.
inline constexpr std::size_t kSummaryFixedBytes = 8192 + kMaxSummaryExtraBytes;
inline constexpr std::size_t kSummaryNodeBytes = 4096;
inline constexpr std::size_t kSummaryAddressBytes = 40; // an address bound to a device
inline constexpr std::size_t kSummaryCommandBytes = 32; // a command word and its count
inline constexpr std::size_t kSummaryIntervalBytes = 640;
inline constexpr std::size_t kSummaryClockNodeBytes = 1280;
inline constexpr std::size_t kSummaryHistoryBytes = 176; // a report or an adjustment kept
// The longest line the caps allow; a client refuses a longer one.
inline constexpr std::size_t kMaxSummaryMessageBytes =
    kSummaryFixedBytes + kSummaryNodeCap * kSummaryNodeBytes + 65536 * kSummaryAddressBytes +
    65536 * kSummaryCommandBytes + kSummaryIntervalCap * kSummaryIntervalBytes +
    kWindowNodeCap * kSummaryClockNodeBytes + kHistoryTotal * kSummaryHistoryBytes;

struct SummaryMessage {
  std::uint64_t history = 0; // FRAME lines that follow and are already covered
  std::int64_t intervalS = kDefaultClockIntervalS; // the clock summary's grouping
  NodeSummary nodes{kSummaryNodeCap};
  ClockSummary clock;
  std::string extra; // the raw text of keys the reader does not know, comma-joined (may be empty)
};

// One line, without its line feed. `extraKeys` is raw JSON member text (`"k": v, ...`, no braces)
// added to the object as it is, for the service's state file; at most kMaxSummaryExtraBytes.
// Both summaries must have at most the window's caps, else Error is thrown.
[[nodiscard]] std::string WriteSummaryMessage(const NodeSummary& nodes, const ClockSummary& clock,
                                              std::uint64_t history,
                                              std::string_view extraKeys = {});
// Throws FormatError with a short reason for a line that is not such a message.
[[nodiscard]] SummaryMessage ReadSummaryMessage(std::string_view line);

} // namespace motlin
