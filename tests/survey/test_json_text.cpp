/*
 * Checks the text helpers for survey output: RowTimeText gives a time or nothing, and the
 * AppendJson functions add one value to the end of a string.
 */
#include "survey/json_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace motlin {
namespace {

TEST(RowTimeText, FormsAndLimits) {
  struct Case {
    std::int64_t seconds, ms;
    const char* text; // null: no value
  };
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00.000"},
      {1797427938, 98, "2026-12-16T13:32:18.098"},
      {59, 1000, "1970-01-01T00:01:00.000"},    // milliseconds carry into the seconds
      {86399, 65535, "1970-01-02T00:01:04.535"}, // ... and into the next day
      {-1, 0, "1969-12-31T23:59:59.000"},
      {-62135596800, 0, "0001-01-01T00:00:00.000"},
      {-62135596801, 0, nullptr},
      {253402300799, 999, "9999-12-31T23:59:59.999"},
      {253402300800, 0, nullptr},
      {std::numeric_limits<std::int64_t>::max(), 999, nullptr},
      {std::numeric_limits<std::int64_t>::min(), 0, nullptr},
  };
  for (const Case& c : cases) {
    const auto text = RowTimeText(c.seconds, c.ms);
    if (c.text) {
      // ASSERT leaves the test when there is no value, as the next line dereferences it. In the
      // other branch *text is evaluated only if the check fails, when a value exists.
      ASSERT_TRUE(text) << c.seconds;
      EXPECT_EQ(*text, c.text);
    } else {
      EXPECT_FALSE(text) << c.seconds << " gave " << *text;
    }
  }
}

TEST(JsonNumbers, IntegersExactDoublesReadBack) {
  std::string s;
  AppendJsonInt(s, 0);
  s += ' ';
  AppendJsonInt(s, -42);
  s += ' ';
  AppendJsonInt(s, static_cast<Int128>(std::numeric_limits<std::int64_t>::max()) * 4);
  s += ' ';
  // The minimum has no positive counterpart, so negating it before printing would overflow.
  AppendJsonInt(s, std::numeric_limits<Int128>::min());
  EXPECT_EQ(s, "0 -42 36893488147419103228 -170141183460469231731687303715884105728");

  // 9007199254740993.0 is 2^53 + 1, which the literal already rounds to 2^53; 5e-324 is the
  // smallest subnormal.
  for (const double d : {0.1, 1e300, -3.25, 2.0 / 3.0, 9007199254740993.0, 5e-324}) {
    std::string t;
    AppendJsonDouble(t, d);
    EXPECT_EQ(std::strtod(t.c_str(), nullptr), d) << t;
  }
  std::string n;
  // JSON has no notation for NaN.
  AppendJsonDouble(n, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(n, "null");
}

TEST(JsonString, Escapes) {
  std::string s;
  AppendJsonString(s, "a\"b\\c\n\x01");
  EXPECT_EQ(s, "\"a\\\"b\\\\c\\n\\u0001\"");
}

} // namespace
} // namespace motlin
