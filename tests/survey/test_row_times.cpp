// Row times come from files and from a service's messages and may be any 64-bit value: every
// step that splits, joins, differences or groups them holds at the 64-bit ends instead of
// overflowing or wrapping, and times before 1970 split like later ones.

#include "capture/local_clock.h"
#include "capture/packet_table.h"
#include "measure/csv_export.h"
#include "measure/measure_tables.h"
#include "store/stream.h"
#include "survey/clock_summary.h"
#include "survey/json_text.h"
#include "survey/node_summary.h"
#include "survey/stats_report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace motlin {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(RowTimes, LocalClockPartsHoldAtTheEnds) {
  struct Case {
    LocalTime t;
    std::int64_t seconds;
    std::int32_t millis;
    std::int64_t midnight;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {-1, -1, 999, -86400}, // before 1970: the second and the day that hold it
      {999, 0, 999, 0},
      {-1000, -1, 0, -86400},
      {86400000, 86400, 0, 86400},
      {-86400001, -86401, 999, -172800},
      {kMin, -9223372036854776, 192, -9223372036915200},
      {kMax, 9223372036854775, 807, 9223372036828800},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wholeSeconds(c.t), c.seconds) << c.t;
    EXPECT_EQ(millisOf(c.t), c.millis) << c.t;
    EXPECT_EQ(midnightSeconds(c.t), c.midnight) << c.t;
  }
  // The nearest millisecond of a reading, halves upwards; a service's message may say any ns.
  const std::pair<LocalTimeNs, LocalTime> ns[] = {
      {0, 0},
      {499999, 0},
      {500000, 1},
      {-1, 0},
      {-500000, 0},
      {-500001, -1},
      {kMax, 9223372036855},
      {kMin, -9223372036855},
      {kMax - 1, 9223372036855},
  };
  for (const auto& [reading, ms] : ns) EXPECT_EQ(millisFromNs(reading), ms) << reading;
}

std::string timeReportData(std::uint64_t seconds, std::uint32_t nanos, std::uint32_t tick) {
  std::string d;
  for (int i = 0; i < 6; ++i) d.push_back(static_cast<char>(seconds >> (8 * i)));
  for (int i = 0; i < 4; ++i) d.push_back(static_cast<char>(nanos >> (8 * i)));
  for (int i = 0; i < 4; ++i) d.push_back(static_cast<char>(tick >> (8 * i)));
  return d;
}

// The packet table's time stamp, the packets CSV, the JSON's time text and the clock grid of
// time-report rows at the ends of the range; before, a far future wrapped into the past and the
// CSV's second of the 64-bit floor overflowed.
TEST(RowTimes, PacketRowsAtTheEndsOfTheRange) {
  ModuleState state;
  state.reset(0);
  TVellBufDataset commands{"bdsCommands"}, packets{"bdsPackets"};
  SetupCommandTable(commands);
  SetupPacketTable(packets, commands, state);
  commands.Open();
  packets.Open();
  FillMDSCommands(commands);

  struct Case {
    std::int64_t seconds, ms;
    std::int64_t stampMs; // the TimeStamp field
    const char* csvTime;  // the packets CSV's TimeStamp, nullptr: not checked
    const char* rowTime;  // RowTimeText, nullptr: none (outside 0001-9999)
    std::int64_t k;       // the clock interval of a 60 s grid
  };
  const Case cases[] = {
      {0, 0, 0, "1-1-70", "1970-01-01T00:00:00.000", 0},
      {-1, 999, -1, "31-12-69 23:59:59", "1969-12-31T23:59:59.999", -1},
      {-1, 0, -1000, "31-12-69 23:59:59", "1969-12-31T23:59:59.000", -1},
      {1734169745, 65535, 1734169810535, "14-12-24 09:50:10", "2024-12-14T09:50:10.535", 28902830},
      {kMax / 1000, 807, kMax, nullptr, nullptr, 153722867280912},
      {kMax / 1000, 808, kMax, nullptr, nullptr, 153722867280912},
      {kMax, 0, kMax, nullptr, nullptr, 153722867280912930},
      {std::int64_t{1} << 60, 0, kMax, nullptr, nullptr, 19215358410114116},
      {kMin, 0, kMin, nullptr, nullptr, -153722867280912931},
      {kMin / 1000 - 1, 191, kMin, nullptr, nullptr, -153722867280913},
  };
  TVellField& secs = packets.fieldByName("TimeStampUnix");
  TVellField& ms = packets.fieldByName("TimeStampMs");
  for (const Case& c : cases) {
    packets.Append();
    secs.setInt64(c.seconds);
    ms.setInt64(c.ms);
    packets.fieldByName("Length").setInt64(14);
    packets.fieldByName("Command").setInt64(kTimeReportCommand);
    packets.fieldByName("Data").setString(timeReportData(1, 2, 1000));
    packets.Post();
  }
  MemoryStream csv;
  WritePacketsCsv(csv, packets);
  std::vector<std::string> lines;
  {
    std::string line;
    for (const char ch : csv.data()) {
      if (ch == '\n') {
        lines.push_back(line);
        line.clear();
      } else if (ch != '\r') {
        line += ch;
      }
    }
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), std::size(cases) + 1);

  ClockSummary clock(60, kNoNodeCap, 0, 0);
  clock.rebuild(packets);
  std::vector<std::int64_t> ks;
  for (const auto& [k, in] : clock.intervals()) {
    ks.push_back(k);
    (void)ClockIntervalLine(in); // its text, whatever k × S is
  }
  NodeSummary nodes;
  RebuildNodeSummary(packets, nodes);
  std::string stats;
  AppendStatsJson(stats, nodes);
  AppendStatsTable(stats, nodes);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::to_string(c.seconds) + " s " + std::to_string(c.ms) + " ms");
    ActiveRowScope row(packets, i);
    EXPECT_EQ(packets.fieldByName("TimeStamp").asInt64(), c.stampMs);
    (void)packets.fieldByName("TimeStamp").displayText();
    if (c.csvTime) {
      EXPECT_NE(lines[i + 1].find(std::string(",\"") + c.csvTime + "\","), std::string::npos)
          << lines[i + 1];
    }
    const auto text = RowTimeText(c.seconds, c.ms);
    if (c.rowTime)
      EXPECT_EQ(text.value_or("none"), c.rowTime);
    else
      EXPECT_FALSE(text) << *text;
    EXPECT_NE(std::find(ks.begin(), ks.end(), c.k), ks.end()) << "interval " << c.k;
  }
}

// What the measurement tables and the field conversions make of values past the range.
TEST(RowTimes, MeasureTimesAndFieldConversionsHold) {
  // Seconds past the day start by more than the signed range: exact as unsigned, not negative.
  EXPECT_EQ(CalcMeasureTime(kMax, 0, kMin), 18446744073709551615.0);
  EXPECT_EQ(CalcMeasureTime(kMax, 0, -1), 9223372036854775808.0);
  EXPECT_EQ(CalcMeasureTime(kMin, 0, kMax), static_cast<double>(kMin));

  TVellBufDataset t{"t"};
  t.addField({.name = "F", .type = FieldType::Float});
  t.addField({.name = "L", .type = FieldType::LargeInt});
  t.Open();
  TVellField& f = t.fieldByName("F");
  TVellField& l = t.fieldByName("L");
  struct Case {
    double v;
    std::int64_t asInt;
  };
  const Case cases[] = {
      {1e300, kMax},
      {-1e300, kMin},
      {std::nan(""), 0},
      {9223372036854775808.0, kMax},
      {-9223372036854775808.0, kMin},
      {-1.5, -1},
      {1734169745.999, 1734169745},
  };
  for (const Case& c : cases) {
    t.Append();
    f.setDouble(c.v);
    l.setDouble(c.v);
    t.Post();
    EXPECT_EQ(f.asInt64(), c.asInt) << c.v;
    EXPECT_EQ(l.asInt64(), c.asInt) << c.v;
  }
}

} // namespace
} // namespace motlin
