// The template formatter and the grid display formats: widths, precisions, grouping, signs,
// rounding of exact values, and independence from the process locale.

#include "decode/sensor_report.h"
#include "decode/text_format.h"
#include "store/errors.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

namespace motlin {
namespace {

// Compares formatted text with expected strings, character for character, so a missing pad blank
// or a stray sign fails. Two tables feed two parameterized suites, where every row becomes a test
// of its own. Template rows carry a callable because their argument lists differ in length and
// type, while display rows need only a format and a double. Separate tests cover malformed
// templates, a changed process locale and the hex and decimal helpers. The locale test alters
// state shared by the whole process and puts it back before checking its results.
struct TemplateCase {
  // Becomes part of the test's name, so it must be unique within the table and use only letters,
  // digits and underscores, as googletest requires.
  const char* name;
  // Called in the test body, not while the table is built, so an exception from the formatter
  // fails that one case.
  std::function<std::string()> run;
  const char* expected;
};

// Lets a row write its arguments as a braced list of mixed types, each converted to FmtArg on its
// own.
std::string F(std::string_view t, std::initializer_list<FmtArg> a) {
  return FormatTemplate(t, a);
}

// Brackets in a template make padding visible in the expected text. A value that rounds to zero
// loses its sign: -0.001 at two decimals gives "0.00". Nanoseconds beyond a full second carry
// over, so 1 s plus 1,500,000,000 ns reads 2.500000000.
const TemplateCase kTemplateCases[] = {
    // Integers: width, precision zeros after the sign, hex.
    {"dWidth", [] { return F("[%0:5.1d]", {7}); }, "[    7]"},
    {"dPrecisionNegative", [] { return F("[%0:5.3d]", {-7}); }, "[ -007]"},
    {"dPrecisionOnly",
     [] {
       // For d the precision is a minimum digit count, so 5 becomes 05. The conversion letter ends
       // the placeholder, which leaves the s after it as literal text.
       return F("%0:.2ds %1:.2ds", {5, 35});
     },
     "05s 35s"},
    {"dNoWidth", [] { return F("%0:d", {-1234567}); }, "-1234567"},
    {"dInt64Min", [] { return F("%0:d", {std::numeric_limits<std::int64_t>::min()}); },
     "-9223372036854775808"},
    {"dUint64Max", [] { return F("%0:d", {std::numeric_limits<std::uint64_t>::max()}); },
     "18446744073709551615"},
    {"dWiderThanWidth", [] { return F("[%0:3d]", {123456}); }, "[123456]"},
    {"xPrecision", [] { return F("0x%0:4.4x", {std::uint16_t{0xAB}}); }, "0x00AB"},
    {"xNegativeIsTwosComplement", [] { return F("%0:x", {-1}); }, "FFFFFFFFFFFFFFFF"},
    {"xUpperCaseConversion", [] { return F("%0:X", {255u}); }, "FF"},
    // Fixed and grouped numbers.
    {"fTemperature", [] { return F("%0:10.2f", {SensorTemperatureC(700)}); }, "     11.10"},
    {"fTemperatureZeroRaw", [] { return F("%0:10.2f", {SensorTemperatureC(0)}); }, "   -277.75"},
    {"fTemperatureNearZero", [] { return F("%0:10.2f", {SensorTemperatureC(673)}); }, "     -0.05"},
    {"fVoltage", [] { return F("%0:15.2f", {SensorVoltageV(1023)}); }, "           3.00"},
    {"fVoltageTwo", [] { return F("%0:.2f", {SensorVoltageV(682)}); }, "2.00"},
    {"fDefaultPrecision", [] { return F("%0:f", {1.0}); }, "1.00"},
    {"fIntegerNoGrouping", [] { return F("[%0:10.0f]", {std::int64_t{-1500}}); }, "[     -1500]"},
    {"fInt64MinExact", [] { return F("%0:.0f", {std::numeric_limits<std::int64_t>::min()}); },
     "-9223372036854775808"},
    {"nGrouped", [] { return F("[%0:24.0n]", {std::uint64_t{1500}}); },
     "[                   1,500]"},
    {"nUint64Max", [] { return F("%0:24.0n", {std::numeric_limits<std::uint64_t>::max()}); },
     "18,446,744,073,709,551,615"},
    {"nTopBitSet", [] { return F("%0:.0n", {std::uint64_t{1} << 63}); },
     "9,223,372,036,854,775,808"},
    {"nNegative", [] { return F("%0:.1n", {-1234567.25}); }, "-1,234,567.3"},
    {"nThreeDigitsNoComma", [] { return F("%0:.0n", {999}); }, "999"},
    {"nBigDouble", [] { return F("%0:.0n", {1e20}); }, "100,000,000,000,000,000,000"},
    // An integer shown with decimals, and widths wider than a number's own text.
    {"fIntegerDecimals",
     [] {
       // "-1,234.0" fills its width of 8 exactly and gets no padding. For 1u, 19 decimals mean the
       // scaled value 10^19, which still fits in 64 unsigned bits.
       return F("[%0:.2f] [%1:8.1n] [%2:.0f] [%3:.19f]", {5, -1234, std::int64_t{0}, 1u});
     },
     "[5.00] [-1,234.0] [0] [1.0000000000000000000]"},
    {"fIntegerPastSixtyFourBits",
     [] {
       // Scaled to their decimals, both values pass 64 bits: the largest uint64 times 100, and 2
       // times 10^19 against a limit of about 1.84 times 10^19.
       return F("%0:.2f %1:.19f", {std::numeric_limits<std::uint64_t>::max(), 2});
     },
     "18446744073709551615.00 2.0000000000000000000"},
    {"wideRightAlign",
     [] {
       return F("[%0:30.0n][%1:22.2f][%2:20.9n][%3:24d]", {1, 1.5, NodeTimeDecimal(1, 2), -3});
     },
     "[                             1][                  1.50][         1.000000002]"
     "[                      -3]"},
    {"wideLeftAlign",
     [] {
       // A negative width pads on the right: the 11 characters of 1.000000002 get three blanks to
       // reach 14.
       return F("[%0:-14.9n][%1:-6.1f][%2:-7.0n]", {NodeTimeDecimal(1, 2), 2.25, 1000});
     },
     "[1.000000002   ][2.3   ][1,000  ]"},
    // Rounding works on the exact value of the double, ties away from zero.
    {"tieAwayFromZero",
     [] {
       // 0.125 is exactly one eighth, hence a true tie; rounding half to even would give 0.12.
       return F("%0:.2f %1:.2f", {0.125, -0.125});
     },
     "0.13 -0.13"},
    {"tieHalves",
     [] {
       // Half to even would give "0 2 2" here.
       return F("%0:.0f %1:.0f %2:.0f", {0.5, 1.5, 2.5});
     },
     "1 2 3"},
    {"belowTieInBinary", [] { return F("%0:.2f", {2.675}); }, "2.67"},
    {"aboveTieInBinary", [] { return F("%0:.1f", {0.35}); }, "0.3"},
    {"tinyNegativeIsZero", [] { return F("%0:.2f", {-0.001}); }, "0.00"},
    {"subnormal", [] { return F("%0:.3f", {5e-324}); }, "0.000"},
    {"manyDecimals", [] { return F("%0:.18f", {0.1}); }, "0.100000000000000006"},
    // Exact decimals: node times to the nanosecond, the 2^-16 ns correction.
    {"time", [] { return F("[%0:25.9n]", {NodeTimeDecimal(1234567, 5)}); },
     "[      1,234,567.000000005]"},
    {"timeZero", [] { return F("%0:.9n", {NodeTimeDecimal(0, 0)}); }, "0.000000000"},
    {"timeNanosOverflowSeconds", [] { return F("%0:.9n", {NodeTimeDecimal(1, 1500000000)}); },
     "2.500000000"},
    {"timeLargest", [] { return F("%0:25.9n", {NodeTimeDecimal(0xFFFFFFFFFFFF, 0xFFFFFFFF)}); },
     "281,474,976,710,659.294967295"},
    {"timeToFewerDecimals", [] { return F("%0:.3n", {NodeTimeDecimal(1, 999500000)}); }, "2.000"},
    {"correction",
     [] {
       // The same raw integer shown both ways: 98304 / 65536 = 1.5.
       return F("[%0:12.1d] [%1:8.1n]", {98304, Scaled2Pow16Decimal(98304)});
     },
     "[       98304] [     1.5]"},
    {"correctionNegative",
     [] {
       return F("[%0:12.1d] [%1:8.1n]", {-65536, Scaled2Pow16Decimal(-65536)});
     },
     "[      -65536] [    -1.0]"},
    {"correctionTie",
     [] {
       // 16384 / 65536 = 0.25, a tie at one decimal, which moves away from zero on both sides.
       return F("%0:.1n %1:.1n", {Scaled2Pow16Decimal(16384), Scaled2Pow16Decimal(-16384)});
     },
     "0.3 -0.3"},
    {"correctionTinyNegative", [] { return F("%0:.1n", {Scaled2Pow16Decimal(-1)}); }, "0.0"},
    {"correctionMin",
     [] { return F("%0:.1n", {Scaled2Pow16Decimal(std::numeric_limits<std::int64_t>::min())}); },
     "-140,737,488,355,328.0"},
    // Template syntax.
    {"literalsAndPercent", [] { return F("100%% at %0:d\u00B0C", {5}); }, "100% at 5\u00B0C"},
    {"argumentOrder",
     [] {
       // A placeholder without an index takes the argument after the one used last: %d follows %0,
       // so it shows argument 1, whose value is 2.
       return F("%1:d-%0:d-%d", {1, 2});
     },
     "2-1-2"},
    {"implicitIndex",
     [] {
       return F("%d %d", {1, 2});
     },
     "1 2"},
    {"leftAlign", [] { return F("[%0:-5d]", {42}); }, "[42   ]"},
    {"noPlaceholders", [] { return F("plain text", {}); }, "plain text"},
};

// googletest finds this overload through the type's namespace and prints the name in place of the
// object's raw bytes.
void PrintTo(const TemplateCase& c, std::ostream* os) {
  *os << c.name;
}

class TemplateTest : public testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateTest, Formats) {
  EXPECT_EQ(GetParam().run(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TemplateTest, testing::ValuesIn(kTemplateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The cases are an index past the arguments, an unknown conversion letter, a lone % at the end,
// and a precision with neither digits nor a conversion.
TEST(TemplateErrors, MalformedOrMissingArgumentRaises) {
  EXPECT_THROW((void)FormatTemplate("%5:d", {1}), Error);
  EXPECT_THROW((void)FormatTemplate("%0:q", {1}), Error);
  EXPECT_THROW((void)FormatTemplate("trailing %", {1}), Error);
  EXPECT_THROW((void)FormatTemplate("%0:5.", {1}), Error);
  try {
    (void)FormatTemplate("%3:d", {});
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Format '%3:d' invalid or incompatible with argument");
  }
}

struct DisplayCase {
  const char* format;
  double value;
  const char* expected;
};

// A 0 in the format forces a digit and # does not, so "#,###" turns 0.4 into an empty string while
// "#,##0" keeps "0". Rounding comes first: 0.5 becomes "1". The 31-digit value is 2^100, which a
// double holds exactly though no 64-bit integer could.
const DisplayCase kDisplayCases[] = {
    {"#,##0.00", 1234.5, "1,234.50"},
    {"#,##0.00", 0, "0.00"},
    {"#,##0.00", -0.004, "0.00"},
    {"#,##0.00", -1234.567, "-1,234.57"},
    {"#,##0.00", 0.125, "0.13"},
    {"#,##0.00", 1234567.891, "1,234,567.89"},
    {"#,##0.00", 999.995, "1,000.00"}, // 999.995 lies just above the tie in binary
    {"#,###", 0, ""},
    {"#,###", 0.4, ""},
    {"#,###", -0.4, ""},
    {"#,###", 0.5, "1"},
    {"#,###", 1234, "1,234"},
    {"#,###", -1500.5, "-1,501"},
    {"#,###", 123, "123"},
    {"#,##0.000000", 3.0, "3.000000"},
    {"#,##0.000000", 1.0 / 3.0, "0.333333"},
    {"#,##0.000000", -12345.6789125, "-12,345.678912"}, // just below the tie in binary
    {"#,##0.0000", 1.23456789, "1.2346"},
    {"#,##0.0000", 0.00005, "0.0001"},
    {"#,##0", 999.5, "1,000"},
    {"#,##0", 0, "0"},
    {"#,##0", -0.4, "0"},
    {"#,##0", 1e15, "1,000,000,000,000,000"},
    {"#,##0", 1267650600228229401496703205376.0, "1,267,650,600,228,229,401,496,703,205,376"},
    {"0.00 V", 2.5, "2.50 V"},
};

void PrintTo(const DisplayCase& c, std::ostream* os) {
  *os << c.format << " of " << c.value;
}

class DisplayTest : public testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTest, Formats) {
  EXPECT_EQ(FormatFloatDisplay(GetParam().format, GetParam().value), GetParam().expected)
      << GetParam().format << " of " << GetParam().value;
}

// Without a name generator the tests are numbered by row, so inserting a row renumbers those after
// it; the printed format and value identify a failure.
INSTANTIATE_TEST_SUITE_P(Cases, DisplayTest, testing::ValuesIn(kDisplayCases));

// A window application adopts the user's locale; a German one must not turn points into commas.
TEST(FormatLocale, IgnoresProcessLocale) {
  // Systems spell the same locale's encoding differently, so both forms are tried.
  const char* candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
  const char* set = nullptr;
  for (const char* c : candidates)
    if ((set = std::setlocale(LC_ALL, c)) != nullptr) break;
  // Under a locale with a decimal point the checks below would pass even for a formatter that
  // follows the locale.
  if (set == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";
  const std::string a = FormatTemplate("%0:.2n %1:.0n", {1234.5, 1e20});
  const std::string b = FormatFloatDisplay("#,##0.00", 1234.5);
  // Both results are already stored; resetting here keeps the foreign locale from reaching later
  // tests in this process.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(a, "1,234.50 100,000,000,000,000,000,000");
  EXPECT_EQ(b, "1,234.50");
}

TEST(HexAndDec, PaddedUpperCase) {
  EXPECT_EQ(Hex2(0x0A), "0A");
  EXPECT_EQ(Hex4(0xE101), "E101");
  EXPECT_EQ(Hex4(0x0042), "0042");
  EXPECT_EQ(Hex16(0x0123456789ABCDEF), "0123456789ABCDEF");
  // A small id still fills all 16 digits.
  EXPECT_EQ(DeviceString(0xFF), "00000000000000FF");
  EXPECT_EQ(Dec(0), "0");
  EXPECT_EQ(Dec(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
}

} // namespace
} // namespace motlin
