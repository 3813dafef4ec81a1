#pragma once
// The frames the port's thread has cut and the window's thread has not yet stored, in order,
// one entry per read with the clock reading taken for it. The port's thread pushes, the window
// takes whole reads at a time; the lock is held only to move entries, never while either side
// works on them. When the window falls far behind, the oldest frames are dropped and counted.

#include "capture/local_clock.h"

#include <algorithm>
#include <chrono>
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

// When a reading thread tells the window that frames wait: at once after a quiet spell, else no
// sooner than `gap` after it last told, so that a steady stream wakes the window's thread a few
// dozen times a second, not at every read (waking it costs more than storing a read's frames).
// The frames keep the reading of their own read; only their trip to the grid waits.
class TellPacer {
public:
  using Clock = std::chrono::steady_clock;
  explicit TellPacer(Clock::duration gap = {}) : gap_(gap) {}

  // Frames wait: true when the window is to be told now; else the word is held back.
  [[nodiscard]] bool tellNow(Clock::time_point now) {
    if (now - last_ < gap_) {
      held_ = true;
      return false;
    }
    last_ = now;
    held_ = false;
    return true;
  }
  // After a wait: true when the word held back is due now.
  [[nodiscard]] bool heldDue(Clock::time_point now) { return held_ && tellNow(now); }
  // The longest wait (ms, at most `longest`) that lets a word held back go when due.
  [[nodiscard]] int waitMs(Clock::time_point now, int longest) const {
    if (!held_) return longest;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(last_ + gap_ - now).count();
    return static_cast<int>(std::clamp<long long>(left, 0, longest));
  }

private:
  Clock::duration gap_;
  Clock::time_point last_{};
  bool held_ = false;
};

} // namespace motlin
