/*
 * Appends JSON values to a string the caller owns and formats row times. The Append functions only
 * add to the end of out, so a caller builds a document by calling them in order and writes the
 * commas, colons and brackets itself. RowTimeText yields an optional text that AppendJsonTime
 * takes as it is, turning a missing time into null.
 */
#include "survey/json_text.h"

#include "capture/packet_table.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace motlin {

// The sum is done in 128 bits, so no pair of inputs can overflow it. For 86400 s and 1500 ms the
// result is "1970-01-02T00:00:01.500".
std::optional<std::string> RowTimeText(std::int64_t unixSeconds, std::int64_t ms) {
  const Int128 totalMs = static_cast<Int128>(unixSeconds) * 1000 + ms;
  constexpr Int128 kMsPerDay = 86400000;
  const Int128 days = FloorDiv128(totalMs, kMsPerDay);
  // Years 0001-9999 lie well within ±4,000,000 days of 1970.
  if (days < -800000 || days > 3000000) return std::nullopt;
  // With days rounded down, the remainder is not negative even before 1970: -1 ms is day -1 and
  // 86399999 ms, which prints as 23:59:59.999.
  const auto msOfDay = static_cast<std::int64_t>(totalMs - days * kMsPerDay);
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  CivilFromDays(static_cast<std::int64_t>(days), y, m, d);
  if (y < 1 || y > 9999) return std::nullopt;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03d", static_cast<int>(y), m, d,
                static_cast<int>(msOfDay / 3600000), static_cast<int>(msOfDay / 60000 % 60),
                static_cast<int>(msOfDay / 1000 % 60), static_cast<int>(msOfDay % 1000));
  return std::string(buf);
}

void AppendJsonInt(std::string& out, Int128 value) {
  char digits[48];
  int n = 0;
  const bool negative = value < 0;
  // Work on the negative side so that the smallest value needs no special case.
  Int128 v = negative ? value : -value;
  // Digits come out lowest first and are written back in reverse: -305 gathers 5, 0, 3. The loop
  // runs at least once, so zero gives "0".
  do {
    digits[n++] = static_cast<char>('0' - static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  if (negative) out += '-';
  while (n > 0) out += digits[--n];
}

void AppendJsonDouble(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buf[64];
  // to_chars ignores the locale, so the decimal mark is a point, and it writes no terminating
  // zero, hence the append up to r.ptr.
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, r.ptr);
}

void AppendJsonString(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test below 0x20; as
    // unsigned they are copied unchanged, which keeps UTF-8 intact.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (u < 0x20) {
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\u%04x", u);
        out += esc;
      } else {
        out += c;
      }
    }
  }
  out += '"';
}

void AppendJsonTime(std::string& out, const std::optional<std::string>& time) {
  if (time)
    AppendJsonString(out, *time);
  else
    out += "null";
}

} // namespace motlin
