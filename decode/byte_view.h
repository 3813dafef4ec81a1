#pragma once
// Little-endian reads over the stored bytes of a packet.
//
// A view covers exactly the bytes that exist. Reading at or past its end yields 0 for every
// missing byte instead of touching memory: a length field in a payload may point anywhere, and a
// decoder that follows it must still only ever see the bytes we kept. Decoders that walk a list
// whose length comes from the payload stop at size() instead of printing invented zero entries.

#include <cstddef>
#include <cstdint>
#include <span>

namespace motlin {

class ByteView {
public:
  constexpr ByteView() = default;
  constexpr explicit ByteView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  [[nodiscard]] constexpr std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] constexpr bool empty() const { return bytes_.empty(); }
  [[nodiscard]] constexpr std::span<const std::uint8_t> bytes() const { return bytes_; }

  // The bytes from offset k on; empty when k lies at or past the end.
  [[nodiscard]] constexpr ByteView from(std::size_t k) const {
    return k < bytes_.size() ? ByteView(bytes_.subspan(k)) : ByteView();
  }

  [[nodiscard]] constexpr std::uint8_t u8(std::size_t k) const {
    return k < bytes_.size() ? bytes_[k] : 0;
  }
  [[nodiscard]] constexpr std::uint16_t u16(std::size_t k) const {
    return static_cast<std::uint16_t>(le(k, 2));
  }
  [[nodiscard]] constexpr std::uint32_t u32(std::size_t k) const {
    return static_cast<std::uint32_t>(le(k, 4));
  }
  [[nodiscard]] constexpr std::uint64_t u48(std::size_t k) const { return le(k, 6); }
  [[nodiscard]] constexpr std::uint64_t u64(std::size_t k) const { return le(k, 8); }
  [[nodiscard]] constexpr std::int64_t i64(std::size_t k) const {
    return static_cast<std::int64_t>(le(k, 8));
  }

private:
  // n bytes from offset k, least significant first; missing bytes count as 0.
  [[nodiscard]] constexpr std::uint64_t le(std::size_t k, std::size_t n) const {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (k >= bytes_.size() || i >= bytes_.size() - k) break;
      v |= static_cast<std::uint64_t>(bytes_[k + i]) << (8 * i);
    }
    return v;
  }

  std::span<const std::uint8_t> bytes_;
};

} // namespace motlin
