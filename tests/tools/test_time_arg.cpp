// The TIME of --since and --until, read against a fixed "now" on the rows' clock.

#include "survey/time_arg.h"

#include <gtest/gtest.h>

#include <optional>

using namespace motlin;

namespace {

constexpr LocalTime kNow = 1799070730500;      // 2027-01-04 13:52:10.500 on the rows' clock
constexpr std::int64_t kToday = 1799020800000; // 2027-01-04 00:00

struct TimeCase {
  const char* text;
  std::optional<std::int64_t> ms;
};

class ToolTime : public testing::TestWithParam<TimeCase> {};

TEST_P(ToolTime, ReadsAsTheRowsClockTellsIt) {
  EXPECT_EQ(ParseToolTime(GetParam().text, kNow), GetParam().ms) << GetParam().text;
}

const TimeCase kTimes[] = {
    {"2027-01-03", 1798934400000},
    {"2024-02-29", 1709164800000}, // a leap day
    {"2027-01-03 03:00", 1798945200000},
    {"2027-01-03T03:00", 1798945200000},
    {"2027-01-03 03:00:30.250", 1798945230250},
    {"2027-01-03T03:00:30.250", 1798945230250},
    {"1969-12-31 23:59:59", -1000},
    {"03:05", 1799031900000},
    {"03:05:07", 1799031907000},
    {"23:59:59", 1799107199000},
    {"00:00", kToday},
    {"-1s", kNow - 1000},
    {"-90m", kNow - 90 * 60'000},
    {"-2h", kNow - 2 * 3'600'000},
    {"-7d", kNow - 7 * 86'400'000},
    {"-0015m", kNow - 15 * 60'000},
    // Bad ones.
    {"", std::nullopt},
    {"yesterday", std::nullopt},
    {"2027-1-3", std::nullopt},
    {"2027-13-01", std::nullopt},
    {"2027-02-29", std::nullopt}, // not a leap year
    {"2027-04-31", std::nullopt},
    {"2027-01-00", std::nullopt},
    {"2027-01-03 ", std::nullopt},
    {"2027-01-03 3:00", std::nullopt},
    {"2027-01-03 24:00", std::nullopt},
    {"2027-01-03 03:60", std::nullopt},
    {"2027-01-03 03:00:60", std::nullopt},
    {"2027-01-03 03:00:00.5", std::nullopt},
    {"2027-01-03 03:00:00.5000", std::nullopt},
    {"2027-01-03 03:00.250", std::nullopt},
    {"2027-01-03x03:00", std::nullopt},
    {"03:05:07.250", std::nullopt}, // a time of today has no milliseconds
    {"3:05", std::nullopt},
    {"03:5", std::nullopt},
    {"-0m", std::nullopt},
    {"-m", std::nullopt},
    {"-5", std::nullopt},
    {"-5w", std::nullopt},
    {"-5 m", std::nullopt},
    {"--5m", std::nullopt},
    {"+5m", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Forms, ToolTime, testing::ValuesIn(kTimes));

// Far back on a clock near its start: the result is held at the clock's end, not wrapped.
TEST(ToolTimeEdges, LongAgoDoesNotWrap) {
  EXPECT_EQ(ParseToolTime("-9223372036854775807d", 0), kInt64Min);
  EXPECT_EQ(ParseToolTime("-106751991167d", 0), -106751991167LL * 86'400'000);
  EXPECT_EQ(ParseToolTime("-99999999999999999999999999999999999999999d", kNow), kInt64Min);
}

} // namespace
