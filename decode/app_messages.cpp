/*
 * Turns application payloads and the node's own frames into text lines on a Memo. For a data frame
 * the carrier fixes where command, length and payload lie; ClassifyAppPayload chooses a decoder
 * from them, and ShowAppPayload runs it or falls back to hex. The node's own frames have separate
 * entry points. Node text goes through PrintableText first, because a Memo line must not contain a
 * line break.
 */
#include "decode/app_messages.h"

#include "decode/ptp_report.h"
#include "decode/sensor_report.h"
#include "decode/show_packet.h"
#include "decode/text_format.h"
#include "decode/text_line.h"

namespace motlin {

namespace {

// Characters that are valid text but would break the line or hide themselves in the log.
bool IsInvisible(std::uint32_t cp) {
  return (cp >= 0x80 && cp <= 0x9F) || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) ||
         (cp >= 0x2066 && cp <= 0x206F) || cp == 0xFEFF;
}

// Length of the valid UTF-8 sequence at s[i] and its code point; 0 when the bytes there do not
// form one (bad lead, missing or bad continuation, overlong form, surrogate, beyond U+10FFFF).
std::size_t Utf8Sequence(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only start overlong forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
    // The lead byte narrows the second byte: below 0xA0 after 0xE0 would be overlong, above 0x9F
    // after 0xED a surrogate.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    // Each continuation adds six bits: E2 80 AE gives 0x2, 0x80, then 0x202E, which IsInvisible
    // catches.
    cp = (cp << 6) | (b & 0x3F);
  }
  return n;
}

void AppendEscaped(std::string& out, unsigned char b) {
  out += "\\x";
  out += Hex2(b);
}

} // namespace

std::string PrintableText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if ((b < 0x20 && b != '\t') || b == 0x7F)
        AppendEscaped(out, b);
      else
        out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::uint32_t cp = 0;
    const std::size_t n = Utf8Sequence(s, i, cp);
    if (n == 0) {
      AppendEscaped(out, b);
      // Advance one byte only, so that valid text after a broken lead survives: C3 41 becomes
      // \xC3A.
      ++i;
    } else if (IsInvisible(cp)) {
      for (std::size_t k = 0; k < n; ++k) AppendEscaped(out, static_cast<unsigned char>(s[i + k]));
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

void ShowHeartbeat(ByteView payload, std::uint8_t length, Memo& memo) {
  memo.Append("Heart beat");
  memo.Append(length == 0 ? "No known neighbors" : "Known neighbors:");
  TextLine line;
  // Bytes 34 12 05 give address 0x1234 and index 5. The space after the address matters to
  // PacketMatcher, which rejects a short address followed by a hex digit, and "foreign" starts
  // with one.
  ForEachHeartbeatEntry(payload, length, [&](std::uint16_t address, std::uint8_t index) {
    line.clear();
    memo.Append(((line << "  0x").hex(address, 4) << " foreign index: ").dec(index).view());
  });
}

ByteView AppPayloadOf(AppCarrier carrier, ByteView data) {
  return data.from(carrier == AppCarrier::SendDataRequest ? 8 : 6);
}

std::uint16_t AppPayloadLength(AppCarrier carrier, ByteView data) {
  return carrier == AppCarrier::SendDataRequest ? data.u8(7) : data.u16(4);
}

AppPayloadKind ClassifyAppPayload(AppCarrier carrier, ByteView data) {
  // Missing bytes read as 0, so data too short to hold a command ends up as Unknown.
  const std::uint16_t length = AppPayloadLength(carrier, data);
  switch (data.u16(2)) {
  // An indication's payload starts at 6 and addresses are little-endian, so byte 7 is the high
  // byte: 0x0012 passes, 0x1200 does not. With no entry stored it reads as 0 and passes too.
  case kAppHeartbeat:
    // An indication is taken for a heartbeat only when the high byte of the first neighbour's
    // address is 0, as in the heartbeats the nodes send; anything else is shown raw.
    if (carrier == AppCarrier::SendDataRequest || data.u8(7) == 0) return AppPayloadKind::Heartbeat;
    break;
  case kAppSensorReport:
    if (length == kSensorReportShort || length == kSensorReportLong)
      return AppPayloadKind::SensorReport;
    break;
  case kAppPTPMessage:
    if (length >= kPTPHeaderSize) return AppPayloadKind::PTPMessage;
    break;
  default:
    break;
  }
  return AppPayloadKind::Unknown;
}

void ShowAppPayload(AppCarrier carrier, ByteView data, std::string_view dataHex, Memo& memo) {
  const std::uint16_t length = AppPayloadLength(carrier, data);
  const ByteView payload = AppPayloadOf(carrier, data);
  switch (ClassifyAppPayload(carrier, data)) {
  case AppPayloadKind::Heartbeat:
    // An indication's length has 16 bits but only the low byte counts here: 0x0103 lists one
    // entry, 0x0100 reports no neighbors.
    ShowHeartbeat(payload, static_cast<std::uint8_t>(length & 0xFF), memo);
    return;
  case AppPayloadKind::SensorReport:
    ShowSensorReport(payload, static_cast<std::uint8_t>(length), memo);
    return;
  case AppPayloadKind::PTPMessage:
    ShowPTPReport(payload, memo);
    return;
  case AppPayloadKind::Unknown:
    break;
  }
  if (carrier == AppCarrier::SendDataRequest)
    memo.Append("Unknown data: " + std::string(DataHexFrom(dataHex, 24)));
  else
    memo.Append("  Unknown data: " + std::string(DataHexFrom(dataHex, 18)));
}

void ShowDeviceInitialization(ByteView data, std::uint8_t length, std::string_view dataHex,
                              Memo& memo) {
  if (ShowInvalidLenPacket(1, length, dataHex, memo)) return;
  memo.Append("####################");
  // Codes other than 0 and 1 add no line between the banner and the closing empty line.
  switch (data.u8(0)) {
  case 0:
    memo.Append("Normal initiatization.");
    break;
  case 1:
    memo.Append("Reset by watch dog.");
    break;
  default:
    break;
  }
  memo.Append("");
}

void ShowLocalSensorReport(ByteView data, std::uint8_t length, std::string_view dataHex,
                           Memo& memo) {
  // Both report sizes are accepted, but a wrong length is reported against the long one.
  if (length == kSensorReportShort || length == kSensorReportLong)
    ShowSensorReport(data, length, memo);
  else
    ShowInvalidLenPacket(kSensorReportLong, length, dataHex, memo);
}

void ShowTextOutput(ByteView data, Memo& memo) {
  const auto bytes = data.bytes();
  memo.Append(
      PrintableText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

void ShowMemoryDump(ByteView data, std::uint8_t length, std::string_view dataHex, Memo& memo) {
  if (length < 2) {
    ShowInvalidLenPacket(2, length, dataHex, memo);
    return;
  }
  memo.Append("Memory dump");
  // Only the top two bits hold the status: 0x40 is Incomplete, 0x80 and 0xC0 are Unknown.
  switch (data.u8(0) >> 6) {
  case 0:
    memo.Append("  Status: OK");
    break;
  case 1:
    memo.Append("  Status: Incomplete");
    break;
  default:
    memo.Append("  Status: Unknown");
    break;
  }
  memo.Append("  Data: " + std::string(DataHexFrom(dataHex, 4)));
}

} // namespace motlin
