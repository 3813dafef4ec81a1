#pragma once
// PTP messages carried as application payloads: header fields, and the bodies of the peer-delay
// messages and Announce. Every multi-byte field is little-endian.

#include "decode/byte_view.h"
#include "decode/memo.h"

#include <cstdint>
#include <string_view>

namespace motlin {

inline constexpr std::size_t kPTPHeaderSize = 34;

// Appends the decoding of the message that starts at message[0]. Fields past the stored bytes
// read as 0; the hex dump of undecoded message types stops at the last stored byte.
void ShowPTPReport(ByteView message, Memo& memo);

[[nodiscard]] std::string_view GetPTPMessageTypeName(std::uint8_t type);
[[nodiscard]] std::string_view GetPTPClockAcuracySpecification(std::uint8_t accuracy);
[[nodiscard]] std::string_view GetPTPTimeSourceName(std::uint8_t source);

} // namespace motlin
