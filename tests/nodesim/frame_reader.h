#pragma once
// Test helper: splits a byte stream into frames FE LEN CMD0 CMD1 payload FCS, strictly, so that
// a single stray or corrupt byte from the simulator shows up as a failure.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace nodesim_test {

struct Frame {
  std::uint16_t command = 0;
  std::vector<std::uint8_t> data;
};

struct Split {
  std::vector<Frame> frames;
  std::string fault;    // empty when every byte belonged to a valid frame
  std::size_t rest = 0; // bytes of an unfinished frame at the end
};

inline Split splitFrames(std::span<const std::uint8_t> bytes) {
  Split out;
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] != 0xFE) {
      out.fault = "byte " + std::to_string(i) + " is not a start byte";
      return out;
    }
    if (bytes.size() - i < 5 || bytes.size() - i < std::size_t{bytes[i + 1]} + 5u) {
      out.rest = bytes.size() - i;
      return out;
    }
    const std::uint8_t len = bytes[i + 1];
    std::uint8_t fcs = 0;
    for (std::size_t k = 1; k < std::size_t{len} + 4; ++k) fcs ^= bytes[i + k];
    if (fcs != bytes[i + 4 + len]) {
      out.fault = "bad check byte in the frame at " + std::to_string(i);
      return out;
    }
    Frame f;
    f.command = static_cast<std::uint16_t>(bytes[i + 2] << 8 | bytes[i + 3]);
    f.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(i + 4),
                  bytes.begin() + static_cast<std::ptrdiff_t>(i + 4 + len));
    out.frames.push_back(std::move(f));
    i += std::size_t{len} + 5;
  }
  return out;
}

inline std::uint64_t le(const std::vector<std::uint8_t>& d, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int k = 0; k < bytes; ++k)
    if (at + static_cast<std::size_t>(k) < d.size())
      v |= static_cast<std::uint64_t>(d[at + static_cast<std::size_t>(k)]) << (8 * k);
  return v;
}

// Seconds and nanoseconds of a wire time stamp, as nanoseconds.
inline std::int64_t stampNs(const std::vector<std::uint8_t>& d, std::size_t at) {
  return static_cast<std::int64_t>(le(d, at, 6)) * 1'000'000'000 +
         static_cast<std::int64_t>(le(d, at + 6, 4));
}

} // namespace nodesim_test
