/*
 * Builds checked command frames and splits signed node times into the seconds and nanoseconds that
 * putStamp appends.
 */
#include "wire.h"

#include <algorithm>

namespace motlin::nodesim {

// The start byte is left out. Length 1, command 0x0102 and payload 0x05 give 1^1^2^5 = 7.
std::uint8_t frameCheck(std::uint8_t len, std::uint16_t command,
                        std::span<const std::uint8_t> payload) {
  std::uint8_t fcs =
      len ^ static_cast<std::uint8_t>(command >> 8) ^ static_cast<std::uint8_t>(command & 0xFF);
  for (std::uint8_t b : payload) fcs ^= b;
  return fcs;
}

Bytes buildFrame(std::uint16_t command, std::span<const std::uint8_t> payload) {
  // The length field is one byte, so any payload beyond 255 bytes is cut; length and check cover
  // only what is kept.
  const std::size_t n = std::min<std::size_t>(payload.size(), 255);
  const auto body = payload.first(n);
  const auto len = static_cast<std::uint8_t>(n);
  Bytes frame;
  frame.reserve(n + 5);
  frame.push_back(0xFE);
  frame.push_back(len);
  frame.push_back(static_cast<std::uint8_t>(command >> 8));
  frame.push_back(static_cast<std::uint8_t>(command & 0xFF));
  frame.insert(frame.end(), body.begin(), body.end());
  frame.push_back(frameCheck(len, command, body));
  return frame;
}

NodeStamp stampOf(std::int64_t nodeNs) {
  // The node's counters are unsigned; a clock stepped below zero reads as zero.
  if (nodeNs < 0) return {};
  // 1500000000 ns becomes 1 s and 500000000 ns.
  return {static_cast<std::uint64_t>(nodeNs / 1'000'000'000),
          static_cast<std::uint32_t>(nodeNs % 1'000'000'000)};
}

void putStamp(Bytes& out, NodeStamp t) {
  putLE(out, t.seconds, 6);
  putLE(out, t.nanoseconds, 4);
}

} // namespace motlin::nodesim
