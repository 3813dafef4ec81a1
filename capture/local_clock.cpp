#include "capture/local_clock.h"

#include <ctime>

namespace motlin {

LocalTimeNs SystemLocalClock::nowNs() const {
  timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // The zone offset is looked up again only when the second changes: cheap enough for every
  // received frame, and exact across a change of daylight saving time.
  thread_local std::time_t cachedSecond = -1;
  thread_local long cachedOffset = 0;
  if (ts.tv_sec != cachedSecond) {
    std::tm tm;
    ::localtime_r(&ts.tv_sec, &tm);
    cachedOffset = tm.tm_gmtoff;
    cachedSecond = ts.tv_sec;
  }
  return (static_cast<LocalTimeNs>(ts.tv_sec) + cachedOffset) * 1000000000 + ts.tv_nsec;
}

} // namespace motlin
