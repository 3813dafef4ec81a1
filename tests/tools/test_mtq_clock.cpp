// mtqtool clock on captures made row by row: every stored field chosen by the test.

#include "capture/capture_session.h"
#include "capture/process_packet.h"
#include "sim_capture.h"
#include "store/capture_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using namespace motlin;
using namespace motlin::test;

namespace {

// Runs mtqtool clock on capture files and compares what it prints, its error text and its exit
// status. report() and adjustment() lay out the bytes of single rows, writeCapture() saves them as
// a capture, and mtqtool() runs the program on it in a temporary directory. Small captures are
// checked against complete expected outputs with figures worked out by hand. Larger ones are read
// back line by line with sscanf, which depends on the tool writing one JSON object per line. The
// last test takes a capture from the simulator and compares the tool's figures with the statistics
// file the simulator wrote.
ToolRun mtqtool(const std::string& args, const TempDir& dir) {
  return runTool(MTQTOOL_PATH, args, dir);
}

// One packet as it is to be stored. The time is in two parts, seconds and milliseconds, so a test
// can also store values that would not fit in a single 64-bit count of milliseconds.
struct Row {
  std::int64_t unix;
  std::int64_t ms;
  std::uint16_t command;
  std::string data;
  int length = -1; // the data's size unless given
};

// Fills the packet table of a new session and saves it, so the file has the same form as a real
// capture. Rows are stored in the order given, even when their times go back.
void writeCapture(const std::string& path, const std::vector<Row>& rows) {
  CaptureSession s(0);
  TVellBufDataset& t = s.bdsPackets;
  for (const Row& r : rows) {
    t.Append();
    t.fieldByName("TimeStampUnix").setInt64(r.unix);
    t.fieldByName("TimeStampMs").setInt64(r.ms);
    // A length of 0 or more is stored as given, even if it disagrees with the data; one case says
    // 13 over 14 stored bytes. The default of -1 takes the size of the data.
    t.fieldByName("Length").setInt64(r.length >= 0 ? r.length : static_cast<int>(r.data.size()));
    t.fieldByName("Command").setInt64(r.command);
    t.fieldByName("Data").setString(r.data);
    t.Post();
  }
  SaveCaptureFile(path, t, s.state.intPacketId);
}

// This is 20 s past a full minute, so the 60 s intervals around it begin at kT - 20 and kT + 40.
constexpr std::int64_t kT = 1700000000; // 2023-11-14T22:13:20

// A time report: the row's own time is the computer's, the data hold the node's. The offset
// expected is computer minus node, so a row at kT + 250 ms with a node time of kT + 200000000 ns
// gives 50000000 ns.
Row report(std::int64_t unix, std::int64_t ms, std::uint64_t s, std::uint32_t ns,
           std::uint32_t tick) {
  // Six bytes of seconds, four of nanoseconds and four of tick make the 14 bytes a report needs.
  return {unix, ms, 0xE104, le(s, 6) + le(ns, 4) + le(tick, 4)};
}

// A 76-byte report of `device` with adjustment `adjust` made at node time s.ns, as a Local
// sensor report.
Row adjustment(std::int64_t unix, std::uint64_t device, std::int64_t adjust, std::uint64_t s,
               std::uint32_t ns, std::uint64_t delay = 1000, std::uint32_t tick = 1000,
               std::uint16_t master = 0x0001) {
  // The fields fall at fixed places: device at 0, master at 44, delay at 46, adjustment at 54, its
  // time at 62 and 68, tick at 72. A change to the 36 zero bytes would shift everything after the
  // device. A negative adjustment is stored as its two's complement.
  std::string r = le(device, 8) + std::string(36, '\0') + le(master, 2) + le(delay, 8) +
                  le(static_cast<std::uint64_t>(adjust), 8) + le(s, 6) + le(ns, 4) + le(tick, 4);
  return {unix, 0, 0xE101, r};
}

// What follows an empty list of reports, starting with the bracket that closes it. Figures that
// have no samples are null, while the count is 0.
const char kEmptyTail[] =
    "],\n\"summary\": {\"reports\": 0, \"offset_mean_ns\": null, \"offset_rms_ns\": null, "
    "\"offset_max_abs_ns\": null, \"tick_mean_ns\": null, \"tick_sd_ns\": null},\n"
    "\"intervals\": [],\n\"nodes\": []}\n";

// `files` has one list of rows for each capture file. `args` is joined straight to the first path,
// so when it isn't empty it must end in a blank.
struct Case {
  const char* name;
  std::vector<std::vector<Row>> files;
  std::string args; // before the files
  std::string json;
};

// The expected texts fix number formats as well as values. Deviations divide by the number of
// samples, not by one less: ticks of 7 and 9 give a mean of 8 and a deviation of 1.
std::vector<Case> cases() {
  // Some figures worked out: offsets of 0, 0, -1000000 and 0 ns have a mean of -250000 and an rms
  // of √(10^12 / 4) = 500000. Counted adjustments of 100, -300 and 100 have an rms of √(110000 /
  // 3) = 191.485, and their delays of 1000, 3000 and 2000 a deviation of √(2000000 / 3) = 816.497.
  // With two files, an adjustment time seen at the end of the first and again in the second counts
  // once.
  return {
      {"NoReport", {{{kT, 0, 0xE102, "text"}}}, "", std::string("{\"reports\": [") + kEmptyTail},
      {"ReportUnder14BytesIsNone",
       {{{kT, 0, 0xE104, le(kT, 6) + le(0, 4) + le(1000, 3)},
         // Length says 13 though the stored bytes hold a whole report.
         {kT, 0, 0xE104, le(kT, 6) + le(0, 4) + le(1000, 4), 13}}},
       "",
       std::string("{\"reports\": [") + kEmptyTail},
      {"OneReport",
       {{report(kT, 250, kT, 200000000, 1000)}},
       "",
       "{\"reports\": [\n"
       "{\"id\": 1, \"time\": \"2023-11-14T22:13:20.250\", \"node_ns\": 1700000000200000000, "
       "\"offset_ns\": 50000000, \"tick_ns\": 1000}],\n"
       "\"summary\": {\"reports\": 1, \"offset_mean_ns\": 5e+07, \"offset_rms_ns\": 5e+07, "
       "\"offset_max_abs_ns\": 50000000, \"tick_mean_ns\": 1000, \"tick_sd_ns\": 0},\n"
       "\"intervals\": [\n"
       "{\"begins\": \"2023-11-14T22:13:00.000\", \"start\": \"2023-11-14T22:13:20.250\", "
       "\"reports\": 1, \"offset_rms_ns\": 5e+07, "
       "\"offset_max_abs_ns\": 50000000, \"tick_mean_ns\": 1000, \"tick_sd_ns\": 0}],\n"
       "\"nodes\": []}\n"},
      {"NanosecondsOfABillionOrMoreAddAsIntegers",
       // 4294967295 ns: node time kT + 4.294967295 s; the computer at kT + 1 s.
       {{report(kT + 1, 0, kT, 4294967295u, 7), report(kT + 1, 0, kT + 1, 1000000000u, 9)}},
       "",
       "{\"reports\": [\n"
       "{\"id\": 1, \"time\": \"2023-11-14T22:13:21.000\", \"node_ns\": 1700000004294967295, "
       "\"offset_ns\": -3294967295, \"tick_ns\": 7},\n"
       "{\"id\": 2, \"time\": \"2023-11-14T22:13:21.000\", \"node_ns\": 1700000002000000000, "
       "\"offset_ns\": -1000000000, \"tick_ns\": 9}],\n"
       "\"summary\": {\"reports\": 2, \"offset_mean_ns\": -2147483647.5, \"offset_rms_ns\": "
       "2434831562.4617257, \"offset_max_abs_ns\": 3294967295, \"tick_mean_ns\": 8, "
       "\"tick_sd_ns\": 1},\n"
       "\"intervals\": [\n"
       "{\"begins\": \"2023-11-14T22:13:00.000\", \"start\": \"2023-11-14T22:13:21.000\", "
       "\"reports\": 2, \"offset_rms_ns\": "
       "2434831562.4617257, \"offset_max_abs_ns\": 3294967295, \"tick_mean_ns\": 8, "
       "\"tick_sd_ns\": 1}],\n"
       "\"nodes\": []}\n"},
      {"ClockGoingBackFallsIntoTheEarlierInterval",
       // 10 s intervals on the clock's grid: kT − 0.001 s lies in the one before kT's.
       {{report(kT, 0, kT, 0, 1000), report(kT + 25, 0, kT + 25, 0, 1000),
         report(kT - 1, 999, kT, 0, 1000), report(kT + 9, 999, kT + 9, 999000000, 1000)}},
       "--interval 10 ",
       "{\"reports\": [\n"
       "{\"id\": 1, \"time\": \"2023-11-14T22:13:20.000\", \"node_ns\": 1700000000000000000, "
       "\"offset_ns\": 0, \"tick_ns\": 1000},\n"
       "{\"id\": 2, \"time\": \"2023-11-14T22:13:45.000\", \"node_ns\": 1700000025000000000, "
       "\"offset_ns\": 0, \"tick_ns\": 1000},\n"
       "{\"id\": 3, \"time\": \"2023-11-14T22:13:19.999\", \"node_ns\": 1700000000000000000, "
       "\"offset_ns\": -1000000, \"tick_ns\": 1000},\n"
       "{\"id\": 4, \"time\": \"2023-11-14T22:13:29.999\", \"node_ns\": 1700000009999000000, "
       "\"offset_ns\": 0, \"tick_ns\": 1000}],\n"
       "\"summary\": {\"reports\": 4, \"offset_mean_ns\": -250000, \"offset_rms_ns\": 5e+05, "
       "\"offset_max_abs_ns\": 1000000, \"tick_mean_ns\": 1000, \"tick_sd_ns\": 0},\n"
       "\"intervals\": [\n"
       "{\"begins\": \"2023-11-14T22:13:10.000\", \"start\": \"2023-11-14T22:13:19.999\", "
       "\"reports\": 1, \"offset_rms_ns\": 1e+06, "
       "\"offset_max_abs_ns\": 1000000, \"tick_mean_ns\": 1000, \"tick_sd_ns\": 0},\n"
       "{\"begins\": \"2023-11-14T22:13:20.000\", \"start\": \"2023-11-14T22:13:20.000\", "
       "\"reports\": 2, \"offset_rms_ns\": 0, "
       "\"offset_max_abs_ns\": 0, \"tick_mean_ns\": 1000, \"tick_sd_ns\": 0},\n"
       "{\"begins\": \"2023-11-14T22:13:40.000\", \"start\": \"2023-11-14T22:13:45.000\", "
       "\"reports\": 1, \"offset_rms_ns\": 0, "
       "\"offset_max_abs_ns\": 0, \"tick_mean_ns\": 1000, \"tick_sd_ns\": 0}],\n"
       "\"nodes\": []}\n"},
      {"AdjustmentsCountWhenTheirTimeChanges",
       {{adjustment(kT, 0xA1, 100, kT, 5, 1000, 1000),
         adjustment(kT + 1, 0xA1, 100, kT, 5, 9999, 9999), // repeated: not counted
         adjustment(kT + 2, 0xA1, -300, kT + 1, 0, 3000, 1002),
         adjustment(kT + 3, 0xA1, 100, kT, 5, 2000, 998), // an earlier time again: counted
         adjustment(kT + 3, 0xB2, 7, 0, 5),               // seconds 0: the table takes none
         {kT + 4, 0, 0xE101, std::string(44, '\x01')}}},  // short report: no PTP figures
       "",
       "{\"reports\": [],\n"
       "\"summary\": {\"reports\": 0, \"offset_mean_ns\": null, \"offset_rms_ns\": null, "
       "\"offset_max_abs_ns\": null, \"tick_mean_ns\": null, \"tick_sd_ns\": null},\n"
       "\"intervals\": [],\n\"nodes\": [\n"
       "{\"device\": \"00000000000000A1\", \"adjustments\": 3, \"adjust_rms_ns\": "
       "191.48542155126762, \"adjust_max_abs_ns\": 300, \"delay_mean_ns\": 2000, "
       "\"delay_sd_ns\": 816.4965809277261, \"tick_mean_ns\": 1000}]}\n"},
      {"SeveralFilesReadAsOne",
       {{report(kT, 0, kT, 0, 1000), adjustment(kT, 0xC3, -5, kT, 1)},
        {adjustment(kT + 70, 0xC3, -5, kT, 1), report(kT + 70, 0, kT + 70, 1000, 1001)}},
       "",
       "{\"reports\": [\n"
       "{\"id\": 1, \"time\": \"2023-11-14T22:13:20.000\", \"node_ns\": 1700000000000000000, "
       "\"offset_ns\": 0, \"tick_ns\": 1000},\n"
       "{\"id\": 2, \"time\": \"2023-11-14T22:14:30.000\", \"node_ns\": 1700000070000001000, "
       "\"offset_ns\": -1000, \"tick_ns\": 1001}],\n"
       "\"summary\": {\"reports\": 2, \"offset_mean_ns\": -500, \"offset_rms_ns\": "
       "707.1067811865476, \"offset_max_abs_ns\": 1000, \"tick_mean_ns\": 1000.5, "
       "\"tick_sd_ns\": 0.5},\n"
       "\"intervals\": [\n"
       "{\"begins\": \"2023-11-14T22:13:00.000\", \"start\": \"2023-11-14T22:13:20.000\", "
       "\"reports\": 1, \"offset_rms_ns\": 0, "
       "\"offset_max_abs_ns\": 0, \"tick_mean_ns\": 1000, \"tick_sd_ns\": 0},\n"
       "{\"begins\": \"2023-11-14T22:14:00.000\", \"start\": \"2023-11-14T22:14:30.000\", "
       "\"reports\": 1, \"offset_rms_ns\": 1000, "
       "\"offset_max_abs_ns\": 1000, \"tick_mean_ns\": 1001, \"tick_sd_ns\": 0}],\n"
       "\"nodes\": [\n"
       "{\"device\": \"00000000000000C3\", \"adjustments\": 1, \"adjust_rms_ns\": 5, "
       "\"adjust_max_abs_ns\": 5, \"delay_mean_ns\": 1000, \"delay_sd_ns\": 0, "
       "\"tick_mean_ns\": 1000}]}\n"},
  };
}

class MtqtoolClockJson : public ::testing::TestWithParam<Case> {};

// Saves each file of the case, passes them all to one run in their order, and compares the output
// byte for byte.
TEST_P(MtqtoolClockJson, WritesExactlyTheDocumentedObject) {
  const Case& c = GetParam();
  TempDir dir;
  std::string files;
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    const std::string path = dir.path + "/f" + std::to_string(i) + ".mtq";
    writeCapture(path, c.files[i]);
    // Each path is put in with a blank before it; substr(1) below drops the first blank, as `args`
    // brings its own.
    files += " " + path;
  }
  const ToolRun r = mtqtool("clock --json " + c.args + files.substr(1), dir);
  EXPECT_EQ(r.status, 0) << r.err;
  // A good capture must leave standard error empty, so a warning would fail the test even with the
  // right JSON.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, c.json);
  // The text form reads the same rows.
  const ToolRun text = mtqtool("clock " + c.args + files.substr(1), dir);
  // Only the exit status is checked here; the wording of the text form has its own test.
  EXPECT_EQ(text.status, 0) << text.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, MtqtoolClockJson, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Uses times at the end of the 64-bit range to show that offsets are computed in a wider type and
// written with all their digits, not in the rounded form used for means.
TEST(MtqtoolClock, OffsetsBeyond64BitsAreWrittenExactly) {
  TempDir dir;
  // The largest stored time stamp and a node clock at 0: the offset needs 84 bits.
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  // An adjustment at that time too: its row time does not fit in 64-bit milliseconds.
  writeCapture(dir.file("a.mtq"), {{big, 999, 0xE104, le(0, 6) + le(0, 4) + le(5, 4)},
                                   adjustment(big, 0xE5, -7, 1, 0)});
  const ToolRun r = mtqtool("clock --json " + dir.file("a.mtq"), dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // (9223372036854775807 × 1000 + 999) × 10^6
  EXPECT_NE(r.out.find("\"time\": null, \"node_ns\": 0, \"offset_ns\": "
                       "9223372036854775807999000000, \"tick_ns\": 5}"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"offset_max_abs_ns\": 9223372036854775807999000000"), std::string::npos);
  // The row time cannot be written as a date, so the interval has null for both times, yet it is
  // still listed and counts its report.
  EXPECT_NE(r.out.find("{\"begins\": null, \"start\": null, \"reports\": 1,"), std::string::npos);
  // The adjustment is counted by the node's time inside the report, so a row time out of range
  // does not lose it.
  EXPECT_NE(r.out.find("{\"device\": \"00000000000000E5\", \"adjustments\": 1,"),
            std::string::npos);
}

// Compares the complete text output: a line for each interval, the line for all reports, a blank
// line and the table of nodes.
TEST(MtqtoolClock, TextFormHasALinePerIntervalAndTheNodeTable) {
  TempDir dir;
  // The offsets are 0, -2000 and 0 ns. The first two share a minute: rms √(4000000 / 2) = 1414.
  // All three give a mean of -667 and an rms of √(4000000 / 3) = 1155. The third, at kT + 61,
  // falls in the next minute. The master 0x1234 should show up in the last column.
  writeCapture(dir.file("a.mtq"),
               {report(kT, 0, kT, 0, 1000), report(kT + 1, 0, kT + 1, 2000, 1002),
                report(kT + 61, 0, kT + 61, 0, 1000),
                adjustment(kT, 0xD4, -1500, kT, 1, 2500, 1000, 0x1234)});
  const ToolRun r = mtqtool("clock " + dir.file("a.mtq"), dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "2023-11-14T22:13:20.000 interval 2023-11-14T22:13:00.000: reports 2 rms 1414 max 2000 "
            "tick 1001 +/- 1\n"
            "2023-11-14T22:14:21.000 interval 2023-11-14T22:14:00.000: reports 1 rms 0 max 0 tick "
            "1000 +/- 0\n"
            "all: reports 3 offset mean -667 rms 1155 max 2000 tick 1001 +/- 1\n"
            "\n"
            "device            adjustments      rms ns      max ns    delay ns       +/-   tick ns"
            "  master\n"
            "00000000000000D4            1        1500        1500        2500         0      1000"
            "  0x1234\n");
}

// The intervals of a `clock --json` output by their begins time: "start reports" of each.
std::map<std::string, std::string> intervalsOf(const std::string& json) {
  // Keyed by the begin time as printed, quotes included, so a null would be a key too. Two
  // intervals with the same begin time would leave only the later one.
  std::map<std::string, std::string> out;
  std::istringstream lines(json);
  for (std::string line; std::getline(lines, line);) {
    char begins[32], start[32];
    unsigned long long reports;
    // Only lines that start as an interval object yield all three values; other lines are passed
    // over. %31 leaves room for the final zero, and a quoted time takes 25 characters.
    if (std::sscanf(line.c_str(), "{\"begins\": %31[^,], \"start\": %31[^,], \"reports\": %llu",
                    begins, start, &reports) == 3)
      out[begins] = std::string(start) + " " + std::to_string(reports);
  }
  return out;
}

// Expected intervals by begin time, in the form intervalsOf() gives. Since whole maps are
// compared, an interval too many fails just as a missing one does.
struct GridCase {
  const char* name;
  std::vector<Row> rows;
  const char* interval;
  std::map<std::string, std::string> intervals; // begins: "start reports"
};

// Puts the JSON quotes and the date of kT around a time of day. It is a plain literal, so " 1"
// written after it joins on as the count. Other dates are written out in full.
#define T_(s) "\"2023-11-14T" s "\""

// An interval begins at a multiple of its length counted from 1970, whatever the first row's time
// is, and a report exactly on a boundary belongs to the interval that begins there.
TEST(MtqtoolClock, IntervalsLieOnAGridFixedToTheClock) {
  // The node time mostly stays at kT because offsets play no part here. The last case needs
  // rounding down: -1 s and 500 ms is -0.5 s, which belongs to the interval from -60 s; rounding
  // towards zero would put it in the one from 0.
  const std::vector<GridCase> table = {
      {"BothSidesOfABoundary",
       {report(kT + 39, 999, kT, 0, 1000), report(kT + 40, 0, kT, 0, 1000)},
       "60",
       {{T_("22:13:00.000"), T_("22:13:59.999") " 1"},
        {T_("22:14:00.000"), T_("22:14:00.000") " 1"}}},
      {"ExactlyOnABoundaryBelongsToTheLaterInterval",
       {report(kT + 40, 0, kT, 0, 1000), report(kT + 99, 999, kT, 0, 1000),
        report(kT + 100, 0, kT, 0, 1000)},
       "60",
       {{T_("22:14:00.000"), T_("22:14:00.000") " 2"},
        {T_("22:15:00.000"), T_("22:15:00.000") " 1"}}},
      {"AClockGoingBackAcrossABoundary",
       {report(kT + 41, 0, kT, 0, 1000), report(kT + 39, 0, kT, 0, 1000),
        report(kT + 42, 0, kT, 0, 1000)},
       "60",
       {{T_("22:13:00.000"), T_("22:13:59.000") " 1"},
        {T_("22:14:00.000"), T_("22:14:01.000") " 2"}}},
      {"OneSecond",
       {report(kT, 999, kT, 0, 1000), report(kT + 1, 0, kT, 0, 1000),
        report(kT + 1, 500, kT, 0, 1000)},
       "1",
       {{T_("22:13:20.000"), T_("22:13:20.999") " 1"},
        {T_("22:13:21.000"), T_("22:13:21.000") " 2"}}},
      {"SevenSecondsCountFrom1970NotFromTheMinute",
       // 1699999994 is the last multiple of 7 before kT, 1700000001 the next.
       {report(kT, 0, kT, 0, 1000), report(kT + 1, 0, kT, 0, 1000)},
       "7",
       {{T_("22:13:14.000"), T_("22:13:20.000") " 1"},
        {T_("22:13:21.000"), T_("22:13:21.000") " 1"}}},
      {"ADayBeginsAtMidnight",
       {report(kT, 0, kT, 0, 1000), report(1700006399, 999, kT, 0, 1000),
        report(1700006400, 0, kT, 0, 1000)},
       "86400",
       {{T_("00:00:00.000"), T_("22:13:20.000") " 2"},
        {"\"2023-11-15T00:00:00.000\"", "\"2023-11-15T00:00:00.000\" 1"}}},
      {"BeforeNineteenSeventyRoundsDown",
       {report(-1, 500, 0, 0, 1000)},
       "60",
       {{"\"1969-12-31T23:59:00.000\"", "\"1969-12-31T23:59:59.500\" 1"}}},
  };
  for (const GridCase& c : table) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, so no capture of an earlier case can be read.
    TempDir dir;
    writeCapture(dir.file("a.mtq"), c.rows);
    const ToolRun r = mtqtool(
        std::string("clock --json --interval ") + c.interval + " " + dir.file("a.mtq"), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(intervalsOf(r.out), c.intervals) << r.out;
  }
}

#undef T_

// Since the grid doesn't depend on the first row, losing early rows may change only the interval
// in which the cut falls.
TEST(MtqtoolClock, APartOfACaptureGroupsItsRowsAsTheWholeDoes) {
  TempDir dir;
  // A report every 0.7 s for 70 s, on 7 s intervals; the part drops the first 33 rows, as a
  // rolled table would, and starts inside an interval.
  std::vector<Row> rows;
  // Integer steps of 0.7 s: i = 3 gives 2 s and 100 ms. The ticks go round 1000, 1001 and 1002, so
  // the mean and deviation of an interval depend on which rows it holds.
  for (int i = 0; i < 100; ++i)
    rows.push_back(report(kT + i * 7 / 10, i * 700 % 1000, kT + i, static_cast<std::uint32_t>(i),
                          1000 + static_cast<std::uint32_t>(i % 3)));
  writeCapture(dir.file("whole.mtq"), rows);
  // Row 33 is at kT + 23.1 s, inside the interval that begins at kT + 22. Row 32, at 22.4 s,
  // belongs to it as well and is dropped, which makes that interval differ.
  writeCapture(dir.file("part.mtq"), std::vector<Row>(rows.begin() + 33, rows.end()));
  const auto whole = mtqtool("clock --json --interval 7 " + dir.file("whole.mtq"), dir);
  const auto part = mtqtool("clock --json --interval 7 " + dir.file("part.mtq"), dir);
  ASSERT_EQ(whole.status, 0);
  ASSERT_EQ(part.status, 0);
  // Whole interval objects by begins.
  auto objects = [](const std::string& json) {
    // The key is the first 36 characters: 11 of `{"begins": ` and 25 of the quoted time. The value
    // is the entire line, so every figure in it is compared.
    std::map<std::string, std::string> out;
    std::istringstream lines(json);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("{\"begins\": ", 0) == 0) out[line.substr(0, 36)] = line;
    return out;
  };
  // The times sort as text in the order of time, so the first entry of the part's map is its
  // earliest interval, the one cut short.
  const auto w = objects(whole.out), p = objects(part.out);
  ASSERT_GE(p.size(), 6u);
  // The part's first interval is cut short; every later one is the same object as the whole's.
  std::size_t same = 0;
  for (auto it = p.begin(); it != p.end(); ++it) {
    // Checked first, because at() would throw for an interval the whole capture doesn't have.
    ASSERT_TRUE(w.count(it->first)) << it->first;
    if (it == p.begin()) {
      // If these were equal, the cut would have fallen on a boundary and the test would show
      // nothing about a partly filled interval.
      EXPECT_NE(w.at(it->first), it->second);
      continue;
    }
    EXPECT_EQ(w.at(it->first), it->second);
    ++same;
  }
  EXPECT_EQ(same, p.size() - 1);
}

TEST(MtqtoolClock, UsageErrorsAndADamagedFile) {
  TempDir dir;
  writeCapture(dir.file("a.mtq"), {report(kT, 0, kT, 0, 1000), report(kT + 1, 0, kT + 1, 0, 1000)});
  // A is not a file made here. An absent file gives status 1 further down, so status 2 shows that
  // the arguments are refused before a file is opened. 0 and 86401 lie just outside the range
  // allowed.
  for (const char* bad :
       {"clock", "clock --json", "clock --interval 0 A", "clock --interval 86401 A",
        "clock --interval -5 A", "clock --interval 1.5 A", "clock --interval A",
        "clock --interval ' 5' A", "clock --bogus A"}) {
    SCOPED_TRACE(bad);
    const ToolRun r = mtqtool(bad, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("usage: mtqtool clock"), std::string::npos);
    // A usage error must leave standard output empty, so a program reading it never gets part of
    // an object.
    EXPECT_EQ(r.out, "");
  }
  // The upper limit itself is accepted.
  EXPECT_EQ(mtqtool("clock --interval 86400 " + dir.file("a.mtq"), dir).status, 0);
  const ToolRun help = mtqtool("clock --help", dir);
  EXPECT_EQ(help.status, 0);
  // The help has to name both options and the keys of the JSON output, so a new key needs an entry
  // there and in this list.
  for (const char* key : {"--json",
                          "--interval",
                          "reports",
                          "summary",
                          "intervals",
                          "nodes",
                          "id",
                          "time",
                          "node_ns",
                          "offset_ns",
                          "tick_ns",
                          "offset_mean_ns",
                          "offset_rms_ns",
                          "offset_max_abs_ns",
                          "tick_mean_ns",
                          "tick_sd_ns",
                          "begins",
                          "start",
                          "device",
                          "adjustments",
                          "adjust_rms_ns",
                          "adjust_max_abs_ns",
                          "delay_mean_ns",
                          "delay_sd_ns"})
    EXPECT_NE(help.out.find(key), std::string::npos) << key;

  // Cut inside the second row: the first is still summarised, the message goes to standard error.
  const std::string whole = slurp(dir.file("a.mtq"));
  spit(dir.file("cut.mtq"), whole.substr(0, whole.size() - 20));
  const ToolRun r = mtqtool("clock --json " + dir.file("cut.mtq"), dir);
  // Damage gives status 1 even though a complete summary of the readable rows is printed.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err, "");
  EXPECT_NE(r.out.find("\"summary\": {\"reports\": 1,"), std::string::npos) << r.out;
  // The absent file comes first on purpose: both reports of the second file must still be counted.
  const ToolRun absent = mtqtool("clock " + dir.file("absent.mtq") + " " + dir.file("a.mtq"), dir);
  EXPECT_EQ(absent.status, 1);
  EXPECT_NE(absent.out.find("all: reports 2 "), std::string::npos) << absent.out;
}

} // namespace

// --- Against the simulator's own record ---

namespace {

// Reads lines of the form key=value, split at the first equals sign, so a value may contain more
// of them. Lines without one are skipped, and a repeated key keeps its last value.
std::map<std::string, std::string> readStats(const std::string& path) {
  std::map<std::string, std::string> out;
  std::istringstream in(slurp(path));
  for (std::string line; std::getline(in, line);)
    if (const auto eq = line.find('='); eq != std::string::npos)
      out[line.substr(0, eq)] = line.substr(eq + 1);
  return out;
}

// Empty pieces are dropped, so an empty value gives an empty list and a comma at the end adds
// nothing.
std::vector<std::string> splitOn(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string piece;
  std::istringstream in(s);
  while (std::getline(in, piece, sep))
    if (!piece.empty()) out.push_back(piece);
  return out;
}

} // namespace

// Joins the tool's reports to the simulator's by node time and its node figures by device, then
// checks both ways: nothing sent is missing, and nothing in the output is unknown to the
// simulator.
TEST(MtqtoolClock, SimulatorCaptureAgreesWithItsStatistics) {
  TempDir dir;
  const std::string capture =
      captureSimulator(dir, {"--hold", "--duration", "6", "--rate", "3", "--nodes", "4", "--seed",
                             "3", "--full-stats", "--stats-file", dir.file("stats.txt")});
  // Read only after captureSimulator() has returned, since by then the simulator has ended and its
  // statistics are written.
  auto stats = readStats(dir.file("stats.txt"));
  const ToolRun r = mtqtool("clock --json " + capture, dir);
  ASSERT_EQ(r.status, 0) << r.err;

  // The tool's reports by node time.
  struct Seen {
    long long offset;
    unsigned tick;
  };
  // Node time serves as the key because it is the one value that the tool's output and the
  // simulator's file both give unchanged.
  std::map<long long, Seen> seen;
  std::map<std::string, std::pair<unsigned long long, long long>> nodes; // count, max |adj|
  std::map<std::string, double> nodeRms;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    long long id, node, offset, max;
    unsigned tick;
    unsigned long long count;
    double rms;
    char device[17];
    // `%*23c` steps over the time without storing it, so a report line yields four values. Lines
    // of nodes are tried second; anything else matches neither and is ignored.
    if (std::sscanf(line.c_str(),
                    "{\"id\": %lld, \"time\": \"%*23c\", \"node_ns\": %lld, \"offset_ns\": %lld, "
                    "\"tick_ns\": %u}",
                    &id, &node, &offset, &tick) == 4)
      seen[node] = {offset, tick};
    else if (std::sscanf(line.c_str(),
                         "{\"device\": \"%16[0-9A-F]\", \"adjustments\": %llu, \"adjust_rms_ns\": "
                         "%lf, \"adjust_max_abs_ns\": %lld",
                         device, &count, &rms, &max) == 4) {
      nodes[device] = {count, max};
      nodeRms[device] = rms;
    }
  }

  const auto reports = splitOn(stats["time_reports"], ',');
  const auto ticks = splitOn(stats["time_report_ticks"], ',');
  // The two lists run in parallel, tick i belonging to report i, so unequal lengths would make the
  // indexing below wrong.
  ASSERT_EQ(reports.size(), ticks.size());
  ASSERT_GE(reports.size(), 4u);
  std::size_t matched = 0;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    long long node, made, written, simOffset;
    ASSERT_EQ(
        std::sscanf(reports[i].c_str(), "%lld:%lld:%lld:%lld", &node, &made, &written, &simOffset),
        4);
    const auto it = seen.find(node);
    // The simulator also lists reports that it made but did not send, marked by a negative
    // `written`. Only those may be missing from the capture.
    if (it == seen.end()) {
      EXPECT_LT(written, 0) << "a report that went out is in the capture: " << reports[i];
      continue;
    }
    ++matched;
    EXPECT_EQ(it->second.tick, std::stoul(ticks[i]));
    // The file keeps node minus computer; the tool computer minus node. They differ by the
    // delivery: from the node's reading to the row's stamp (milliseconds, so down to -1 ms).
    const long long delivery = it->second.offset + simOffset;
    // The node clock cancels out of the sum: offsets of -2000000 and 3000000 leave 1000000 ns of
    // delivery. A reading at 10.0009 s stamped 10.000 s gives -900000, which is why the lower
    // bound is below zero.
    EXPECT_GE(delivery, -1000000) << reports[i];
    EXPECT_LT(delivery, 3000000000LL) << reports[i];
  }
  // Each node time in the output was matched once, so equal counts mean that no report is left
  // over.
  EXPECT_EQ(matched, seen.size()) << "every report in the capture was made by the simulator";

  // Each node's counted adjustments: a change of adjustment time counts.
  std::size_t truthNodes = 0;
  for (const auto& [key, value] : stats) {
    if (key.rfind("node_adjustments_", 0) != 0) continue;
    ++truthNodes;
    // The rest of the key is the device number, written as in the tool's output, so it can be
    // looked up directly.
    const std::string device = key.substr(std::string("node_adjustments_").size());
    unsigned long long count = 0;
    long long max = 0, lastAt = -1;
    double sumSq = 0;
    for (const std::string& a : splitOn(value, ',')) {
      long long adjust, at;
      ASSERT_EQ(std::sscanf(a.c_str(), "%lld@%lld", &adjust, &at), 2);
      // Only the time just before is compared: 100@5, 100@5, -300@6 counts two, and a return to 5
      // would count again. This is the rule the case AdjustmentsCountWhenTheirTimeChanges expects
      // of the tool.
      if (at == lastAt) continue;
      lastAt = at;
      ++count;
      max = std::max(max, std::llabs(adjust));
      sumSq += double(adjust) * double(adjust);
    }
    // Must come before the lookups with [], which would add an empty node for an unknown device
    // and upset the count of nodes at the end.
    ASSERT_TRUE(nodes.count(device)) << device;
    EXPECT_EQ(nodes[device].first, count) << device;
    EXPECT_EQ(nodes[device].second, max) << device;
    // The rms passes through decimal text and is summed here in double, so it is compared with a
    // small tolerance, while count and maximum must be equal.
    EXPECT_NEAR(nodeRms[device], std::sqrt(sumSq / double(count)), 1e-6) << device;
  }
  // Together with the lookups above, this rules out a node in the output that the simulator
  // doesn't know.
  EXPECT_EQ(truthNodes, nodes.size());
  // Makes sure the loop had nodes to compare, as it would also pass with none.
  EXPECT_GE(truthNodes, 2u);
}
