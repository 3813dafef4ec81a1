#pragma once
// The node's clock. It counts nanoseconds since 1970 on the computer's local wall-clock scale
// and is driven by a tick: every nominal tick period of the crystal it adds the configured tick
// size. So per nanosecond of computer time it advances by
//     rate = (1 + drift) * tickSize / nominalTick
// where drift is the crystal's error. A program that measures dPC and dNode over an interval and
// answers tickSize * dPC / dNode therefore lands on nominalTick / (1 + drift) in one step.

#include <cstdint>

namespace motlin::nodesim {

class NodeClock {
public:
  // `computerNs` is the computer's local time in ns when the clock starts at `nodeNs`.
  NodeClock(double driftPpm, std::uint32_t nominalTick, std::int64_t computerNs,
            std::int64_t nodeNs);

  [[nodiscard]] std::int64_t now(std::int64_t computerNs) const;
  [[nodiscard]] std::uint32_t tickSize() const { return tick_; }
  [[nodiscard]] std::uint32_t nominalTick() const { return nominal_; }
  [[nodiscard]] double rate() const;

  void set(std::int64_t nodeNs, std::int64_t computerNs);
  // Steps the clock by `deltaNs` (positive moves it ahead).
  void adjust(std::int64_t deltaNs, std::int64_t computerNs);
  // Accepts ticks within half and twice the nominal tick; a zero or wild tick (the low 32 bits of
  // a nonsense ratio) would stop the clock or make it race, so such a value is refused.
  [[nodiscard]] bool setTickSize(std::uint32_t tick, std::int64_t computerNs);
  // Back to the power-on state: nominal tick, clock at `nodeNs`.
  void restart(std::int64_t nodeNs, std::int64_t computerNs);

private:
  void reanchor(std::int64_t computerNs);

  double drift_;
  std::uint32_t nominal_;
  std::uint32_t tick_;
  std::int64_t anchorComputer_;
  std::int64_t anchorNode_;
};

} // namespace motlin::nodesim
