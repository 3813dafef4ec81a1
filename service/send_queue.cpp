/*
 * Queues bytes for one client in a chain of blocks: append fills the last one, head shows what is
 * unsent in the first, and sent moves past it. Only the last block may be partly filled. The total
 * in size_ has to change with every move of a block's begin or end.
 */
#include "service/send_queue.h"

#include <algorithm>
#include <cstring>

namespace motlin {

std::unique_ptr<char[]> SendQueue::newBlock() {
  if (spare_) return std::move(spare_);
  return std::unique_ptr<char[]>(new char[kBlockBytes]); // not zero-filled: written before sent
}

void SendQueue::append(std::string_view bytes) {
  while (!bytes.empty()) {
    if (blocks_.empty() || blocks_.back().end == kBlockBytes) blocks_.push_back({newBlock()});
    Block& b = blocks_.back();
    const std::size_t n = std::min(bytes.size(), kBlockBytes - b.end);
    std::memcpy(b.data.get() + b.end, bytes.data(), n);
    b.end += n;
    size_ += n;
    bytes.remove_prefix(n);
  }
}

std::string_view SendQueue::head() const {
  if (blocks_.empty()) return {};
  const Block& b = blocks_.front();
  return {b.data.get() + b.begin, b.end - b.begin};
}

void SendQueue::sent(std::size_t n) {
  if (n == 0 || blocks_.empty()) return;
  Block& b = blocks_.front();
  n = std::min(n, b.end - b.begin);
  if (n == 0) return;
  b.begin += n;
  size_ -= n;
  // The last byte that went out decides this, so keepOpenLineOnly can tell later whether the
  // client holds half a line.
  lineOpen_ = b.data[b.begin - 1] != '\n';
  // A block is done once it is sent and full; the last one, partly filled, takes the next bytes.
  if (b.begin == b.end && (b.end == kBlockBytes || blocks_.size() == 1)) {
    if (!spare_) spare_ = std::move(b.data);
    blocks_.pop_front();
  }
}

// With "ab\ncd\n" queued and "a" sent, the line is open: "b\n" is kept and "cd\n" dropped. After a
// whole line nothing is kept. An open line without its newline yet keeps the entire queue.
void SendQueue::keepOpenLineOnly() {
  std::size_t kept = 0; // bytes kept, from the head
  if (lineOpen_) {
    for (const Block& b : blocks_) {
      const char* from = b.data.get() + b.begin;
      const std::size_t len = b.end - b.begin;
      if (const void* nl = std::memchr(from, '\n', len)) {
        kept += static_cast<std::size_t>(static_cast<const char*>(nl) - from) + 1;
        break;
      }
      kept += len;
    }
  }
  // Cut the blocks back to `kept` bytes from the head.
  std::size_t left = kept;
  std::size_t keepBlocks = 0;
  for (Block& b : blocks_) {
    if (left == 0) break;
    const std::size_t len = b.end - b.begin;
    ++keepBlocks;
    if (len >= left) {
      // The cut falls inside this block; a later append writes on from here.
      b.end = b.begin + left;
      left = 0;
      break;
    }
    left -= len;
  }
  while (blocks_.size() > keepBlocks) {
    if (!spare_) spare_ = std::move(blocks_.back().data);
    blocks_.pop_back();
  }
  size_ = kept;
}

std::size_t SendQueue::heldBytes() const {
  return (blocks_.size() + (spare_ ? 1 : 0)) * kBlockBytes;
}

} // namespace motlin
