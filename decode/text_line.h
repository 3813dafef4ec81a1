#pragma once
// One line of the text log put together in place. The decoders run for every row a tool reads, and
// a line built from temporary strings costs an allocation and a copy per piece.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace motlin {

class TextLine {
public:
  TextLine() = default;
  TextLine(const TextLine&) = delete;
  TextLine& operator=(const TextLine&) = delete;

  // Inlined, so that the pieces known when compiling (most of them) are copied without a call.
  [[gnu::always_inline]] TextLine& operator<<(std::string_view s) {
    if (s.size() > kRoom - n_) return spill(s);
    std::memcpy(buf_ + n_, s.data(), s.size());
    n_ += s.size();
    return *this;
  }
  [[gnu::always_inline]] TextLine& operator<<(char c) {
    if (n_ == kRoom) return spill(std::string_view(&c, 1));
    buf_[n_++] = c;
    return *this;
  }
  // Upper-case hexadecimal of `digits` digits, zero-padded, no prefix.
  TextLine& hex(std::uint64_t v, int digits) {
    char t[16];
    for (int i = digits - 1; i >= 0; --i, v >>= 4) t[i] = kHex[v & 0xF];
    return *this << std::string_view(t, static_cast<std::size_t>(digits));
  }
  // Unsigned decimal without padding.
  TextLine& dec(std::uint64_t v) {
    char t[20];
    std::size_t k = sizeof t;
    do {
      t[--k] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    return *this << std::string_view(t + k, sizeof t - k);
  }
  [[nodiscard]] std::string_view view() const {
    return long_.empty() ? std::string_view(buf_, n_) : std::string_view(long_);
  }
  void clear() {
    n_ = 0;
    long_.clear();
  }

private:
  static constexpr std::size_t kRoom = 320;
  static constexpr char kHex[] = "0123456789ABCDEF";

  // A line longer than the room goes on in a string.
  TextLine& spill(std::string_view s) {
    if (long_.empty()) long_.assign(buf_, n_);
    long_.append(s);
    n_ = kRoom; // nothing more fits in place
    return *this;
  }

  char buf_[kRoom];
  std::size_t n_ = 0;
  std::string long_;
};

} // namespace motlin
