// CSV export: exact bytes of the three files, value texts, pieces, cursor and views.

#include "measure/csv_export.h"
#include "measure_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <unistd.h>

using namespace motlin;
using namespace motlin::test;

namespace {

// Records each piece written; can be told to fail on the n-th write.
struct PieceStream final : Stream {
  std::vector<std::string> pieces;
  // Counted from zero over the accepted pieces: 1 lets the first write through and refuses the
  // second. The default -1 equals no piece count, so nothing is refused.
  int failAt = -1;
  std::size_t readSome(void*, std::size_t) override { return 0; }
  std::size_t writeSome(const void* src, std::size_t n) override {
    // A refused write reports zero bytes and records nothing, so the count stays at failAt and
    // later writes are refused as well.
    if (static_cast<int>(pieces.size()) == failAt) return 0;
    pieces.emplace_back(static_cast<const char*>(src), n);
    return n;
  }
  std::string all() const {
    std::string s;
    for (const auto& p : pieces) s += p;
    return s;
  }
};

// Collects the export in memory. The piece size is a parameter so that a test can compare
// different splits of the same text.
std::string packetsCsv(TVellBufDataset& t, std::size_t piece = kCsvPieceSize) {
  MemoryStream out;
  WritePacketsCsv(out, t, piece);
  return out.data();
}

TEST(FloatText, GeneralFormWithFifteenDigits) {
  struct Case {
    double v;
    const char* text;
  };
  // Fifteen significant digits decide the form. 999999999999999 still fits as plain digits, but
  // 999999999999999.9 rounds up to a sixteenth digit and becomes 1E15. At the small end 0.00001
  // stays plain, while 9.99E-6 takes an exponent. Negative zero loses its sign.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1234.5, "1234.5"},
      {-2.5, "-2.5"},
      {3.0, "3"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {700 * 0.4126320423 - 277.746479, "11.09595061"},
      {1023 / 341.0, "3"},
      {682 / 341.0, "2"},
      {3600.25, "3600.25"},
      {static_cast<double>(1734169745) + static_cast<double>(0.25f), "1734169745.25"},
      {1e-5, "0.00001"},
      {1.5e-6, "1.5E-6"},
      {-1.5e-6, "-1.5E-6"},
      {9.99e-6, "9.99E-6"},
      {0.0001234, "0.0001234"},
      {123456789012345.0, "123456789012345"},
      {999999999999999.0, "999999999999999"},
      {1234567890123456.0, "1.23456789012346E15"},
      {999999999999999.9, "1E15"},
      {18446744073709551615.0, "1.84467440737096E19"},
      {1e100, "1E100"},
      {5e-324, "4.94065645841247E-324"},
      {-9.223372036854775808e18, "-9.22337203685478E18"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToStr(c.v), c.text) << c.v;
}

TEST(PacketsCsv, EmptyTableIsTheHeaderAlone) {
  MeasureFixture f;
  const std::string csv = packetsCsv(f.packets);
  EXPECT_EQ(csv, "Id,TimeStamp,Length,Cmd,Command Name,Data");
  // The 41 characters are the column names and their commas, so an empty table yields no trailing
  // line break.
  EXPECT_EQ(csv.size(), 41u);
}

TEST(PacketsCsv, LinesQuoteTheTextColumns) {
  MeasureFixture f; // clock at 14-12-24 09:49:05.250
  // The first packet takes the number set here and the counter then moves on, which gives Ids 3, 4
  // and 5 below.
  f.state.intPacketId = 3;
  // The explicit length keeps the leading zero byte, where a plain literal would end.
  f.feed(frame(0x6600, std::string("\x00\x01", 2)));
  // This command has no name in the command table and the frame has no payload, so both columns
  // come out as empty quotes.
  f.feed(frame(0xE104, ""));
  // Half a second past midnight. The text carries whole seconds, so the time part is zero and only
  // the date remains.
  f.clock.t = 1734134400500; // 14-12-24 00:00:00.500
  f.feed(frame(0x4180, "\x0A\x1B\xFF"));
  EXPECT_EQ(packetsCsv(f.packets), "Id,TimeStamp,Length,Cmd,Command Name,Data"
                                   "\n3,\"14-12-24 09:49:05\",2,\"6600\",\"CC2480 Start request "
                                   "ACK\",\"00 01\""
                                   "\n4,\"14-12-24 09:49:05\",0,\"E104\",\"\",\"\""
                                   "\n5,\"14-12-24\",3,\"4180\",\"CC2480 System Reset "
                                   "Indication\",\"0A 1B FF\"");
  // The walk leaves the last row current.
  EXPECT_EQ(f.packets.fieldByName("Id").asInt64(), 5);
}

TEST(PacketsCsv, NullValuesAreEmptyTexts) {
  MeasureFixture f;
  f.packets.afterInsert = nullptr; // no numbering: Id stays empty
  f.packets.Append();
  f.packets.Post();
  // Id and Length are numeric columns and leave nothing between the commas when null. The text
  // columns keep their pair of quotes.
  EXPECT_EQ(packetsCsv(f.packets),
            "Id,TimeStamp,Length,Cmd,Command Name,Data\n,\"\",,\"\",\"\",\"\"");
}

TEST(PacketsCsv, FullTableIsTheSameInOnePieceOrMany) {
  MeasureFixture f;
  std::string traffic;
  for (int i = 0; i < 10000; ++i) {
    f.clock.t += 7;
    // Payload lengths run from 0 to 89 and the fill byte changes with i, so the lines differ in
    // length and content.
    traffic += frame(static_cast<std::uint16_t>(i % 3 ? 0x4687 : 0xE104),
                     std::string(static_cast<std::size_t>(i % 90), static_cast<char>(i)));
    // Feeding about 64 KB at a time makes the receive path split many frames out of one buffer.
    // The remainder is fed after the loop.
    if (traffic.size() > 65536) {
      f.feed(traffic);
      traffic.clear();
    }
  }
  f.feed(traffic);
  ASSERT_EQ(f.packets.recordCount(), 10000u);

  // The text never reaches this limit, so nothing is split off before the end. The result is the
  // reference for the other piece sizes.
  const std::string whole = packetsCsv(f.packets, std::numeric_limits<std::size_t>::max());
  PieceStream pieces;
  WritePacketsCsv(pieces, f.packets);
  EXPECT_EQ(pieces.all(), whole);
  ASSERT_GT(pieces.pieces.size(), 10u);
  // The last piece is left out of the check because it holds whatever remained and may be shorter.
  // The others are written once the collected lines reach the piece size.
  for (std::size_t i = 0; i + 1 < pieces.pieces.size(); ++i)
    EXPECT_GE(pieces.pieces[i].size(), kCsvPieceSize);
  EXPECT_EQ(packetsCsv(f.packets, 1), whole); // a piece per line
  // The break comes before a row, not after it: 10000 rows give 10000 breaks, and the text ends
  // with the last row's closing quote.
  EXPECT_EQ(std::count(whole.begin(), whole.end(), '\n'), 10000);
  EXPECT_NE(whole.back(), '\n');
}

TEST(PacketsCsv, AFailedWriteRaisesAndResumesTheViews) {
  MeasureFixture f;
  // 80 bytes become 239 characters of hex text (80 pairs and 79 spaces), so 400 rows pass 95,000
  // characters and need a second write.
  for (int i = 0; i < 400; ++i) f.feed(frame(0xE102, std::string(80, 'x')));
  struct Views final : TableObserver {
    int resumed = 0;
    void refreshResumed() override { ++resumed; }
  } views;
  f.packets.addObserver(&views);
  PieceStream broken;
  // The first piece gets through, so the error arises in the middle of the row walk, while the
  // views are suspended.
  broken.failAt = 1;
  try {
    WritePacketsCsv(broken, f.packets);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Stream write error");
  }
  EXPECT_FALSE(f.packets.ControlsDisabled());
  // Exactly one resume: the error path must balance the suspension and must not release it twice.
  EXPECT_EQ(views.resumed, 1);
}

TEST(SensorsCsv, HeaderAndFullyQuotedLines) {
  MeasureFixture f;
  ReportSpec r;
  r.device = 0x1A;
  // An hour past the day start plus 250000000 ns is exported as 3600.25, because seconds beyond
  // the day start are counted from it.
  r.temp = {700, static_cast<std::uint64_t>(f.state.TodayUnix + 3600), 250000000};
  // 682 / 341 gives 2 V. Five seconds lie before the day start and are therefore written
  // unchanged.
  r.volt = {682, 5, 0};
  r.lum = {0, 0, 0};
  f.feed(carrierFrame(Carrier::Local, reportBytes(r, 44)));
  // The choice has to follow the report, since a device can be selected only after its packet has
  // put it in the list.
  f.chooseSensors(deviceHex(0x1A));
  f.sensors.Append(); // a row without values: empty quoted columns
  f.sensors.Post();
  MemoryStream out;
  WriteSensorsCsv(out, f.sensors);
  // The literal is split after \xB0 because a hex escape swallows following hex digits, and the C
  // of the unit is one.
  const std::string header = "Id,Device,Temp. Time (s),Temp. Value (\xC2\xB0"
                             "C),Volt. Time (s),Volt. Value (V),Lum. Time (s),Lum. Value (unk)";
  // The degree sign takes two bytes in UTF-8, so the header is 104 bytes long but 103 characters.
  EXPECT_EQ(header.size(), 104u);
  EXPECT_EQ(out.data(), header + "\n1,\"000000000000001A\",\"3600.25\",\"11.09595061\",\"5\",\"2\","
                                 "\"0\",\"0\""
                                 "\n,\"\",\"\",\"\",\"\",\"\",\"\",\"\"");
  MemoryStream empty;
  f.sensors.ClearData();
  WriteSensorsCsv(empty, f.sensors);
  EXPECT_EQ(empty.data(), header);
}

TEST(PTPTimingCsv, DelayAndAdjustAreUnquoted) {
  MeasureFixture f;
  ReportSpec r;
  r.delay = 1234; // whole nanoseconds come off the wire; fractions only by direct rows
  r.adjust = -1500;
  r.adjustSeconds = 5;
  r.adjustNanos = 500000000;
  f.feed(carrierFrame(Carrier::Receive, reportBytes(r, 76)));
  // The delay column holds a double and is cut to fifteen digits, 1.84467440737096E19. The
  // adjustment stays an integer and keeps all its digits.
  r.delay = ~0ull;
  r.adjust = std::numeric_limits<std::int64_t>::min();
  f.feed(carrierFrame(Carrier::SendData, reportBytes(r, 76)));
  f.choosePTP(deviceHex(r.device));
  // A row made by hand can hold a fractional delay. Its LastAdjust is never set, so the line ends
  // in a bare comma.
  f.ptp.Append();
  f.ptp.fieldByName("Id").setInt64(9);
  f.ptp.fieldByName("DelayToMaster").setDouble(1234.5);
  f.ptp.Post();
  MemoryStream out;
  WritePTPTimingCsv(out, f.ptp);
  const std::string dev = deviceHex(r.device);
  EXPECT_EQ(out.data(), "Id,Device,PTP Time (s),Delay to Master (ns),Last Adjust (ns)"
                        "\n1,\"" +
                            dev +
                            "\",\"5.5\",1234,-1500"
                            "\n2,\"" +
                            dev +
                            "\",\"5.5\",1.84467440737096E19,-9223372036854775808"
                            "\n9,\"\",\"\",1234.5,");
}

TEST(ExportFiles, WriteTheSameBytesAndNeverLeaveAHalfFile) {
  MeasureFixture f;
  // The packet table keeps all 3000 rows, while the two measurement tables hold the latest 1000 of
  // them.
  for (int i = 0; i < 3000; ++i) f.feed(carrierFrame(Carrier::Local, reportBytes({}, 76)));
  f.chooseSensors(deviceHex(ReportSpec{}.device));
  f.choosePTP(deviceHex(ReportSpec{}.device));
  TempDir dir;
  ExportPacketsCsv(dir.file("p.csv"), f.packets);
  ExportSensorsCsv(dir.file("s.csv"), f.sensors);
  ExportPTPTimingCsv(dir.file("t.csv"), f.ptp);
  EXPECT_EQ(slurp(dir.file("p.csv")), packetsCsv(f.packets));
  MemoryStream s, t;
  WriteSensorsCsv(s, f.sensors);
  WritePTPTimingCsv(t, f.ptp);
  EXPECT_EQ(slurp(dir.file("s.csv")), s.data());
  EXPECT_EQ(slurp(dir.file("t.csv")), t.data());

  // A failure in the middle of the walk keeps the earlier export whole, and no temporary file.
  const std::string before = slurp(dir.file("p.csv"));
  // The original handler is copied first because the replacement still has to call it for the rows
  // before the failure.
  auto calc = f.packets.onCalcFields;
  int rows = 0;
  f.packets.onCalcFields = [&](TVellBufDataset& ds) {
    // Fails late in the walk over 3000 rows, when much of the text has already been produced.
    if (++rows == 2500) throw Error("Out of memory");
    calc(ds);
  };
  EXPECT_THROW(ExportPacketsCsv(dir.file("p.csv"), f.packets), Error);
  EXPECT_EQ(slurp(dir.file("p.csv")), before);
  // The three finished exports and nothing else: the failed run removed its temporary file.
  EXPECT_EQ(dir.entries(), 3u);
  EXPECT_FALSE(f.packets.ControlsDisabled());

  try {
    ExportSensorsCsv(dir.file("missing/s.csv"), f.sensors);
    FAIL() << "no error";
  } catch (const Error& e) {
    // The message names the path the caller asked for, whatever name is used while writing.
    EXPECT_EQ(std::string(e.what()), "Unable to create file \"" + dir.file("missing/s.csv") +
                                         "\": No such file or directory");
  }
}

} // namespace

TEST(ExportFiles, FullDiskAndReadOnlyFolderKeepThePreviousExport) {
  SmallDisk disk(64 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "no rights to mount a small file system here";
  MeasureFixture small;
  // One row makes a file small enough for the 64 KB disk. It is the earlier export that has to
  // survive.
  small.feed(carrierFrame(Carrier::Local, reportBytes({}, 44)));
  const std::string path = disk.file("packets.csv");
  ExportPacketsCsv(path, small.packets);
  const std::string before = slurp(path);

  MeasureFixture big; // several hundred kilobytes of CSV
  // 76 bytes give 227 characters of hex text, so 3000 rows need more than 680,000 bytes on a disk
  // of 65,536.
  for (int i = 0; i < 3000; ++i) big.feed(carrierFrame(Carrier::Local, reportBytes({}, 76)));
  try {
    ExportPacketsCsv(path, big.packets);
    FAIL() << "the full disk went unnoticed";
  } catch (const Error& e) {
    // The system's text, then the file and the reason on a second line.
    EXPECT_EQ(std::string(e.what()), "Stream write error\n" + path + ": No space left on device");
  }
  EXPECT_EQ(slurp(path), before);
  // The one entry is the earlier export. A leftover temporary file would also keep the small disk
  // full.
  EXPECT_EQ(disk.dir.entries(), 1u);
  EXPECT_FALSE(big.packets.ControlsDisabled());

  ASSERT_TRUE(disk.makeReadOnly());
  // Even the one-row export that fitted before must fail now, which shows that the folder and not
  // the size is the cause.
  EXPECT_THROW(ExportPacketsCsv(path, small.packets), Error);
  EXPECT_EQ(slurp(path), before);
}
