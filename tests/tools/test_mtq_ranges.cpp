// The reading tools over recording folders and time ranges: what a range prints is what the tool
// prints over the same files with the rows outside the range taken out beforehand, and only the
// files that hold rows of the range are read.

#include "capture/capture_session.h"
#include "store/capture_file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

using namespace motlin;
using namespace motlin::test;

namespace {

ToolRun mtqtool(const std::string& args, const TempDir& dir, const std::string& env = "") {
  return runTool(env + MTQTOOL_PATH, args, dir);
}

struct Row {
  std::int32_t id;
  std::int64_t ms; // on the rows' clock
  std::uint16_t command;
  std::string data;
};

// A capture of exactly these rows, written as bytes (thousands of files need no sync each).
void writeCapture(const std::string& path, const std::vector<Row>& rows) {
  CaptureSession s(0);
  TVellBufDataset& t = s.bdsPackets;
  for (const Row& r : rows) {
    s.state.intPacketId = r.id;
    t.Append();
    t.fieldByName("TimeStampUnix").setInt64(r.ms / 1000);
    t.fieldByName("TimeStampMs").setInt64(r.ms % 1000);
    t.fieldByName("Length").setInt64(static_cast<std::int64_t>(r.data.size()));
    t.fieldByName("Command").setInt64(r.command);
    t.fieldByName("Data").setString(r.data);
    t.Post();
  }
  MemoryStream bytes;
  WriteCapture(bytes, t, s.state.intPacketId);
  spit(path, bytes.data());
}

constexpr std::uint64_t kDevice = 0x00124B0000000012ull;

// Traffic of node 0x0012 and the gateway in turn: a sensor report, a heartbeat, a time report
// and a text line.
Row rowAt(std::int32_t id, std::int64_t ms) {
  switch (id % 4) {
  case 0: {
    std::string report = le(0x0012, 2) + le(2, 2) + le(44, 2) + le(kDevice, 8);
    report += le(static_cast<std::uint64_t>(id), 2) + std::string(34, '\0');
    return {id, ms, 0x4687, report};
  }
  case 1:
    return {id, ms, 0x4687, le(0x0012, 2) + le(1, 2) + le(0, 2)};
  case 2: {
    const auto s = static_cast<std::uint64_t>(ms / 1000);
    return {id, ms, 0xE104, le(s, 6) + le(static_cast<std::uint64_t>(id) * 1000, 4) + le(1000, 4)};
  }
  default:
    return {id, ms, 0xE102, "line " + std::to_string(id)};
  }
}

// "YYYY-MM-DDTHH:MM:SS.mmm" of a time on the rows' clock.
std::string timeText(std::int64_t ms) {
  const std::time_t s = static_cast<std::time_t>(ms / 1000);
  std::tm t{};
  ::gmtime_r(&s, &t);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

struct Range {
  std::int64_t since, until; // kInt64Min / kInt64Max: open
  [[nodiscard]] bool holds(std::int64_t t) const { return t >= since && t < until; }
  [[nodiscard]] std::string args() const {
    std::string a;
    if (since != kInt64Min) a += " --since " + timeText(since);
    if (until != kInt64Max) a += " --until " + timeText(until);
    return a;
  }
};

// Each file of `files` again in the folder `into`, holding only its rows of `range` as the
// capture reader reads them, named as a recording's files in the same order; returns the folder.
std::string filteredCopies(const std::vector<std::string>& files, const Range& range,
                           const std::string& into) {
  std::filesystem::remove_all(into);
  std::filesystem::create_directories(into);
  for (std::size_t k = 0; k < files.size(); ++k) {
    CaptureSession s(0);
    s.open(files[k]);
    TVellBufDataset& t = s.bdsPackets;
    for (t.First(); !t.eof();) {
      const std::int64_t ms =
          t.fieldByName("TimeStampUnix").asInt64() * 1000 + t.fieldByName("TimeStampMs").asInt64();
      if (range.holds(ms))
        t.Next();
      else
        t.Delete();
    }
    char name[64];
    std::snprintf(name, sizeof name, "/motlin-20000101T000000Z-%06zu.mtq", k + 1);
    MemoryStream bytes;
    WriteCapture(bytes, t, s.state.intPacketId);
    spit(into + name, bytes.data());
  }
  return into;
}

// The commands whose output a range must leave exactly as over the filtered files.
const char* const kTools[] = {"decode",        "find 0x0012",
                              "find 'line 1'", "stats --json",
                              "stats",         "clock --json --interval 10",
                              "csv packets",   "csv sensors 00124B0000000012"};

// `mtqtool TOOL RANGE FOLDER` against `mtqtool TOOL FILTERED`, for every tool.
void expectSameAsFiltered(const TempDir& dir, const std::string& folder,
                          const std::vector<std::string>& files, const Range& range,
                          const std::string& env = "") {
  const std::string filtered = filteredCopies(files, range, dir.file("filtered"));
  for (const char* tool : kTools) {
    SCOPED_TRACE(tool);
    const std::string subcommand(tool);
    // The range goes before the first input: after csv's table and device, before find's text.
    const std::string ranged = subcommand.starts_with("find")
                                   ? "find" + range.args() + subcommand.substr(4)
                                   : subcommand + range.args();
    const ToolRun want = mtqtool(subcommand + " " + filtered, dir, env);
    const ToolRun got = mtqtool(ranged + " " + folder, dir, env);
    EXPECT_EQ(got.status, want.status) << got.err;
    EXPECT_EQ(got.out, want.out);
    EXPECT_EQ(got.err, want.err);
  }
}

constexpr std::int64_t kT0 = 1798945200000; // 2027-01-03 03:00:00.000 on the rows' clock
constexpr std::int32_t kTopId = 2147483647;

// Two runs in one folder: the first of four files whose Ids reach the top in its third file and
// start again at 1 in its fourth, the second of two files ten minutes later. A row every 3 s
// (and a few ms), 40 to a file. Also a capture whose name is not a recording's, which is not
// part of the folder.
class RecordingFolderRanges : public testing::Test {
protected:
  void SetUp() override {
    folder = dir.file("rec");
    std::filesystem::create_directories(folder);
    std::int32_t id = kTopId - 119;
    int k = 0;
    for (int f = 1; f <= 6; ++f) {
      if (f == 5) id = 1; // the second run numbers its packets from 1
      std::vector<Row> rows;
      for (int i = 0; i < 40; ++i, ++k) {
        rows.push_back(rowAt(id, timeOfRow(k)));
        id = id == kTopId ? 1 : id + 1;
      }
      char name[64];
      std::snprintf(name, sizeof name, "/motlin-20270103T%02d0000Z-%06d.mtq", f <= 4 ? 2 : 3,
                    f <= 4 ? f : f - 4);
      files.push_back(folder + name);
      writeCapture(files.back(), rows);
    }
    writeCapture(folder + "/notes.mtq", {rowAt(7, kT0)});
    writeCapture(folder + "/motlin-20270103T020000Z-12.mtq", {rowAt(8, kT0)});
  }

  static std::int64_t timeOfRow(int k) {
    return kT0 + k * 3000 + (k % 7) * 10 + (k >= 160 ? 600'000 : 0);
  }

  TempDir dir;
  std::string folder;
  std::vector<std::string> files;
};

TEST_F(RecordingFolderRanges, OutputIsTheWholeFolderFilteredByTime) {
  const struct {
    const char* name;
    Range range;
  } cases[] = {
      {"before the first row", {kT0 - 600'000, kT0}},
      {"after the last row", {timeOfRow(239) + 1, timeOfRow(239) + 600'000}},
      {"exactly on rows", {timeOfRow(50), timeOfRow(60)}},
      {"inside one file", {timeOfRow(45) + 1, timeOfRow(55)}},
      {"across the Id rollover", {timeOfRow(115), timeOfRow(125) + 1}},
      {"across the run boundary", {timeOfRow(150), timeOfRow(170)}},
      {"since alone", {timeOfRow(200), kInt64Max}},
      {"until alone", {kInt64Min, timeOfRow(20)}},
      {"the whole folder", {kT0, timeOfRow(239) + 1}},
      {"since after until", {timeOfRow(100), timeOfRow(90)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectSameAsFiltered(dir, folder, files, c.range);
  }
}

// With no range a folder is its recording files, whole, in recording order.
TEST_F(RecordingFolderRanges, AFolderIsItsRecordingFilesInOrder) {
  std::string named;
  for (const std::string& f : files) named += " " + f;
  for (const char* tool : kTools) {
    SCOPED_TRACE(tool);
    const ToolRun want = mtqtool(std::string(tool) + named, dir);
    const ToolRun got = mtqtool(std::string(tool) + " " + folder, dir);
    EXPECT_EQ(got.status, want.status);
    EXPECT_EQ(got.out, want.out);
  }
  // The name that is no recording's is not read, as the counts show.
  const ToolRun r = mtqtool("stats --json " + folder, dir);
  EXPECT_EQ(r.out.rfind("{\"packets\": 240,", 0), 0u) << r.out;
}

TEST_F(RecordingFolderRanges, ARangeReadsOnlyTheFilesThatHoldIt) {
  const std::string hooks = "MTQTOOL_TEST_HOOKS=1 ";
  // Rows 45 to 54 lie in the second file alone; 115 to 125 in the third and fourth.
  ToolRun r =
      mtqtool("stats" + Range{timeOfRow(45), timeOfRow(55)}.args() + " " + folder, dir, hooks);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "mtqtool: reading " + files[1] + "\n");
  r = mtqtool("decode" + Range{timeOfRow(115), timeOfRow(126)}.args() + " " + folder, dir, hooks);
  EXPECT_EQ(r.err, "mtqtool: reading " + files[2] + "\nmtqtool: reading " + files[3] + "\n");
  // Between two files, none.
  r = mtqtool("find" + Range{timeOfRow(39) + 1, timeOfRow(40)}.args() + " 0x0012 " + folder, dir,
              hooks);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
}

// Files whose rows go back in time at their edges are read whatever the range: a file is left
// out only when its neighbours' edges show it in order.
TEST_F(RecordingFolderRanges, FilesOutOfOrderAtTheirEdgesAreRead) {
  // The fourth file again, but stamped an hour earlier than the third.
  std::vector<Row> rows;
  for (int i = 0; i < 40; ++i) rows.push_back(rowAt(i + 1, kT0 - 3'600'000 + i * 1000));
  writeCapture(files[3], rows);
  const Range range{timeOfRow(10), timeOfRow(12)};
  const ToolRun r = mtqtool("stats" + range.args() + " " + folder, dir, "MTQTOOL_TEST_HOOKS=1 ");
  EXPECT_EQ(r.err, "mtqtool: reading " + files[0] + "\nmtqtool: reading " + files[2] +
                       "\nmtqtool: reading " + files[3] + "\n");
  expectSameAsFiltered(dir, folder, files, range);
}

// A damaged recording file is read whatever the range (its edges cannot be trusted), gives its
// message and the status each tool gives a damaged file, and the other files are still read.
TEST_F(RecordingFolderRanges, DamagedFilesAreReadAndReported) {
  const std::string whole = slurp(files[2]);
  struct Damage {
    const char* name;
    std::string bytes;
    const char* message;
  };
  const Damage damages[] = {
      {"cut off", whole.substr(0, whole.size() - 50), ": Stream read error\n"},
      {"not a capture", "not a capture at all", ": Invalid file header\n"},
  };
  const struct {
    const char* tool;
    int status;
  } tools[] = {{"decode", 1}, {"find 0x0012", 2}, {"stats", 1}, {"clock", 1}, {"csv packets", 1}};
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    spit(files[2], d.bytes);
    for (const Range& range : {Range{kT0, timeOfRow(5)}, Range{timeOfRow(239) + 1, kInt64Max}}) {
      for (const auto& t : tools) {
        SCOPED_TRACE(t.tool);
        const std::string tool = t.tool;
        const std::string args = tool.starts_with("find")
                                     ? "find" + range.args() + " 0x0012 " + folder
                                     : tool + range.args() + " " + folder;
        const ToolRun r = mtqtool(args, dir);
        EXPECT_EQ(r.status, t.status);
        EXPECT_EQ(r.err, files[2] + d.message);
      }
    }
    // The rows of the damaged file that could be read still count.
    const ToolRun r = mtqtool("decode --since 2000-01-01 " + folder, dir);
    const ToolRun want = mtqtool("decode " + folder, dir);
    EXPECT_EQ(r.out, want.out);
  }
}

TEST(RecordingFolderInputs, AnEmptyFolderHoldsNoRows) {
  TempDir dir;
  const std::string folder = dir.file("empty");
  std::filesystem::create_directories(folder);
  spit(folder + "/notes.txt", "not a recording");
  const struct {
    const char* args;
    int status;
    const char* out;
  } cases[] = {
      {"decode", 0, ""},
      {"find --since -1d x", 1, ""},
      {"stats --json", 0, "{\"packets\": 0, \"first_time\": null, \"last_time\": null,\n"},
      {"csv packets --until 2027-01-03", 0, "Id,TimeStamp,Length,Cmd,Command Name,Data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = mtqtool(std::string(c.args) + " " + folder, dir);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out.substr(0, std::string(c.out).size()), c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(RecordingFolderInputs, BadTimesAndServicesAreRefused) {
  TempDir dir;
  writeCapture(dir.file("a.mtq"), {rowAt(1, kT0)});
  const std::string a = dir.file("a.mtq");
  const struct {
    std::string args;
    std::string err; // the whole of it, or the start of a usage
  } cases[] = {
      {"stats --since 25:00 " + a, "mtqtool stats: bad time \"25:00\"\n"},
      {"clock --json --until 2027-02-30 " + a, "mtqtool clock: bad time \"2027-02-30\"\n"},
      {"decode --since '' " + a, "mtqtool decode: bad time \"\"\n"},
      {"find --until -0m x " + a, "mtqtool find: bad time \"-0m\"\n"},
      {"csv sensors 00124B0000000012 --since soon " + a, "mtqtool csv: bad time \"soon\"\n"},
      {"stats --since 03:00 unix:/run/motlin/x.sock",
       "mtqtool stats: --since and --until read files, not a service\n"},
      {"clock --until -5m tcp:gw:4520", "mtqtool clock: --since and --until read files, not a "
                                        "service\n"},
      {"stats --since", "usage: mtqtool stats"},
      {"decode --until", "usage: mtqtool decode"},
      {"find --since -1h", "usage: mtqtool find"},
      {"csv packets --since -1h", "usage: mtqtool csv"},
      {"clock --since", "usage: mtqtool clock"},
      // After the first file a range is no option but a file name.
      {"stats " + a + " --since -1h", "Unable to open file \"--since\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = mtqtool(c.args, dir);
    EXPECT_EQ(r.status, c.args.starts_with("stats " + a) ? 1 : 2);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
  }
}

// At the end of summer time the rows' clock runs from 02:00 to 03:00 twice; here the second
// hour begins a file. A range inside that hour gets the rows of both.
TEST(RecordingFolderInputs, TheRepeatedHourAtTheEndOfSummerTime) {
  TempDir dir;
  const std::string folder = dir.file("rec");
  std::filesystem::create_directories(folder);
  constexpr std::int64_t k0140 = 1792892400000; // 2026-10-25 01:40 on the rows' clock
  constexpr std::int64_t k0200 = k0140 + 20 * 60'000;
  std::vector<std::string> files;
  std::int32_t id = 1;
  const auto write = [&](std::int64_t from, std::int64_t to, int number) {
    std::vector<Row> rows;
    for (std::int64_t t = from; t < to; t += 30'000) rows.push_back(rowAt(id++, t));
    char name[64];
    std::snprintf(name, sizeof name, "/motlin-20261024T233000Z-%06d.mtq", number);
    files.push_back(folder + name);
    writeCapture(files.back(), rows);
  };
  write(k0140, k0200, 1);                         // 01:40 to 02:00, summer time
  write(k0200, k0200 + 3'600'000, 2);             // 02:00 to 03:00, summer time
  write(k0200, k0200 + 3'600'000, 3);             // 02:00 to 03:00 again, winter time
  write(k0200 + 3'600'000, k0200 + 7'200'000, 4); // 03:00 to 04:00
  write(k0200 + 7'200'000, k0200 + 9'000'000, 5); // 04:00 to 04:30
  const std::string env = "TZ=Europe/Berlin MTQTOOL_TEST_HOOKS=1 ";
  const Range repeated{k0200 + 10 * 60'000, k0200 + 20 * 60'000};
  const ToolRun r =
      mtqtool("find" + repeated.args() + " 'line' " + folder, dir, "TZ=Europe/Berlin ");
  std::istringstream ids(r.out);
  int found = 0;
  for (std::string line; std::getline(ids, line);) ++found;
  EXPECT_EQ(found, 10); // 20 rows of each pass, a quarter of them text lines
  const ToolRun hooks = mtqtool("stats" + repeated.args() + " " + folder, dir, env);
  EXPECT_EQ(hooks.err, "mtqtool: reading " + files[1] + "\nmtqtool: reading " + files[2] + "\n");
  expectSameAsFiltered(dir, folder, files, repeated, "TZ=Europe/Berlin ");
  // The two files at the step back are read for any range; of the others only what it needs.
  const ToolRun later = mtqtool(
      "stats" + Range{k0200 + 4'000'000, k0200 + 4'300'000}.args() + " " + folder, dir, env);
  EXPECT_EQ(later.err, "mtqtool: reading " + files[1] + "\nmtqtool: reading " + files[2] +
                           "\nmtqtool: reading " + files[3] + "\n");
}

// A five-minute question in a folder of thousands of files reads the few files that hold it.
TEST(RecordingFolderInputs, FiveMinutesOfThousandsOfFiles) {
  TempDir dir;
  const std::string folder = dir.file("rec");
  std::filesystem::create_directories(folder);
  constexpr int kFiles = 3000;
  constexpr int kRows = 5;
  constexpr std::int64_t kStep = 2000; // a file covers 10 s
  std::vector<std::string> files;
  std::int32_t id = 1;
  for (int f = 0; f < kFiles; ++f) {
    std::vector<Row> rows;
    for (int i = 0; i < kRows; ++i, ++id) rows.push_back(rowAt(id, kT0 + (id - 1) * kStep));
    char name[64];
    std::snprintf(name, sizeof name, "/motlin-20270103T020000Z-%06d.mtq", f + 1);
    files.push_back(folder + name);
    writeCapture(files.back(), rows);
  }
  const Range range{kT0 + 4 * 3'600'000 + 5'000, kT0 + 4 * 3'600'000 + 305'000};
  std::string want;
  for (int f = 0; f < kFiles; ++f) {
    const std::int64_t first = kT0 + std::int64_t{f} * kRows * kStep;
    const std::int64_t last = first + (kRows - 1) * kStep;
    if (last >= range.since && first < range.until) want += "mtqtool: reading " + files[f] + "\n";
  }
  const ToolRun r = mtqtool("clock" + range.args() + " " + folder, dir, "MTQTOOL_TEST_HOOKS=1 ");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, want);
  EXPECT_EQ(std::count(want.begin(), want.end(), '\n'), 31);
  expectSameAsFiltered(dir, folder, files, range);
}

} // namespace

namespace {

// A folder that cannot be listed is named with the system's reason and counts as a file that
// could not be read; the other inputs are still read.
TEST(RecordingFolderInputs, AFolderThatCannotBeListed) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  const std::string locked = dir.file("locked");
  std::filesystem::create_directories(locked);
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  const std::string a = dir.file("a.mtq");
  writeCapture(a, {rowAt(3, kT0)});
  for (const char* f : {"stdout", "stderr"}) {
    spit(dir.file(f), "");
    ASSERT_EQ(::chmod(dir.file(f).c_str(), 0666), 0); // written by the tool run as nobody
  }
  const struct {
    const char* args;
    int status;
    const char* out;
  } cases[] = {{"stats --json", 1, "{\"packets\": 1,"}, {"find --since 2027-01-01 line", 2, "3\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const int rc = RunAsNobody(
        [&] { return mtqtool(std::string(c.args) + " " + locked + " " + a, dir).status; });
    if (rc < 0) GTEST_SKIP() << "only root can drop to nobody, whom the folder's mode stops";
    EXPECT_EQ(rc, c.status);
    EXPECT_EQ(slurp(dir.file("stderr")),
              "Unable to open folder \"" + locked + "\": Permission denied\n");
    EXPECT_EQ(slurp(dir.file("stdout")).substr(0, std::string(c.out).size()), c.out);
  }
}

} // namespace
