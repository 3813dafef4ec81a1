#pragma once
// What waits to go out to one client, kept in blocks of a fixed size. A watcher that falls behind
// for a moment takes more blocks and gives each back as soon as it is sent, so what a client holds
// follows what waits for it now: one string grown to its worst backlog would keep that size, and a
// string shrunk by copying would land in a new place of the heap each time.

#include <cstddef>
#include <deque>
#include <memory>
#include <string_view>

namespace motlin {

class SendQueue {
public:
  static constexpr std::size_t kBlockBytes = 32 * 1024;

  void append(std::string_view bytes);
  // The bytes that can go out in one write, at the head of the queue; empty when nothing waits.
  [[nodiscard]] std::string_view head() const;
  // Takes away the first `n` bytes of head(), which went out.
  void sent(std::size_t n);
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  // Whether what went out so far ends within a line.
  [[nodiscard]] bool lineOpen() const { return lineOpen_; }
  // Keeps only the rest of the line partly sent, if one is: nothing after it will be sent.
  void keepOpenLineOnly();
  // The memory its blocks hold, the spare one with them.
  [[nodiscard]] std::size_t heldBytes() const;

private:
  struct Block {
    std::unique_ptr<char[]> data;
    std::size_t begin = 0; // first byte not yet sent
    std::size_t end = 0;   // one past the last byte written
  };
  std::unique_ptr<char[]> newBlock();

  std::deque<Block> blocks_;
  // One emptied block is kept, so that a client that is caught up now and then does not take and
  // give back a block with every line.
  std::unique_ptr<char[]> spare_;
  std::size_t size_ = 0;
  bool lineOpen_ = false;
};

} // namespace motlin
