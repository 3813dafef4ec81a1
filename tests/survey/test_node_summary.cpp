/*
 * Feeds hand-built rows to NodeSummary and checks which node they count for, which readings and
 * gaps a node keeps, which node goes at a cap, and how the statistics text prints it. postAll
 * numbers, times and posts the rows; describe turns the resulting nodes into short text for a
 * table of cases to compare. Posting order matters, since a report can bind a short address to a
 * device and later rows of that address then count for it. The test of extreme times fills its
 * rows itself, because postAll shifts the seconds.
 */
#include "node_rows.h"
#include "survey/node_summary.h"
#include "survey/stats_report.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <vector>

namespace motlin {
namespace {

// One line per node in reading order: device/short packets,reports,beats,ptp first-last [list].
std::string describe(const NodeSummary& s) {
  std::string out;
  for (const NodeInfo* n : s.nodesInReadingOrder()) {
    // Drops the first 12 of the 16 hex digits, so device 0xA reads 000A. Devices that differ only
    // in the higher digits would look alike here.
    out += n->hasDevice ? DeviceText(n->device).substr(12) : std::string("-");
    out += '/';
    out += n->hasShort ? ShortAddressText(n->shortAddress) : std::string("-");
    out += ' ' + std::to_string(n->packets) + ',' + std::to_string(n->sensorReports) + ',' +
           std::to_string(n->heartbeats) + ',' + std::to_string(n->ptpMessages) + ' ' +
           std::to_string(n->firstId) + '-' + std::to_string(n->lastId);
    // The brackets depend on a heartbeat having been heard, not on the list: "[]" is a heartbeat
    // with no neighbours, no brackets means no heartbeat.
    if (n->hasHeartbeat) {
      out += " [";
      for (std::size_t i = 0; i < n->neighbours.size(); ++i) {
        if (i) out += ' ';
        out += ShortAddressText(n->neighbours[i]).substr(2);
      }
      out += ']';
    }
    out += '\n';
  }
  return out;
}

// Takes the rows by value, so numbering them leaves the caller's rows as they were. Ids start
// again at 1 on each call, even when the summary already holds rows.
void postAll(NodeSummary& s, std::vector<Row> rows) {
  std::int64_t id = 0;
  for (Row& r : rows) {
    r.id = ++id;
    // Adds to whatever seconds the row has: rows with equal seconds end up 1 s apart, and rows
    // preset 60 s apart end up 61 s apart.
    r.seconds += id;
    SummaryRow row;
    row.id = r.id;
    row.unixSeconds = r.seconds;
    row.length = r.length;
    row.command = r.command;
    row.data = r.data;
    s.post(row);
  }
}

TEST(NodeSummary, AttributesRowsToNodes) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    const char* nodes;
  };
  // Rows are posted top to bottom, with ids from 1, which the first-last ranges refer to. In the
  // case of an address bound twice, rows 1 and 2 count for D1; row 3 binds 0x0071 to D2, so the
  // heartbeat of row 4 and its neighbour 0009 go to D2, while D1 keeps range 1-2 and its empty
  // list.
  const Case cases[] = {
      {"a report in each carrier, short and long",
       {report(0xE101, 0xA, 44), report(0x2603, 0xB, 76), report(0x4687, 0xC, 44, 0x0011),
        report(0x4687, 0xC, 76, 0x0011)},
       "000A/- 1,1,0,0 1-1\n000B/- 1,1,0,0 2-2\n000C/0x0011 2,2,0,0 3-4\n"},
      {"heartbeats with 5 and 0 neighbours; the last one counts",
       {heartbeat(0x0021, {0x0001, 0x0002, 0x0003, 0x0004, 0x0005}), heartbeat(0x0022, {}),
        heartbeat(0x0021, {})},
       "-/0x0021 2,0,2,0 1-3 []\n-/0x0022 1,0,1,0 2-2 []\n"},
      {"five neighbours listed in order",
       {heartbeat(0x0021, {0x0005, 0x0004, 0x0003, 0x0002, 0x0001})},
       "-/0x0021 1,0,1,0 1-1 [0005 0004 0003 0002 0001]\n"},
      {"data[7] not 0 is no heartbeat", {heartbeat(0x0031, {0x0102})}, "-/0x0031 1,0,0,0 1-1\n"},
      {"PTP messages from 34 bytes on",
       {indication(0x0041, 3, 34), indication(0x0041, 3, 33), indication(0x0041, 3, 300)},
       "-/0x0041 3,0,0,2 1-3\n"},
      {"rows of no node", {other(0x4683), other(0xE100), other(0xE104), other(0x2603)}, ""},
      {"a report of a wrong length is an indication of its address",
       {indication(0x0051, 2, 50)},
       "-/0x0051 1,0,0,0 1-1\n"},
      {"an address that later carries a report: merged, its first row kept",
       {heartbeat(0x0061, {0x0001}), indication(0x0061, 3, 40), report(0xE101, 0xE, 44),
        report(0x4687, 0xD, 44, 0x0061), heartbeat(0x0061, {0x0002, 0x0003})},
       "000D/0x0061 4,1,2,1 1-5 [0002 0003]\n000E/- 1,1,0,0 3-3\n"},
      {"an earlier heartbeat survives the merge",
       {heartbeat(0x0061, {0x0007}), report(0x4687, 0xD, 44, 0x0061)},
       "000D/0x0061 2,1,1,0 1-2 [0007]\n"},
      {"an address bound to a second device counts for it from then on",
       {report(0x4687, 0xD1, 44, 0x0071), heartbeat(0x0071, {}), report(0x4687, 0xD2, 44, 0x0071),
        heartbeat(0x0071, {0x0009})},
       "00D1/0x0071 2,1,1,0 1-2 []\n00D2/0x0071 2,1,1,0 3-4 [0009]\n"},
      {"a device heard through two addresses keeps the last",
       {report(0x4687, 0xD3, 44, 0x0081), report(0x4687, 0xD3, 44, 0x0082), heartbeat(0x0081, {})},
       "00D3/0x0081 3,2,1,0 1-3 []\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh summary for each case, as bindings left from an earlier one would change where rows
    // are counted.
    NodeSummary s;
    postAll(s, c.rows);
    EXPECT_EQ(describe(s), c.nodes);
    // Rows that belong to no node still count as packets: the case with four of them expects no
    // nodes but 4 packets.
    EXPECT_EQ(s.packets(), c.rows.size());
  }
}

TEST(NodeSummary, KeepsTheLastReadingsAndTiming) {
  NodeSummary s;
  postAll(s, {report(0x4687, 0xC, 76, 0x0011), report(0x4687, 0xC, 44, 0x0011)});
  const NodeInfo& n = *s.nodesInReadingOrder().at(0);
  // Raw reading 700 scaled: 288.84242961 - 277.746479, about 11.096 degrees.
  EXPECT_DOUBLE_EQ(n.temperatureC(), 700 * 0.4126320423 - 277.746479);
  EXPECT_DOUBLE_EQ(n.voltageV(), 2.0);
  EXPECT_EQ(n.rawLuminance, 55);
  // The 44-byte report leaves the figures of the last long one.
  ASSERT_TRUE(n.hasTiming);
  EXPECT_EQ(n.master, 1);
  EXPECT_EQ(n.pathDelayNs, 1500u);
  EXPECT_EQ(n.lastAdjustNs, -250);
  EXPECT_EQ(n.tickNs, 1000u);
}

// With a cap of 2, row 4 (device C) needs a place. A was heard in row 3 and B last in row 2, so B
// goes, although A is the older node.
TEST(NodeSummary, BoundedDropsTheLeastRecentlyHeard) {
  NodeSummary s(2);
  postAll(s, {report(0xE101, 0xA, 44), report(0xE101, 0xB, 44), report(0xE101, 0xA, 44),
              report(0xE101, 0xC, 44)});
  EXPECT_EQ(describe(s), "000A/- 2,2,0,0 1-3\n000C/- 1,1,0,0 4-4\n");
  EXPECT_EQ(s.droppedNodes(), 1u);
  // B comes back as a new node.
  postAll(s, {report(0xE101, 0xB, 44)});
  EXPECT_EQ(s.nodeCount(), 2u);
  // Taken once, after both postings, so it covers every addition and removal since the start. The
  // removals are B at row 4, then A, heard less recently than C, when B returns.
  const auto changes = s.takeChanges();
  EXPECT_EQ(changes.added.size(), 4u); // A, B, C, B again
  EXPECT_EQ(changes.removed.size(), 2u);
}

TEST(NodeSummary, UsualIntervalAndSilence) {
  NodeSummary s;
  std::vector<Row> rows;
  for (int i = 0; i < 20; ++i) rows.push_back(heartbeat(0x0091, {}));
  postAll(s, rows); // one row a second
  const NodeInfo& n = *s.nodesInReadingOrder().at(0);
  EXPECT_EQ(n.usualIntervalMs(), 1000);
  EXPECT_EQ(n.silentAfterMs(), 10000); // 3 s is below the floor
  NodeSummary slow;
  std::vector<Row> spaced;
  for (int i = 0; i < 4; ++i) {
    spaced.push_back(heartbeat(0x0092, {}));
    // postAll adds 1 to 4 to these seconds, so they become 1, 62, 123 and 184: gaps of 61 s, hence
    // the 3 * 61000 below.
    spaced.back().seconds = i * 60;
  }
  postAll(slow, spaced);
  EXPECT_EQ(slow.nodesInReadingOrder().at(0)->silentAfterMs(), 3 * 61000);
}

// Row times come from files and may be anything: the gap between two rows of a node saturates
// (to 0 backwards, to the history's 32-bit ceiling forwards) instead of overflowing.
TEST(NodeSummary, GapsOfCraftedTimesSaturate) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // 4294967295 ms, a little under 50 days; a longer gap is recorded as this value.
  constexpr std::int64_t kCeiling = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    std::int64_t s1, ms1, s2, ms2, gap;
  };
  const Case cases[] = {
      {100, 0, 101, 500, 1500},
      {101, 500, 100, 0, 0},                          // backwards
      {kMin, 0, 1797337111, 182, kCeiling},           // the fuzzer's find: from the 64-bit floor
      {kMin / 1000, -808, 1797337111, 182, kCeiling}, // ms below the floor of a whole second
      {kMax, 999, kMin, 0, 0},                        // from the ceiling to the floor
      {kMin, kMin, kMax, kMax, kCeiling},             // both ends saturated
      {0, kMax, 0, kMin, 0},
  };
  for (const Case& c : cases) {
    NodeSummary s;
    const Row beat = heartbeat(0x0091, {});
    std::int64_t id = 0;
    // Two rows give exactly one gap, so the usual interval is that gap itself. postAll won't do
    // here: adding the id to kMax would overflow, and it does not copy ms.
    for (const auto& [seconds, ms] : {std::pair{c.s1, c.ms1}, std::pair{c.s2, c.ms2}}) {
      SummaryRow row;
      row.id = ++id;
      row.unixSeconds = seconds;
      row.ms = ms;
      row.length = beat.length;
      row.command = beat.command;
      row.data = beat.data;
      s.post(row);
    }
    const NodeInfo& n = *s.nodesInReadingOrder().at(0);
    EXPECT_EQ(n.usualIntervalMs(), c.gap) << c.s1 << "." << c.ms1 << " -> " << c.s2 << "." << c.ms2;
    // A gap of 1500 gives 4500, below the floor, so 10000 is expected. At the ceiling the product
    // is 12884901885, which needs more than 32 bits.
    EXPECT_EQ(n.silentAfterMs(), std::max<std::int64_t>(3 * c.gap, NodeInfo::kMinSilenceMs));
    std::string out;
    // The text is not compared; both writers just have to get through these times.
    AppendStatsJson(out, s);
    AppendStatsTable(out, s);
  }
  // The age the Network page shows, between any two such times.
  EXPECT_EQ(MsBetween(kMax, kMin), kMax);
  EXPECT_EQ(MsBetween(kMin, kMax), kMin);
  EXPECT_EQ(MsBetween(kMin, 1), kMin);
  // First minus second, and negative results are kept, unlike a node's gaps, which stop at 0.
  EXPECT_EQ(MsBetween(5, 7), -2);
}

TEST(NodeSummary, JsonOfNoRowsAndOfOne) {
  NodeSummary s;
  std::string out;
  AppendStatsJson(out, s);
  EXPECT_EQ(out, "{\"packets\": 0, \"first_time\": null, \"last_time\": null,\n"
                 " \"commands\": [],\n \"nodes\": []}\n");
  postAll(s, {heartbeat(0x0A01, {0x0001})});
  out.clear();
  AppendStatsJson(out, s);
  // One heartbeat gives a node without a device or readings: those print as null, not 0, while the
  // counters print 0.
  EXPECT_EQ(out,
            "{\"packets\": 1, \"first_time\": \"2026-12-16T13:32:19.000\", \"last_time\": "
            "\"2026-12-16T13:32:19.000\",\n \"commands\": [\n  {\"command\": \"4687\", \"name\": "
            "\"CC2480 Receive data indication\", \"packets\": 1}\n ],\n \"nodes\": [\n  "
            "{\"device\": null, \"short\": \"0x0A01\", \"packets\": 1, \"sensor_reports\": 0, "
            "\"heartbeats\": 1, \"ptp_messages\": 0, \"first_id\": 1, \"last_id\": 1, "
            "\"last_heard\": \"2026-12-16T13:32:19.000\", \"temperature\": null, \"voltage\": "
            "null, \"luminance\": null, \"master\": null, \"path_delay_ns\": null, "
            "\"last_adjust_ns\": null, \"tick_ns\": null, \"neighbors\": [\"0x0001\"], "
            "\"silences\": {\"count\": 0, \"total_ms\": 0, \"longest_ms\": 0, \"silent\": false, "
            "\"last\": []}}\n ]}\n");
}

TEST(NodeSummary, JsonWritesLargeFiguresExactly) {
  NodeSummary s;
  Row r = report(0xE101, 0xFFFFFFFFFFFFFFFFull, 76);
  // All 64 bits set must print as unsigned 18446744073709551615; passing through a double would
  // round it to a number ending in 616.
  put(r.data, 46, 0xFFFFFFFFFFFFFFFFull, 8);
  // Only the top bit set is the lowest signed 64-bit value, which has no positive counterpart, so
  // a writer cannot simply negate it and print a minus sign.
  put(r.data, 54, 0x8000000000000000ull, 8);
  postAll(s, {r});
  std::string out;
  AppendStatsJson(out, s);
  EXPECT_NE(out.find("\"device\": \"FFFFFFFFFFFFFFFF\""), std::string::npos);
  EXPECT_NE(out.find("\"path_delay_ns\": 18446744073709551615"), std::string::npos);
  EXPECT_NE(out.find("\"last_adjust_ns\": -9223372036854775808"), std::string::npos);
  // Same raw 700 as above, printed with the digits of the computed double rather than rounded to
  // 11.09595061.
  EXPECT_NE(out.find("\"temperature\": 11.095950609999989"), std::string::npos) << out;
}

} // namespace
} // namespace motlin
