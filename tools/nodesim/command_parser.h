#pragma once
// Cuts the bytes the program sends into frames, the way the node firmware does: skip to a 0xFE,
// wait for LEN + 5 bytes, check the XOR byte, and on any fault drop one byte and search for the
// next 0xFE. Two additions keep a stray 0xFE from stalling commands behind it: a LEN that no
// command can have is rejected at once, and an unfinished frame that sees no new byte for a while
// is given up.

#include "wire.h"

#include <cstdint>
#include <optional>
#include <span>

namespace motlin::nodesim {

struct Command {
  std::uint16_t word = 0; // CMD0 * 256 + CMD1
  Bytes data;
};

class CommandParser {
public:
  // Commands carry at most 250 data bytes (the frame must fit a one-byte length field).
  static constexpr std::uint8_t kMaxCommandData = 250;
  static constexpr std::int64_t kStaleNs = 200'000'000;

  void feed(std::span<const std::uint8_t> bytes, std::int64_t nowNs);
  // The next complete, intact command, if any.
  [[nodiscard]] std::optional<Command> next();
  // Gives up an unfinished frame that has waited longer than kStaleNs for its next byte.
  void expire(std::int64_t nowNs);

  [[nodiscard]] std::uint64_t bytesDropped() const { return dropped_; }
  [[nodiscard]] std::size_t pending() const { return buf_.size() - head_; }

private:
  void resync();
  void compact();

  Bytes buf_;
  std::size_t head_ = 0;
  std::int64_t lastByteNs_ = 0;
  std::uint64_t dropped_ = 0;
};

} // namespace motlin::nodesim
