#pragma once
// Where command frames go: the open serial port in the program, a byte string in tests.

#include <cstddef>
#include <cstdint>
#include <span>

namespace motlin {

class SerialWriter {
public:
  virtual ~SerialWriter() = default;
  // One write call per frame; the count written is not examined by the callers.
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
};

} // namespace motlin
