#pragma once
// Number-to-text conversions of the text log and the grids. Every output uses "." as decimal point
// and "," for grouping whatever the C/C++ locale says, and rounds the exact value of its argument
// (half away from zero), so the same number always gives the same text.

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace motlin {

__extension__ using Uint128 = unsigned __int128;

// An exact decimal number: (negative ? -units : units) / 10^scale, scale 0 to 38. For values that
// must not pass through a double: nanosecond times, 64-bit counters.
struct FixedDecimal {
  bool negative = false;
  Uint128 units = 0;
  int scale = 0;
};

// seconds + nanos / 10^9 to the nanosecond; nanos of 10^9 or more add whole seconds.
[[nodiscard]] FixedDecimal NodeTimeDecimal(std::uint64_t seconds, std::uint32_t nanos);
// raw / 65536 exactly (a PTP correction in units of 2^-16 ns, as nanoseconds).
[[nodiscard]] FixedDecimal Scaled2Pow16Decimal(std::int64_t raw);

// One argument of FormatTemplate.
class FmtArg {
public:
  enum class Kind : std::uint8_t { Signed, Unsigned, Double, Decimal };

  template <std::signed_integral T>
  FmtArg(T v) : kind_(Kind::Signed), i_(v) {} // NOLINT: implicit by design
  template <std::unsigned_integral T> FmtArg(T v) : kind_(Kind::Unsigned), u_(v) {} // NOLINT
  template <std::floating_point T>
  FmtArg(T v) : kind_(Kind::Double), d_(static_cast<double>(v)) {} // NOLINT
  FmtArg(FixedDecimal v) : kind_(Kind::Decimal), dec_(v) {}        // NOLINT

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::int64_t asSigned() const { return i_; }
  [[nodiscard]] std::uint64_t asUnsigned() const { return u_; }
  [[nodiscard]] double asDouble() const { return d_; }
  [[nodiscard]] const FixedDecimal& asDecimal() const { return dec_; }

private:
  Kind kind_;
  union {
    std::int64_t i_;
    std::uint64_t u_;
    double d_;
    FixedDecimal dec_;
  };
};

// Fills a template. A placeholder reads %[i:][-][W][.P]c:
//   i  argument index from 0 (without it, the argument after the previous one);
//   -  left-align within the width (default: right-align);
//   W  minimum width, padded with spaces;
//   P  precision;
//   c  d: decimal integer of at least P digits, zeros after any minus sign;
//      u: as d for the magnitude; x: upper-case hexadecimal of at least P digits (a negative
//      integer shows its 64-bit two's complement); f: exactly P decimals (2 when no P is given);
//      n: as f, the integer part grouped in threes by commas.
//   %% is a percent sign. Every other character is copied as it stands.
// d, u and x round a non-integer argument to an integer first.
// Raises motlin::Error for a malformed placeholder or a missing argument.
[[nodiscard]] std::string FormatTemplate(std::string_view tmpl, std::initializer_list<FmtArg> args);
// The same, appended to `out` (a line being built, whose memory is kept between lines).
void AppendTemplate(std::string& out, std::string_view tmpl, std::initializer_list<FmtArg> args);

// Grid display format of a number, in the manner of the "#,##0.00" patterns: "0" a digit always
// shown, "#" a digit shown only when significant, "," anywhere in the integer part groups it in
// threes, "." the decimal point. Other characters before or after the digits are copied. Nothing
// but the literals is shown for a value whose digits are all optional and zero ("#,###" of 0 is
// empty); no minus sign is shown when every digit shown is zero.
[[nodiscard]] std::string FormatFloatDisplay(std::string_view format, double value);

// Upper-case hexadecimal, zero-padded, no prefix.
[[nodiscard]] std::string Hex2(std::uint8_t v);
[[nodiscard]] std::string Hex4(std::uint16_t v);
[[nodiscard]] std::string Hex16(std::uint64_t v);
// A node's 64-bit address as the device chooser shows it.
[[nodiscard]] inline std::string DeviceString(std::uint64_t address) {
  return Hex16(address);
}
// Unsigned decimal without padding.
[[nodiscard]] std::string Dec(std::uint64_t v);

} // namespace motlin
