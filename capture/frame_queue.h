#pragma once
// The frames the port's thread has cut and the window's thread has not yet stored, in order,
// one entry per read with the clock reading taken for it. The port's thread pushes, the window
// takes whole reads at a time; the lock is held only to move entries, never while either side
// works on them. When the window falls far behind, the oldest frames are dropped and counted.

#include "capture/local_clock.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace motlin {

struct SummaryMessage;

// The frames of one read, back to back (each frame says its own length), and its reading.
struct ReadFrames {
  LocalTimeNs reading = 0;
  std::string bytes;
  std::size_t count = 0;
  // A service's Id of each frame, which the rows keep; empty when the window numbers them.
  std::vector<std::int32_t> ids;
  // The service had them in a working recording: no recovery capture needs to hold them.
  bool recorded = false;
  // A service's summaries of every frame before this read's, which replace the window's own
  // (such a read may hold no frame); and how many of its first frames they already cover, for
  // the grid only.
  std::shared_ptr<const SummaryMessage> summary;
  std::size_t covered = 0;

  // Calls f(frame) for each frame, oldest first.
  template <class F> void forEach(F&& f) const {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (std::size_t off = 0; off + 5 <= bytes.size(); off += std::size_t{p[off + 1]} + 5)
      f(p + off);
  }
};

// What may wait: a minute of the line at full speed (921,600 baud, 10 bits a byte).
inline constexpr std::size_t kMaxWaitingBytes = 60 * 92160;

class FrameQueue {
public:
  explicit FrameQueue(std::size_t maxBytes = kMaxWaitingBytes) : maxBytes_(maxBytes) {}

  void push(ReadFrames&& read);
  // The oldest waiting reads, whole, together at least one read and at most about `maxFrames`
  // frames (one read may hold more); empty when nothing waits.
  [[nodiscard]] std::deque<ReadFrames> take(std::size_t maxFrames);
  [[nodiscard]] std::size_t waitingFrames() const;
  // Frames dropped unstored because too many waited; a user's Connect starts counting afresh.
  [[nodiscard]] std::uint64_t dropped() const;
  void resetDropped();

private:
  mutable std::mutex m_;
  std::deque<ReadFrames> reads_;
  std::size_t bytes_ = 0;
  std::size_t frames_ = 0;
  std::uint64_t dropped_ = 0;
  std::size_t maxBytes_;
};

} // namespace motlin
