#pragma once
// The pieces of the JSON that `mtqtool stats` and `mtqtool clock` write, and that other programs
// parse: integers written exactly (wider than 64 bits where a crafted capture needs it), doubles
// with enough digits to read back the same value, and the stored local time of a packet row as
// "YYYY-MM-DDTHH:MM:SS.mmm".

#include "store/time_math.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace motlin {

// (unixSeconds × 1000 + ms) milliseconds after 1970-01-01 00:00:00 as "YYYY-MM-DDTHH:MM:SS.mmm";
// a `ms` of 1000 or more carries into the seconds. No value when the year falls outside
// 0001-9999.
[[nodiscard]] std::optional<std::string> RowTimeText(std::int64_t unixSeconds, std::int64_t ms);

// Decimal digits of an integer of any width this program computes.
void AppendJsonInt(std::string& out, Int128 value);
// The shortest decimal form that reads back as the same double; `null` for NaN and infinities,
// which JSON cannot carry.
void AppendJsonDouble(std::string& out, double value);
// A quoted string, escaped as JSON requires.
void AppendJsonString(std::string& out, std::string_view text);
// A time text, or `null`.
void AppendJsonTime(std::string& out, const std::optional<std::string>& time);

} // namespace motlin
