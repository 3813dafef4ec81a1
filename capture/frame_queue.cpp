/*
 * Holds cut frames between two threads, every method taking the same lock. push appends a read and
 * trims the oldest ones until the bytes fit the limit; take hands whole reads over from the front.
 * Both keep the byte and frame totals in step with the deque, so neither has to walk it to test a
 * limit.
 */
#include "capture/frame_queue.h"

#include <algorithm>
#include <cstddef>

namespace motlin {

void FrameQueue::push(ReadFrames&& read) {
  if (read.count == 0 && !read.summary) return;
  const std::lock_guard lock(m_);
  bytes_ += read.bytes.size();
  frames_ += read.count;
  reads_.push_back(std::move(read));
  while (bytes_ > maxBytes_ && !reads_.empty()) {
    ReadFrames& oldest = reads_.front();
    if (bytes_ - oldest.bytes.size() >= maxBytes_) {
      bytes_ -= oldest.bytes.size();
      frames_ -= oldest.count;
      dropped_ += oldest.count;
      reads_.pop_front();
      continue;
    }
    // Cut frames off the front of the oldest read until the rest fits.
    const auto* p = reinterpret_cast<const std::uint8_t*>(oldest.bytes.data());
    std::size_t off = 0, n = 0;
    // Each frame takes LEN + 5 bytes. With a limit of 100, 130 bytes waiting and an oldest read of
    // six 10-byte frames, the loop stops at offset 30 and three frames go.
    while (bytes_ - off > maxBytes_ && off + 5 <= oldest.bytes.size()) {
      off += std::size_t{p[off + 1]} + 5;
      ++n;
    }
    oldest.bytes.erase(0, off);
    if (!oldest.ids.empty())
      oldest.ids.erase(oldest.ids.begin(),
                       oldest.ids.begin() +
                           static_cast<std::ptrdiff_t>(std::min(n, oldest.ids.size())));
    oldest.covered -= std::min(n, oldest.covered);
    oldest.count -= n;
    bytes_ -= off;
    frames_ -= n;
    dropped_ += n;
    if (oldest.count == 0 && !oldest.summary) reads_.pop_front();
  }
}

std::deque<ReadFrames> FrameQueue::take(std::size_t maxFrames) {
  std::deque<ReadFrames> out;
  const std::lock_guard lock(m_);
  if (frames_ <= maxFrames) {
    out.swap(reads_);
    bytes_ = 0;
    frames_ = 0;
    return out;
  }
  std::size_t n = 0;
  // The first read goes out whatever its size, or one larger than maxFrames would block the queue.
  // With maxFrames 100, reads of 70 and 40 frames yield only the first.
  while (!reads_.empty() && (out.empty() || n + reads_.front().count <= maxFrames)) {
    n += reads_.front().count;
    bytes_ -= reads_.front().bytes.size();
    frames_ -= reads_.front().count;
    out.push_back(std::move(reads_.front()));
    reads_.pop_front();
  }
  return out;
}

std::size_t FrameQueue::waitingFrames() const {
  const std::lock_guard lock(m_);
  return frames_;
}

std::uint64_t FrameQueue::dropped() const {
  const std::lock_guard lock(m_);
  return dropped_;
}

void FrameQueue::resetDropped() {
  const std::lock_guard lock(m_);
  dropped_ = 0;
}

} // namespace motlin
