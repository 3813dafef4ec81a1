/*
 * Builds rows in memory by writing little-endian values into a zeroed 84-byte array. The builders
 * set command, length and data, and leave id and seconds at their defaults for the caller to
 * change. heartbeat() extends indication(), and report() places one report body behind the header
 * its command needs.
 */
#pragma once
// Crafted packet rows of the kinds the node summary attributes: sensor reports as each command
// carries them, heartbeats and other Receive data indications, and rows of no node.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace motlin {
namespace {

// A crafted packet row.
struct Row {
  std::int64_t id = 0;
  std::uint16_t command = 0;
  std::int64_t length = 0;
  std::array<std::uint8_t, 84> data{};
  std::int64_t seconds = 1797427938;
};

// Bytes past the end of the array are dropped silently; `bytes` must not exceed 8, the width of v.
inline void put(std::array<std::uint8_t, 84>& d, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes && at + i < d.size(); ++i)
    d[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline void fillReport(std::array<std::uint8_t, 84>& d, std::size_t at, std::uint64_t device,
                       int length) {
  put(d, at, device, 8);
  put(d, at + 8, 700, 2);  // 11.10 °C
  put(d, at + 20, 682, 2); // 2.00 V
  put(d, at + 32, 55, 2);
  if (length == 76) {
    put(d, at + 44, 0x0001, 2);
    put(d, at + 46, 1500, 8);
    put(d, at + 54, static_cast<std::uint64_t>(-250), 8);
    put(d, at + 62, 1797427000, 6);
    put(d, at + 72, 1000, 4);
  }
}

// The body starts at 0, 8 or 6 by command, so a 76-byte report gives row lengths 76, 84 or 82.
// Only the default layout uses source.
inline Row report(std::uint16_t command, std::uint64_t device, int length,
                  std::uint16_t source = 0) {
  Row r;
  r.command = command;
  switch (command) {
  case 0xE101:
    r.length = length;
    fillReport(r.data, 0, device, length);
    break;
  case 0x2603:
    put(r.data, 2, 2, 2);
    r.data[7] = static_cast<std::uint8_t>(length);
    r.length = length + 8;
    fillReport(r.data, 8, device, length);
    break;
  default: // 0x4687
    put(r.data, 0, source, 2);
    put(r.data, 2, 2, 2);
    put(r.data, 4, static_cast<std::uint64_t>(length), 2);
    r.length = length + 6;
    fillReport(r.data, 6, device, length);
    break;
  }
  return r;
}

inline Row indication(std::uint16_t source, std::uint16_t app, std::uint16_t payloadLength) {
  Row r;
  r.command = 0x4687;
  put(r.data, 0, source, 2);
  put(r.data, 2, app, 2);
  put(r.data, 4, payloadLength, 2);
  // The payload length in the data stays as given while the row stops at 84 bytes: 100 is stored
  // as 100, with length 84.
  r.length = 6 + std::min<int>(payloadLength, 78);
  return r;
}

inline Row heartbeat(std::uint16_t source, const std::vector<std::uint16_t>& neighbours) {
  Row r = indication(source, 1, static_cast<std::uint16_t>(3 * neighbours.size()));
  for (std::size_t i = 0; i < neighbours.size(); ++i) {
    put(r.data, 6 + 3 * i, neighbours[i], 2);
    // This index is unchecked: 26 neighbours end at byte 83, the last one.
    r.data[8 + 3 * i] = static_cast<std::uint8_t>(i);
  }
  return r;
}

inline Row other(std::uint16_t command) {
  Row r;
  r.command = command;
  r.length = 2;
  return r;
}

} // namespace
} // namespace motlin
