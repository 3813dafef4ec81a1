#pragma once
// Byte-level helpers for the node side of the serial line: little-endian fields inside payloads
// and the frame wrapper (0xFE, LEN, CMD0, CMD1, payload, XOR check byte).

#include <cstdint>
#include <span>
#include <vector>

namespace motlin::nodesim {

using Bytes = std::vector<std::uint8_t>;

// Appends the low `bytes` bytes of v, least significant first.
inline void putLE(Bytes& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Reads `bytes` bytes little-endian from data[at]; bytes outside the span read as 0.
[[nodiscard]] inline std::uint64_t getLE(std::span<const std::uint8_t> data, std::size_t at,
                                         int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    const std::size_t k = at + static_cast<std::size_t>(i);
    if (k < data.size()) v |= static_cast<std::uint64_t>(data[k]) << (8 * i);
  }
  return v;
}

// The check byte: XOR of LEN, CMD0, CMD1 and every payload byte.
[[nodiscard]] std::uint8_t frameCheck(std::uint8_t len, std::uint16_t command,
                                      std::span<const std::uint8_t> payload);

// A whole frame for a command word (sent high byte first) and a payload of at most 255 bytes;
// longer payloads are cut to 255 so that LEN always matches.
[[nodiscard]] Bytes buildFrame(std::uint16_t command, std::span<const std::uint8_t> payload);

// Node time as it travels on the wire: 48-bit seconds, then 32-bit nanoseconds.
struct NodeStamp {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};
[[nodiscard]] NodeStamp stampOf(std::int64_t nodeNs);
void putStamp(Bytes& out, NodeStamp t);

} // namespace motlin::nodesim
