/*
 * Checks the node's outgoing messages at byte level: each builder's result is compared with
 * hand-written hex or taken apart again at fixed offsets. Whole frames go through splitFrames,
 * which gives back the command word and data, while bare payloads are read directly. Numbers are
 * read with le and times with stampNs, so expected values are written as plain integers. The cases
 * share only the constant node time kT0 and can run in any order.
 */
#include "frame_reader.h"
#include "messages.h"

#include <gtest/gtest.h>

using namespace motlin::nodesim;
using nodesim_test::le;
using nodesim_test::splitFrames;
using nodesim_test::stampNs;

namespace {

// The separator goes in before every byte but the first, so the text has no trailing space and
// empty input gives an empty string. Bytes are always two upper-case digits, as the expected
// strings need.
std::string hexOf(const Bytes& b) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (std::uint8_t c : b) {
    if (!s.empty()) s.push_back(' ');
    s.push_back(d[c >> 4]);
    s.push_back(d[c & 15]);
  }
  return s;
}

constexpr std::int64_t kT0 = 1'700'000'000'250'000'000; // a node time: 1700000000.25 s

} // namespace

// The hex pins down the framing: FE, data length, command word high byte first, data, then the XOR
// of everything after FE. For the empty text that is 00 ^ E1 ^ 02 = E3. Data fields are low byte
// first: in the time report the seconds take six bytes (00 F1 53 65 00 00), the nanoseconds four
// (80 B2 E6 0E) and the tick 1000 four (E8 03 00 00), 14 bytes or 0E in all.
TEST(Frames, FixedFramesByteForByte) {
  const struct {
    const char* name;
    Bytes frame;
    const char* hex;
  } cases[] = {
      {"power-up reset indication", resetIndication(ResetReason::PowerUp),
       "FE 06 41 80 00 02 00 01 04 01 C1"},
      {"external reset indication", resetIndication(ResetReason::External),
       "FE 06 41 80 01 02 00 01 04 01 C0"},
      {"device initialisation", deviceInit(0), "FE 01 E1 00 00 E0"},
      {"device initialisation after watchdog", deviceInit(1), "FE 01 E1 00 01 E1"},
      {"time report", timeReport(kT0, 1000),
       "FE 0E E1 04 00 F1 53 65 00 00 80 B2 E6 0E E8 03 00 00 1D"},
      {"empty text", textOutput(""), "FE 00 E1 02 E3"},
      {"memory dump of one byte", memoryDump(0x0200, 1), "FE 02 E1 03 00 A7 47"},
  };
  for (const auto& c : cases) EXPECT_EQ(hexOf(c.frame), c.hex) << c.name;
}

// Lengths are those of the data alone, without start, length, command and check bytes. receiveData
// puts 6 bytes before its payload, so a 76-byte report becomes 82 and two 3-byte heartbeat entries
// become 12. A memory dump has one status byte before its content, hence 65 for 64 bytes. The
// 200-character text must come out shortened to 84, not split over two frames.
TEST(Frames, EveryBuilderGivesOneIntactFrameWithinTheStoredPayload) {
  SensorReport longReport;
  longReport.withTiming = true;
  const std::string longText(200, 'x');
  const struct {
    const char* name;
    Bytes frame;
    std::uint16_t command;
    std::size_t length;
  } cases[] = {
      {"time report", timeReport(kT0, 999), cmd::kTimeReport, 14},
      {"text cut to the stored payload", textOutput(longText), cmd::kTextOutput, 84},
      {"local sensor report 44", localSensorReport(sensorReportPayload({})),
       cmd::kLocalSensorReport, 44},
      {"local sensor report 76", localSensorReport(sensorReportPayload(longReport)),
       cmd::kLocalSensorReport, 76},
      {"remote sensor report 76",
       receiveData(2, app::kSensorReport, sensorReportPayload(longReport)), cmd::kReceiveData, 82},
      {"heartbeat", receiveData(2, app::kHeartbeat, heartbeatPayload({{0, 1}, {3, 2}})),
       cmd::kReceiveData, 12},
      {"announce", receiveData(1, app::kPtp, ptpAnnounce({}, kT0, {})), cmd::kReceiveData, 70},
      {"memory dump of 64 bytes", memoryDump(0x1234, 64), cmd::kMemoryDump, 65},
  };
  for (const auto& c : cases) {
    const auto split = splitFrames(c.frame);
    // These two checks end the test on failure, because the lines below read frames[0].
    ASSERT_TRUE(split.fault.empty()) << c.name << ": " << split.fault;
    ASSERT_EQ(split.frames.size(), 1u) << c.name;
    EXPECT_EQ(split.rest, 0u) << c.name;
    EXPECT_EQ(split.frames[0].command, c.command) << c.name;
    EXPECT_EQ(split.frames[0].data.size(), c.length) << c.name;
    EXPECT_LE(split.frames[0].data.size(), kMaxPayload) << c.name;
  }
}

// The three header fields are two bytes each, low byte first, and the payload starts unchanged at
// offset 6.
TEST(Frames, ReceiveDataIndicationCarriesSourceCommandAndLength) {
  const Bytes payload{0x01, 0x00, 0x07, 0x05, 0x00, 0x01};
  const auto f = splitFrames(receiveData(0x0042, app::kHeartbeat, payload)).frames.at(0);
  EXPECT_EQ(le(f.data, 0, 2), 0x0042u);
  EXPECT_EQ(le(f.data, 2, 2), app::kHeartbeat);
  EXPECT_EQ(le(f.data, 4, 2), payload.size());
  EXPECT_EQ(Bytes(f.data.begin() + 6, f.data.end()), payload);
}

// An entry is three bytes: the address low byte first, then a one-byte index. No neighbours means
// an empty payload, with no count or filler.
TEST(Frames, HeartbeatEntriesAreAddressAndForeignIndex) {
  const Bytes p = heartbeatPayload({{0x0000, 3}, {0x1234, 7}});
  EXPECT_EQ(hexOf(p), "00 00 03 34 12 07");
  EXPECT_TRUE(heartbeatPayload({}).empty());
}

// A reading is a two-byte raw value followed by a ten-byte stamp, so the three readings start at
// 8, 20 and 32 and the short form ends at 44. The long form must only append to it: readers tell
// the two apart by size and use the same offsets for the common part.
TEST(SensorReports, FieldsSitAtTheirOffsets) {
  SensorReport r;
  r.source = 0x00124B0001020304;
  r.temperature = {700, kT0};
  r.voltage = {1023, kT0 + 1000};
  r.luminance = {512, kT0 + 2000};
  r.master = 0x0001;
  r.meanPathDelayNs = 1500;
  r.lastAdjustNs = -1500;
  r.lastAdjustTimeNs = kT0 - 5'000'000'000;
  r.tickSize = 999;

  const Bytes shortForm = sensorReportPayload(r);
  r.withTiming = true;
  const Bytes longForm = sensorReportPayload(r);
  ASSERT_EQ(shortForm.size(), 44u);
  ASSERT_EQ(longForm.size(), 76u);
  EXPECT_TRUE(std::equal(shortForm.begin(), shortForm.end(), longForm.begin()));

  EXPECT_EQ(le(longForm, 0, 8), r.source);
  EXPECT_EQ(le(longForm, 8, 2), 700u);
  EXPECT_EQ(stampNs(longForm, 10), kT0);
  EXPECT_EQ(le(longForm, 20, 2), 1023u);
  EXPECT_EQ(stampNs(longForm, 22), kT0 + 1000);
  EXPECT_EQ(le(longForm, 32, 2), 512u);
  EXPECT_EQ(stampNs(longForm, 34), kT0 + 2000);
  EXPECT_EQ(le(longForm, 44, 2), 1u);
  EXPECT_EQ(le(longForm, 46, 8), 1500u);
  // le gives an unsigned value, so the signed field has to be cast back before it can equal -1500.
  EXPECT_EQ(static_cast<std::int64_t>(le(longForm, 54, 8)), -1500);
  EXPECT_EQ(stampNs(longForm, 62), kT0 - 5'000'000'000);
  EXPECT_EQ(le(longForm, 72, 4), 999u);
}

// Voltage is linear with 3 V at the full reading of 1023, so 682 gives 682 * 3 / 1023 = 2 V. The
// two temperature points lie 27 counts apart, about 0.41 degrees per count.
TEST(SensorReports, ConversionsOfTheConverterReadings) {
  EXPECT_NEAR(celsiusOf(700), 11.096, 0.001);
  EXPECT_NEAR(celsiusOf(673), -0.05, 0.01);
  EXPECT_NEAR(voltsOf(1023), 3.0, 1e-9);
  EXPECT_NEAR(voltsOf(682), 2.0, 1e-9);
}

TEST(Stamps, NegativeNodeTimeReadsAsZeroAndNanosecondsStayBelowOneSecond) {
  EXPECT_EQ(stampOf(-5).seconds, 0u);
  EXPECT_EQ(stampOf(-5).nanoseconds, 0u);
  EXPECT_EQ(stampOf(1'999'999'999).seconds, 1u);
  EXPECT_EQ(stampOf(1'999'999'999).nanoseconds, 999'999'999u);
}

// A range may end exactly at the top: 0xFFC0 + 64 = 0x10000 is still complete. 0xFFF0 + 32 passes
// it, so only the 16 bytes that exist are sent, with status 0x40. The same status marks an empty
// request and one cut to 64 bytes.
TEST(MemoryDump, StatusAndBytesFollowTheRequestedRange) {
  const struct {
    std::uint16_t address;
    std::uint8_t count;
    std::uint8_t status;
    std::size_t bytes;
  } cases[] = {
      {0x0200, 1, 0x00, 1},   {0x1234, 64, 0x00, 64},
      {0xFFC0, 64, 0x00, 64}, {0xFFF0, 32, 0x40, 16}, // runs off the end of the address space
      {0x0000, 0, 0x40, 0},                           // nothing asked for
      {0x0000, 65, 0x40, 64},                         // more than one answer carries
  };
  for (const auto& c : cases) {
    const auto f = splitFrames(memoryDump(c.address, c.count)).frames.at(0);
    ASSERT_EQ(f.data.size(), c.bytes + 1) << c.address << "/" << int{c.count};
    EXPECT_EQ(f.data[0], c.status) << c.address << "/" << int{c.count};
    for (std::size_t i = 0; i < c.bytes; ++i)
      EXPECT_EQ(f.data[1 + i], memoryByte(c.address + static_cast<std::uint32_t>(i)));
  }
  // The content depends on the address, so a dump shows which bytes were asked for.
  EXPECT_NE(memoryByte(0x0200), memoryByte(0x0201));
  // The first pair differs in the low address byte and this one in the high byte, so both halves
  // must affect the content.
  EXPECT_NE(memoryByte(0x0200), memoryByte(0x0300));
}

// Every message starts with the same 34-byte header and a ten-byte stamp, which is the whole of a
// 44-byte Sync; the other bodies begin at 44. The length inside the message must match its real
// size.
TEST(Ptp, HeaderAndBodiesInLittleEndianFieldOrder) {
  const PtpHeader h{0x0200, 98304, 0x00124B00AABBCCDD, 1, 4660};
  const PortIdentity requester{0x00124B0011223344, 1};
  AnnounceBody body;
  body.grandmasterIdentity = 0x00124B0011223344;
  body.stepsRemoved = 1;
  body.timeSource = 0x60;
  const struct {
    PtpType type;
    Bytes message;
    std::size_t length;
    std::uint8_t control;
  } cases[] = {
      {PtpType::Sync, ptpSync(h, kT0), 44, 0},
      {PtpType::PdelayReq, ptpPdelayReq(h, kT0), 54, 5},
      {PtpType::PdelayResp, ptpPdelayResp(h, kT0, requester), 54, 5},
      {PtpType::PdelayRespFollowUp, ptpPdelayRespFollowUp(h, kT0, requester), 54, 5},
      {PtpType::Announce, ptpAnnounce(h, kT0, body), 64, 5},
  };
  for (const auto& c : cases) {
    const Bytes& m = c.message;
    const int t = static_cast<int>(c.type);
    ASSERT_EQ(m.size(), c.length) << t;
    EXPECT_EQ(m[0] & 0x0F, t);
    EXPECT_EQ(m[1] & 0x0F, 2) << t;
    EXPECT_EQ(le(m, 2, 2), c.length) << t;
    EXPECT_EQ(le(m, 6, 2), 0x0200u) << t;
    EXPECT_EQ(static_cast<std::int64_t>(le(m, 8, 8)), 98304) << t;
    EXPECT_EQ(le(m, 20, 8), h.clockIdentity) << t;
    EXPECT_EQ(le(m, 28, 2), 1u) << t;
    EXPECT_EQ(le(m, 30, 2), 4660u) << t;
    EXPECT_EQ(m[32], c.control) << t;
    EXPECT_EQ(stampNs(m, 34), kT0) << t;
    // The answers name the port that asked: identity at 44, port number at 52, ending at 54.
    if (c.type == PtpType::PdelayResp || c.type == PtpType::PdelayRespFollowUp) {
      EXPECT_EQ(le(m, 44, 8), requester.clockIdentity);
      EXPECT_EQ(le(m, 52, 2), 1u);
    }
  }
  // Index 4 is the Announce row, so the order of the table matters here.
  const Bytes& a = cases[4].message;
  EXPECT_EQ(le(a, 44, 2), body.currentUtcOffset);
  EXPECT_EQ(a[47], body.priority1);
  EXPECT_EQ(a[48], body.clockClass);
  EXPECT_EQ(a[49], body.clockAccuracy);
  EXPECT_EQ(le(a, 50, 2), body.offsetScaledLogVariance);
  EXPECT_EQ(a[52], body.priority2);
  EXPECT_EQ(le(a, 53, 8), body.grandmasterIdentity);
  EXPECT_EQ(le(a, 61, 2), 1u);
  EXPECT_EQ(a[63], 0x60);
}
