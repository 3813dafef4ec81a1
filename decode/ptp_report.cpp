/*
 * Turns one PTP message into text lines: first the header fields, then a body picked by the low
 * four bits of byte 0. Offsets count from the start of the message, and a message cut short still
 * prints its fields, with 0 for the bytes that are absent. Peer-delay and Announce bodies are
 * shown field by field; other types get a hex dump of what follows the header. The name lookups
 * return fixed texts and keep no state.
 */
#include "decode/ptp_report.h"

#include "decode/text_format.h"
#include "decode/text_line.h"

#include <algorithm>
#include <string>

namespace motlin {

namespace {

// Takes ten bytes: 48 bits of seconds at k, then 32 bits of nanoseconds at k + 6. Seconds 5 and
// nanoseconds 7 become 5000000007 units of 10^-9, shown exactly as 5.000000007 with no double in
// between.
FixedDecimal TimestampAt(const ByteView& m, std::size_t k) {
  return NodeTimeDecimal(m.u48(k), m.u32(k + 6));
}

// Reads bytes 44 to 53, directly after the ten-byte timestamp at 34; types 3 and 10 share this
// layout.
std::string RequestingPortLine(const ByteView& m) {
  return "    requesting Clock: 0x" + Hex16(m.u64(44)) + ", port: " + Dec(m.u16(52));
}

void ShowAnnounce(const ByteView& m, Memo& memo) {
  memo.Append("  Announce message");
  // The .2 in the offset's placeholder is a minimum digit count, not decimals: 7 shows as 07.
  memo.Append(FormatTemplate("    originTimestamp: %0:25.9ns; currentUtcOffset: %1:.2ds",
                             {TimestampAt(m, 34), m.u16(44)}));
  memo.Append("    grandMaster:");
  memo.Append("      Priority1: " + Dec(m.u8(47)));
  memo.Append("      ClockQuality.clockClass: " + Dec(m.u8(48)));
  memo.Append("      ClockQuality.clockAccuracy: " +
              std::string(GetPTPClockAcuracySpecification(m.u8(49))));
  memo.Append("      ClockQuality.offsetScaledLogVariance: " + Dec(m.u16(50)));
  memo.Append("      Priority2: " + Dec(m.u8(52)));
  memo.Append("      Identity: 0x" + Hex16(m.u64(53)));
  memo.Append("      stepsRemoved: " + Dec(m.u16(61)));
  memo.Append("      timeSource: " + std::string(GetPTPTimeSourceName(m.u8(63))));
}

} // namespace

void ShowPTPReport(ByteView m, Memo& memo) {
  static constexpr char kHexDigit[] = "0123456789ABCDEF";
  // The mask keeps the type within 0 to 15, so it can index the 16 hex digits; 0x1B gives 11,
  // Announce.
  const std::uint8_t type = m.u8(0) & 0x0F;
  const std::uint16_t messageLength = m.u16(2);
  // Signed, in units of 2^-16 ns: raw 98304 shows as 1.5 and raw -32768 as -0.5.
  const std::int64_t correction = m.i64(8);

  memo.Append("PTP Message");
  TextLine line;
  memo.Append(((line << "  Version: ").dec(m.u8(1) & 0x0F)
               << "; Type: 0x" << kHexDigit[type] << " (" << GetPTPMessageTypeName(type) << ")")
                  .view());
  // One buffer serves the four header lines, so it is cleared before each reuse to drop the
  // earlier text.
  line.clear();
  memo.Append(((line << "  Length: ").dec(messageLength) << "; domain: ").dec(m.u8(4)).view());
  memo.Append(FormatTemplate("  Flags: 0x%0:4.4x; correctionField: %1:12.1d -> %2:8.1nns",
                             {m.u16(6), correction, Scaled2Pow16Decimal(correction)}));
  line.clear();
  memo.Append(
      ((line << "  sourceClock: 0x").hex(m.u64(20), 16) << "; sourcePort: ").dec(m.u16(28)).view());
  line.clear();
  memo.Append(((((line << "  sequence: ").dec(m.u16(30)) << "; control: 0x").hex(m.u8(32), 2)
                << "; logMessageInterval: ")
                   .dec(m.u8(33)))
                  .view());

  switch (type) {
  case 2: {
    memo.Append("  Pdelay_Req message:");
    memo.Append(FormatTemplate("    originTimestamp: %0:25.9ns", {TimestampAt(m, 34)}));
    std::string line = "    reserved:";
    for (std::size_t k = 44; k <= 53; ++k) line += " " + Hex2(m.u8(k));
    memo.Append(line);
    break;
  }
  case 3:
    memo.Append("  Pdelay_Resp message:");
    memo.Append(FormatTemplate("    responseReceiptTimestamp: %0:25.9ns", {TimestampAt(m, 34)}));
    memo.Append(RequestingPortLine(m));
    break;
  case 10:
    memo.Append("  Pdelay_Resp_Follow_Up message:");
    memo.Append(FormatTemplate("    responseOriginTimestamp: %0:25.9ns", {TimestampAt(m, 34)}));
    memo.Append(RequestingPortLine(m));
    break;
  case 11:
    ShowAnnounce(m, memo);
    break;
  default: {
    // The message's own length may claim more than we kept; show only the bytes that exist.
    const std::size_t end = std::min<std::size_t>(messageLength, m.size());
    // A messageLength of 44 with 40 bytes kept dumps bytes 34 to 39; one of 34 or less leaves the
    // label alone.
    std::string line = "  Data: ";
    for (std::size_t k = kPTPHeaderSize; k < end; ++k) line += " " + Hex2(m.u8(k));
    memo.Append(line);
    break;
  }
  }
}

std::string_view GetPTPMessageTypeName(std::uint8_t type) {
  switch (type) {
  case 0:
    return "Sync";
  case 1:
    return "Delay_Req";
  case 2:
    return "Pdelay_Req";
  case 3:
    return "Pdelay_Resp";
  case 8:
    return "Follow_Up";
  case 9:
    return "Delay_Resp";
  case 10:
    return "Pdelay_Resp_Follow_Up";
  case 11:
    return "Announce";
  case 12:
    return "Signaling";
  case 13:
    return "Management";
  default:
    // Types 4 to 7, 14 and 15 are Reserved; ShowPTPReport masks its type, so it never gets
    // Unknown.
    return type < 16 ? "Reserved" : "Unknown";
  }
}

std::string_view GetPTPClockAcuracySpecification(std::uint8_t accuracy) {
  static constexpr std::string_view kKnown[] = {
      "Accuracy <= 25ns",  "Accuracy <= 100ns", "Accuracy <= 250ns", "Accuracy <= 1us",
      "Accuracy <= 2.5us", "Accuracy <= 10us",  "Accuracy <= 25us",  "Accuracy <= 100us",
      "Accuracy <= 250us", "Accuracy <= 1ms",   "Accuracy <= 2.5ms", "Accuracy <= 10ms",
      "Accuracy <= 25ms",  "Accuracy <= 100ms", "Accuracy <= 250ms", "Accuracy <= 1s",
      "Accuracy <= 10s",   "Accuracy > 10s"};
  // 0x20 is entry 0 and 0x31 is entry 17, the last one; a change to the table must move these
  // bounds with it.
  if (accuracy >= 0x20 && accuracy <= 0x31) return kKnown[accuracy - 0x20];
  if (accuracy >= 0x80 && accuracy <= 0xFD) return "Unused";
  if (accuracy == 0xFE) return "Accuracy Unknown";
  return "Reserved";
}

std::string_view GetPTPTimeSourceName(std::uint8_t source) {
  switch (source) {
  case 0x10:
    return "Atomic Clock";
  case 0x20:
    return "GPS";
  case 0x30:
    return "Terrestrial Radio";
  case 0x40:
    return "PTP";
  case 0x50:
    return "NTP";
  case 0x60:
    return "Hand Set";
  case 0x90:
    return "Other";
  case 0xA0:
    return "Internal Oscilator";
  default:
    // 0xFF lies outside this range and is Reserved, like the gaps between the cases above.
    return source >= 0xF0 && source <= 0xFE ? "Unused" : "Reserved";
  }
}

} // namespace motlin
