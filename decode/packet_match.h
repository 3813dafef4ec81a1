#pragma once
// The packet filter: which packets mention a text anywhere in their text log.

#include "decode/show_packet.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace motlin {

class TVellBufDataset;

// A packet matches when the text occurs, ignoring case, within one line of its text log: the
// lines ShowPacket writes when the packet is selected, header included. Case is folded for ASCII
// letters only; other bytes (the degree sign, say) must match exactly. The decoder writes ASCII
// apart from a few fixed symbols, so this is what a user expects of its text.
//
// A text that is "0x" and hex digits is taken as an address, the way the text log writes one.
// With 1 to 4 digits (a network address, "0x0012") it matches only where no further hex digit
// follows, so it never matches inside a device address. With 5 to 16 digits it matches the start
// of a device address ("0x" and 16 digits), the rest of whose digits must follow.
//
// A match costs one decode of the packet into a memo that keeps no lines, so it allocates no
// memory of its own.
class PacketMatcher {
public:
  explicit PacketMatcher(std::string_view text);

  // Empty text: everything matches.
  [[nodiscard]] bool empty() const { return needle_.empty(); }
  [[nodiscard]] bool Matches(const PacketRow& row) const;
  // The current row of the packet table; a table with no current row matches only empty text.
  [[nodiscard]] bool Matches(const TVellBufDataset& packets) const;
  // Whether one line of text contains the text, by the rules above.
  [[nodiscard]] bool LineMatches(std::string_view line) const;

private:
  enum class Address : std::uint8_t { None, Short, DevicePrefix };
  static constexpr std::size_t kDeviceDigits = 16;

  std::string needle_; // folded to lower case
  Address address_ = Address::None;
  std::size_t rest_ = 0; // a device address's digits after the prefix
  // A text with a line break can never lie within one line.
  bool impossible_ = false;
};

} // namespace motlin
