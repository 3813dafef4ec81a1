// The packet text log: one table of packets with the exact lines each one produces.

#include "decode/app_messages.h"
#include "decode/ptp_report.h"
#include "decode/sensor_report.h"
#include "decode/show_packet.h"
#include "packet_builder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace motlin {
namespace {

using test::Bytes;
using test::StoredPacket;
using Lines = std::vector<std::string>;

// Names that the table test stores with each packet, keyed by command word. The same text goes
// into the expected header line, so an entry checks that the stored name gets printed, not that
// the name suits the word. A word with no entry, such as 0xE104 or 0x1234, gets an empty name and
// a header line that ends in " - ".
const std::map<std::uint16_t, std::string> kNames = {
    {0x2600, "CC2480 Start request"},
    {0x2601, "CC2480 Bind device"},
    {0x2602, "CC2480 Bind timeout"},
    {0x2603, "CC2480 Send data request"},
    {0x2604, "CC2480 Read configuration"},
    {0x2605, "CC2480 Write configuration"},
    {0x2606, "CC2480 Get device information"},
    {0x260A, "CC2480 App register request"},
    {0x4180, "CC2480 System Reset Indication"},
    {0x4680, "CC2480 Start confirm"},
    {0x4681, "CC2480 Bind confirm"},
    {0x4682, "CC2480 Allow bind confirm"},
    {0x4683, "CC2480 Send data confirm"},
    {0x4687, "CC2480 Receive data indication"},
    {0x6600, "CC2480 Start request ACK"},
    {0x6602, "CC2480 Allow bind ACK"},
    {0x6603, "CC2480 Data request ACK"},
    {0x6604, "CC2480 Read configuration response"},
    {0x6605, "CC2480 Write configuration response"},
    {0x6606, "CC2480 Get device information response"},
    {0x660A, "CC2480 App register request response"},
    {0xE100, "##### Device Initialization"},
    {0xE101, "Local sensor report"},
    {0xE102, "Text output"},
    {0xE103, "Memory dump"},
};

// --- Payload fixtures -------------------------------------------------------------------------

Bytes ShortReport() {
  // The fields take 8 + 2 + 10 + 2 + 10 + 2 + 10 = 44 bytes, the length that selects the short
  // form. ConversionExamples patches this report by position, temperature at bytes 8 and 9 and
  // voltage at 20 and 21, so a field moved here has to be moved there too. The last timestamp
  // holds 1500000000 nanoseconds, more than a second, and so covers the carry into the seconds.
  return Bytes()
      .u64(0x0123456789ABCDEF)
      .u16(700)
      .time(1234567, 5)
      .u16(1023)
      .time(0, 0)
      .u16(42)
      .time(1, 1500000000);
}

// Appends 2 + 8 + 8 + 10 + 4 = 32 bytes to the short report, which gives the 76 bytes of the long
// form. LargeTimingFigures overwrites the fields at bytes 46, 54 and 72, so the order and widths
// here must stay in step with it.
Bytes LongReport() {
  // The adjustment -1500 is written as its two's complement pattern, 0xFFFFFFFFFFFFFA24, and has
  // to come back as a signed number. The delay of 1500 before it is unsigned.
  return ShortReport()
      .u16(0x00AB)
      .u64(1500)
      .u64(static_cast<std::uint64_t>(std::int64_t{-1500}))
      .time(1700000000, 999999999)
      .u32(1234567);
}

// Expected text for ShortReport(), shared by the local, sent and received forms of the report. Raw
// 700 becomes 11.10 degrees and raw 1023 becomes 3.00V, while luminance 42 is shown unconverted.
// The last time, 1s plus 1500000000ns, must read 2.500000000s. Column padding is part of the
// comparison, so a changed field width breaks every case that uses these lines.
const Lines kShortReportLines = {
    "Source of the report: 0x0123456789ABCDEF",
    "  Temperature:      11.10\u00B0C @       1,234,567.000000005s",
    "  Voltage:            3.00V @               0.000000000s",
    "  Luminance:    42(unknown) @               2.500000000s",
};

// The long form prints the four short lines unchanged and then four more, eight in all. The copy
// is needed because the shared lines are const.
Lines LongReportLines() {
  Lines l = kShortReportLines;
  // Delay and tick size are grouped in thousands but the adjustment is not: 1,500ns against
  // -1500ns.
  l.insert(l.end(), {
                        "  Master: 0x00AB",
                        "  MeanPathDelay from/to master:                    1,500ns",
                        "  Last adjust:      -1500ns @   1,700,000,000.999999999s",
                        "  Tick size: 1,234,567ns",
                    });
  return l;
}

// PTP header; `type` goes into the low bits of byte 0 under transport bits 3.
Bytes PTPHeader(std::uint8_t type, std::uint16_t messageLength, std::int64_t correction = 98304) {
  // The fields add up to 34 bytes, the offset where every message body in these tests begins. The
  // high halves of the first two bytes are set so that a decoder which forgets to mask them fails:
  // 0x30 | 11 is 0x3B but must print as type 0xB, and 0x12 must print as version 2. messageLength
  // is written as given, so a caller can make it disagree with the bytes that follow.
  return Bytes()
      .u8(static_cast<std::uint8_t>(0x30 | type))
      .u8(0x12) // versionPTP 2 under reserved bits
      .u16(messageLength)
      .u8(7)    // domain
      .u8(0xEE) // reserved
      .u16(0x0208)
      .u64(static_cast<std::uint64_t>(correction))
      .u32(0xDDDDDDDD) // reserved
      .u64(0x0011223344556677)
      .u16(1)
      .u16(513)
      .u8(0x05)
      .u8(0xFF);
}

// typeText carries both the hex digit and the name, as in "B (Announce)". The other values are
// those fixed in PTPHeader(), so a change there must be repeated here. The correction text fits
// only the default argument of PTPHeader(): 98304 / 65536 = 1.5ns.
Lines PTPHeaderLines(const std::string& typeText, std::uint16_t messageLength) {
  // The reserved bytes 0xEE and 0xDDDDDDDD appear in no line. The interval byte 0xFF is printed
  // unsigned, as 255. The flags line has index 3, which CorrectionFieldNegative relies on.
  return {
      "PTP Message",
      "  Version: 2; Type: 0x" + typeText,
      "  Length: " + std::to_string(messageLength) + "; domain: 7",
      "  Flags: 0x0208; correctionField:        98304 ->      1.5ns",
      "  sourceClock: 0x0011223344556677; sourcePort: 1",
      "  sequence: 513; control: 0x05; logMessageInterval: 255",
  };
}

Bytes Announce() {
  // The body adds 10 + 2 + 1 + 1 + 1 + 1 + 2 + 1 + 8 + 2 + 1 = 30 bytes to the 34 of the header,
  // which is the 64 stated as messageLength. A field added or resized here calls for a new length,
  // both here and in the carriers that state 64.
  return PTPHeader(11, 64)
      .time(1700000000, 123456789)
      .u16(5)      // currentUtcOffset
      .u8(0x99)    // reserved
      .u8(128)     // priority1
      .u8(248)     // clockClass
      .u8(0xFE)    // clockAccuracy
      .u16(0xFFFF) // offsetScaledLogVariance
      .u8(127)     // priority2
      .u64(0x8877665544332211)
      .u16(1)    // stepsRemoved
      .u8(0xA0); // timeSource
}

// The same lines are expected whether the message is decoded directly or inside either carrier.
// The reserved byte 0x99 is skipped in the output, the offset 5 is padded to two digits as "05s",
// and the codes 0xFE and 0xA0 are shown as text.
Lines AnnounceLines() {
  Lines l = PTPHeaderLines("B (Announce)", 64);
  l.insert(l.end(), {
                        "  Announce message",
                        "    originTimestamp:   1,700,000,000.123456789s; currentUtcOffset: 05s",
                        "    grandMaster:",
                        "      Priority1: 128",
                        "      ClockQuality.clockClass: 248",
                        "      ClockQuality.clockAccuracy: Accuracy Unknown",
                        "      ClockQuality.offsetScaledLogVariance: 65535",
                        "      Priority2: 127",
                        "      Identity: 0x8877665544332211",
                        "      stepsRemoved: 1",
                        "      timeSource: Internal Oscilator",
                    });
  return l;
}

// Carriers: a Send data request (8 header bytes) and a Receive data indication (6).
Bytes SendData(std::uint16_t appCmd, std::uint8_t len, const Bytes& payload) {
  // len is the carrier's own payload length byte and is not worked out from payload. That lets a
  // case claim more bytes than it supplies, for example 6 with only 3 present. The header is 2 + 2
  // + 1 + 1 + 1 + 1 = 8 bytes, so of 84 stored bytes 76 are left for the payload.
  return Bytes().u16(0x1234).u16(appCmd).u8(0x0F).u8(0x01).u8(30).u8(len).append(payload);
}
// Seven lines, the last one empty to set the header apart from the decoded payload. cmd is the
// four-digit hex text without its prefix and must match the appCmd given to SendData(). Tests that
// index into the output count these seven lines.
Lines SendDataLines(const std::string& cmd, int len) {
  return {"Destination: 0x1234",
          "Cmd: 0x" + cmd,
          "Handle: 0x0F",
          "Ack: 0x01",
          "Radius: 30",
          "Len: " + std::to_string(len),
          ""};
}
Bytes ReceiveData(std::uint16_t appCmd, std::uint16_t len, const Bytes& payload) {
  // The length is 16 bits wide here, against 8 in a Send data request, so values such as 259 and
  // 300 can be tested. As there, it is independent of the bytes appended. The 6-byte header leaves
  // 78 of 84 stored bytes for the payload.
  return Bytes().u16(0xABCD).u16(appCmd).u16(len).append(payload);
}
// Four lines, ending in the empty separator. len is printed in full, so a claimed 259 reads "Len:
// 259" even where the heartbeat decoder counts it as 3.
Lines ReceiveDataLines(const std::string& cmd, int len) {
  return {"Source: 0xABCD", "Cmd: 0x" + cmd, "Len: " + std::to_string(len), ""};
}

// Takes the first list by value, so shared constants such as kShortReportLines can be passed
// without being changed.
Lines Cat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- The table ---------------------------------------------------------------------------------

struct PacketCase {
  // Becomes the suffix of the generated test name, so it must be unique in the table and use only
  // letters, digits and underscores, or GoogleTest rejects it.
  std::string name;
  std::uint16_t command;
  // The bytes handed to StoredPacket. What lies after them in the 84-byte block reads as zero,
  // which several expected texts depend on.
  std::vector<std::uint8_t> payload;
  // A value other than -1 makes the stated length differ from the bytes supplied. BindDeviceShort
  // gives 11 bytes with length 10 and expects the complaint "current 10" and a dump of ten bytes,
  // so the stated length decides and not the payload.
  int length;     // -1: the payload's size
  // An empty list means that nothing follows the three common lines. A list holding one empty
  // string means one more blank line, as for an unknown word without data or an empty text.
  Lines expected; // after the header line, the Length line and the empty line
};

// Builds the table in three parts: packets decoded by their command word alone, then Send data
// requests, then Receive data indications. The last two are separate vectors because their
// expected lines are put together from a carrier part and a payload part.
std::vector<PacketCase> Cases() {
  // Three ways to treat a wrong length appear here. Most fixed-size commands print "Invalid
  // length" and a hex dump. Write configuration and App register decode regardless and read zeros
  // for absent fields. Words without a decoder are dumped in hex. Memory dumps need at least 2
  // bytes, and the top two bits of the first give the status: 0x3F is OK, 0x40 Incomplete, 0x80
  // and 0xC0 Unknown. Text keeps tabs, backslashes and valid UTF-8, but escapes other control
  // bytes, line separators and malformed sequences byte by byte.
  std::vector<PacketCase> c = {
      // Commands with no data.
      {"StartRequest", 0x2600, {}, -1, {}},
      {"StartRequestWithData",
       0x2600,
       {1, 2},
       -1,
       {"Invalid length, expected 0, current 2", "Data: 01 02"}},
      {"StartRequestAck", 0x6600, {}, -1, {}},
      {"StartRequestAckWithData",
       0x6600,
       {9},
       -1,
       {"Invalid length, expected 0, current 1", "Data: 09"}},
      {"AllowBindAck", 0x6602, {}, -1, {}},
      {"AllowBindAckWithData",
       0x6602,
       {1, 2, 3},
       -1,
       {"Invalid length, expected 0, current 3", "Data: 01 02 03"}},
      {"DataRequestAck", 0x6603, {}, -1, {}},
      {"DataRequestAckWithData",
       0x6603,
       {0xFF},
       -1,
       {"Invalid length, expected 0, current 1", "Data: FF"}},
      // Bind device.
      {"BindDeviceDelete",
       0x2601,
       Bytes().u8(0).u16(0x1234).u64(0x0123456789ABCDEF).v,
       -1,
       {"Action: delete bind", "CommandId: 0x1234", "Destination: 0x0123456789ABCDEF"}},
      {"BindDeviceCreate",
       0x2601,
       Bytes().u8(5).u16(0x0001).u64(0xFF).v,
       -1,
       {"Action: create bind", "CommandId: 0x0001", "Destination: 0x00000000000000FF"}},
      {"BindDeviceShort",
       0x2601,
       Bytes().u8(1).u16(2).u64(3).v,
       10,
       {"Invalid length, expected 11, current 10", "Data: 01 02 00 03 00 00 00 00 00 00"}},
      // Bind timeout.
      {"BindTimeout0", 0x2602, {0}, -1, {"Disallow bind"}},
      {"BindTimeout1", 0x2602, {1}, -1, {"Allow bind for 1s."}},
      {"BindTimeout254", 0x2602, {254}, -1, {"Allow bind for 254s."}},
      {"BindTimeout255", 0x2602, {255}, -1, {"Allow bind indefinitely."}},
      {"BindTimeoutLong",
       0x2602,
       {1, 2},
       -1,
       {"Invalid length, expected 1, current 2", "Data: 01 02"}},
      // Configuration.
      {"ReadConfiguration", 0x2604, {7}, -1, {"configId: 0x07"}},
      {"ReadConfigurationEmpty",
       0x2604,
       {},
       -1,
       {"Invalid length, expected 1, current 0", "Data: "}},
      {"WriteConfiguration",
       0x2605,
       {3, 2, 0xAA, 0xBB},
       -1,
       {"configId: 0x03", "Length: 2", "Value:  AA BB"}},
      {"WriteConfigurationNoValue", 0x2605, {3, 0}, -1, {"configId: 0x03", "Length: 0", "Value: "}},
      {"WriteConfigurationEmpty", 0x2605, {}, -1, {"configId: 0x00", "Length: 0", "Value: "}},
      {"WriteConfigurationResponse", 0x6605, {1}, -1, {"Status: 0x01"}},
      {"WriteConfigurationResponseLong",
       0x6605,
       {1, 2},
       -1,
       {"Invalid length, expected 1, current 2", "Data: 01 02"}},
      {"ReadConfigurationResponseInHex", 0x6604, {1, 2, 3, 4}, -1, {"01 02 03 04"}},
      // Device information.
      {"GetDeviceInformation", 0x2606, {2}, -1, {"param: 0x02"}},
      {"GetDeviceInformationLong",
       0x2606,
       {2, 3, 4},
       -1,
       {"Invalid length, expected 1, current 3", "Data: 02 03 04"}},
      {"GetDeviceInformationResponse",
       0x6606,
       Bytes().u8(1).u64(0x0123456789ABCDEF).v,
       -1,
       {"param: 0x01", "value: 0x0123456789ABCDEF"}},
      {"GetDeviceInformationResponseShort",
       0x6606,
       Bytes().u8(1).u32(0x04030201).v,
       -1,
       {"Invalid length, expected 9, current 5", "Data: 01 01 02 03 04"}},
      // App register request.
      {"AppRegister",
       0x260A,
       Bytes().u8(1).u16(0x0104).u16(0x0002).u8(3).u8(0).u8(2).u16(1).u16(2).u8(1).u16(5).v,
       -1,
       {"appEndPoint: 1", "appProfileID: 0x0104", "deviceID: 0x0002", "deviceVersion: 3",
        "Unused: 0x00", "InputCommandsNum: 2", "InputCommandsList: 0x0001 0x0002",
        "OutputCommandsNum: 1", "OutputCommandsList: 0x0005"}},
      {"AppRegisterNoInputs",
       0x260A,
       Bytes().u8(1).u16(0x0104).u16(0x0002).u8(3).u8(0xAB).u8(0).u8(1).u16(7).v,
       -1,
       {"appEndPoint: 1", "appProfileID: 0x0104", "deviceID: 0x0002", "deviceVersion: 3",
        "Unused: 0xAB", "InputCommandsNum: 0", "InputCommandsList:", "OutputCommandsNum: 1",
        "OutputCommandsList: 0x0007"}},
      // The input count claims 5 entries but the frame ends after the first: the other four and
      // the output count are read from the stored bytes past the frame, zeros here.
      {"AppRegisterListPastFrameEnd",
       0x260A,
       Bytes().u8(1).u16(0x0104).u16(0x0002).u8(3).u8(0).u8(5).u16(0x11).v,
       -1,
       {"appEndPoint: 1", "appProfileID: 0x0104", "deviceID: 0x0002", "deviceVersion: 3",
        "Unused: 0x00", "InputCommandsNum: 5",
        "InputCommandsList: 0x0011 0x0000 0x0000 0x0000 0x0000", "OutputCommandsNum: 0",
        "OutputCommandsList:"}},
      {"AppRegisterEmpty",
       0x260A,
       {},
       -1,
       {"appEndPoint: 0", "appProfileID: 0x0000", "deviceID: 0x0000", "deviceVersion: 0",
        "Unused: 0x00", "InputCommandsNum: 0", "InputCommandsList:", "OutputCommandsNum: 0",
        "OutputCommandsList:"}},
      // System reset indication.
      {"ResetPowerUp",
       0x4180,
       {0, 2, 3, 1, 4, 5},
       -1,
       {"Power-up", "TransportRev: 2", "ProductId: 3", "SW Release: 1.4", "HW Revision: 5"}},
      {"ResetExternal",
       0x4180,
       {1, 2, 3, 1, 4, 5},
       -1,
       {"External reset", "TransportRev: 2", "ProductId: 3", "SW Release: 1.4", "HW Revision: 5"}},
      {"ResetWatchDog",
       0x4180,
       {2, 200, 3, 10, 0, 255},
       -1,
       {"Watch dog reset", "TransportRev: 200", "ProductId: 3", "SW Release: 10.0",
        "HW Revision: 255"}},
      {"ResetOtherReason",
       0x4180,
       {3, 2, 3, 1, 4, 5},
       -1,
       {"TransportRev: 2", "ProductId: 3", "SW Release: 1.4", "HW Revision: 5"}},
      {"ResetShort",
       0x4180,
       {0, 2, 3, 1},
       -1,
       {"Invalid length, expected 6, current 4", "Data: 00 02 03 01"}},
      // Confirms.
      {"StartConfirm", 0x4680, {0}, -1, {"Status: 0x00"}},
      {"StartConfirmEmpty", 0x4680, {}, -1, {"Invalid length, expected 1, current 0", "Data: "}},
      {"BindConfirm", 0x4681, {0x34, 0x12, 0}, -1, {"Command Id: 0x1234", "Status: 0x00", ""}},
      {"BindConfirmShort",
       0x4681,
       {0x34, 0x12},
       -1,
       {"Invalid length, expected 3, current 2", "Data: 34 12"}},
      {"AllowBindConfirm",
       0x4682,
       {0xCD, 0xAB, 7},
       -1,
       {"Remote Address: 0xABCD", "Extra Byte: 0x07"}},
      {"AllowBindConfirmLong",
       0x4682,
       {0xCD, 0xAB, 7, 8},
       -1,
       {"Invalid length, expected 3, current 4", "Data: CD AB 07 08"}},
      {"SendDataConfirm", 0x4683, {5, 0}, -1, {"Handle: 0x05", "Status: 0x00"}},
      {"SendDataConfirmShort",
       0x4683,
       {5},
       -1,
       {"Invalid length, expected 2, current 1", "Data: 05"}},
      {"AppRegisterResponse", 0x660A, {0xFF}, -1, {"Status: 0xFF"}},
      {"AppRegisterResponseEmpty",
       0x660A,
       {},
       -1,
       {"Invalid length, expected 1, current 0", "Data: "}},
      // Words without a decoder.
      {"TimeReportInHex", 0xE104, {0x0A, 0x1B, 0xFF}, -1, {"0A 1B FF"}},
      {"UnknownEmpty", 0x1234, {}, -1, {""}},
      // Device initialisation.
      {"DeviceInitNormal", 0xE100, {0}, -1, {"####################", "Normal initiatization.", ""}},
      {"DeviceInitWatchDog", 0xE100, {1}, -1, {"####################", "Reset by watch dog.", ""}},
      {"DeviceInitOther", 0xE100, {2}, -1, {"####################", ""}},
      {"DeviceInitLong",
       0xE100,
       {0, 0},
       -1,
       {"Invalid length, expected 1, current 2", "Data: 00 00"}},
      // Local sensor report.
      {"LocalSensorShort", 0xE101, ShortReport().v, -1, kShortReportLines},
      {"LocalSensorLong", 0xE101, LongReport().v, -1, LongReportLines()},
      {"LocalSensorBadLength",
       0xE101,
       Bytes().fill(50, 0x11).v,
       -1,
       {"Invalid length, expected 76, current 50",
        "Data: " + test::HexOf(Bytes().fill(50, 0x11).v.data(), 50)}},
      // Text output.
      {"Text", 0xE102, {'H', 'e', 'l', 'l', 'o'}, -1, {"Hello"}},
      {"TextEmpty", 0xE102, {}, -1, {""}},
      {"TextControlAndInvalid",
       0xE102,
       {'a', '\t', 'b', '\r', '\n', 0, 0x7F, 0xFF, '\\'},
       -1,
       {"a\tb\\x0D\\x0A\\x00\\x7F\\xFF\\"}},
      {"TextUtf8Kept",
       0xE102,
       {'2', '3', 0xC2, 0xB0, 'C', ' ', 0xE2, 0x82, 0xAC},
       -1,
       {"23\u00B0C \u20AC"}},
      {"TextLineSeparatorsEscaped",
       0xE102,
       {'a', 0xE2, 0x80, 0xA8, 'b', 0xC2, 0x85, 'c'},
       -1,
       {"a\\xE2\\x80\\xA8b\\xC2\\x85c"}},
      {"TextBadUtf8",
       0xE102,
       {0xC0, 0xAF, 0xED, 0xA0, 0x80, 0xE2, 0x82, 'x', 0xF4, 0x90, 0x80, 0x80, 0xE2},
       -1,
       {"\\xC0\\xAF\\xED\\xA0\\x80\\xE2\\x82x\\xF4\\x90\\x80\\x80\\xE2"}},
      {"TextLongerThanStored", 0xE102, Bytes().fill(84, 'z').v, 100, {std::string(84, 'z')}},
      // Memory dump.
      {"MemoryDumpOk", 0xE103, {0x3F, 0xAA}, -1, {"Memory dump", "  Status: OK", "  Data: AA"}},
      {"MemoryDumpIncomplete",
       0xE103,
       {0x40, 0xAA, 0xBB},
       -1,
       {"Memory dump", "  Status: Incomplete", "  Data: AA BB"}},
      {"MemoryDumpStatus2",
       0xE103,
       {0x80, 0x01},
       -1,
       {"Memory dump", "  Status: Unknown", "  Data: 01"}},
      {"MemoryDumpStatus3",
       0xE103,
       {0xC0, 0x01},
       -1,
       {"Memory dump", "  Status: Unknown", "  Data: 01"}},
      {"MemoryDumpOneByte", 0xE103, {0}, -1, {"Invalid length, expected 2, current 1", "Data: 00"}},
      {"MemoryDumpEmpty", 0xE103, {}, -1, {"Invalid length, expected 2, current 0", "Data: "}},
  };

  // Application payloads in a Send data request.
  const Bytes hb6 = Bytes().u16(0x1234).u8(2).u16(0x5678).u8(3);
  // In these cases the carrier's length byte selects the decoding, while the frame may hold fewer
  // bytes. Heartbeat entries take 3 bytes, so a length of 4 gives two entries, the second partly
  // filled with zeros. Sensor reports need exactly 44 or 76. A PTP length of 33 is refused, being
  // one less than the 34-byte header. The fallback dump lists the bytes really in the frame:
  // length 50 with two bytes present prints "AA BB".
  const std::vector<PacketCase> send = {
      {"SendHeartbeat", 0x2603, SendData(1, 6, hb6).v, -1,
       Cat(SendDataLines("0001", 6), {"Heart beat", "Known neighbors:", "  0x1234 foreign index: 2",
                                      "  0x5678 foreign index: 3"})},
      {"SendHeartbeatEmpty", 0x2603, SendData(1, 0, {}).v, -1,
       Cat(SendDataLines("0001", 0), {"Heart beat", "No known neighbors"})},
      // A last, partial entry reads zeros past the end of the frame.
      {"SendHeartbeatPartialEntry", 0x2603, SendData(1, 4, Bytes().u16(0x1234).u8(2).u8(0x78)).v,
       -1,
       Cat(SendDataLines("0001", 4), {"Heart beat", "Known neighbors:", "  0x1234 foreign index: 2",
                                      "  0x0078 foreign index: 0"})},
      // The payload length claims six bytes, the frame carries three: the second entry comes
      // from the stored bytes after the frame, zeros for a live packet.
      {"SendHeartbeatLengthPastFrame", 0x2603, SendData(1, 6, Bytes().u16(0x1234).u8(2)).v, -1,
       Cat(SendDataLines("0001", 6), {"Heart beat", "Known neighbors:", "  0x1234 foreign index: 2",
                                      "  0x0000 foreign index: 0"})},
      {"SendSensorReport", 0x2603, SendData(2, 44, ShortReport()).v, -1,
       Cat(SendDataLines("0002", 44), kShortReportLines)},
      {"SendSensorReportLong", 0x2603, SendData(2, 76, LongReport()).v, -1,
       Cat(SendDataLines("0002", 76), LongReportLines())},
      {"SendSensorReportBadLength", 0x2603, SendData(2, 50, Bytes({0xAA, 0xBB})).v, -1,
       Cat(SendDataLines("0002", 50), {"Unknown data:  AA BB"})},
      {"SendPTP", 0x2603, SendData(3, 64, Announce()).v, -1,
       Cat(SendDataLines("0003", 64), AnnounceLines())},
      {"SendPTPTooShort", 0x2603, SendData(3, 33, Bytes({0x01})).v, -1,
       Cat(SendDataLines("0003", 33), {"Unknown data:  01"})},
      {"SendUnknownCommand", 0x2603, SendData(7, 2, Bytes({0x01, 0x02})).v, -1,
       Cat(SendDataLines("0007", 2), {"Unknown data:  01 02"})},
      {"SendUnknownNoPayload", 0x2603, SendData(7, 0, {}).v, -1,
       Cat(SendDataLines("0007", 0), {"Unknown data: "})},
      {"SendDataRequestEmpty",
       0x2603,
       {},
       -1,
       {"Destination: 0x0000", "Cmd: 0x0000", "Handle: 0x00", "Ack: 0x00", "Radius: 0", "Len: 0",
        "", "Unknown data: "}},
  };
  // The empty request at the end of this group is not reported as too short. Its header fields are
  // read as zeros, and command 0 then falls through to the "Unknown data: " line with no bytes
  // after it.
  c.insert(c.end(), send.begin(), send.end());

  // Application payloads in a Receive data indication.
  const std::vector<PacketCase> receive = {
      {"ReceiveHeartbeat", 0x4687, ReceiveData(1, 3, Bytes().u16(0x0005).u8(1)).v, -1,
       Cat(ReceiveDataLines("0001", 3),
           {"Heart beat", "Known neighbors:", "  0x0005 foreign index: 1"})},
      {"ReceiveHeartbeatEmpty", 0x4687, ReceiveData(1, 0, {}).v, -1,
       Cat(ReceiveDataLines("0001", 0), {"Heart beat", "No known neighbors"})},
      // Only the low byte of the 16-bit length reaches the heartbeat: 259 counts as 3.
      {"ReceiveHeartbeatLowByteOfLength", 0x4687,
       ReceiveData(1, 259, Bytes().u16(0x0005).u8(1).u16(0x0006).u8(2)).v, -1,
       Cat(ReceiveDataLines("0001", 259),
           {"Heart beat", "Known neighbors:", "  0x0005 foreign index: 1"})},
      // The first neighbour's high address byte is not 0: not taken for a heartbeat.
      {"ReceiveHeartbeatGated", 0x4687, ReceiveData(1, 3, Bytes().u16(0x0105).u8(1)).v, -1,
       Cat(ReceiveDataLines("0001", 3), {"  Unknown data:  05 01 01"})},
      {"ReceiveSensorReport", 0x4687, ReceiveData(2, 44, ShortReport()).v, -1,
       Cat(ReceiveDataLines("0002", 44), kShortReportLines)},
      {"ReceiveSensorReportLong", 0x4687, ReceiveData(2, 76, LongReport()).v, -1,
       Cat(ReceiveDataLines("0002", 76), LongReportLines())},
      {"ReceiveSensorReportBadLength", 0x4687, ReceiveData(2, 300, Bytes({0xAA})).v, -1,
       Cat(ReceiveDataLines("0002", 300), {"  Unknown data:  AA"})},
      {"ReceivePTP", 0x4687, ReceiveData(3, 64, Announce()).v, -1,
       Cat(ReceiveDataLines("0003", 64), AnnounceLines())},
      {"ReceivePTPLongLength", 0x4687, ReceiveData(3, 300, Announce()).v, -1,
       Cat(ReceiveDataLines("0003", 300), AnnounceLines())},
      {"ReceivePTPTooShort", 0x4687, ReceiveData(3, 33, Bytes({0x01, 0x02})).v, -1,
       Cat(ReceiveDataLines("0003", 33), {"  Unknown data:  01 02"})},
      {"ReceiveUnknownCommand", 0x4687, ReceiveData(0x1234, 1, Bytes({0xFE})).v, -1,
       Cat(ReceiveDataLines("1234", 1), {"  Unknown data:  FE"})},
      {"ReceiveDataIndicationEmpty",
       0x4687,
       {},
       -1,
       {"Source: 0x0000", "Cmd: 0x0000", "Len: 0", "", "  Unknown data: "}},
  };
  // The indication differs from the request in three ways that these cases pin down. Its fallback
  // line is indented by two spaces. A heartbeat is accepted only if the high byte of the first
  // address is 0, so 0x0105 ends up in the hex dump. Sensor reports compare the full 16-bit
  // length: 300 has the low byte 44, the short report's size, and must still be refused, although
  // the heartbeat uses just that low byte.
  c.insert(c.end(), receive.begin(), receive.end());
  return c;
}

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of PacketCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const PacketCase& c, std::ostream* os) {
  *os << c.name;
}

// Needs no state of its own: the packet and the memo are built inside each test.
class ShowPacketTest : public testing::TestWithParam<PacketCase> {};

// Runs one table row from stored packet to text and compares the whole output, so an extra, absent
// or reordered line fails as surely as a wrong one.
TEST_P(ShowPacketTest, Lines) {
  const PacketCase& pc = GetParam();
  const auto it = kNames.find(pc.command);
  const std::string name = it == kNames.end() ? std::string() : it->second;
  // Kept as a named object because its row is read again below for the Length line, where -1 has
  // already been replaced by the real size.
  const StoredPacket p(pc.command, pc.payload, pc.length, name);

  StringListMemo memo;
  // ShowPacketRow() has to clear the memo before it writes. If it only appended, this line would
  // be left at the front and the comparison would fail.
  memo.Append("earlier text that must go");
  ShowPacketRow(p.Row(), memo);

  // Six characters and the terminating zero need 7 bytes; a 16-bit command cannot produce more
  // than four hex digits.
  char header[8];
  std::snprintf(header, sizeof header, "0x%04X", pc.command);
  // These three lines come before the decoded part of every packet, so indexes into memo.lines
  // elsewhere start the decoded part at 3.
  Lines expected = {std::string(header) + " - " + name, "Length: " + std::to_string(p.row.length),
                    ""};
  expected.insert(expected.end(), pc.expected.begin(), pc.expected.end());
  EXPECT_EQ(memo.lines, expected);
}

// The lambda turns the row's name into the test name, so one packet can be picked with a filter
// such as Packets/ShowPacketTest.BindTimeout255.
INSTANTIATE_TEST_SUITE_P(Packets, ShowPacketTest, testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

TEST(ShowPacketHeader, NamesAndUnknownWords) {
  StringListMemo memo;
  // The temporary packet lives until the end of the full expression, so the row taken from it
  // stays valid during the call.
  ShowPacketRow(StoredPacket(0x4687, {}, -1, "CC2480 Receive data indication").Row(), memo);
  EXPECT_EQ(memo.lines.front(), "0x4687 - CC2480 Receive data indication");
  ShowPacketRow(StoredPacket(0xE104, {1}, -1, "").Row(), memo);
  // The inner parentheses are required: the preprocessor would otherwise split the braced list at
  // its commas into extra macro arguments. The second call reuses the memo, so the comparison also
  // shows that the first packet's lines are gone.
  EXPECT_EQ(memo.lines, (Lines{"0xE104 - ", "Length: 1", "", "01"}));
}

// A full-size App register request whose counts point past the 84 stored bytes.
TEST(ShowPacketLists, AppRegisterListsStopAtStoredData) {
  // Eight bytes come before the input list, the last of them the claimed count of 40.
  Bytes b = Bytes().u8(1).u16(0x0104).u16(0x0002).u8(3).u8(0).u8(40);
  // Fills up to exactly 84 bytes with 0, 1, 2 and so on, so each entry shows where it came from.
  // Entry i holds the low byte 2i and the high byte 2i + 1.
  for (int i = 0; b.v.size() < 84; ++i) b.u8(static_cast<std::uint8_t>(i));
  StringListMemo memo;
  // The stated length of 200 is larger than the stored block, so the length alone must not be what
  // ends the list.
  ShowPacketRow(StoredPacket(0x260A, b.v, 200).Row(), memo);
  // Entries start at bytes 8, 10, ..., 82: 38 of the 40 exist; the output count is past them.
  std::string inputs = "InputCommandsList:";
  // (84 - 8) / 2 = 38 entries. The first reads 0x0100 and the last, at bytes 82 and 83, reads
  // 0x4B4A.
  for (int i = 0; i < 38; ++i) {
    // A space, "0x", four digits and the terminating zero fill the 8 bytes exactly, so a longer
    // format would be cut off.
    char e[8];
    std::snprintf(e, sizeof e, " 0x%02X%02X", 2 * i + 1, 2 * i);
    inputs += e;
  }
  // Three common lines and nine for the register request. This is an ASSERT because the indexing
  // below would run past the end of a shorter list. The count line still shows the claimed 40, not
  // the 38 entries printed.
  ASSERT_EQ(memo.lines.size(), 12u);
  EXPECT_EQ(memo.lines[8], "InputCommandsNum: 40");
  EXPECT_EQ(memo.lines[9], inputs);
  EXPECT_EQ(memo.lines[10], "OutputCommandsNum: 0");
  EXPECT_EQ(memo.lines[11], "OutputCommandsList:");

  // No inputs and 40 outputs: entries at bytes 9, 11, ..., 83; the last has only its low byte.
  b = Bytes().u8(1).u16(0x0104).u16(0x0002).u8(3).u8(0).u8(0).u8(40);
  while (b.v.size() < 84) b.u8(0x11);
  ShowPacketRow(StoredPacket(0x260A, b.v).Row(), memo);
  std::string outputs = "OutputCommandsList:";
  // 37 full entries cover bytes 9 to 82. Byte 83 is the low half of the next one, whose high half
  // reads as 0, hence 0x0011.
  for (int i = 0; i < 37; ++i) outputs += " 0x1111";
  outputs += " 0x0011";
  ASSERT_EQ(memo.lines.size(), 12u);
  EXPECT_EQ(memo.lines[10], "OutputCommandsNum: 40");
  EXPECT_EQ(memo.lines[11], outputs);
}

TEST(ShowPacketLists, HeartbeatOfFullFrameStopsAtStoredData) {
  // A Send data request claiming 255 heartbeat bytes; 76 are stored (84 - 8): entries at payload
  // bytes 0, 3, ..., 75, the last one partial.
  Bytes b = SendData(1, 255, {});
  // Payload byte n gets the value n + 1, so the first entry holds 1, 2, 3 and reads as address
  // 0x0201 with index 3.
  for (int i = 0; b.v.size() < 84; ++i) b.u8(static_cast<std::uint8_t>(i + 1));
  StringListMemo memo;
  ShowPacketRow(StoredPacket(0x2603, b.v, 255).Row(), memo);
  // Three common lines, seven for the carrier, two titles and 26 entries. The claimed 255 bytes
  // would make 85 entries, but the 76 stored ones allow 26, the last starting at byte 75.
  ASSERT_EQ(memo.lines.size(), 3u + 7u + 2u + 26u);
  EXPECT_EQ(memo.lines[12], "  0x0201 foreign index: 3");
  // Byte 75 holds 76, or 0x4C. The high address byte and the index lie past the stored data and
  // read as 0.
  EXPECT_EQ(memo.lines.back(), "  0x004C foreign index: 0");
}

// The bytes after a frame's length never change its decoding, whatever the stored field holds.
// Data is an 84-byte block: what a field or list reads past the frame's length is the stored
// byte there, zero for a live packet and whatever an opened file held.
TEST(ShowPacketLists, StoredBytesAfterLengthAreRead) {
  // The frame is 8 + 3 = 11 bytes long but its carrier claims nine payload bytes, so two of the
  // three heartbeat entries are read from behind the frame.
  Bytes b = SendData(1, 9, Bytes().u16(0x0001).u8(1));
  StoredPacket live(0x2603, b.v);
  StoredPacket opened = live;
  // Changes the copy from byte 11 on and leaves the frame as it was, so a difference between the
  // two outputs can come only from the bytes behind it.
  for (std::size_t i = b.v.size(); i < 84; ++i) opened.data[i] = 0xEE;
  // The packet is stored without a name, so its header line ends after the dash even though kNames
  // has an entry for 0x2603: the printed name comes from the stored row.
  const Lines head = Cat({"0x2603 - ", "Length: 11", ""},
                        Cat(SendDataLines("0001", 9), {"Heart beat", "Known neighbors:"}));
  StringListMemo memo;
  ShowPacketRow(live.Row(), memo);
  EXPECT_EQ(memo.lines, Cat(head, {"  0x0001 foreign index: 1", "  0x0000 foreign index: 0",
                                   "  0x0000 foreign index: 0"}));
  ShowPacketRow(opened.Row(), memo);
  // Two bytes of 0xEE make the address 0xEEEE, and the index 0xEE is printed in decimal as 238.
  EXPECT_EQ(memo.lines, Cat(head, {"  0x0001 foreign index: 1", "  0xEEEE foreign index: 238",
                                   "  0xEEEE foreign index: 238"}));
  // A fixed field past the length: the Receive data indication's source is read all the same.
  StoredPacket shortFrame(0x4687, {}, 0);
  shortFrame.data[0] = 0x34;
  shortFrame.data[1] = 0x12;
  ShowPacketRow(shortFrame.Row(), memo);
  EXPECT_EQ(memo.lines.at(3), "Source: 0x1234");
}

// --- PTP messages ------------------------------------------------------------------------------

Lines PTP(const Bytes& m) {
  StringListMemo memo;
  ShowPTPReport(ByteView(m.v), memo);
  return memo.lines;
}

TEST(PTPReport, Announce) {
  EXPECT_EQ(PTP(Announce()), AnnounceLines());
}

// All three bodies are 20 bytes, a 10-byte timestamp and 10 more, which gives the stated length of
// 34 + 20 = 54. The request shows the last ten as raw reserved bytes; both responses read them as
// a clock identity and a port.
TEST(PTPReport, PeerDelayMessages) {
  const Bytes req =
      PTPHeader(2, 54).time(1234567, 5).append(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 0x0A});
  Lines l = PTPHeaderLines("2 (Pdelay_Req)", 54);
  l.insert(l.end(), {"  Pdelay_Req message:", "    originTimestamp:       1,234,567.000000005s",
                     "    reserved: 01 02 03 04 05 06 07 08 09 0A"});
  EXPECT_EQ(PTP(req), l);

  const Bytes resp = PTPHeader(3, 54).time(0, 0).u64(0xA1A2A3A4A5A6A7A8).u16(65535);
  l = PTPHeaderLines("3 (Pdelay_Resp)", 54);
  l.insert(l.end(),
           {"  Pdelay_Resp message:", "    responseReceiptTimestamp:               0.000000000s",
            "    requesting Clock: 0xA1A2A3A4A5A6A7A8, port: 65535"});
  EXPECT_EQ(PTP(resp), l);

  const Bytes fu = PTPHeader(10, 54).time(1, 999999999).u64(1).u16(2);
  l = PTPHeaderLines("A (Pdelay_Resp_Follow_Up)", 54);
  l.insert(l.end(), {"  Pdelay_Resp_Follow_Up message:",
                     "    responseOriginTimestamp:               1.999999999s",
                     "    requesting Clock: 0x0000000000000001, port: 2"});
  EXPECT_EQ(PTP(fu), l);
}

// Types without a body decoder get a dump that starts at byte 34 and ends at messageLength or at
// the stored data, whichever comes first.
TEST(PTPReport, OtherTypesInHex) {
  // 44 - 34 = 10 bytes are dumped, so the eleventh byte supplied, 0x1A, must not appear.
  Lines l = PTPHeaderLines("0 (Sync)", 44);
  l.push_back("  Data:  10 11 12 13 14 15 16 17 18 19");
  EXPECT_EQ(PTP(PTPHeader(0, 44).append(
                Bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A})),
            l);
  // A length of 34 means an empty body, so the two bytes supplied are left out.
  l = PTPHeaderLines("1 (Delay_Req)", 34);
  l.push_back("  Data: ");
  EXPECT_EQ(PTP(PTPHeader(1, 34).append(Bytes{1, 2})), l);
  // A length of 20 is less than the header itself. The dump must then be empty, not a huge count
  // from a subtraction that wraps round.
  l = PTPHeaderLines("F (Reserved)", 20);
  l.push_back("  Data: ");
  EXPECT_EQ(PTP(PTPHeader(15, 20)), l);
  // A length past the stored bytes: the dump ends with them.
  l = PTPHeaderLines("C (Signaling)", 65535);
  l.push_back("  Data:  AB AB");
  EXPECT_EQ(PTP(PTPHeader(12, 65535).append(Bytes{0xAB, 0xAB})), l);
}

TEST(PTPReport, CorrectionFieldNegative) {
  // The field is signed and counts in units of 1/65536 ns: -65536 / 65536 = -1.0.
  const Lines l = PTP(PTPHeader(1, 34, -65536));
  EXPECT_EQ(l[3], "  Flags: 0x0208; correctionField:       -65536 ->     -1.0ns");
}

TEST(PTPReport, SyncDumpInIndicationStopsAtStoredData) {
  // Message from data[6]; 84 stored bytes leave 78 of it: bytes 34 to 77 are dumped.
  Bytes m = PTPHeader(0, 300);
  while (m.v.size() < 100) m.u8(0x5A);
  StringListMemo memo;
  ShowPacketRow(StoredPacket(0x4687, ReceiveData(3, 300, m).v, 106).Row(), memo);
  std::string dump = "  Data: ";
  // 84 - 6 = 78 message bytes are stored, and without the 34-byte header 44 of them remain for the
  // dump.
  for (int k = 34; k < 78; ++k) dump += " 5A";
  EXPECT_EQ(memo.lines.back(), dump);
}

TEST(PTPReport, MessageTypeNames) {
  const char* names[] = {"Sync",
                         "Delay_Req",
                         "Pdelay_Req",
                         "Pdelay_Resp",
                         "Reserved",
                         "Reserved",
                         "Reserved",
                         "Reserved",
                         "Follow_Up",
                         "Delay_Resp",
                         "Pdelay_Resp_Follow_Up",
                         "Announce",
                         "Signaling",
                         "Management",
                         "Reserved",
                         "Reserved"};
  // Runs through all 16 values a 4-bit type can take; t is added to the failure text to show which
  // one failed.
  for (int t = 0; t < 16; ++t)
    EXPECT_EQ(GetPTPMessageTypeName(static_cast<std::uint8_t>(t)), names[t]) << t;
  // The function looks at the whole byte and does not mask it: 16 is "Unknown", not "Sync". The
  // caller has to cut off the transport bits first.
  EXPECT_EQ(GetPTPMessageTypeName(16), "Unknown");
  EXPECT_EQ(GetPTPMessageTypeName(255), "Unknown");
}

TEST(PTPReport, ClockAccuracyBoundaries) {
  // Holds every code from 0x20 to 0x31 and both ends of the ranges around them, so a boundary
  // shifted by one is caught. Reserved runs from 0x32 to 0x7F and Unused from 0x80 to 0xFD, while
  // 0xFE and 0xFF stand on their own.
  const std::pair<int, const char*> cases[] = {{0x00, "Reserved"},
                                               {0x1F, "Reserved"},
                                               {0x20, "Accuracy <= 25ns"},
                                               {0x21, "Accuracy <= 100ns"},
                                               {0x22, "Accuracy <= 250ns"},
                                               {0x23, "Accuracy <= 1us"},
                                               {0x24, "Accuracy <= 2.5us"},
                                               {0x25, "Accuracy <= 10us"},
                                               {0x26, "Accuracy <= 25us"},
                                               {0x27, "Accuracy <= 100us"},
                                               {0x28, "Accuracy <= 250us"},
                                               {0x29, "Accuracy <= 1ms"},
                                               {0x2A, "Accuracy <= 2.5ms"},
                                               {0x2B, "Accuracy <= 10ms"},
                                               {0x2C, "Accuracy <= 25ms"},
                                               {0x2D, "Accuracy <= 100ms"},
                                               {0x2E, "Accuracy <= 250ms"},
                                               {0x2F, "Accuracy <= 1s"},
                                               {0x30, "Accuracy <= 10s"},
                                               {0x31, "Accuracy > 10s"},
                                               {0x32, "Reserved"},
                                               {0x7F, "Reserved"},
                                               {0x80, "Unused"},
                                               {0xFD, "Unused"},
                                               {0xFE, "Accuracy Unknown"},
                                               {0xFF, "Reserved"}};
  // v is an int, so a failure prints it as a number; a std::uint8_t would be streamed as a
  // character.
  for (const auto& [v, text] : cases)
    EXPECT_EQ(GetPTPClockAcuracySpecification(static_cast<std::uint8_t>(v)), text) << v;
}

TEST(PTPReport, TimeSourceBoundaries) {
  // The named codes match exactly and do not stand for a range: 0x10 is "Atomic Clock" but 0x11 is
  // already "Reserved". Unused covers 0xF0 to 0xFE, and 0xFF is Reserved again.
  const std::pair<int, const char*> cases[] = {{0x10, "Atomic Clock"},
                                               {0x20, "GPS"},
                                               {0x30, "Terrestrial Radio"},
                                               {0x40, "PTP"},
                                               {0x50, "NTP"},
                                               {0x60, "Hand Set"},
                                               {0x90, "Other"},
                                               {0xA0, "Internal Oscilator"},
                                               {0x00, "Reserved"},
                                               {0x11, "Reserved"},
                                               {0x70, "Reserved"},
                                               {0xEF, "Reserved"},
                                               {0xF0, "Unused"},
                                               {0xFE, "Unused"},
                                               {0xFF, "Reserved"}};
  for (const auto& [v, text] : cases)
    EXPECT_EQ(GetPTPTimeSourceName(static_cast<std::uint8_t>(v)), text) << v;
}

// --- Sensor reports ----------------------------------------------------------------------------

TEST(SensorReport, ConversionExamples) {
  struct Case {
    std::uint16_t temp;
    std::uint16_t volt;
    const char* tempText;
    const char* voltText;
  };
  // The voltages follow raw * 3 / 1023: 682 gives 2.00 and 65535 gives 192.18, so raw values above
  // 1023 are converted without clamping. For temperature, 0 gives the offset of -277.75, and 673
  // lies just below zero. The texts include the column padding.
  const Case cases[] = {{0, 682, "   -277.75", "           2.00"},
                        {700, 1023, "     11.10", "           3.00"},
                        {673, 0, "     -0.05", "           0.00"},
                        {65535, 65535, "  26764.09", "         192.18"}};
  for (const Case& c : cases) {
    Bytes r = ShortReport();
    // Fields are stored low byte first, so the cast keeps the low half here and the shifted high
    // half goes into the next byte.
    r.v[8] = static_cast<std::uint8_t>(c.temp);
    r.v[9] = static_cast<std::uint8_t>(c.temp >> 8);
    r.v[20] = static_cast<std::uint8_t>(c.volt);
    r.v[21] = static_cast<std::uint8_t>(c.volt >> 8);
    StringListMemo memo;
    ShowSensorReport(ByteView(r.v), 44, memo);
    ASSERT_EQ(memo.lines.size(), 4u);
    EXPECT_EQ(memo.lines[1],
              std::string("  Temperature: ") + c.tempText + "\u00B0C @       1,234,567.000000005s");
    EXPECT_EQ(memo.lines[2],
              std::string("  Voltage: ") + c.voltText + "V @               0.000000000s");
  }
}

// Puts the extreme values into the long report's numeric fields to check their signedness and that
// no digits are lost.
TEST(SensorReport, LargeTimingFigures) {
  Bytes r = LongReport();
  for (int i = 0; i < 8; ++i) r.v[46 + static_cast<std::size_t>(i)] = 0xFF; // mean path delay
  // Only the highest byte, at 54 + 7 = 61, is set to 0x80, which gives the smallest signed 64-bit
  // value.
  for (int i = 0; i < 8; ++i) r.v[54 + static_cast<std::size_t>(i)] = i == 7 ? 0x80 : 0x00;
  for (int i = 0; i < 4; ++i) r.v[72 + static_cast<std::size_t>(i)] = 0xFF; // tick size
  StringListMemo memo;
  ShowSensorReport(ByteView(r.v), 76, memo);
  ASSERT_EQ(memo.lines.size(), 8u);
  EXPECT_EQ(memo.lines[5], "  MeanPathDelay from/to master: 18,446,744,073,709,551,615ns");
  // Negating this value to print its digits would overflow, so the formatting must cope without
  // that. The number is also wider than its column and pushes the rest of the line to the right.
  EXPECT_EQ(memo.lines[6], "  Last adjust: -9223372036854775808ns @   1,700,000,000.999999999s");
  EXPECT_EQ(memo.lines[7], "  Tick size: 4,294,967,295ns");
}

TEST(SensorReport, ShortStoredDataReadsZeros) {
  // A long report whose bytes end after the source: every later field reads 0.
  const Bytes r = Bytes().u64(0x42);
  StringListMemo memo;
  // The length argument of 76 selects the long form even though the view holds 8 bytes. Reads past
  // the view give 0, so the temperature shows the offset -277.75 and not zero.
  ShowSensorReport(ByteView(r.v), 76, memo);
  EXPECT_EQ(memo.lines,
            (Lines{"Source of the report: 0x0000000000000042",
                   "  Temperature:    -277.75\u00B0C @               0.000000000s",
                   "  Voltage:            0.00V @               0.000000000s",
                   "  Luminance:     0(unknown) @               0.000000000s", "  Master: 0x0000",
                   "  MeanPathDelay from/to master:                        0ns",
                   "  Last adjust:          0ns @               0.000000000s",
                   "  Tick size:       0ns"}));
}

// --- Heartbeat ---------------------------------------------------------------------------------

TEST(Heartbeat, EntriesAndPartialGroup) {
  // Seven bytes make two full entries of 3 and one left over, which still gets a line of its own:
  // low address byte 3, with the high byte and index read as 0.
  const Bytes p = Bytes().u16(0x0001).u8(9).u16(0x0002).u8(8).u8(0x03);
  StringListMemo memo;
  ShowHeartbeat(ByteView(p.v), 7, memo);
  EXPECT_EQ(memo.lines, (Lines{"Heart beat", "Known neighbors:", "  0x0001 foreign index: 9",
                               "  0x0002 foreign index: 8", "  0x0003 foreign index: 0"}));
  // ShowHeartbeat() appends to the memo and does not clear it, unlike ShowPacketRow(), so the five
  // earlier lines remain and 5 + 2 = 7. The claimed 255 bytes yield no entries because the view is
  // empty.
  ShowHeartbeat(ByteView(), 255, memo);
  EXPECT_EQ(memo.lines.size(), 7u); // the two title lines more, no entries
}

} // namespace
} // namespace motlin
