#include "node_rows.h"
#include "survey/json_text.h"
#include "survey/node_summary.h"
#include "survey/stats_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace motlin {
namespace {

constexpr std::int64_t kT0 = 1797427938000; // ms of the first row
constexpr std::int64_t kNoTime = -1;

// A row of a node at `at` ms after kT0 (kNoTime: a row without a time stamp).
struct Step {
  Row row;
  std::int64_t at;
};

Step beat(std::uint16_t address, std::int64_t at) {
  return {heartbeat(address, {}), at};
}

void post(NodeSummary& s, const std::vector<Step>& steps) {
  for (const Step& st : steps) {
    SummaryRow row;
    row.id = static_cast<std::int64_t>(s.packets()) + 1;
    row.hasTime = st.at != kNoTime;
    if (row.hasTime) {
      row.unixSeconds = (kT0 + st.at) / 1000;
      row.ms = (kT0 + st.at) % 1000;
    }
    row.length = st.row.length;
    row.command = st.row.command;
    row.data = st.row.data;
    s.post(row);
  }
}

// Times of one node as beats of 0x0011.
std::vector<Step> beats(std::initializer_list<std::int64_t> times) {
  std::vector<Step> out;
  for (const std::int64_t t : times) out.push_back(beat(0x0011, t));
  return out;
}

// "from-to" of each kept silence, in ms after kT0.
std::string silencesOf(const NodeInfo& n) {
  std::string out;
  n.forSilences([&](const NodeSilence& s) {
    if (!out.empty()) out += ' ';
    out += std::to_string(RowLocalMs(s.fromUnixSeconds, s.fromMs) - kT0) + '-' +
           std::to_string(RowLocalMs(s.toUnixSeconds, s.toMs) - kT0);
  });
  return out;
}

const NodeInfo& nodeOf(const NodeSummary& s, std::uint16_t address) {
  for (const NodeInfo* n : s.nodesInReadingOrder())
    if (n->hasShort && n->shortAddress == address) return *n;
  throw std::runtime_error("no such node");
}

TEST(NodeSilences, FoundByTheSilentAfterRuleOfTheGapsBefore) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::uint64_t count;
    std::int64_t total, longest;
    const char* last;
  };
  const Case cases[] = {
      {"the floor's own gap is no silence", beats({0, 10000}), 0, 0, 0, ""},
      {"just past the floor", beats({0, 10001}), 1, 10001, 10001, "0-10001"},
      // Gaps of 5 s make the rule 15 s: 15 s is no silence, and once recorded it is not the
      // median, so 15.001 s is.
      {"three times the usual gap", beats({0, 5000, 10000, 15000, 30000, 45001}), 1, 15001, 15001,
       "30000-45001"},
      // After gaps of 1 s and 20 s the median is the larger middle one: 60 s is the rule.
      {"the larger middle of an even count", beats({0, 1000, 21000, 81000, 141001}), 2,
       20000 + 60001, 60001, "1000-21000 81000-141001"},
      // Each silence makes the rule bigger for the next: a gap as long is then none.
      {"the rule follows the gaps", beats({0, 20000, 40000, 100000, 160001}), 2, 20000 + 60001,
       60001, "0-20000 100000-160001"},
      {"no gap across a row without a time", beats({0, kNoTime, 30000, kNoTime, 100000}), 0, 0, 0,
       ""},
      {"equal times are gaps of 0", beats({0, 0, 0, 10001}), 1, 10001, 10001, "0-10001"},
      {"a clock going back is no silence, and records 0", beats({50000, 0, 10001}), 1, 10001, 10001,
       "0-10001"},
  };
  for (const Case& c : cases) {
    NodeSummary s;
    post(s, c.steps);
    const NodeInfo& n = nodeOf(s, 0x0011);
    EXPECT_EQ(n.silences, c.count) << c.name;
    EXPECT_EQ(static_cast<std::int64_t>(n.silentTotalMs), c.total) << c.name;
    EXPECT_EQ(n.longestSilenceMs, c.longest) << c.name;
    EXPECT_EQ(silencesOf(n), c.last) << c.name;
  }
}

TEST(NodeSilences, RecordedGapsFollowTheRule) {
  // Equal times and a clock going back record 0; so the rule stays at its floor.
  NodeSummary s;
  post(s, beats({50000, 50000, 0}));
  const NodeInfo& n = nodeOf(s, 0x0011);
  EXPECT_EQ(n.gapCount, 2);
  EXPECT_EQ(n.usualIntervalMs(), 0);
  // Rows without a time record nothing.
  NodeSummary t;
  post(t, beats({0, kNoTime, 1000, kNoTime, kNoTime}));
  EXPECT_EQ(nodeOf(t, 0x0011).gapCount, 0);
}

// Three quick beats, then 20 s of silence, `cycles` times: the median stays 1 s.
std::vector<Step> cycles(std::uint16_t address, int count, std::int64_t start) {
  std::vector<Step> out;
  std::int64_t t = start;
  for (int c = 0; c < count; ++c) {
    for (int i = 0; i < 3; ++i, t += 1000) out.push_back(beat(address, t));
    t += 20000 - 1000;
  }
  out.push_back(beat(address, t));
  return out;
}

TEST(NodeSilences, KeepsTheNewestSixteenAndExactSums) {
  NodeSummary s;
  post(s, cycles(0x0011, 20, 0));
  const NodeInfo& n = nodeOf(s, 0x0011);
  EXPECT_EQ(n.silences, 20u);
  EXPECT_EQ(static_cast<std::int64_t>(n.silentTotalMs), 20 * 20000);
  EXPECT_EQ(n.longestSilenceMs, 20000);
  std::string expected;
  for (int c = 4; c < 20; ++c) {
    const std::int64_t from = c * 22000 + 2000;
    if (!expected.empty()) expected += ' ';
    expected += std::to_string(from) + '-' + std::to_string(from + 20000);
  }
  EXPECT_EQ(silencesOf(n), expected);
}

TEST(NodeSilences, AnAddressMergedIntoItsDeviceBringsItsSilences) {
  // Device 0xD reports through the gateway; address 0x0021 beats; then 0x0021 sends a report of
  // 0xD, which binds it: the address's node joins the device's.
  std::vector<Step> steps;
  for (int c = 0; c < 10; ++c) {
    const std::int64_t t = c * 30000;
    steps.push_back({report(0xE101, 0xD, 44), t});
    steps.push_back({report(0xE101, 0xD, 44), t + 1000});
    steps.push_back({report(0xE101, 0xD, 44), t + 2000}); // then 28 s without
    steps.push_back(beat(0x0021, t + 10000));
    steps.push_back(beat(0x0021, t + 11000));
    steps.push_back(beat(0x0021, t + 12000)); // then 28 s without
  }
  steps.push_back({report(0xE101, 0xD, 44), 300000});
  steps.push_back(beat(0x0021, 310000));
  NodeSummary s;
  post(s, steps);
  ASSERT_EQ(s.nodeCount(), 2u);
  const NodeInfo device = *s.nodesInReadingOrder().at(0);
  const NodeInfo address = nodeOf(s, 0x0021);
  EXPECT_EQ(device.silences, 10u);
  EXPECT_EQ(address.silences, 10u);
  steps.clear();
  Row bind = report(0x4687, 0xD, 44, 0x0021);
  steps.push_back({bind, 330000});
  post(s, steps);
  ASSERT_EQ(s.nodeCount(), 1u);
  const NodeInfo& n = *s.nodesInReadingOrder().at(0);
  // The merged node keeps the device's gaps, by whose rule (1 s usual) the 20 s since the
  // address's last row is a silence.
  EXPECT_EQ(n.silences, 21u);
  EXPECT_EQ(static_cast<std::int64_t>(n.silentTotalMs), 20 * 28000 + 20000);
  EXPECT_EQ(n.longestSilenceMs, 28000);
  // The newest 16 in the order found, the two nodes' taking turns.
  std::vector<std::string> found;
  for (int c = 0; c < 10; ++c) {
    const std::int64_t t = c * 30000;
    found.push_back(std::to_string(t + 2000) + '-' + std::to_string(t + 30000));
    found.push_back(std::to_string(t + 12000) + '-' + std::to_string(t + 40000));
  }
  found.push_back("310000-330000");
  std::string expected;
  for (std::size_t i = found.size() - 16; i < found.size(); ++i)
    expected += (expected.empty() ? "" : " ") + found[i];
  EXPECT_EQ(silencesOf(n), expected);
}

std::string nodeJson(const NodeSummary& s, std::uint16_t address) {
  std::string out;
  AppendNodeJson(out, nodeOf(s, address), s);
  return out.substr(out.find("\"silences\""));
}

std::string timeText(std::int64_t at) {
  // Built in order: g++ 12 at -O2 takes "\"" + string for an overlapping copy (-Wrestrict).
  std::string text = "\"";
  text.append(*RowTimeText((kT0 + at) / 1000, (kT0 + at) % 1000)).append("\"");
  return text;
}

TEST(NodeSilences, OpenAtTheEndOfTheSummary) {
  NodeSummary s;
  post(s, beats({0, 1000, 2000}));
  post(s, {beat(0x0022, 12000)});
  EXPECT_EQ(nodeJson(s, 0x0011), "\"silences\": {\"count\": 0, \"total_ms\": 0, \"longest_ms\": 0, "
                                 "\"silent\": false, \"last\": []}}");
  post(s, {beat(0x0022, 12001)});
  EXPECT_TRUE(s.silentAtEnd(nodeOf(s, 0x0011)));
  EXPECT_EQ(nodeJson(s, 0x0011), "\"silences\": {\"count\": 0, \"total_ms\": 0, \"longest_ms\": 0, "
                                 "\"silent\": true, \"last\": [{\"from\": " +
                                     timeText(2000) + ", \"to\": null}]}}");
  // A last row without a time says nothing of who is silent.
  post(s, {{other(0xE102), kNoTime}});
  EXPECT_FALSE(s.silentAtEnd(nodeOf(s, 0x0011)));

  // Sixteen closed ones and an open one: the open one takes the oldest one's place.
  NodeSummary full;
  post(full, cycles(0x0011, 16, 0));
  post(full, {beat(0x0022, 16 * 22000 + 10001)});
  const std::string json = nodeJson(full, 0x0011);
  EXPECT_NE(json.find("\"count\": 16, \"total_ms\": 320000, \"longest_ms\": 20000, \"silent\": "
                      "true, \"last\": [{\"from\": " +
                      timeText(22000 + 2000) + ", \"to\": " + timeText(22000 + 22000) + "}, "),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"from\": " + timeText(16 * 22000) + ", \"to\": null}]}}"),
            std::string::npos)
      << json;
  std::size_t entries = 0;
  for (std::size_t at = json.find("\"from\""); at != std::string::npos;
       at = json.find("\"from\"", at + 1))
    ++entries;
  EXPECT_EQ(entries, 16u);
}

TEST(NodeSilences, TableColumns) {
  NodeSummary s;
  post(s, beats({0, 12345, 13000}));
  post(s, {beat(0x0022, 0)});
  std::string out;
  AppendStatsTable(out, s);
  const auto header = out.find("Silent   Silent(s)  Longest(s)  Neighbours");
  ASSERT_NE(header, std::string::npos) << out;
  EXPECT_NE(out.find("     1      12.345      12.345  none\n"), std::string::npos) << out;
  EXPECT_NE(out.find("     -           -           -  none\n"), std::string::npos) << out;
}

} // namespace
} // namespace motlin
