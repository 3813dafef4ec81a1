#include "decode/text_format.h"

#include "store/errors.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace motlin {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr int kMaxDoubleDecimals = 18; // 10^18 * 2^53 still fits 128 bits
constexpr int kMaxDecimalScale = 38;   // 10^38 is the largest power of ten in 128 bits

// The result fits for n up to 38, so both rounding functions clamp their input before calling.
Uint128 Pow10(int n) {
  Uint128 v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

constexpr std::uint64_t kPow10U64[] = {1,
                                       10,
                                       100,
                                       1000,
                                       10000,
                                       100000,
                                       1000000,
                                       10000000,
                                       100000000,
                                       1000000000,
                                       10000000000,
                                       100000000000,
                                       1000000000000,
                                       10000000000000,
                                       100000000000000,
                                       1000000000000000,
                                       10000000000000000,
                                       100000000000000000,
                                       1000000000000000000,
                                       10000000000000000000u};

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233"
    "34353637383940414243444546474849505152535455565758596061626364656667"
    "6869707172737475767778798081828384858687888990919293949596979899";

// Writes the decimal digits of v at `out` (room for 39); returns how many. Two digits a step, in
// place: the text log writes several long numbers for every packet.
std::size_t WriteDigits(char* out, Uint128 v) {
  if (v > UINT64_MAX) {
    char buf[40];
    std::size_t k = sizeof buf;
    do {
      buf[--k] = static_cast<char>('0' + static_cast<int>(v % 10));
      v /= 10;
    } while (v != 0);
    std::memcpy(out, buf + k, sizeof buf - k);
    return sizeof buf - k;
  }
  auto w = static_cast<std::uint64_t>(v);
  std::size_t n = 1;
  while (n < 20 && w >= kPow10U64[n]) ++n;
  char* p = out + n;
  while (w >= 100) {
    const auto pair = static_cast<std::size_t>(w % 100) * 2;
    w /= 100;
    *--p = kDigitPairs[pair + 1];
    *--p = kDigitPairs[pair];
  }
  if (w >= 10) {
    *--p = kDigitPairs[w * 2 + 1];
    *--p = kDigitPairs[w * 2];
  } else {
    *--p = static_cast<char>('0' + w);
  }
  return n;
}

std::string DigitsOf(Uint128 v) {
  char buf[40];
  return std::string(buf, WriteDigits(buf, v));
}

// A number rounded to a fixed count of decimals, as its decimal digits: value = digits, then
// `zeros` more zero digits, / 10^decimals. Held without the heap: the text log formats several
// numbers for every packet.
struct RoundedNumber {
  bool negative = false;
  bool finite = true;
  char digits[320]; // no sign; may have leading zeros; the largest double has 309 digits
  std::size_t len = 0;
  std::size_t zeros = 0;
  int decimals = 0;

  void setDigits(Uint128 v) { len = WriteDigits(digits, v); }
  void setText(std::string_view t) {
    len = std::min(t.size(), sizeof digits);
    std::copy_n(t.data(), len, digits);
  }
  [[nodiscard]] std::size_t size() const { return len + zeros; }
  [[nodiscard]] bool allZero() const {
    return std::all_of(digits, digits + len, [](char c) { return c == '0'; });
  }
};

// Rounds the exact binary value of v to `decimals` places, ties away from zero.
// A finite a >= 0 rounded to `decimals` places (0 to 18), ties away from zero, as units of
// 10^-decimals. False for a whole number of 2^53 or more, which is left to the C library.
bool RoundedUnits(double a, int decimals, Uint128& q) {
  // a = m / 2^shift exactly, from the bits of the double (no library call: the text log formats
  // doubles for every sensor report).
  const auto bits = std::bit_cast<std::uint64_t>(a);
  const auto biased = static_cast<int>(bits >> 52); // a is positive
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t m = biased == 0 ? fraction : fraction | (std::uint64_t{1} << 52);
  const int shift = biased == 0 ? 1074 : 1075 - biased;
  if (shift <= 0) return false;
  const Uint128 scaled = static_cast<Uint128>(m) * kPow10U64[decimals]; // below 2^113
  q = 0;
  if (shift < 128) {
    q = scaled >> shift;
    const Uint128 rem = scaled - (q << shift);
    const Uint128 half = static_cast<Uint128>(1) << (shift - 1);
    if (rem >= half) ++q;
  } // else: below half a unit of the last place, rounds to 0
  return true;
}

// Rounds the exact binary value of v to `decimals` places, ties away from zero.
void RoundDouble(double v, int decimals, RoundedNumber& r) {
  decimals = std::clamp(decimals, 0, kMaxDoubleDecimals);
  r.decimals = decimals;
  r.negative = std::signbit(v);
  if (!std::isfinite(v)) {
    r.finite = false;
    r.setText(std::isnan(v) ? "NAN" : "INF");
    r.negative = r.negative && !std::isnan(v);
    return;
  }
  const double a = std::fabs(v);
  if (a == 0) {
    r.setText("0");
    return;
  }
  Uint128 q = 0;
  if (!RoundedUnits(a, decimals, q)) {
    // A whole number of 2^53 or more: the C library prints such integers exactly, and "%.0f"
    // has no decimal point for the locale to change.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", a);
    r.setText(buf);
    r.zeros = static_cast<std::size_t>(decimals);
    return;
  }
  r.setDigits(q);
}

void RoundDecimal(const FixedDecimal& d, int decimals, RoundedNumber& r) {
  r.negative = d.negative;
  const int scale = std::clamp(d.scale, 0, kMaxDecimalScale);
  decimals = std::max(decimals, 0);
  r.decimals = decimals;
  if (decimals >= scale) {
    r.setDigits(d.units);
    r.zeros = static_cast<std::size_t>(decimals - scale);
    return;
  }
  const Uint128 div = Pow10(scale - decimals);
  Uint128 q = d.units / div;
  const Uint128 rem = d.units % div;
  if (rem >= div - rem) ++q; // rem >= div/2 without overflow
  r.setDigits(q);
}

void RoundArg(const FmtArg& a, int decimals, RoundedNumber& r) {
  switch (a.kind()) {
  case FmtArg::Kind::Signed: {
    const std::int64_t v = a.asSigned();
    FixedDecimal d;
    d.negative = v < 0;
    d.units = v < 0 ? static_cast<Uint128>(-(v + 1)) + 1 : static_cast<Uint128>(v);
    RoundDecimal(d, decimals, r);
    return;
  }
  case FmtArg::Kind::Unsigned:
    RoundDecimal(FixedDecimal{false, a.asUnsigned(), 0}, decimals, r);
    return;
  case FmtArg::Kind::Double:
    RoundDouble(a.asDouble(), decimals, r);
    return;
  case FmtArg::Kind::Decimal:
    break;
  }
  RoundDecimal(a.asDecimal(), decimals, r);
}

std::string Group(std::string_view intDigits) {
  std::string out;
  out.reserve(intDigits.size() + intDigits.size() / 3);
  for (std::size_t i = 0; i < intDigits.size(); ++i) {
    // A comma goes in where a multiple of three digits remains: 1234567 gets one before the 2 and
    // one before the 5.
    if (i != 0 && (intDigits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(intDigits[i]);
  }
  return out;
}

// The digits with zeros in front up to at least r.decimals of them: integer part, then exactly
// r.decimals fraction digits. Visits them without building them.
class PaddedDigits {
public:
  explicit PaddedDigits(const RoundedNumber& r)
      : r_(r), dec_(static_cast<std::size_t>(r.decimals)), total_(std::max(r.size(), dec_)),
        pad_(total_ - r.size()) {}
  [[nodiscard]] std::size_t intLength() const { return total_ - dec_; }
  [[nodiscard]] std::size_t total() const { return total_; }
  [[nodiscard]] char at(std::size_t i) const {
    if (i < pad_) return '0';
    i -= pad_;
    return i < r_.len ? r_.digits[i] : '0';
  }
  // Digits [from, from + n) to `out`.
  void copy(char* out, std::size_t from, std::size_t n) const {
    const std::size_t end = from + n;
    std::size_t i = from;
    if (i < pad_) {
      const std::size_t k = std::min(pad_, end) - i;
      std::memset(out, '0', k);
      out += k;
      i += k;
    }
    if (i < end && i - pad_ < r_.len) {
      const std::size_t k = std::min(r_.len - (i - pad_), end - i);
      std::memcpy(out, r_.digits + (i - pad_), k);
      out += k;
      i += k;
    }
    if (i < end) std::memset(out, '0', end - i);
  }
  // The first position of the integer part that is not a leading zero (intLength() if none).
  [[nodiscard]] std::size_t firstSignificant() const {
    std::size_t k = 0;
    while (k < intLength() && at(k) == '0') ++k;
    return k;
  }

private:
  const RoundedNumber& r_;
  std::size_t dec_, total_, pad_;
};

// Splits rounded digits into the integer part (leading zeros removed, possibly empty) and exactly
// r.decimals fraction digits.
void SplitDigits(const RoundedNumber& r, std::string& intPart, std::string& frac) {
  const PaddedDigits d(r);
  intPart.clear();
  frac.clear();
  for (std::size_t i = d.firstSignificant(); i < d.intLength(); ++i) intPart.push_back(d.at(i));
  for (std::size_t i = d.intLength(); i < d.total(); ++i) frac.push_back(d.at(i));
}

void AppendFixed(std::string& out, const RoundedNumber& r, bool group) {
  if (!r.finite) {
    if (r.negative) out.push_back('-');
    out.append(r.digits, r.len);
    return;
  }
  const PaddedDigits d(r);
  const bool minus = r.negative && !r.allZero();
  const std::size_t first = d.firstSignificant();
  const std::size_t n = d.intLength() - first;
  const std::size_t commas = group && n > 0 ? (n - 1) / 3 : 0;
  const std::size_t dec = d.total() - d.intLength();
  const std::size_t need =
      (minus ? 1 : 0) + std::max<std::size_t>(n, 1) + commas + (dec ? dec + 1 : 0);
  const std::size_t at = out.size();
  out.resize(at + need);
  char* p = out.data() + at;
  if (minus) *p++ = '-';
  if (n == 0) *p++ = '0';
  std::size_t untilComma = group ? (n % 3 == 0 ? 3 : n % 3) : n + 1;
  if (!group) {
    d.copy(p, first, n);
    p += n;
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      if (untilComma == 0) {
        *p++ = ',';
        untilComma = 3;
      }
      *p++ = d.at(first + i);
      --untilComma;
    }
  }
  if (dec) {
    *p++ = '.';
    d.copy(p, d.intLength(), dec);
  }
}

// The common case of the text log's times: a decimal shown with exactly its own count of
// decimals, which needs no rounding, as AppendFixed would write it. False for any other case.
// Spaces in front up to `width` come first (right-aligned), so the text is not moved after.
// Built from the last digit back in a buffer on the stack, two digits a step, and appended in
// one piece.
bool AppendExactDecimal(std::string& out, const FmtArg& a, int decimals, bool group,
                        std::size_t width = 0) {
  if (a.kind() != FmtArg::Kind::Decimal) return false;
  const FixedDecimal& d = a.asDecimal();
  if (d.scale != decimals || d.scale < 0 || d.scale > 19 || d.units > UINT64_MAX) return false;
  const auto units = static_cast<std::uint64_t>(d.units);
  // Nanoseconds are the usual scale: a constant divisor is a multiplication.
  std::uint64_t whole = d.scale == 9 ? units / 1000000000u : units / kPow10U64[d.scale];
  const std::uint64_t frac = units - whole * kPow10U64[d.scale];
  // Room for 16 spaces, a sign, 20 digits and 6 commas, a point and 19 decimals.
  constexpr std::size_t kPadRoom = 16;
  char buf[kPadRoom + 1 + 26 + 1 + 19];
  char* const end = buf + sizeof buf;
  char* p = end;
  if (const auto dec = static_cast<std::size_t>(d.scale); dec != 0) {
    std::uint64_t f = frac;
    std::size_t i = dec;
    for (; i >= 2; i -= 2, f /= 100) std::memcpy(p -= 2, kDigitPairs + f % 100 * 2, 2);
    if (i == 1) *--p = static_cast<char>('0' + f % 10);
    *--p = '.';
  }
  const auto putPairs = [&p](std::uint64_t w) { // w's digits without leading zeros, at least one
    while (w >= 100) {
      std::memcpy(p -= 2, kDigitPairs + w % 100 * 2, 2);
      w /= 100;
    }
    if (w >= 10)
      std::memcpy(p -= 2, kDigitPairs + w * 2, 2);
    else
      *--p = static_cast<char>('0' + w);
  };
  if (group) {
    for (; whole >= 1000; whole /= 1000) {
      const auto g = static_cast<unsigned>(whole % 1000);
      std::memcpy(p -= 2, kDigitPairs + g % 100 * 2, 2);
      *--p = static_cast<char>('0' + g / 100);
      *--p = ',';
    }
  }
  putPairs(whole);
  if (d.negative && units != 0) *--p = '-';
  auto len = static_cast<std::size_t>(end - p);
  if (len < width) {
    const std::size_t pad = width - len;
    if (pad <= static_cast<std::size_t>(p - buf)) {
      std::memset(p -= pad, ' ', pad);
      len = width;
    } else {
      out.append(pad, ' ');
    }
  }
  out.append(p, len);
  return true;
}

// Right-aligned within `width` by spaces written first.
void AppendInteger(std::string& out, const FmtArg& a, char conv, int precision,
                   std::size_t width = 0) {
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
    RoundedNumber r;
    RoundArg(a, 0, r);
    negative = r.negative;
    if (!r.finite) {
      AppendFixed(out, r, false);
      return;
    }
    for (std::size_t i = 0; i < r.size(); ++i)
      mag = mag * 10 + static_cast<unsigned>((i < r.len ? r.digits[i] : '0') - '0');
    break;
  }
  }
  char digits[40];
  std::size_t n = 0;
  if (conv == 'x') {
    auto v = static_cast<std::uint64_t>(mag);
    if (negative) v = ~v + 1; // two's complement
    negative = false;
    char rev[16];
    do {
      rev[n++] = kHexDigits[v & 0xF];
      v >>= 4;
    } while (v != 0);
    for (std::size_t i = 0; i < n; ++i) digits[i] = rev[n - 1 - i];
  } else {
    n = WriteDigits(digits, mag);
    if (conv == 'u') negative = false;
  }
  const bool minus = negative && mag != 0;
  const std::size_t zeros =
      n < static_cast<std::size_t>(precision) ? static_cast<std::size_t>(precision) - n : 0;
  const std::size_t len = (minus ? 1 : 0) + zeros + n;
  const std::size_t pad = len < width ? width - len : 0;
  const std::size_t at = out.size();
  out.resize(at + pad + len);
  char* p = out.data() + at;
  std::memset(p, ' ', pad);
  p += pad;
  if (minus) *p++ = '-';
  std::memset(p, '0', zeros);
  std::memcpy(p + zeros, digits, n);
}

// An integer shown with `decimals` zero decimals, as the exact decimal it is. False when that
// does not fit 64 bits, or for an argument that is not an integer.
bool AppendExactInteger(std::string& out, const FmtArg& a, int decimals, bool group,
                        std::size_t width) {
  bool negative = false;
  Uint128 mag = 0;
  if (a.kind() == FmtArg::Kind::Signed) {
    const std::int64_t v = a.asSigned();
    negative = v < 0;
    mag = negative ? static_cast<Uint128>(-(v + 1)) + 1 : static_cast<Uint128>(v);
  } else if (a.kind() == FmtArg::Kind::Unsigned) {
    mag = a.asUnsigned();
  } else {
    return false;
  }
  if (decimals < 0 || decimals > 19) return false;
  const Uint128 units = mag * kPow10U64[decimals];
  if (units > UINT64_MAX) return false;
  return AppendExactDecimal(out, FixedDecimal{negative, units, decimals}, decimals, group, width);
}

[[noreturn]] void BadFormat(std::string_view tmpl) {
  throw Error("Format '" + std::string(tmpl) + "' invalid or incompatible with argument");
}

bool ReadNumber(std::string_view s, std::size_t& i, int& value) {
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  value = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // The cap keeps a long run of digits from overflowing int. Without a digit, i and value stay
    // as they were, which the defaults in FormatTemplate depend on.
    value = std::min(value * 10 + (s[i] - '0'), 1000);
    ++i;
  }
  return true;
}

} // namespace

FixedDecimal NodeTimeDecimal(std::uint64_t seconds, std::uint32_t nanos) {
  // Surplus nanoseconds carry by themselves: 1 s and 1500000000 ns make 2500000000 units, that is
  // 2.500000000.
  return FixedDecimal{false, static_cast<Uint128>(seconds) * 1000000000u + nanos, 9};
}

FixedDecimal Scaled2Pow16Decimal(std::int64_t raw) {
  // 1/65536 = 0.0000152587890625 = 152587890625 / 10^16
  const Uint128 mag = raw < 0 ? static_cast<Uint128>(-(raw + 1)) + 1 : static_cast<Uint128>(raw);
  // 98304 gives 15000000000000000 units, that is 1.5. The product stays below 2^101, within 128
  // bits.
  return FixedDecimal{raw < 0, mag * 152587890625u, 16};
}

void AppendTemplate(std::string& out, std::string_view tmpl, std::initializer_list<FmtArg> args) {
  std::size_t next = 0;
  for (std::size_t i = 0; i < tmpl.size();) {
    const char c = tmpl[i];
    if (c != '%') {
      // Up to the next placeholder in one piece.
      const std::size_t k = std::min(tmpl.find('%', i), tmpl.size());
      out.append(tmpl.data() + i, k - i);
      i = k;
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
    const std::size_t start = out.size();
    // Right-aligned text whose length the writer knows first gets its spaces from the writer.
    const std::size_t padTo = left ? 0 : static_cast<std::size_t>(width);
    switch (conv) {
    case 'd':
    case 'u':
    case 'x':
      AppendInteger(out, arg, conv, std::max(precision, 0), padTo);
      break;
    case 'f':
    case 'n': {
      const int decimals = precision < 0 ? 2 : precision;
      if (AppendExactDecimal(out, arg, decimals, conv == 'n', padTo)) break;
      if (AppendExactInteger(out, arg, decimals, conv == 'n', padTo)) break;
      if (arg.kind() == FmtArg::Kind::Double && decimals <= kMaxDoubleDecimals &&
          std::isfinite(arg.asDouble())) {
        // Rounded once, then written as that exact decimal.
        Uint128 q = 0;
        const double v = arg.asDouble();
        if (RoundedUnits(std::fabs(v), decimals, q) &&
            AppendExactDecimal(out, FixedDecimal{std::signbit(v), q, decimals}, decimals,
                               conv == 'n', padTo))
          break;
      }
      RoundedNumber r;
      RoundArg(arg, decimals, r);
      AppendFixed(out, r, conv == 'n');
      break;
    }
    default:
      BadFormat(tmpl);
    }
    const auto w = static_cast<std::size_t>(width);
    const std::size_t len = out.size() - start;
    if (len < w) {
      out.resize(start + w, ' ');
      if (!left) {
        char* text = out.data() + start;
        std::memmove(text + (w - len), text, len);
        std::fill_n(text, w - len, ' ');
      }
    }
  }
}

std::string FormatTemplate(std::string_view tmpl, std::initializer_list<FmtArg> args) {
  std::string out;
  out.reserve(tmpl.size() + 16);
  AppendTemplate(out, tmpl, args);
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

  RoundedNumber r;
  RoundDouble(value, decimals, r);
  if (!r.finite) {
    // Built in order rather than as literal + string: g++ 12 at -O3 sees an overlap there that
    // cannot happen (-Wrestrict).
    std::string text(r.negative ? "-" : "");
    text.append(r.digits, r.len);
    return text;
  }
  std::string intPart;
  std::string frac;
  SplitDigits(r, intPart, frac);
  while (frac.size() > fracRequired && frac.back() == '0') frac.pop_back();
  if (intPart.size() < intRequired) intPart.insert(0, intRequired - intPart.size(), '0');
  const bool nonzero = !r.allZero();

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
  // The parameter is unsigned, so -1 passed here would print as 18446744073709551615.
  return DigitsOf(v);
}

} // namespace motlin
