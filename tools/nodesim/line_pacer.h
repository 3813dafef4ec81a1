#pragma once
// The serial line's pace: the times at which a UART would put each byte on the wire, ten bits a
// byte (start, eight data bits, stop). The first byte handed to an idle line leaves at once and
// every later one a byte's time after the one before, however the bytes were grouped into
// writes. Times are the caller's monotonic nanoseconds.

#include <cstddef>
#include <cstdint>

namespace motlin::nodesim {

class LinePacer {
public:
  // How far a line left waiting (a reader with no room, a process not run) may catch up at once:
  // the bytes it would have sent meanwhile go together, but never more than this much of them.
  static constexpr std::int64_t kCatchUpNs = 10'000'000;

  // 0 baud: no pace, every byte may go at once.
  explicit LinePacer(std::int64_t baud) : baud_(baud > 0 ? baud : 0) {}

  [[nodiscard]] bool paced() const { return baud_ > 0; }
  [[nodiscard]] std::int64_t baud() const { return baud_; }

  // Bytes arrive for a line that had none waiting: the first of them may leave at `now`.
  void start(std::int64_t now);
  // How many of `waiting` bytes the line has begun to send by `now`.
  [[nodiscard]] std::size_t allowed(std::int64_t now, std::size_t waiting);
  // `n` bytes went to the wire.
  void sent(std::size_t n);
  // When the byte `k` places after the next one (0: the next byte) may leave; `k` stays below
  // a few seconds' worth of bytes.
  [[nodiscard]] std::int64_t when(std::size_t k) const;

private:
  static constexpr std::int64_t kTenSeconds = 10'000'000'000; // `baud_` bytes of ten bits

  // Byte j since `base_` leaves at base_ + j * 10 s / baud; `bytes_` of them have gone.
  std::int64_t baud_;
  std::int64_t base_ = INT64_MIN / 4; // long idle: the first byte leaves at once
  std::int64_t bytes_ = 0;
};

} // namespace motlin::nodesim
