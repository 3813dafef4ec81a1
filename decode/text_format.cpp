#include "decode/text_format.h"

#include "store/errors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace motlin {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kMaxDoubleDecimals = 18; // 10^18 * 2^53 still fits 128 bits
constexpr int kMaxDecimalScale = 38;   // 10^38 is the largest power of ten in 128 bits

Uint128 Pow10(int n) {
  Uint128 v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

void AppendDigits(std::string& out, Uint128 v) {
  char buf[40];
  int n = 0;
  if (v <= UINT64_MAX) {
    auto w = static_cast<std::uint64_t>(v);
    do {
      buf[n++] = static_cast<char>('0' + w % 10);
      w /= 10;
    } while (w != 0);
  } else {
    do {
      buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
      v /= 10;
    } while (v != 0);
  }
  while (n > 0) out.push_back(buf[--n]);
}

std::string DigitsOf(Uint128 v) {
  std::string s;
  AppendDigits(s, v);
  return s;
}

// A number rounded to a fixed count of decimals, as its decimal digits: value = digits /
// 10^decimals.
struct RoundedNumber {
  bool negative = false;
  bool finite = true;
  std::string digits; // no sign; may have leading zeros
  int decimals = 0;
};

// Rounds the exact binary value of v to `decimals` places, ties away from zero.
RoundedNumber RoundDouble(double v, int decimals) {
  RoundedNumber r;
  decimals = std::clamp(decimals, 0, kMaxDoubleDecimals);
  r.decimals = decimals;
  r.negative = std::signbit(v);
  if (!std::isfinite(v)) {
    r.finite = false;
    r.digits = std::isnan(v) ? "NAN" : "INF";
    r.negative = r.negative && !std::isnan(v);
    return r;
  }
  const double a = std::fabs(v);
  if (a == 0) {
    // Not `= "0"`: g++ 12 at -O3 keeps the inlined copy's branch for a source inside the string
    // and warns of an overlap (-Wrestrict) that cannot happen; a count of a character copies
    // nothing.
    r.digits.assign(1, '0');
    return r;
  }
  int exp2 = 0;
  const double mant = std::frexp(a, &exp2); // a = mant * 2^exp2, mant in [0.5, 1)
  const auto m = static_cast<std::uint64_t>(std::ldexp(mant, 53));
  int shift = 53 - exp2; // a = m / 2^shift
  if (shift <= 0) {
    // A whole number of 2^53 or more: the C library prints such integers exactly, and "%.0f"
    // has no decimal point for the locale to change.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", a);
    r.digits = buf;
    r.digits.append(static_cast<std::size_t>(decimals), '0');
    return r;
  }
  const Uint128 scaled = static_cast<Uint128>(m) * Pow10(decimals); // below 2^113
  Uint128 q = 0;
  if (shift < 128) {
    q = scaled >> shift;
    const Uint128 rem = scaled - (q << shift);
    const Uint128 half = static_cast<Uint128>(1) << (shift - 1);
    if (rem >= half) ++q;
  } // else: below half a unit of the last place, rounds to 0
  r.digits = DigitsOf(q);
  return r;
}

RoundedNumber RoundDecimal(const FixedDecimal& d, int decimals) {
  RoundedNumber r;
  r.negative = d.negative;
  const int scale = std::clamp(d.scale, 0, kMaxDecimalScale);
  decimals = std::max(decimals, 0);
  r.decimals = decimals;
  if (decimals >= scale) {
    r.digits = DigitsOf(d.units);
    r.digits.append(static_cast<std::size_t>(decimals - scale), '0');
    return r;
  }
  const Uint128 div = Pow10(scale - decimals);
  Uint128 q = d.units / div;
  const Uint128 rem = d.units % div;
  if (rem >= div - rem) ++q; // rem >= div/2 without overflow
  r.digits = DigitsOf(q);
  return r;
}

RoundedNumber RoundArg(const FmtArg& a, int decimals) {
  switch (a.kind()) {
  case FmtArg::Kind::Signed: {
    const std::int64_t v = a.asSigned();
    FixedDecimal d;
    d.negative = v < 0;
    d.units = v < 0 ? static_cast<Uint128>(-(v + 1)) + 1 : static_cast<Uint128>(v);
    return RoundDecimal(d, decimals);
  }
  case FmtArg::Kind::Unsigned:
    return RoundDecimal(FixedDecimal{false, a.asUnsigned(), 0}, decimals);
  case FmtArg::Kind::Double:
    return RoundDouble(a.asDouble(), decimals);
  case FmtArg::Kind::Decimal:
    break;
  }
  return RoundDecimal(a.asDecimal(), decimals);
}

std::string Group(std::string_view intDigits) {
  std::string out;
  out.reserve(intDigits.size() + intDigits.size() / 3);
  for (std::size_t i = 0; i < intDigits.size(); ++i) {
    if (i != 0 && (intDigits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(intDigits[i]);
  }
  return out;
}

// Splits rounded digits into the integer part (leading zeros removed, possibly empty) and exactly
// r.decimals fraction digits.
void SplitDigits(const RoundedNumber& r, std::string& intPart, std::string& frac) {
  const std::size_t dec = static_cast<std::size_t>(r.decimals);
  std::string digits = r.digits;
  if (digits.size() < dec) digits.insert(0, dec - digits.size(), '0');
  intPart = digits.substr(0, digits.size() - dec);
  frac = digits.substr(digits.size() - dec);
  const std::size_t nz = intPart.find_first_not_of('0');
  intPart.erase(0, nz == std::string::npos ? intPart.size() : nz);
}

std::string FixedText(const RoundedNumber& r, bool group) {
  if (!r.finite) return (r.negative ? "-" : "") + r.digits;
  std::string intPart;
  std::string frac;
  SplitDigits(r, intPart, frac);
  const bool zero = r.digits.find_first_not_of('0') == std::string::npos;
  if (intPart.empty()) intPart.assign(1, '0'); // not `= "0"`: see RoundDouble
  std::string out;
  if (r.negative && !zero) out.push_back('-');
  out += group ? Group(intPart) : intPart;
  if (!frac.empty()) {
    out.push_back('.');
    out += frac;
  }
  return out;
}

std::string IntegerText(const FmtArg& a, char conv, int precision) {
  bool negative = false;
  Uint128 mag = 0;
  switch (a.kind()) {
  case FmtArg::Kind::Signed: {
    const std::int64_t v = a.asSigned();
    negative = v < 0;
    mag = negative ? static_cast<Uint128>(-(v + 1)) + 1 : static_cast<Uint128>(v);
    break;
  }
  case FmtArg::Kind::Unsigned:
    mag = a.asUnsigned();
    break;
  case FmtArg::Kind::Double:
  case FmtArg::Kind::Decimal: {
    const RoundedNumber r = RoundArg(a, 0);
    negative = r.negative;
    if (!r.finite) return FixedText(r, false);
    for (char c : r.digits) mag = mag * 10 + static_cast<unsigned>(c - '0');
    break;
  }
  }
  std::string digits;
  if (conv == 'x') {
    auto v = static_cast<std::uint64_t>(mag);
    if (negative) v = ~v + 1; // two's complement
    negative = false;
    do {
      digits.push_back(kHexDigits[v & 0xF]);
      v >>= 4;
    } while (v != 0);
    std::reverse(digits.begin(), digits.end());
  } else {
    digits = DigitsOf(mag);
    if (conv == 'u') negative = false;
  }
  if (digits.size() < static_cast<std::size_t>(precision))
    digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
  if (negative && mag != 0) digits.insert(0, 1, '-');
  return digits;
}

[[noreturn]] void BadFormat(std::string_view tmpl) {
  throw Error("Format '" + std::string(tmpl) + "' invalid or incompatible with argument");
}

bool ReadNumber(std::string_view s, std::size_t& i, int& value) {
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  value = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    value = std::min(value * 10 + (s[i] - '0'), 1000);
    ++i;
  }
  return true;
}

} // namespace

FixedDecimal NodeTimeDecimal(std::uint64_t seconds, std::uint32_t nanos) {
  return FixedDecimal{false, static_cast<Uint128>(seconds) * 1000000000u + nanos, 9};
}

FixedDecimal Scaled2Pow16Decimal(std::int64_t raw) {
  // 1/65536 = 0.0000152587890625 = 152587890625 / 10^16
  const Uint128 mag = raw < 0 ? static_cast<Uint128>(-(raw + 1)) + 1 : static_cast<Uint128>(raw);
  return FixedDecimal{raw < 0, mag * 152587890625u, 16};
}

std::string FormatTemplate(std::string_view tmpl, std::initializer_list<FmtArg> args) {
  std::string out;
  out.reserve(tmpl.size() + 16);
  std::size_t next = 0;
  for (std::size_t i = 0; i < tmpl.size();) {
    const char c = tmpl[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    if (i < tmpl.size() && tmpl[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    std::size_t index = next;
    int n = 0;
    std::size_t j = i;
    if (ReadNumber(tmpl, j, n) && j < tmpl.size() && tmpl[j] == ':') {
      index = static_cast<std::size_t>(n);
      i = j + 1;
    }
    bool left = false;
    if (i < tmpl.size() && tmpl[i] == '-') {
      left = true;
      ++i;
    }
    int width = 0;
    ReadNumber(tmpl, i, width);
    int precision = -1;
    if (i < tmpl.size() && tmpl[i] == '.') {
      ++i;
      precision = 0;
      ReadNumber(tmpl, i, precision);
    }
    if (i >= tmpl.size()) BadFormat(tmpl);
    char conv = tmpl[i++];
    if (conv >= 'A' && conv <= 'Z') conv = static_cast<char>(conv - 'A' + 'a');
    if (index >= args.size()) BadFormat(tmpl);
    const FmtArg& arg = args.begin()[index];
    next = index + 1;
    std::string text;
    switch (conv) {
    case 'd':
    case 'u':
    case 'x':
      text = IntegerText(arg, conv, std::max(precision, 0));
      break;
    case 'f':
    case 'n':
      text = FixedText(RoundArg(arg, precision < 0 ? 2 : precision), conv == 'n');
      break;
    default:
      BadFormat(tmpl);
    }
    const auto w = static_cast<std::size_t>(width);
    if (text.size() < w) {
      if (left)
        text.append(w - text.size(), ' ');
      else
        text.insert(0, w - text.size(), ' ');
    }
    out += text;
  }
  return out;
}

std::string FormatFloatDisplay(std::string_view format, double value) {
  const std::size_t first = format.find_first_of("0#");
  if (first == std::string_view::npos) return std::string(format);
  const std::size_t last = format.find_last_of("0#");
  const std::string_view prefix = format.substr(0, first);
  const std::string_view body = format.substr(first, last - first + 1);
  const std::string_view suffix = format.substr(last + 1);

  const std::size_t point = body.find('.');
  const std::string_view intFmt = body.substr(0, point);
  const std::string_view fracFmt =
      point == std::string_view::npos ? std::string_view() : body.substr(point + 1);

  bool group = intFmt.find(',') != std::string_view::npos;
  std::size_t intRequired = 0;
  if (const std::size_t z = intFmt.find('0'); z != std::string_view::npos) {
    for (std::size_t k = z; k < intFmt.size(); ++k)
      if (intFmt[k] == '0' || intFmt[k] == '#') ++intRequired;
  }
  int decimals = 0;
  std::size_t fracRequired = 0;
  for (char c : fracFmt) {
    if (c == '0' || c == '#') ++decimals;
    if (c == '0') fracRequired = static_cast<std::size_t>(decimals);
  }

  const RoundedNumber r = RoundDouble(value, decimals);
  if (!r.finite) return (r.negative ? "-" : "") + r.digits;
  std::string intPart;
  std::string frac;
  SplitDigits(r, intPart, frac);
  while (frac.size() > fracRequired && frac.back() == '0') frac.pop_back();
  if (intPart.size() < intRequired) intPart.insert(0, intRequired - intPart.size(), '0');
  const bool nonzero = r.digits.find_first_not_of('0') != std::string::npos;

  std::string out(prefix);
  if (r.negative && nonzero) out.push_back('-');
  out += group ? Group(intPart) : intPart;
  if (!frac.empty()) {
    out.push_back('.');
    out += frac;
  }
  out += suffix;
  return out;
}

std::string Hex2(std::uint8_t v) {
  return std::string{kHexDigits[v >> 4], kHexDigits[v & 0xF]};
}

std::string Hex4(std::uint16_t v) {
  return std::string{kHexDigits[(v >> 12) & 0xF], kHexDigits[(v >> 8) & 0xF],
                     kHexDigits[(v >> 4) & 0xF], kHexDigits[v & 0xF]};
}

std::string Hex16(std::uint64_t v) {
  std::string s(16, '0');
  for (int i = 15; i >= 0; --i) {
    s[static_cast<std::size_t>(i)] = kHexDigits[v & 0xF];
    v >>= 4;
  }
  return s;
}

std::string Dec(std::uint64_t v) {
  return DigitsOf(v);
}

} // namespace motlin
