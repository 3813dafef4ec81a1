#include "capture_fixture.h"

#include <gtest/gtest.h>

#include <limits>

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
  EXPECT_EQ(d.discipline.PrevDTSS, 1000000000 - 5);
  EXPECT_EQ(d.discipline.PrevTS, kStart * 1000000);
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
}

TEST(ClockDiscipline, TickSizeRoundsHalfToEven) {
  // Exact halves within the 1 % limit (one unit for a tick this small): with T = 3 a ratio of
  // 1.5 gives 4.5, which rounds to 4, and a ratio of 0.5 gives 1.5, which rounds to 2.
  Discipline d;
  d.report(kStart, 1000, 0);
  auto sent = d.report(kStart + 1500, 1001, 0, 3);
  EXPECT_EQ(sent[0], tickFrame(4));
  Discipline e;
  e.report(kStart, 1000, 0);
  sent = e.report(kStart + 500, 1001, 0, 3);
  EXPECT_EQ(sent[0], tickFrame(2));
}

// The rate correction is held within 1 % of the node's tick; the adjustment is not limited.
TEST(ClockDiscipline, TickSizeIsClampedToOnePercent) {
  struct Case {
    const char* what;
    LocalTime computerMs;   // computer interval
    std::int64_t nodeNs;    // node interval
    std::uint32_t reported; // the node's tick
    std::uint32_t expected; // tick size sent
    bool settled;           // sent as computed: the node now runs at the computer's rate
  };
  const Case cases[] = {
      {"0.5 % fast is corrected in full", 1000, 995000000, 1000, 1005, true},
      {"exactly 1 % slow", 1000, 1010101010, 1000, 990, true},
      {"a node whose tick is 5.6 times too large", 1000, 5609000000, 5609, 5553, false},
      {"a node whose tick fell to a quarter", 1000, 250000000, 250, 252, false},
      {"a tick below 100 still moves by one", 1000, 500000000, 50, 51, false},
      {"a backlog read at once", 1, 1000000000, 1000, 990, false},
      {"a second read late", 2000, 1000000000, 1000, 1010, false},
      {"the largest tick stays in range", 1000, 500000000, 0xFFFFFFFF, 0xFFFFFFFF, false},
  };
  for (const Case& c : cases) {
    // The discipline itself, without the receive path's judgement of which reports are fresh.
    ClockDisciplineState state;
    RecordingSerial serial;
    RunClockDiscipline(1000000000, 0, c.reported, kStart * 1000000, state, &serial);
    RunClockDiscipline(1000000000 + c.nodeNs / 1000000000,
                       static_cast<std::uint32_t>(c.nodeNs % 1000000000), c.reported,
                       (kStart + c.computerMs) * 1000000, state, &serial);
    ASSERT_EQ(serial.writes.size(), 2u) << c.what;
    EXPECT_EQ(hex(serial.writes[0]), tickFrame(c.expected)) << c.what;
    EXPECT_EQ(state.reportArrivals.rateSettled, c.settled) << c.what;
  }
}

TEST(ClockDiscipline, ShortOrZeroReportsSendNothing) {
  Discipline d;
  d.clock.t = kStart;
  d.feed(frame(0xE104, std::string(13, '\x01')));
  EXPECT_EQ(d.discipline.PrevDTSS, 0);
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

  // Readings at the ends of the 64-bit range split into a second and its nanoseconds without
  // overflowing, for Set Clock and for an answered report.
  struct NsClock final : LocalClock {
    LocalTimeNs t = 0;
    LocalTime now() const override { return millisFromNs(t); }
    LocalTimeNs nowNs() const override { return t; }
  } clock;
  struct Case {
    LocalTimeNs t;
    std::int64_t seconds;
    std::uint32_t nanos;
  };
  const Case cases[] = {
      {std::numeric_limits<LocalTimeNs>::min(), -9223372037, 145224192},
      {std::numeric_limits<LocalTimeNs>::max(), 9223372036, 854775807},
      {-1000000001, -2, 999999999},
  };
  for (const Case& c : cases) {
    Discipline e;
    clock.t = c.t;
    SetNodeClock(clock, e.discipline, e.serial);
    ASSERT_EQ(e.serial.writes.size(), 1u);
    EXPECT_EQ(hex(e.serial.writes[0]),
              hex(frame(0xE120, le(static_cast<std::uint64_t>(c.seconds), 6) + le(c.nanos, 4))))
        << c.t;
    ReceiveContext ctx{e.state, e.discipline, clock, &e.serial};
    // Two reports a second apart, one of them read at the end itself.
    const LocalTimeNs first = c.t < 0 ? c.t : c.t - 1000000000;
    for (const LocalTimeNs at : {first, first + 1000000000}) {
      clock.t = at;
      e.serial.writes.clear();
      e.state.strRxBuf += timeReport(1000000000, 0, 1000);
      ProcessPacket(e.state.strRxBuf, e.packets, false, ctx);
    }
    EXPECT_FALSE(e.serial.writes.empty()) << c.t;
  }
}

// Which time reports may drive the discipline. Each arrival is one read from the port; a report
// carries the computer time at which the node made it (the node runs exactly with the computer,
// so a report read the moment it was made is answered with tick 1000 and adjustment 0), and is
// read at the arrival's time.
TEST(ClockDiscipline, OnlyFreshReportsDriveIt) {
  struct Arrival {
    LocalTime at;                // ms after kStart
    std::vector<LocalTime> made; // one report per entry, made this many ms after kStart
    int commandsSent;            // in answer to this arrival
    bool portOpened = false;     // the port was opened with this arrival's bytes waiting
  };
  struct Case {
    const char* what;
    std::vector<Arrival> arrivals;
  };
  const Case cases[] = {
      {"fresh reports: a reference, then a tick size and an adjustment each",
       {{0, {0}, 0}, {1000, {1000}, 2}, {2000, {2000}, 2}}},
      {"reports found waiting at open never drive it",
       {{0, {-3000, -2000, -1000}, 0, true}, {1000, {1000}, 0}, {2000, {2000}, 2}}},
      {"even a single report found waiting at open",
       {{0, {-400}, 0, true}, {1000, {1000}, 0}, {2000, {2000}, 2}}},
      {"a reopened port starts afresh",
       {{0, {0}, 0},
        {1000, {1000}, 2},
        {6000, {5900}, 0, true},
        {7000, {7000}, 0},
        {8000, {8000}, 2}}},
      {"a backlog read out one report at a time",
       {{0, {-4000, -3000}, 0, true},
        {3, {-2000}, 0},
        {6, {-1000}, 0},
        {9, {0}, 0},
        {1000, {1000}, 0},
        {2000, {2000}, 2}}},
      {"several reports in one arrival, the newest included",
       {{0, {0}, 0},
        {1000, {1000}, 2},
        {3010, {2000, 3000}, 0},
        {4000, {4000}, 0},
        {5000, {5000}, 2}}},
      {"a report read late after a block of the thread",
       {{0, {0}, 0},
        {1000, {1000}, 2},
        {12000, {11200}, 0},
        {13000, {13000}, 0},
        {14000, {14000}, 2}}},
      {"a reading within the allowance", {{0, {0}, 0}, {1000, {1000}, 2}, {2002, {2000}, 2}}},
      {"15 ms late is late",
       {{0, {0}, 0}, {1000, {1000}, 2}, {2015, {2000}, 0}, {3000, {3000}, 0}, {4000, {4000}, 2}}},
  };
  for (const Case& c : cases) {
    Discipline d;
    for (std::size_t i = 0; i < c.arrivals.size(); ++i) {
      const Arrival& a = c.arrivals[i];
      std::string bytes;
      for (const LocalTime made : a.made) {
        const LocalTime node = kStart + made;
        bytes += timeReport(node / 1000, static_cast<std::uint32_t>(node % 1000) * 1000000, 1000);
      }
      if (a.portOpened)
        ClockDisciplinePortOpened(d.discipline, d.state.strRxBuf.size(), bytes.size());
      d.serial.writes.clear();
      d.clock.t = kStart + a.at;
      // The line is instant here: the newest report was readable from the moment it was made.
      d.ctx.readLateNs = (a.at - a.made.back()) * 1000000;
      const std::size_t rowsBefore = d.packets.recordCount();
      d.feed(bytes);
      EXPECT_EQ(d.packets.recordCount(), rowsBefore + a.made.size()) << c.what; // all stored
      ASSERT_EQ(static_cast<int>(d.serial.writes.size()), a.commandsSent)
          << c.what << ", arrival " << i;
      EXPECT_EQ(d.discipline.clockSent.answered, a.commandsSent > 0) << c.what << ", arrival " << i;
      if (a.commandsSent == 2 && a.at == a.made.back()) {
        EXPECT_EQ(hex(d.serial.writes[0]), tickFrame(1000)) << c.what << ", arrival " << i;
        EXPECT_EQ(hex(d.serial.writes[1]), adjustFrame(0)) << c.what << ", arrival " << i;
      }
    }
  }
}

TEST(ClockDiscipline, ReopeningDropsTheReferenceButNotFreshReports) {
  Discipline d;
  d.report(kStart, 1000000000, 0);
  EXPECT_EQ(d.report(kStart + 1000, 1000000001, 0).size(), 2u);
  ClockDisciplinePortOpened(d.discipline, d.state.strRxBuf.size(), 0); // nothing was waiting
  EXPECT_EQ(d.discipline.PrevDTSS, 0);
  EXPECT_FALSE(d.discipline.clockSent.answered);
  EXPECT_TRUE(d.report(kStart + 2000, 1000000002, 0).empty()); // a fresh reference
  EXPECT_EQ(d.discipline.PrevDTSS, 1000000002);
  EXPECT_EQ(d.report(kStart + 3000, 1000000003, 0).size(), 2u);
}

// A report read late never becomes a reference: it only drops the one held, and the next fresh
// report takes a new one.
TEST(ClockDiscipline, AReportReadLateOnlyDropsTheReference) {
  Discipline d;
  auto at = [&](LocalTime read, LocalTime made) {
    const LocalTime node = kStart + made;
    d.ctx.readLateNs = (read - made) * 1000000;
    return d.report(kStart + read, node / 1000, static_cast<std::uint32_t>(node % 1000) * 1000000)
        .size();
  };
  at(0, 0);
  EXPECT_EQ(at(1000, 1000), 2u);
  EXPECT_EQ(at(2500, 2000), 0u); // read 500 ms late
  EXPECT_EQ(d.discipline.PrevDTSS, 0);
  EXPECT_EQ(at(3000, 3000), 0u); // a fresh reference
  EXPECT_EQ(d.discipline.PrevTS, (kStart + 3000) * 1000000);
  EXPECT_EQ(at(4000, 4000), 2u);
}

// Set Clock writes the node's clock from one full-resolution reading and starts the discipline
// afresh: the next report only takes a reference.
TEST(ClockDiscipline, SetClockWritesTheClockAndDropsTheReference) {
  Discipline d;
  d.report(kStart, 1000000000, 0);
  EXPECT_EQ(d.report(kStart + 1000, 1000000001, 0).size(), 2u);
  struct NsClock final : LocalClock {
    LocalTime now() const override { return 1400000000500; }
    LocalTimeNs nowNs() const override { return 1400000000500123456; }
  } clock;
  d.serial.writes.clear();
  SetNodeClock(clock, d.discipline, d.serial);
  ASSERT_EQ(d.serial.writes.size(), 1u);
  EXPECT_EQ(hex(d.serial.writes[0]), hex(frame(0xE120, le(1400000000, 6) + le(500123456, 4))));
  EXPECT_EQ(d.discipline.PrevDTSS, 0);
  EXPECT_EQ(d.discipline.PrevTS, 1400000000500123456);
  EXPECT_TRUE(d.report(kStart + 2000, 1000000002, 0).empty());
}

// The adjustment comes from the reading at full resolution, not rounded to the millisecond.
TEST(ClockDiscipline, AdjustmentKeepsTheReadingsNanoseconds) {
  Discipline d;
  struct NsClock final : LocalClock {
    LocalTimeNs t = 0;
    LocalTime now() const override { return millisFromNs(t); }
    LocalTimeNs nowNs() const override { return t; }
  } clock;
  ReceiveContext ctx{d.state, d.discipline, clock, &d.serial};
  auto feed = [&](LocalTimeNs at, std::int64_t s, std::uint32_t ns) {
    clock.t = at;
    d.serial.writes.clear();
    d.state.strRxBuf += timeReport(s, ns, 1000);
    ProcessPacket(d.state.strRxBuf, d.packets, false, ctx);
  };
  feed(1000000000LL * 1000000000 + 123456, 1000000000, 0);
  feed(1000000001LL * 1000000000 + 123456, 1000000001, 0);
  ASSERT_EQ(d.serial.writes.size(), 2u);
  EXPECT_EQ(hex(d.serial.writes[1]), adjustFrame(123456));
}
