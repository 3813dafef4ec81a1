#include "capture_fixture.h"

#include <gtest/gtest.h>

using namespace motlin;
using namespace motlin::test;

namespace {

constexpr LocalTime kStart = 1000000000LL * 1000; // computer time of the first report, ms

std::string timeReport(std::int64_t seconds, std::uint32_t nanos, std::uint32_t tick) {
  return frame(0xE104, le(static_cast<std::uint64_t>(seconds), 6) + le(nanos, 4) + le(tick, 4));
}

struct Discipline : CaptureFixture {
  // Feeds a time report taken at computer time `at`; returns the frames sent back.
  std::vector<std::string> report(LocalTime at, std::int64_t s, std::uint32_t ns,
                                  std::uint32_t tick = 1000) {
    serial.writes.clear();
    clock.t = at;
    feed(timeReport(s, ns, tick));
    std::vector<std::string> sent;
    for (const auto& w : serial.writes) sent.push_back(hex(w));
    return sent;
  }
};

std::string tickFrame(std::uint32_t v) {
  return hex(frame(0xE121, le(v, 4)));
}
std::string adjustFrame(std::int64_t v) {
  return hex(frame(0xE122, le(static_cast<std::uint64_t>(v), 8)));
}

} // namespace

TEST(ClockDiscipline, FirstReportOnlyTakesAReference) {
  Discipline d;
  EXPECT_TRUE(d.report(kStart, 1000000000 - 5, 0).empty());
  EXPECT_EQ(d.state.PrevDTSS, 1000000000 - 5);
  EXPECT_EQ(d.state.PrevTS, kStart);
  EXPECT_EQ(d.packets.recordCount(), 1u); // stored like any frame
}

TEST(ClockDiscipline, TickSizeAndAdjustmentFromTwoReports) {
  Discipline d;
  const std::int64_t s0 = 1000000000 - 5; // node five seconds behind
  d.report(kStart, s0, 0);
  // 10 s later on the computer, 9.999 s later on the node.
  const auto sent = d.report(kStart + 10000, s0 + 9, 999000000);
  // 10 / 9.999 * 1000 = 1000.1 -> 1000; computer minus node = 6 s - 0.999 s.
  EXPECT_EQ(sent, (std::vector<std::string>{tickFrame(1000), adjustFrame(5001000000)}));

  // The node obeyed and now runs exactly with the computer: no correction is left.
  const auto next = d.report(kStart + 20000, 1000000000 + 20, 0);
  EXPECT_EQ(next, (std::vector<std::string>{tickFrame(1000), adjustFrame(0)}));
}

TEST(ClockDiscipline, WholeSecondsOfOffsetAreKept) {
  Discipline d;
  d.report(kStart, 1000000000 - 3, 0);
  // The node is 2.5 s behind the computer on its second report.
  const auto sent = d.report(kStart + 1000, 1000000000 - 2, 500000000);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], adjustFrame(2500000000));
}

TEST(ClockDiscipline, NoTickSizeWithoutAPositiveNodeInterval) {
  Discipline d;
  d.report(kStart, 2000, 0);
  EXPECT_EQ(d.report(kStart + 1000, 2000, 0).size(), 1u); // node interval zero
  EXPECT_EQ(d.report(kStart + 2000, 1000, 0).size(), 1u); // node went backwards
  EXPECT_EQ(d.report(kStart + 2000, 5000, 0).size(), 1u); // computer did not advance
}

TEST(ClockDiscipline, TickSizeRoundsHalfToEven) {
  Discipline d;
  d.report(kStart, 1000, 0);
  // 2 s on the computer over 1 s on the node with T = 1000.25 would be fractional; use T = 5
  // and a ratio of 1.5: 7.5 rounds to 8, and a ratio of 0.5 makes 2.5 round to 2.
  auto sent = d.report(kStart + 1500, 1001, 0, 5);
  EXPECT_EQ(sent[0], tickFrame(8));
  Discipline e;
  e.report(kStart, 1000, 0);
  sent = e.report(kStart + 500, 1001, 0, 5);
  EXPECT_EQ(sent[0], tickFrame(2));
}

TEST(ClockDiscipline, ShortOrZeroReportsSendNothing) {
  Discipline d;
  d.clock.t = kStart;
  d.feed(frame(0xE104, std::string(13, '\x01')));
  EXPECT_EQ(d.state.PrevDTSS, 0);
  EXPECT_EQ(d.packets.recordCount(), 1u);
  // Seconds 0 records a reference of 0, which is no reference.
  EXPECT_TRUE(d.report(kStart, 0, 5).empty());
  EXPECT_TRUE(d.report(kStart + 1000, 0, 5).empty());
}

TEST(ClockDiscipline, GarbageTimesNeverOverflow) {
  Discipline d;
  d.report(kStart, 1, 0);
  const auto sent = d.report(kStart + 1000, 0xFFFFFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  EXPECT_FALSE(sent.empty()); // wraps without undefined behaviour; the sanitizer build checks
}
