// mtqtool csv run as a separate process: its standard output is exactly the library's export.

#include "measure/csv_export.h"
#include "measure_fixture.h"
#include "store/capture_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

using namespace motlin;
using namespace motlin::test;

namespace {

ToolRun mtqtool(const std::string& args, const TempDir& dir) {
  return runTool(MTQTOOL_PATH, args, dir);
}

constexpr std::uint64_t kA = 0x00124B00DEADBEEF, kB = 0x1A;

// A capture with reports of two devices in every carrier and length, and other traffic. Node
// times stay far below any day start, so the tool's own day start does not change the times.
void fill(MeasureFixture& f) {
  std::string traffic;
  for (int i = 0; i < 1500; ++i) {
    ReportSpec r;
    r.device = i % 4 ? kA : kB;
    r.temp = {static_cast<std::uint16_t>(600 + i % 200), 1000u + i,
              static_cast<std::uint32_t>(i * 777)};
    r.volt = {static_cast<std::uint16_t>(900 + i % 100), 1000u + i, 5};
    r.lum = {static_cast<std::uint16_t>(i), 1000u + i, 999999999};
    r.delay = static_cast<std::uint64_t>(i) * 1000;
    r.adjust = -i;
    r.adjustSeconds = i % 7 ? 900u + i : 0;
    const Carrier carrier = i % 3 == 0   ? Carrier::Local
                            : i % 3 == 1 ? Carrier::SendData
                                         : Carrier::Receive;
    traffic += carrierFrame(carrier, reportBytes(r, i % 5 ? 76 : 44));
    traffic += frame(0xE102, "text");
  }
  f.feed(traffic);
}

TEST(MtqtoolCsv, WritesTheLibraryExportsOfTheChosenDevice) {
  MeasureFixture f;
  fill(f);
  TempDir dir;
  SaveCaptureFile(dir.file("c.mtq"), f.packets, f.state.intPacketId);

  MemoryStream packets;
  WritePacketsCsv(packets, f.packets);
  ToolRun r = mtqtool("csv packets " + dir.file("c.mtq"), dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, packets.data());

  for (std::uint64_t device : {kA, kB}) {
    f.chooseSensors(deviceHex(device));
    f.choosePTP(deviceHex(device));
    MemoryStream sensors, ptp;
    WriteSensorsCsv(sensors, f.sensors);
    WritePTPTimingCsv(ptp, f.ptp);
    ASSERT_GT(f.ptp.recordCount(), 10u);
    r = mtqtool("csv sensors " + deviceHex(device) + " " + dir.file("c.mtq"), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, sensors.data());
    // Lower-case digits name the same device.
    std::string lower = deviceHex(device);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    r = mtqtool("csv ptp " + lower + " " + dir.file("c.mtq"), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ptp.data());
  }
}

TEST(MtqtoolCsv, ACutCaptureGivesTheRowsReadThenTheError) {
  MeasureFixture f;
  fill(f);
  TempDir dir;
  SaveCaptureFile(dir.file("c.mtq"), f.packets, f.state.intPacketId);
  const std::string whole = slurp(dir.file("c.mtq"));
  std::ofstream(dir.file("cut.mtq"), std::ios::binary) << whole.substr(0, 94 + 121 * 1234 + 50);

  MeasureFixture loaded;
  try {
    OpenCaptureFile(dir.file("cut.mtq"), loaded.packets, loaded.state.intPacketId, [] {});
  } catch (const Error&) {
  }
  ASSERT_EQ(loaded.packets.recordCount(), 1234u);
  MemoryStream packets;
  WritePacketsCsv(packets, loaded.packets);
  ToolRun r = mtqtool("csv packets " + dir.file("cut.mtq"), dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, packets.data());
  EXPECT_EQ(r.err, dir.file("cut.mtq") + ": Stream read error\n");

  loaded.chooseSensors(deviceHex(kA));
  MemoryStream sensors;
  WriteSensorsCsv(sensors, loaded.sensors);
  r = mtqtool("csv sensors " + deviceHex(kA) + " " + dir.file("cut.mtq"), dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, sensors.data());
  EXPECT_EQ(r.err, dir.file("cut.mtq") + ": Stream read error\n");
}

TEST(MtqtoolCsv, BadArgumentsAndMissingFiles) {
  TempDir dir;
  for (const char* args : {"csv", "csv packets", "csv sensors x.mtq", "csv ptp 123 x.mtq",
                           "csv ptp 00000000000000GG x.mtq", "csv frames x.mtq"}) {
    const ToolRun r = mtqtool(args, dir);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.out, "") << args;
  }
  ToolRun r = mtqtool("csv packets " + dir.file("absent.mtq"), dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kPacketsCsvHeader);
  EXPECT_EQ(r.err,
            "Unable to open file \"" + dir.file("absent.mtq") + "\": No such file or directory\n");

  // A device the capture never heard of: an empty table.
  MeasureFixture f;
  SaveCaptureFile(dir.file("empty.mtq"), f.packets, 1);
  r = mtqtool("csv sensors 0000000000000001 " + dir.file("empty.mtq"), dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kSensorsCsvHeader);
}

} // namespace

namespace {

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t eol = text.find('\n', start);
    out.push_back(text.substr(start, eol - start));
    if (eol == std::string::npos) return out;
    start = eol + 1;
  }
}

} // namespace

// Several files, as a recording leaves them, are one capture: every packet and every reading, in
// the order of the files, Ids as stored.
TEST(MtqtoolCsv, SeveralFilesAreOneCaptureWithEveryReading) {
  TempDir dir;
  MeasureFixture first, second;
  fill(first);
  fill(second);
  SaveCaptureFile(dir.file("1.mtq"), first.packets, first.state.intPacketId);
  SaveCaptureFile(dir.file("2.mtq"), second.packets, second.state.intPacketId);
  const std::string both = dir.file("1.mtq") + " " + dir.file("2.mtq");

  MemoryStream one;
  WritePacketsCsv(one, first.packets);
  ToolRun r = mtqtool("csv packets " + both, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, one.data() + one.data().substr(std::string(kPacketsCsvHeader).size()));

  // kA reports in three of every four; the table of one file keeps only its newest 1000.
  first.chooseSensors(deviceHex(kA));
  ASSERT_EQ(first.sensors.recordCount(), 1000u);
  MemoryStream newest;
  WriteSensorsCsv(newest, first.sensors);
  const std::vector<std::string> newestLines = lines(newest.data());
  r = mtqtool("csv sensors " + deviceHex(kA) + " " + both, dir);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> all = lines(r.out);
  ASSERT_EQ(all.size(), 1u + 2 * 1125);
  EXPECT_EQ(all[0], kSensorsCsvHeader);
  // Each file's part ends with what the window's table shows for it.
  for (std::size_t k = 1; k < newestLines.size(); ++k) {
    EXPECT_EQ(all[1125 - 1000 + k], newestLines[k]);
    EXPECT_EQ(all[1125 + 1125 - 1000 + k], newestLines[k]);
  }
  EXPECT_EQ(all[1].substr(0, 2), "3,"); // the first report of kA

  // One file gives what it gives today.
  r = mtqtool("csv sensors " + deviceHex(kA) + " " + dir.file("1.mtq"), dir);
  EXPECT_EQ(r.out, newest.data());
}

// A file refused at its header adds nothing: the rows of the file before it are not written again.
TEST(MtqtoolCsv, AFileRefusedAtItsHeaderAmongSeveralAddsNoRows) {
  TempDir dir;
  MeasureFixture first;
  fill(first);
  SaveCaptureFile(dir.file("1.mtq"), first.packets, first.state.intPacketId);
  std::ofstream(dir.file("bad.mtq"), std::ios::binary) << std::string("\x05\0\0\0MOTL", 8);
  const std::string one = dir.file("1.mtq") + " ";
  for (const std::string& what :
       {std::string("packets"), "sensors " + deviceHex(kA), "ptp " + deviceHex(kA)}) {
    SCOPED_TRACE(what);
    const ToolRun good = mtqtool("csv " + what + " " + one + one, dir);
    ASSERT_EQ(good.status, 0) << good.err;
    const ToolRun r = mtqtool("csv " + what + " " + one + dir.file("bad.mtq") + " " + one, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, dir.file("bad.mtq") + ": Invalid file header\n");
    EXPECT_EQ(r.out.size(), good.out.size());
    EXPECT_TRUE(r.out == good.out); // the texts are too long to show
  }
}
