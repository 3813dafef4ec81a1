/*
 * Models the clock as a straight line through an anchor, a pair of computer time and node time,
 * with a slope set by drift and tick size. now() extrapolates from that anchor and changes
 * nothing. Steps and rate changes first move the anchor to the present, so time already counted is
 * kept.
 */
#include "node_clock.h"

#include <cmath>
#include <cstdint>

namespace motlin::nodesim {

namespace {

// Commands from the far end can carry any 64-bit value; the clock saturates instead of wrapping.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  // A sum overflows only when both operands have the same sign, so the sign of b tells which limit
  // was passed.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

} // namespace

NodeClock::NodeClock(double driftPpm, std::uint32_t nominalTick, std::int64_t computerNs,
                     std::int64_t nodeNs)
    : drift_(driftPpm * 1e-6), nominal_(nominalTick == 0 ? 1000 : nominalTick), tick_(nominal_),
      anchorComputer_(computerNs), anchorNode_(nodeNs) {}

double NodeClock::rate() const {
  return (1.0 + drift_) * static_cast<double>(tick_) / static_cast<double>(nominal_);
}

std::int64_t NodeClock::now(std::int64_t computerNs) const {
  const long double elapsed = static_cast<long double>(computerNs - anchorComputer_);
  const long double advance = elapsed * rate();
  // The bound lies just under INT64_MAX (about 9.223e18), so llround below gets a value it can
  // represent.
  if (advance >= 9.2e18L) return INT64_MAX;
  if (advance <= -9.2e18L) return INT64_MIN;
  return saturatingAdd(anchorNode_, static_cast<std::int64_t>(std::llround(advance)));
}

void NodeClock::reanchor(std::int64_t computerNs) {
  anchorNode_ = now(computerNs);
  anchorComputer_ = computerNs;
}

void NodeClock::set(std::int64_t nodeNs, std::int64_t computerNs) {
  anchorNode_ = nodeNs;
  anchorComputer_ = computerNs;
}

void NodeClock::adjust(std::int64_t deltaNs, std::int64_t computerNs) {
  reanchor(computerNs);
  anchorNode_ = saturatingAdd(anchorNode_, deltaNs);
}

bool NodeClock::setTickSize(std::uint32_t tick, std::int64_t computerNs) {
  if (tick < nominal_ / 2 || tick > static_cast<std::uint64_t>(nominal_) * 2) return false;
  // Must come before the new tick is stored, or the time since the old anchor would be recounted
  // at the new rate.
  reanchor(computerNs);
  tick_ = tick;
  return true;
}

void NodeClock::restart(std::int64_t nodeNs, std::int64_t computerNs) {
  tick_ = nominal_;
  set(nodeNs, computerNs);
}

} // namespace motlin::nodesim
