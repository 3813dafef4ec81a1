/*
 * Decodes one packet row into the memo: two header lines and a blank one, then lines chosen by the
 * command word. Commands with a fixed payload size first compare it with the row's length, and a
 * mismatch replaces their fields with an error line and the hex text. Commands that carry
 * application data pass the payload on to the application decoders. Everything is read from the
 * row's views, which must stay alive during the call.
 */
#include "decode/show_packet.h"

#include "decode/app_messages.h"
#include "decode/byte_view.h"
#include "decode/text_format.h"
#include "decode/text_line.h"

#include <algorithm>
#include <string>

namespace motlin {

namespace {

void ShowBindTimeout(const ByteView& d, Memo& memo) {
  // 0 and 255 are special values; only 1 to 254 are a number of seconds.
  const std::uint8_t t = d.u8(0);
  if (t == 0)
    memo.Append("Disallow bind");
  else if (t == 255)
    memo.Append("Allow bind indefinitely.");
  else
    memo.Append("Allow bind for " + Dec(t) + "s.");
}

void ShowSendDataRequest(const ByteView& d, std::string_view dataHex, Memo& memo) {
  memo.Append("Destination: 0x" + Hex4(d.u16(0)));
  memo.Append("Cmd: 0x" + Hex4(d.u16(2)));
  memo.Append("Handle: 0x" + Hex2(d.u8(4)));
  memo.Append("Ack: 0x" + Hex2(d.u8(5)));
  memo.Append("Radius: " + Dec(d.u8(6)));
  memo.Append("Len: " + Dec(d.u8(7)));
  memo.Append("");
  // The payload decoder gets the whole view, these eight header bytes included, and the carrier
  // tells it which command they belong to.
  ShowAppPayload(AppCarrier::SendDataRequest, d, dataHex, memo);
}

void ShowReceiveDataIndication(const ByteView& d, std::string_view dataHex, Memo& memo) {
  TextLine line;
  memo.Append((line << "Source: 0x").hex(d.u16(0), 4).view());
  line.clear();
  memo.Append((line << "Cmd: 0x").hex(d.u16(2), 4).view());
  line.clear();
  memo.Append((line << "Len: ").dec(d.u16(4)).view());
  memo.Append("");
  ShowAppPayload(AppCarrier::ReceiveDataIndication, d, dataHex, memo);
}

// The command lists' counts come from the payload; a list ends early at the last stored byte.
void ShowAppRegisterRequest(const ByteView& d, Memo& memo) {
  memo.Append("appEndPoint: " + Dec(d.u8(0)));
  memo.Append("appProfileID: 0x" + Hex4(d.u16(1)));
  memo.Append("deviceID: 0x" + Hex4(d.u16(3)));
  memo.Append("deviceVersion: " + Dec(d.u8(5)));
  memo.Append("Unused: 0x" + Hex2(d.u8(6)));
  const std::size_t n = d.u8(7);
  memo.Append("InputCommandsNum: " + Dec(n));
  std::string line = "InputCommandsList:";
  // Both limits are needed: n can be up to 255, while 84 stored bytes leave room for only 38
  // entries from byte 8 on.
  for (std::size_t i = 0; i < n && 8 + 2 * i < d.size(); ++i)
    line += " 0x" + Hex4(d.u16(8 + 2 * i));
  memo.Append(line);
  // The second count follows the full declared input list, even if that was cut short above. With
  // n = 2 the inputs fill bytes 8 to 11, m is byte 12 and the outputs start at 13. With n = 38 or
  // more the position is past the 84 stored bytes, so m reads as 0 and the output list is empty.
  const std::size_t m = d.u8(8 + 2 * n);
  memo.Append("OutputCommandsNum: " + Dec(m));
  line = "OutputCommandsList:";
  for (std::size_t i = 0; i < m && 9 + 2 * n + 2 * i < d.size(); ++i)
    line += " 0x" + Hex4(d.u16(9 + 2 * n + 2 * i));
  memo.Append(line);
}

void ShowSystemResetIndication(const ByteView& d, Memo& memo) {
  // A code above 2 adds no reason line; the fields below are printed either way.
  switch (d.u8(0)) {
  case 0:
    memo.Append("Power-up");
    break;
  case 1:
    memo.Append("External reset");
    break;
  case 2:
    memo.Append("Watch dog reset");
    break;
  default:
    break;
  }
  memo.Append("TransportRev: " + Dec(d.u8(1)));
  memo.Append("ProductId: " + Dec(d.u8(2)));
  memo.Append("SW Release: " + Dec(d.u8(3)) + "." + Dec(d.u8(4)));
  memo.Append("HW Revision: " + Dec(d.u8(5)));
}

} // namespace

std::string_view DataHexFrom(std::string_view dataHex, std::size_t pos) {
  // pos >= 1 is tested first because pos - 1 would wrap around for 0. With 8 characters, pos 6
  // gives the last three and pos 9 gives nothing.
  return pos >= 1 && pos - 1 < dataHex.size() ? dataHex.substr(pos - 1) : std::string_view();
}

bool ShowInvalidLenPacket(std::uint8_t expected, std::uint8_t current, std::string_view dataHex,
                          Memo& memo) {
  // True means the mismatch has been reported, so the caller must not print the fields as well.
  if (expected == current) return false;
  memo.Append("Invalid length, expected " + Dec(expected) + ", current " + Dec(current));
  memo.Append("Data: " + std::string(dataHex));
  return true;
}

void ShowPacketRow(const PacketRow& row, Memo& memo) {
  // Fields and lists follow the payload's own lengths through all the stored bytes, not only the
  // first Length of them: a live packet holds zeros there, an opened one whatever its file held.
  // The view ends with the stored bytes, so nothing is read beyond them.
  const ByteView d(row.data);
  const std::string_view hex = row.dataHex;
  const std::uint8_t len = row.length;
  // Turns the result round: true means the length fits. On false the error lines are already in
  // the memo, so a case has only to skip its fields.
  auto lengthIs = [&](std::uint8_t expected) {
    return !ShowInvalidLenPacket(expected, len, hex, memo);
  };

  // Cleared here and not by ShowPacket's callers, so each row starts from an empty memo whichever
  // way it arrives.
  memo.Clear();
  TextLine line;
  memo.Append(((line << "0x").hex(row.command, 4) << " - " << row.cmdName).view());
  line.clear();
  memo.Append((line << "Length: ").dec(len).view());
  memo.Append("");

  switch (row.command) {
  case 0x2600: // Start request
  case 0x6600: // Start request ACK
  case 0x6602: // Allow bind ACK
  case 0x6603: // Data request ACK
    // There are no fields to show, so the result is not needed; the call is made for its error
    // lines.
    lengthIs(0);
    break;
  case 0x2601: // Bind device
    if (lengthIs(11)) {
      memo.Append(d.u8(0) == 0 ? "Action: delete bind" : "Action: create bind");
      memo.Append("CommandId: 0x" + Hex4(d.u16(1)));
      memo.Append("Destination: 0x" + Hex16(d.u64(3)));
    }
    break;
  case 0x2602: // Bind timeout
    if (lengthIs(1)) ShowBindTimeout(d, memo);
    break;
  case 0x2603:
    ShowSendDataRequest(d, hex, memo);
    break;
  case 0x2604: // Read configuration
    if (lengthIs(1)) memo.Append("configId: 0x" + Hex2(d.u8(0)));
    break;
  case 0x2605: // Write configuration
    // The value's size varies, so there is no length check. The value is cut from the hex text,
    // not from the bytes, and so ends where that text ends.
    memo.Append("configId: 0x" + Hex2(d.u8(0)));
    memo.Append("Length: " + Dec(d.u8(1)));
    memo.Append("Value: " + std::string(DataHexFrom(hex, 6)));
    break;
  case 0x2606: // Get device information
    if (lengthIs(1)) memo.Append("param: 0x" + Hex2(d.u8(0)));
    break;
  case 0x260A:
    ShowAppRegisterRequest(d, memo);
    break;
  case 0x4180:
    if (lengthIs(6)) ShowSystemResetIndication(d, memo);
    break;
  case 0x4680: // Start confirm
  case 0x6605: // Write configuration response
  case 0x660A: // App register request response
    if (lengthIs(1)) memo.Append("Status: 0x" + Hex2(d.u8(0)));
    break;
  case 0x4681: // Bind confirm
    if (lengthIs(3)) {
      memo.Append("Command Id: 0x" + Hex4(d.u16(0)));
      memo.Append("Status: 0x" + Hex2(d.u8(2)));
      memo.Append("");
    }
    break;
  case 0x4682: // Allow bind confirm
    if (lengthIs(3)) {
      memo.Append("Remote Address: 0x" + Hex4(d.u16(0)));
      memo.Append("Extra Byte: 0x" + Hex2(d.u8(2)));
    }
    break;
  case 0x4683: // Send data confirm
    if (lengthIs(2)) {
      memo.Append("Handle: 0x" + Hex2(d.u8(0)));
      memo.Append("Status: 0x" + Hex2(d.u8(1)));
    }
    break;
  case 0x4687:
    ShowReceiveDataIndication(d, hex, memo);
    break;
  case 0x6606: // Get device information response
    if (lengthIs(9)) {
      memo.Append("param: 0x" + Hex2(d.u8(0)));
      memo.Append("value: 0x" + Hex16(d.u64(1)));
    }
    break;
  case 0xE100:
    ShowDeviceInitialization(d, len, hex, memo);
    break;
  case 0xE101:
    ShowLocalSensorReport(d, len, hex, memo);
    break;
  case 0xE102:
    // Here the view is cut to Length, so stored bytes after it do not appear as text. The min is
    // required because first() must not be asked for more than the span holds: Length 200 gives 84
    // bytes, Length 10 gives 10.
    ShowTextOutput(ByteView(d.bytes().first(std::min<std::size_t>(len, d.size()))), memo);
    break;
  case 0xE103:
    ShowMemoryDump(d, len, hex, memo);
    break;
  default:
    // A command without a case still shows its payload, as hex text limited to Length.
    memo.Append(hex);
    break;
  }
}

} // namespace motlin
