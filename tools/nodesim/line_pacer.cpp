#include "line_pacer.h"

#include <algorithm>

namespace motlin::nodesim {

void LinePacer::start(std::int64_t now) {
  if (!paced() || when(0) >= now) return;
  base_ = now;
  bytes_ = 0;
}

std::size_t LinePacer::allowed(std::int64_t now, std::size_t waiting) {
  if (!paced()) return waiting;
  if (when(0) < now - kCatchUpNs) {
    base_ = now - kCatchUpNs;
    bytes_ = 0;
  }
  if (now < base_) return 0;
  // The last byte begun by now; (now - base_) stays near ten seconds, so this cannot overflow.
  const std::int64_t last = (now - base_) * baud_ / kTenSeconds;
  const std::int64_t n = last - bytes_ + 1;
  return n <= 0 ? 0 : std::min(waiting, static_cast<std::size_t>(n));
}

void LinePacer::sent(std::size_t n) {
  if (!paced()) return;
  bytes_ += static_cast<std::int64_t>(n);
  // Ten seconds of bytes at a time move into the base, which keeps the products small.
  while (bytes_ >= baud_) {
    bytes_ -= baud_;
    base_ += kTenSeconds;
  }
}

std::int64_t LinePacer::when(std::size_t k) const {
  if (!paced()) return INT64_MIN;
  const std::int64_t j = bytes_ + static_cast<std::int64_t>(k);
  return base_ + (j * kTenSeconds + baud_ - 1) / baud_;
}

} // namespace motlin::nodesim
