#include "decode/packet_match.h"

#include "store/vell_buf_dataset.h"

#include <algorithm>

namespace motlin {

namespace {

constexpr char FoldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsLowerAscii(char c) {
  return c >= 'a' && c <= 'z';
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Hex digits from `at` on, at most `most` of them counted.
std::size_t HexRun(std::string_view hay, std::size_t at, std::size_t most) {
  std::size_t n = 0;
  while (n < most && at + n < hay.size() && IsHexDigit(hay[at + n])) ++n;
  return n;
}

// `needle` is folded and not empty. The first byte is found by one comparison per byte of the
// line: OR-ing in 0x20 maps only 'A' and 'a' to 'a', and so on for the other letters. `accept`
// sees where each whole occurrence ends and says whether it counts.
template <typename Accept>
bool ContainsFolded(std::string_view hay, std::string_view needle, Accept accept) {
  const std::size_t n = needle.size();
  if (hay.size() < n) return false;
  const char first = needle[0];
  const bool letter = IsLowerAscii(first);
  const std::size_t last = hay.size() - n;
  for (std::size_t i = 0; i <= last; ++i) {
    const char c = letter ? static_cast<char>(hay[i] | 0x20) : hay[i];
    if (c != first) continue;
    std::size_t k = 1;
    while (k < n && FoldAscii(hay[i + k]) == needle[k]) ++k;
    if (k == n && accept(i + n)) return true;
  }
  return false;
}

// Tests each line as the decoder appends it and forgets it; once a line has matched, the rest of
// the decode costs no more searching.
class MatchingMemo final : public Memo {
public:
  explicit MatchingMemo(const PacketMatcher& matcher) : matcher_(matcher) {}
  void Clear() override { matched = false; }
  void Append(std::string_view line) override {
    if (!matched) matched = matcher_.LineMatches(line);
  }

  bool matched = false;

private:
  const PacketMatcher& matcher_;
};

} // namespace

PacketMatcher::PacketMatcher(std::string_view text) {
  needle_.reserve(text.size());
  for (const char c : text) {
    if (c == '\n' || c == '\r') impossible_ = true;
    needle_.push_back(FoldAscii(c));
  }
  // "0x" and hex digits is an address as the text log writes them: a network address has four
  // digits, a device address sixteen.
  const std::size_t digits = needle_.size() - std::min<std::size_t>(needle_.size(), 2);
  if (needle_.starts_with("0x") && digits > 0 && HexRun(needle_, 2, digits) == digits) {
    if (digits <= 4) {
      address_ = Address::Short;
    } else if (digits <= kDeviceDigits) {
      address_ = Address::DevicePrefix;
      rest_ = kDeviceDigits - digits;
    }
  }
}

bool PacketMatcher::LineMatches(std::string_view line) const {
  if (empty()) return true;
  if (impossible_) return false;
  switch (address_) {
  case Address::None:
    break;
  case Address::Short:
    // The whole number: 0x0012 is not the start of 0x00124B...
    return ContainsFolded(line, needle_,
                          [&](std::size_t end) { return HexRun(line, end, 1) == 0; });
  case Address::DevicePrefix:
    // The start of a device address: the rest of its digits follow, and nothing more.
    return ContainsFolded(line, needle_,
                          [&](std::size_t end) { return HexRun(line, end, rest_ + 1) == rest_; });
  }
  return ContainsFolded(line, needle_, [](std::size_t) { return true; });
}

bool PacketMatcher::Matches(const PacketRow& row) const {
  if (empty()) return true;
  if (impossible_) return false;
  MatchingMemo memo(*this);
  ShowPacketRow(row, memo);
  return memo.matched;
}

bool PacketMatcher::Matches(const TVellBufDataset& packets) const {
  if (empty()) return true;
  if (impossible_) return false;
  const CurrentPacketRow current(packets);
  return current.valid() && Matches(current.row());
}

} // namespace motlin
