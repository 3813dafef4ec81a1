// The clock summary's bounds: chart history per node and in all, the node cap, and the state
// after clear and rebuild.

#include "survey/clock_summary.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace motlin {
namespace {

// A 76-byte report with the device number in its first eight bytes, low byte first, and zeros
// elsewhere.
struct Report76 {
  std::array<std::uint8_t, 76> bytes{};
  explicit Report76(std::uint64_t device) {
    for (int i = 0; i < 8; ++i)
      bytes[static_cast<std::size_t>(i)] = std::uint8_t(device >> (8 * i));
  }
};

// The result points into r, so r must outlive it. The figures go straight into the struct; the
// bytes of r hold only the device.
PTPTimingReport timing(const Report76& r, std::int64_t adjust, std::int64_t timeS) {
  PTPTimingReport t;
  t.report = r.bytes.data();
  t.timeS = timeS;
  t.adjust = adjust;
  t.delay = 1000;
  t.tick = 1000;
  return t;
}

// Widens to 128 bits before multiplying, so that seconds far from 1970 do not overflow. The offset
// is stamp minus node time: a positive one puts the node behind.
TimeReportRow timeReport(std::int64_t unix, std::int64_t offsetNs) {
  TimeReportRow r;
  r.unixSeconds = unix;
  r.stampNs = static_cast<Int128>(unix) * 1000000000;
  r.nodeNs = r.stampNs - offsetNs;
  r.offsetNs = offsetNs;
  r.tick = 1000;
  return r;
}

TEST(ClockSummary, HistoryKeepsTheNewestPerNodeAndInAll) {
  ClockSummary s(60, kWindowNodeCap, /*historyPerNode=*/5, /*historyTotal=*/12);
  const Report76 a(1), b(2);
  for (int i = 1; i <= 8; ++i) s.postAdjustment(i, i * 1000, timing(a, i, i));
  ASSERT_EQ(s.nodes().size(), 1u);
  // Of adjustments 1 to 8 the cap of 5 keeps 4 to 8, so the oldest kept is 4.
  EXPECT_EQ(s.nodes()[0]->history.size(), 5u);
  EXPECT_EQ(s.nodes()[0]->history.front().adjust, 4);
  EXPECT_EQ(s.nodes()[0]->adjustments(), 8u) << "the sums count everything";
  for (int i = 1; i <= 6; ++i) s.postReport(timeReport(1700000000 + i, i));
  for (int i = 1; i <= 4; ++i) s.postAdjustment(100 + i, i * 1000, timing(b, -i, i));
  // 5 of a, 5 reports, 4 of b = 14 > 12: the two oldest overall go, both of a.
  EXPECT_EQ(s.historySize(), 12u);
  EXPECT_EQ(s.nodes()[0]->history.size(), 3u);
  EXPECT_EQ(s.nodes()[0]->history.front().adjust, 6);
  EXPECT_EQ(s.reportHistory().size(), 5u);
  EXPECT_EQ(s.reportHistory().front().report.offsetNs, 2);
  EXPECT_EQ(s.nodes()[1]->history.size(), 4u);
  // A long run stays within the bounds.
  for (int i = 0; i < 10000; ++i) s.postAdjustment(i, i, timing(i % 2 ? a : b, i, i + 10));
  EXPECT_EQ(s.historySize(), 12u);
  EXPECT_LE(s.nodes()[0]->history.size() + s.nodes()[1]->history.size() + s.reportHistory().size(),
            12u);
}

TEST(ClockSummary, NodeCapDropsTheLeastRecentlyHeard) {
  ClockSummary s(60, /*nodeCap=*/3);
  std::vector<Report76> r;
  // All reports are built before a timing points into one, since a growing vector moves its
  // elements.
  for (int d = 1; d <= 5; ++d) r.emplace_back(static_cast<std::uint64_t>(d));
  s.postAdjustment(1, 0, timing(r[0], 1, 1));
  s.postAdjustment(2, 0, timing(r[1], 1, 1));
  s.postAdjustment(3, 0, timing(r[2], 1, 1));
  s.postAdjustment(4, 0, timing(r[0], 1, 1)); // heard again (a repeat, not counted)
  s.postAdjustment(5, 0, timing(r[3], 1, 1)); // device 2 is the least recently heard
  std::vector<std::uint64_t> devices;
  for (const ClockNode* n : s.nodes()) devices.push_back(n->device);
  EXPECT_EQ(devices, (std::vector<std::uint64_t>{1, 3, 4}));
  // Device 3 goes this time: device 1 was heard again in the fourth post, a repeat that adds no
  // history but renews its place. Devices 1, 4 and 2 then hold one entry each, hence 3 in all.
  s.postAdjustment(6, 0, timing(r[1], 9, 2)); // back, as a newcomer
  devices.clear();
  for (const ClockNode* n : s.nodes()) devices.push_back(n->device);
  EXPECT_EQ(devices, (std::vector<std::uint64_t>{1, 4, 2}));
  EXPECT_EQ(s.nodes().back()->adjustments(), 1u);
  EXPECT_EQ(s.historySize(), 3u);
}

TEST(ClockSummary, StateWordFiguresAndClear) {
  ClockSummary s(60);
  for (int i = 0; i < 9; ++i) s.postReport(timeReport(1700000000 + i, 500000));
  EXPECT_EQ(s.recentCount(), 9);
  EXPECT_EQ(s.recentInStep(), 9);
  s.postReport(timeReport(1700000009, 2000000)); // beyond 1 ms
  s.postReport(timeReport(1700000010, 0));
  // The window holds the last 10 of 11 reports: eight at 0.5 ms, one at 2 ms and one at 0, so 9
  // are in step. The interval below counts all 11.
  EXPECT_EQ(s.recentCount(), 10);
  EXPECT_EQ(s.recentInStep(), 9);
  ASSERT_NE(s.currentInterval(), nullptr);
  EXPECT_EQ(s.currentInterval()->stats.reports(), 11u);
  const auto before = s.revision();
  s.clear();
  EXPECT_GT(s.revision(), before) << "views learn that it emptied";
  EXPECT_EQ(s.all().reports(), 0u);
  EXPECT_EQ(s.currentInterval(), nullptr);
  EXPECT_TRUE(s.nodes().empty());
  EXPECT_EQ(s.historySize(), 0u);
}

TEST(ClockSummary, SpreadKeepsDigitsAroundALargeMean) {
  Spread sp;
  // From 2^70 up, doubles lie 262144 apart, so converting the values before taking differences
  // would lose the 1. The deviation divides by the full count: 4 / 4 gives 1.0.
  const Int128 big = static_cast<Int128>(1) << 70;
  for (int v : {-1, 1, -1, 1}) sp.add(big + v);
  EXPECT_DOUBLE_EQ(sp.sd(), 1.0);
  EXPECT_DOUBLE_EQ(sp.mean(), static_cast<double>(big));
  Magnitude m;
  m.add(-3);
  m.add(4);
  EXPECT_EQ(m.maxAbs(), 4);
  EXPECT_DOUBLE_EQ(m.rms(), std::sqrt(12.5));
}

} // namespace
} // namespace motlin

namespace motlin {
namespace {

TEST(ClockHistoryCsv, HeaderThenOneLinePerKeptReport) {
  ClockSummary s(60);
  TimeReportRow r = timeReport(1700000000, -1500);
  r.id = 7;
  r.ms = 250;
  s.postReport(r);
  TimeReportRow far = timeReport(0, 0);
  far.id = 8;
  // Only the seconds change; node time and offset keep their zeros. The row is still written, with
  // an empty time cell.
  far.unixSeconds = -62135596801; // before the year 1: no time text
  s.postReport(far);
  MemoryStream out;
  WriteClockHistoryCsv(out, s);
  // Taking the offset of -1500 ns from the stamp gives a node time ending in 1500. The line break
  // precedes each row, so none follows the last.
  EXPECT_EQ(out.data(), "Id,Time,Node ns,Offset ns,Tick ns"
                        "\n7,2023-11-14T22:13:20.250,1700000000000001500,-1500,1000"
                        "\n8,,0,0,1000");
}

} // namespace
} // namespace motlin
