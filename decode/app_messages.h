#pragma once
// The node application's messages: payloads carried inside CC2480 data frames (heartbeat, sensor
// report, PTP message) and the node's own frames (device initialisation, local sensor report,
// text output, memory dump).

#include "decode/byte_view.h"
#include "decode/memo.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace motlin {

// Application commands inside a data frame.
inline constexpr std::uint16_t kAppHeartbeat = 1;
inline constexpr std::uint16_t kAppSensorReport = 2;
inline constexpr std::uint16_t kAppPTPMessage = 3;

// The CC2480 frame that carries an application payload.
enum class AppCarrier : std::uint8_t {
  SendDataRequest,       // command u16 at [2], length [7], payload from [8]
  ReceiveDataIndication, // command u16 at [2], length u16 at [4], payload from [6]
};

// `payload` holds the stored bytes from the first entry on. Entries are listed while they start
// below `length` and within the stored bytes; bytes of a last, partial entry read as 0.
void ShowHeartbeat(ByteView payload, std::uint8_t length, Memo& memo);

// The heartbeat's neighbour entries as ShowHeartbeat lists them: visit(address, foreign index).
template <class Visit>
void ForEachHeartbeatEntry(ByteView payload, std::uint8_t length, Visit&& visit) {
  for (std::size_t i = 0; i < length && i < payload.size(); i += 3)
    visit(payload.u16(i), payload.u8(i + 2));
}

// What the text log takes the application payload of a data frame (`data`: its stored bytes)
// for. A report of the wrong length, like any unknown command, is Unknown.
enum class AppPayloadKind : std::uint8_t { Heartbeat, SensorReport, PTPMessage, Unknown };
[[nodiscard]] AppPayloadKind ClassifyAppPayload(AppCarrier carrier, ByteView data);
// The payload's first byte and the length the carrier gives it.
[[nodiscard]] ByteView AppPayloadOf(AppCarrier carrier, ByteView data);
[[nodiscard]] std::uint16_t AppPayloadLength(AppCarrier carrier, ByteView data);

// Routes the application payload of a data frame (`data`: the frame's stored data bytes,
// `dataHex`: their hex text) to its decoder, or shows it in hex when it is not understood.
void ShowAppPayload(AppCarrier carrier, ByteView data, std::string_view dataHex, Memo& memo);

// The node's own frames; `length` is the frame's length byte, `data` its stored data bytes.
void ShowDeviceInitialization(ByteView data, std::uint8_t length, std::string_view dataHex,
                              Memo& memo);
void ShowLocalSensorReport(ByteView data, std::uint8_t length, std::string_view dataHex,
                           Memo& memo);
void ShowTextOutput(ByteView data, Memo& memo);
void ShowMemoryDump(ByteView data, std::uint8_t length, std::string_view dataHex, Memo& memo);

// Node text made safe for one log line: printable UTF-8 and tabs are kept; control characters,
// line and paragraph separators, invisible direction and width marks, and bytes that are not
// valid UTF-8 become \xNN per byte (upper-case hex).
[[nodiscard]] std::string PrintableText(std::string_view bytes);

} // namespace motlin
