#include "decode/packet_match.h"

#include "store/vell_buf_dataset.h"

namespace motlin {

namespace {

constexpr char FoldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsLowerAscii(char c) {
  return c >= 'a' && c <= 'z';
}

// `needle` is folded and not empty. The first byte is found by one comparison per byte of the
// line: OR-ing in 0x20 maps only 'A' and 'a' to 'a', and so on for the other letters.
bool ContainsFolded(std::string_view hay, std::string_view needle) {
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
    if (k == n) return true;
  }
  return false;
}

// Tests each line as the decoder appends it and forgets it; once a line has matched, the rest of
// the decode costs no more searching.
class MatchingMemo final : public Memo {
public:
  explicit MatchingMemo(std::string_view needle) : needle_(needle) {}
  void Clear() override { matched = false; }
  void Append(std::string_view line) override {
    if (!matched) matched = ContainsFolded(line, needle_);
  }

  bool matched = false;

private:
  std::string_view needle_;
};

} // namespace

PacketMatcher::PacketMatcher(std::string_view text) {
  needle_.reserve(text.size());
  for (const char c : text) {
    if (c == '\n' || c == '\r') impossible_ = true;
    needle_.push_back(FoldAscii(c));
  }
}

bool PacketMatcher::LineMatches(std::string_view line) const {
  if (empty()) return true;
  return !impossible_ && ContainsFolded(line, needle_);
}

bool PacketMatcher::Matches(const PacketRow& row) const {
  if (empty()) return true;
  if (impossible_) return false;
  MatchingMemo memo(needle_);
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
