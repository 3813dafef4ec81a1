/*
 * Turns a byte stream that arrives in arbitrary pieces into checked commands. feed appends to
 * buf_, next takes frames from head_ onwards, and expire gives up a stalled one. Each call of next
 * yields at most one command, so it has to be repeated until it returns nothing.
 */
#include "command_parser.h"

#include <algorithm>

namespace motlin::nodesim {

void CommandParser::feed(std::span<const std::uint8_t> bytes, std::int64_t nowNs) {
  if (bytes.empty()) return;
  compact();
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  lastByteNs_ = nowNs;
}

// Invalidates views into buf_. Running it only from feed lets next consume a frame by just moving
// head_.
void CommandParser::compact() {
  if (head_ == 0) return;
  buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(head_));
  head_ = 0;
}

// Needs at least one pending byte. If no other 0xFE follows, head_ ends at buf_.size() and nothing
// is pending.
void CommandParser::resync() {
  // Drop the first byte, then everything up to the next start byte.
  const auto begin = buf_.begin() + static_cast<std::ptrdiff_t>(head_) + 1;
  const auto fe = std::find(begin, buf_.end(), std::uint8_t{0xFE});
  const auto newHead = static_cast<std::size_t>(fe - buf_.begin());
  dropped_ += newHead - head_;
  head_ = newHead;
}

std::optional<Command> CommandParser::next() {
  while (pending() > 0) {
    const std::span<const std::uint8_t> view(buf_.data() + head_, pending());
    if (view[0] != 0xFE) {
      resync();
      continue;
    }
    if (view.size() < 2) return std::nullopt;
    const std::uint8_t len = view[1];
    if (len > kMaxCommandData) {
      resync();
      continue;
    }
    // LEN 3 gives 8 bytes: 0xFE, LEN, two command bytes, three data bytes and the check byte at
    // view[7].
    const std::size_t total = std::size_t{len} + 5;
    if (view.size() < total) return std::nullopt;
    const std::uint16_t word = static_cast<std::uint16_t>(view[2] << 8 | view[3]);
    const auto data = view.subspan(4, len);
    if (frameCheck(len, word, data) != view[4 + len]) {
      resync();
      continue;
    }
    // Copies the data before buf_ may be cleared below.
    Command c{word, Bytes(data.begin(), data.end())};
    head_ += total;
    if (head_ == buf_.size()) {
      buf_.clear();
      head_ = 0;
    }
    return c;
  }
  return std::nullopt;
}

void CommandParser::expire(std::int64_t nowNs) {
  if (pending() > 0 && nowNs - lastByteNs_ > kStaleNs) {
    resync();
    // Whatever follows may hold a whole frame; it gets its own chance on the next call.
    lastByteNs_ = nowNs;
  }
}

} // namespace motlin::nodesim
