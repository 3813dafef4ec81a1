#pragma once
// Builds packet rows and payloads for the decoder tests.

#include "decode/show_packet.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace motlin::test {

// Little-endian payload writer.
class Bytes {
public:
  Bytes() = default;
  Bytes(std::initializer_list<std::uint8_t> b) : v(b) {}
  Bytes& u8(std::uint8_t x) {
    v.push_back(x);
    return *this;
  }
  Bytes& le(std::uint64_t x, int n) {
    for (int i = 0; i < n; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    return *this;
  }
  Bytes& u16(std::uint16_t x) { return le(x, 2); }
  Bytes& u32(std::uint32_t x) { return le(x, 4); }
  Bytes& u48(std::uint64_t x) { return le(x, 6); }
  Bytes& u64(std::uint64_t x) { return le(x, 8); }
  Bytes& time(std::uint64_t s, std::uint32_t ns) { return u48(s).u32(ns); }
  Bytes& append(const Bytes& o) {
    v.insert(v.end(), o.v.begin(), o.v.end());
    return *this;
  }
  Bytes& fill(std::size_t n, std::uint8_t x = 0) {
    v.insert(v.end(), n, x);
    return *this;
  }

  std::vector<std::uint8_t> v;
};

inline std::string HexOf(const std::uint8_t* p, std::size_t n) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    if (i != 0) s.push_back(' ');
    s.push_back(kHex[p[i] >> 4]);
    s.push_back(kHex[p[i] & 0xF]);
  }
  return s;
}

// A packet as the table stores it: the data field holds exactly 84 bytes, the payload's first
// min(length, 84) followed by zeros, so any read past the field is a heap overflow.
struct StoredPacket {
  StoredPacket(std::uint16_t command, const std::vector<std::uint8_t>& payload, int length = -1,
               std::string name = {})
      : cmdName(std::move(name)), data(84, 0) {
    const std::size_t len = length < 0 ? payload.size() : static_cast<std::size_t>(length);
    const std::size_t kept = std::min<std::size_t>({len, payload.size(), 84});
    std::copy_n(payload.begin(), kept, data.begin());
    dataHex = HexOf(data.data(), std::min<std::size_t>(len, 84));
    row.length = static_cast<std::uint8_t>(len);
    row.command = command;
  }
  PacketRow Row() const {
    PacketRow r = row;
    r.cmdName = cmdName;
    r.data = data;
    r.dataHex = dataHex;
    return r;
  }

  PacketRow row;
  std::string cmdName;
  std::vector<std::uint8_t> data;
  std::string dataHex;
};

} // namespace motlin::test
