// Measurement rows from sensor reports: where a report lies in each carrier, which lengths and
// devices qualify, the conversions, the capacity rule, the calculated times and the grid texts.

#include "measure_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace motlin;
using namespace motlin::test;

namespace {

struct LengthCase {
  Carrier carrier;
  std::size_t length;
  // Rows added by the tested report alone. The 44-byte report sent beforehand is counted
  // separately.
  std::size_t sensorRows;
  std::size_t ptpRows;
};

class ReportLengths : public ::testing::TestWithParam<LengthCase> {};

TEST_P(ReportLengths, RowsPerCarrierAndLength) {
  const LengthCase c = GetParam();
  MeasureFixture f;
  const ReportSpec rep;
  const std::string dev = deviceHex(rep.device);
  f.feed(carrierFrame(c.carrier, reportBytes(rep, 44))); // makes the device known
  // Chosen between the two reports, so the first row comes from the rebuild and the tested report
  // goes through the append on posting.
  f.chooseSensors(dev);
  f.choosePTP(dev);
  f.feed(carrierFrame(c.carrier, reportBytes(rep, c.length)));
  // The first report was 44 bytes: one sensor row already.
  EXPECT_EQ(f.sensors.recordCount(), 1 + c.sensorRows);
  // The first report adds nothing here because its 44 bytes end before the timing block.
  EXPECT_EQ(f.ptp.recordCount(), c.ptpRows);
  // Whatever the length, the device is listed once in both lists.
  EXPECT_EQ(f.sensorList.items(), (std::vector<std::string>{"", dev}));
  EXPECT_EQ(f.ptpList.items(), (std::vector<std::string>{"", dev}));
}

std::vector<LengthCase> lengthCases() {
  std::vector<LengthCase> v;
  for (Carrier c : {Carrier::Local, Carrier::SendData, Carrier::Receive}) {
    // Only the two exact lengths qualify. 45 is one byte too many and 60 lies between the forms,
    // so a check for a minimum length would wrongly accept both.
    v.push_back({c, 44, 1, 0});
    v.push_back({c, 76, 1, 1});
    v.push_back({c, 40, 0, 0});
    v.push_back({c, 60, 0, 0});
    v.push_back({c, 45, 0, 0});
  }
  return v;
}

INSTANTIATE_TEST_SUITE_P(Carriers, ReportLengths, ::testing::ValuesIn(lengthCases()),
                         [](const auto& info) {
                           // The names end up in the test's name, where letters, digits and
                           // underscores are allowed, as in Local_44.
                           return std::string(carrierName(info.param.carrier)) + "_" +
                                  std::to_string(info.param.length);
                         });

class CarrierTest : public ::testing::TestWithParam<Carrier> {};

TEST_P(CarrierTest, RowHoldsTheConvertedReadings) {
  MeasureFixture f;
  ReportSpec rep;
  rep.delay = ~0ull; // top bit set: a large positive delay
  rep.adjust = -1500;
  const std::string dev = deviceHex(rep.device);
  f.feed(carrierFrame(GetParam(), reportBytes(rep, 76)));
  // The report is already stored when the device is chosen, so these values come from the rebuild.
  f.chooseSensors(dev);
  f.choosePTP(dev);
  ASSERT_EQ(f.sensors.recordCount(), 1u);
  ASSERT_EQ(f.ptp.recordCount(), 1u);

  const TVellBufDataset& s = f.sensors;
  EXPECT_EQ(s.fieldByName("Id").asInt64(), 1);
  EXPECT_EQ(s.fieldByName("DeviceHex").asString(), dev);
  EXPECT_EQ(s.fieldByName("TempTimeS").asInt64(), 100);
  EXPECT_EQ(s.fieldByName("TempTimeNS").asInt64(), 250000000);
  // The same expression as in the conversion must match almost to the last bit. The next check
  // compares with a written-out number, so an error in both expressions would still be noticed.
  EXPECT_DOUBLE_EQ(s.fieldByName("TempValue").asDouble(), 700 * 0.4126320423 - 277.746479);
  EXPECT_NEAR(s.fieldByName("TempValue").asDouble(), 11.09595061, 1e-9);
  EXPECT_EQ(s.fieldByName("VoltTimeS").asInt64(), 101);
  // The default raw value 1023 divided by 341 gives exactly 3.
  EXPECT_DOUBLE_EQ(s.fieldByName("VoltValue").asDouble(), 3.0);
  EXPECT_EQ(s.fieldByName("LumTimeS").asInt64(), 102);
  EXPECT_EQ(s.fieldByName("LumTimeNS").asInt64(), 999999999);
  // The raw number is taken over without scaling.
  EXPECT_DOUBLE_EQ(s.fieldByName("LumValue").asDouble(), 512);

  const TVellBufDataset& p = f.ptp;
  EXPECT_EQ(p.fieldByName("Id").asInt64(), 1);
  EXPECT_EQ(p.fieldByName("DeviceHex").asString(), dev);
  EXPECT_EQ(p.fieldByName("PTPTimeS").asInt64(), 200);
  EXPECT_EQ(p.fieldByName("PTPTimeNS").asInt64(), 5);
  // 2^64 - 1 needs 64 significant bits and a double has 53, so the value rounds to 2^64. Read as
  // signed, it would have become -1.
  EXPECT_DOUBLE_EQ(p.fieldByName("DelayToMaster").asDouble(), 18446744073709551616.0);
  EXPECT_EQ(p.fieldByName("LastAdjust").asInt64(), -1500);
}

TEST_P(CarrierTest, NoTimingRowBeforeTheNodeAdjustedItsClock) {
  MeasureFixture f;
  ReportSpec rep;
  // Zero seconds mark a clock that was never adjusted. The sensor readings of the same report are
  // still used.
  rep.adjustSeconds = 0;
  rep.adjustNanos = 123; // the nanoseconds do not count
  const std::string dev = deviceHex(rep.device);
  f.feed(carrierFrame(GetParam(), reportBytes(rep, 76)));
  f.chooseSensors(dev);
  f.choosePTP(dev);
  EXPECT_EQ(f.sensors.recordCount(), 1u);
  EXPECT_EQ(f.ptp.recordCount(), 0u);
}

TEST_P(CarrierTest, AnotherDevicesReportsAddNoRowButAreListed) {
  MeasureFixture f;
  ReportSpec mine, other;
  other.device = 0x1A;
  f.feed(carrierFrame(GetParam(), reportBytes(mine, 76)));
  f.chooseSensors(deviceHex(mine.device));
  f.choosePTP(deviceHex(mine.device));
  f.feed(carrierFrame(GetParam(), reportBytes(other, 76)));
  // The count stays at the one row from the chosen device, while listing does not depend on the
  // choice.
  EXPECT_EQ(f.sensors.recordCount(), 1u);
  EXPECT_EQ(f.ptp.recordCount(), 1u);
  EXPECT_EQ(f.sensorList.items().back(), "000000000000001A");
  EXPECT_EQ(f.ptpList.items().back(), "000000000000001A");
}

INSTANTIATE_TEST_SUITE_P(Carriers, CarrierTest,
                         ::testing::Values(Carrier::Local, Carrier::SendData, Carrier::Receive),
                         [](const auto& info) { return std::string(carrierName(info.param)); });

// The CC2480 carriers check their length and application command before the report is used.
TEST(CarrierChecks, MismatchedLengthOrCommandAddsNoRow) {
  struct Case {
    const char* name;
    Carrier carrier;
    std::uint16_t app;
    // What the carrier's length field claims. A value of -1 stands for the true size of the
    // report.
    int declared;
    bool listed; // the device lists make no length test
  };
  // The last case declares 76 + 256 = 332. Its low byte is again 76, so a comparison that looked
  // at one byte would accept it.
  const Case cases[] = {
      {"send, length byte off by one", Carrier::SendData, 2, 75, true},
      {"send, application command 1", Carrier::SendData, 1, -1, false},
      {"receive, length word off by one", Carrier::Receive, 2, 77, true},
      {"receive, application command 3", Carrier::Receive, 3, -1, false},
      {"receive, length word high byte", Carrier::Receive, 2, 76 + 256, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MeasureFixture f;
    ReportSpec rep;
    const std::string dev = deviceHex(rep.device);
    // The device is listed and chosen in advance. Otherwise the tables would stay empty for want
    // of a choice, and the checks under test would prove nothing.
    f.sensorList.append(dev);
    f.sensorList.setItemIndex(1);
    f.ptpList.append(dev);
    f.ptpList.setItemIndex(1);
    f.feed(carrierFrame(c.carrier, reportBytes(rep, 76), c.app, c.declared));
    // The packet itself is stored in all cases. What is refused is its use as a report.
    ASSERT_EQ(f.packets.recordCount(), 1u);
    EXPECT_EQ(f.sensors.recordCount(), 0u);
    EXPECT_EQ(f.ptp.recordCount(), 0u);
    EXPECT_EQ(f.sensorList.count(), 2u); // listed beforehand; never twice
  }
}

TEST(CarrierChecks, ShortCarrierPacketsNeverMatchAndNeverReadBeyondTheRow) {
  // Length below the carrier's header: L wraps as a 16-bit value and matches nothing.
  for (std::size_t n : {0, 1, 3, 5, 7}) {
    MeasureFixture f;
    // The header of this carrier takes eight bytes (2 + 2 + 1 + 1 + 1 + 1), so the cuts of 0 to 7
    // bytes all end inside it. The explicit length keeps the zero bytes.
    f.feed(frame(0x2603, std::string("\x00\x00\x02\x00\x00\x00\x00\xFE", 8).substr(0, n)));
    // Here the header has six bytes. The cut of 7 is held to 5 so that this packet stays too short
    // as well.
    f.feed(frame(0x4687, std::string("\x00\x00\x02\x00\xFE\xFF", 6).substr(0, n < 6 ? n : 5)));
    // Short packets are still recorded, and the hook runs for them without raising an error.
    EXPECT_EQ(f.packets.recordCount(), 2u);
    EXPECT_EQ(f.sensors.recordCount(), 0u);
  }
}

TEST(DeviceString, WhichRowsYieldOne) {
  MeasureFixture f;
  const PacketFieldRefs refs(f.packets);
  struct Case {
    std::string frame;
    std::string device; // empty: none
  };
  // The device is the report's first eight bytes, sent low byte first and shown as sixteen digits.
  // A CC2480 carrier yields one only with application command 2, and the other commands yield
  // none.
  const Case cases[] = {
      {frame(0xE101, le(0x1A, 8)), "000000000000001A"},
      {frame(0xE101, ""), "0000000000000000"}, // no length test: a bare frame counts
      {carrierFrame(Carrier::SendData, le(0xABCDEF, 8)), "0000000000ABCDEF"},
      {carrierFrame(Carrier::Receive, le(0x0102030405060708, 8)), "0102030405060708"},
      {carrierFrame(Carrier::Receive, le(7, 8), 1), ""},
      {frame(0xE102, le(0x1A, 8)), ""},
      {frame(0x4180, "\x01"), ""},
  };
  for (const Case& c : cases) {
    // The row just posted is the current one, and that is the row the device text is read from.
    f.feed(c.frame);
    EXPECT_EQ(PacketDeviceString(f.packets), c.device) << hex(c.frame);
  }
}

TEST(Capacity, EachTableKeepsTheLatestThousand) {
  MeasureFixture f;
  const ReportSpec rep;
  const std::string dev = deviceHex(rep.device);
  f.feed(carrierFrame(Carrier::Local, reportBytes(rep, 76)));
  f.chooseSensors(dev);
  f.choosePTP(dev);
  std::string burst;
  for (int i = 0; i < 1000; ++i) burst += carrierFrame(Carrier::Local, reportBytes(rep, 76));
  f.feed(burst);
  // The limit of a thousand belongs to the measurement tables. The packet table keeps all 1001
  // rows.
  ASSERT_EQ(f.packets.recordCount(), 1001u);
  for (const TVellBufDataset* t : {&f.sensors, &f.ptp}) {
    const auto ids = MeasureFixture::ids(*t);
    ASSERT_EQ(ids.size(), 1000u);
    // Id 1 was pushed out by the last report: 2 to 1001 are exactly a thousand rows in order of
    // arrival.
    EXPECT_EQ(ids.front(), 2);
    EXPECT_EQ(ids.back(), 1001);
  }
}

TEST(CalculatedTime, FromSecondsAndSinglePrecisionNanoseconds) {
  const std::int64_t today = 1734134400; // 14-12-24 00:00:00
  struct Case {
    std::int64_t s;
    std::uint32_t ns;
    double expected;
  };
  // Seconds greater than the day start are counted from it, so today + 3600 becomes 3600. Others
  // are kept whole, including those equal to it. The nanoseconds are divided in single precision,
  // where 0.999999999 is already 1, so today + 1 comes out as 2.
  const Case cases[] = {
      {today + 3600, 250000000, 3600.25},
      {5, 0, 5},
      {0, 0, 0},
      {today, 500000000, static_cast<double>(today) + 0.5},  // not past midnight: as counted
      {today + 1, 999999999, 2},                             // the fraction rounds to 1
      {today + 1, 100000000, 1 + static_cast<double>(0.1f)}, // single precision shows
      {std::int64_t{1} << 40, 0, static_cast<double>((std::int64_t{1} << 40) - today)},
      {(std::int64_t{1} << 48) - 1, 0, static_cast<double>((std::int64_t{1} << 48) - 1 - today)},
  };
  for (const Case& c : cases) {
    // Compared exactly, not approximately, because the rounding of the fraction is part of the
    // expected result.
    EXPECT_EQ(CalcMeasureTime(c.s, c.ns, today), c.expected) << c.s << " " << c.ns;
  }
  // Seconds past 2^31 with a day start before them are counted like any others.
  EXPECT_EQ(CalcMeasureTime(std::int64_t{3} << 30, 0, 0),
            static_cast<double>(std::int64_t{3} << 30));
}

TEST(CalculatedTime, FieldsFollowTheDayStartAndStayEmptyWithoutTheirPair) {
  MeasureFixture f;
  // Set after the tables were laid out: the calculation reads the day start when it runs and not a
  // value copied at setup.
  f.state.TodayUnix = 1000;
  TVellBufDataset& s = f.sensors;
  s.Append();
  s.fieldByName("Id").setInt64(1);
  // 4600 lies past the day start of 1000, which leaves 3600, and the nanoseconds add 0.25.
  s.fieldByName("TempTimeS").setInt64(4600);
  s.fieldByName("TempTimeNS").setInt64(250000000);
  s.fieldByName("VoltTimeS").setInt64(5); // no nanoseconds: stays empty
  s.fieldByName("LumTimeNS").setInt64(5); // no seconds: stays empty
  s.Post();
  EXPECT_EQ(s.fieldByName("TempTime").asDouble(), 3600.25);
  EXPECT_TRUE(s.fieldByName("VoltTime").isNull());
  EXPECT_TRUE(s.fieldByName("LumTime").isNull());
  f.state.TodayUnix = 0;
  // The day start lives outside the table, so a change to it must be followed by this call before
  // the times are read again.
  s.InvalidateCalculatedFields();
  EXPECT_EQ(s.fieldByName("TempTime").asDouble(), 4600.25);

  TVellBufDataset& p = f.ptp;
  p.Append();
  p.fieldByName("Id").setInt64(1);
  // The day start is zero by now, so 7 is counted from zero and the half second gives 7.5.
  p.fieldByName("PTPTimeS").setInt64(7);
  p.fieldByName("PTPTimeNS").setInt64(500000000);
  p.Post();
  EXPECT_EQ(p.fieldByName("PTPTime").asDouble(), 7.5);
}

TEST(Layout, FieldsLabelsAndOrder) {
  MeasureFixture f;
  // Renders a field as name, a calc mark when it is not stored, label and display format. One
  // comparison then covers the order as well.
  auto describe = [](const TVellBufDataset& t) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < t.fieldCount(); ++i) {
      const TVellField& fl = t.field(i);
      out.push_back(fl.name() + "|" + (fl.isStored() ? "" : "calc|") + fl.displayLabel() + "|" +
                    fl.displayFormat());
    }
    return out;
  };
  EXPECT_EQ(describe(f.sensors), (std::vector<std::string>{
                                     "Id|Id|",
                                     "DeviceHex|Device|",
                                     "TempTimeS|TempTimeS|",
                                     "TempTimeNS|TempTimeNS|",
                                     "TempValue|Temp. Value (\xC2\xB0"
                                     "C)|#,##0.00",
                                     "VoltTimeS|VoltTimeS|",
                                     "VoltTimeNS|VoltTimeNS|",
                                     "VoltValue|Volt. Value (V)|#,##0.00",
                                     "LumTimeS|LumTimeS|",
                                     "LumTimeNS|LumTimeNS|",
                                     "LumValue|Lum. Value (unk)|#,###",
                                     "TempTime|calc|Temp. Time (s)|#,##0.000000",
                                     "VoltTime|calc|Volt. Time (s)|#,##0.000000",
                                     "LumTime|calc|Lum. Time (s)|#,##0.000000",
                                 }));
  EXPECT_EQ(describe(f.ptp), (std::vector<std::string>{
                                 "Id|Id|",
                                 "DeviceHex|Device|",
                                 "PTPTimeS|PTPTimeS|",
                                 "PTPTimeNS|PTPTimeNS|",
                                 "DelayToMaster|Delay to Master (ns)|#,##0.0000",
                                 "LastAdjust|Last Adjust (ns)|#,##0",
                                 "PTPTime|calc|PTP Time (s)|#,##0.000000",
                             }));
}

TEST(DisplayText, GridFormatsAreExactAndLocaleFree) {
  MeasureFixture f;
  // With the day start at zero the time column shows the seconds as entered, which keeps the
  // expected texts simple.
  f.state.TodayUnix = 0;
  struct SensorCase {
    double temp, volt, lum;
    std::int64_t timeS;
    std::int32_t timeNS;
    const char *tempText, *voltText, *lumText, *timeText;
  };
  // 673 * 0.4126320423 - 277.746479 is about -0.0451 and shows as -0.05, while -0.004 rounds to
  // zero and drops its sign. The luminosity format has no compulsory digit, so 0 and 0.4 give an
  // empty text.
  const SensorCase cases[] = {
      {700 * 0.4126320423 - 277.746479, 1023 / 341.0, 512, 3600, 250000000, "11.10", "3.00", "512",
       "3,600.250000"},
      {673 * 0.4126320423 - 277.746479, 682 / 341.0, 0, 5, 0, "-0.05", "2.00", "", "5.000000"},
      {-277.746479, 0, 65535, 1234567, 5000, "-277.75", "0.00", "65,535", "1,234,567.000005"},
      {-0.004, 0.005, 0.4, 0, 0, "0.00", "0.01", "", "0.000000"},
  };
  for (const SensorCase& c : cases) {
    TVellBufDataset& s = f.sensors;
    // Rows pile up from case to case, but the fields read below belong to the row just posted.
    s.Append();
    s.fieldByName("Id").setInt64(1);
    s.fieldByName("TempValue").setDouble(c.temp);
    s.fieldByName("VoltValue").setDouble(c.volt);
    s.fieldByName("LumValue").setDouble(c.lum);
    s.fieldByName("TempTimeS").setInt64(c.timeS);
    s.fieldByName("TempTimeNS").setInt64(c.timeNS);
    s.Post();
    EXPECT_EQ(s.fieldByName("TempValue").displayText(), c.tempText);
    EXPECT_EQ(s.fieldByName("VoltValue").displayText(), c.voltText);
    EXPECT_EQ(s.fieldByName("LumValue").displayText(), c.lumText);
    EXPECT_EQ(s.fieldByName("TempTime").displayText(), c.timeText);
    EXPECT_EQ(s.fieldByName("VoltTime").displayText(), ""); // empty pair: empty text
  }

  struct PTPCase {
    double delay;
    std::int64_t adjust;
    const char *delayText, *adjustText;
  };
  // The largest delay shows as 2^64 because the double already holds that value. 999.99995 carries
  // over into a new digit and so gains a separator. The smallest adjustment has no positive
  // counterpart in 64 bits, so its text cannot be made by plain negation.
  const PTPCase ptpCases[] = {
      {1234.5, -1500, "1,234.5000", "-1,500"},
      {18446744073709551615.0, 0, "18,446,744,073,709,551,616.0000", "0"},
      {0.00005, std::numeric_limits<std::int64_t>::min(), "0.0001", "-9,223,372,036,854,775,808"},
      {999.99995, 999, "1,000.0000", "999"},
  };
  for (const PTPCase& c : ptpCases) {
    TVellBufDataset& p = f.ptp;
    p.Append();
    p.fieldByName("Id").setInt64(1);
    p.fieldByName("DelayToMaster").setDouble(c.delay);
    p.fieldByName("LastAdjust").setInt64(c.adjust);
    p.Post();
    // Four decimals are always shown, so the whole-number delay ends in .0000.
    EXPECT_EQ(p.fieldByName("DelayToMaster").displayText(), c.delayText);
    EXPECT_EQ(p.fieldByName("LastAdjust").displayText(), c.adjustText);
  }
}

} // namespace
