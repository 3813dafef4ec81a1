#include "measure/display_format.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace motlin {

namespace {

struct Pattern {
  bool group = false;
  int minInt = 0;   // required integer digits
  int decimals = 0; // digits after the point, all required in our formats
};

Pattern parse(std::string_view format) {
  Pattern p;
  const std::size_t dot = format.find('.');
  const std::string_view ip = format.substr(0, dot);
  for (char c : ip) {
    if (c == ',') p.group = true;
    if (c == '0') ++p.minInt;
  }
  if (dot != std::string_view::npos)
    for (char c : format.substr(dot + 1))
      if (c == '0' || c == '#') ++p.decimals;
  return p;
}

// Integer digits (no sign) and decimal digits put together with the pattern's grouping.
std::string assemble(const Pattern& p, bool negative, std::string intDigits, const char* dec) {
  // Strip leading zeros, then pad to the required count.
  std::size_t z = 0;
  while (z < intDigits.size() && intDigits[z] == '0') ++z;
  intDigits.erase(0, z);
  while (static_cast<int>(intDigits.size()) < p.minInt) intDigits.insert(0, 1, '0');
  bool allZero = true;
  for (char c : intDigits)
    if (c != '0') allZero = false;
  for (const char* d = dec; *d; ++d)
    if (*d != '0') allZero = false;
  std::string out;
  if (negative && !allZero) out.push_back('-');
  const std::size_t n = intDigits.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (p.group && i != 0 && (n - i) % 3 == 0) out.push_back(',');
    out.push_back(intDigits[i]);
  }
  if (p.decimals > 0) {
    out.push_back('.');
    out.append(dec);
  }
  return out;
}

} // namespace

std::string FormatMeasureDisplay(std::string_view format, double value) {
  const Pattern p = parse(format);
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  const bool negative = std::signbit(value);
  // The exact decimal expansion of the magnitude: 80 decimals hold every fraction digit of any
  // value whose rounding at six places or fewer can depend on them.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.80f", std::fabs(value));
  const char* point = std::strchr(buf, '.');
  std::string intDigits(buf, static_cast<std::size_t>(point - buf));
  std::string dec(point + 1, static_cast<std::size_t>(p.decimals));
  if (point[1 + p.decimals] >= '5') {
    // Carry one unit of the last kept place.
    int i = p.decimals - 1;
    for (; i >= 0; --i) {
      if (dec[static_cast<std::size_t>(i)] == '9') {
        dec[static_cast<std::size_t>(i)] = '0';
      } else {
        ++dec[static_cast<std::size_t>(i)];
        break;
      }
    }
    if (i < 0) {
      int j = static_cast<int>(intDigits.size()) - 1;
      for (; j >= 0; --j) {
        if (intDigits[static_cast<std::size_t>(j)] == '9') {
          intDigits[static_cast<std::size_t>(j)] = '0';
        } else {
          ++intDigits[static_cast<std::size_t>(j)];
          break;
        }
      }
      if (j < 0) intDigits.insert(0, 1, '1');
    }
  }
  return assemble(p, negative, std::move(intDigits), dec.c_str());
}

std::string FormatMeasureDisplay(std::string_view format, std::int64_t value) {
  const Pattern p = parse(format);
  const bool negative = value < 0;
  const std::uint64_t mag =
      negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  const std::string dec(static_cast<std::size_t>(p.decimals), '0');
  return assemble(p, negative, std::to_string(mag), dec.c_str());
}

} // namespace motlin
