// The simulator's line pace, driven with made-up times: what a UART would have sent by each
// moment, whatever the moments the writer picks.

#include "line_pacer.h"
#include "rng.h"

#include <gtest/gtest.h>

#include <string>

using motlin::nodesim::LinePacer;
using motlin::nodesim::Rng;

namespace {

constexpr std::int64_t kT0 = 5'000'000'000'000; // a monotonic clock some time after boot
constexpr std::int64_t kMs = 1'000'000;
const std::int64_t kRates[] = {300, 9600, 115200, 460800, 921600, 3'000'000};

// Bytes a UART has begun to send `t` ns after it was handed a full queue: the first at once.
std::int64_t begunBy(std::int64_t baud, std::int64_t t) {
  return t * baud / 10'000'000'000 + 1;
}

} // namespace

TEST(LinePacer, FirstByteAtOnceThenOneByteTimeApart) {
  for (const std::int64_t baud : kRates) {
    SCOPED_TRACE("baud " + std::to_string(baud));
    LinePacer line(baud);
    line.start(kT0);
    ASSERT_EQ(line.allowed(kT0, 100), 1u);
    line.sent(1);
    const std::int64_t next = line.when(0);
    EXPECT_EQ(next, kT0 + (10'000'000'000 + baud - 1) / baud);
    EXPECT_EQ(line.allowed(next - 1, 100), 0u);
    EXPECT_EQ(line.allowed(next, 100), 1u);
    EXPECT_EQ(line.when(4), kT0 + (5 * 10'000'000'000 + baud - 1) / baud);

    // An idle line saves nothing up: a minute later the first byte again goes at once, alone.
    line.sent(1);
    const std::int64_t later = kT0 + 60'000 * kMs;
    line.start(later);
    EXPECT_EQ(line.allowed(later, 100), 1u);
  }
}

// Writes at every byte's turn, every millisecond, every 7 ms or at random moments: at each
// moment exactly the bytes a UART has begun are out, over more than the ten seconds after which
// the pace moves its base.
TEST(LinePacer, HowTheWritesAreGroupedDoesNotChangeThePace) {
  enum class Step { EveryByte, OneMs, SevenMs, Random };
  for (const std::int64_t baud : kRates) {
    for (const Step step : {Step::EveryByte, Step::OneMs, Step::SevenMs, Step::Random}) {
      SCOPED_TRACE("baud " + std::to_string(baud) + ", step " +
                   std::to_string(static_cast<int>(step)));
      LinePacer line(baud);
      Rng rng(static_cast<std::uint64_t>(baud));
      line.start(kT0);
      std::int64_t now = kT0;
      std::int64_t sent = 0;
      const std::int64_t end = kT0 + (baud >= 460800 ? 12'000 : 25'000) * kMs;
      while (now < end) {
        const std::size_t n = line.allowed(now, 1'000'000);
        line.sent(n);
        sent += static_cast<std::int64_t>(n);
        ASSERT_EQ(sent, begunBy(baud, now - kT0)) << "at " << (now - kT0) << " ns";
        switch (step) {
        case Step::EveryByte:
          now = line.when(0);
          break;
        case Step::OneMs:
          now += kMs;
          break;
        case Step::SevenMs:
          now += 7 * kMs;
          break;
        case Step::Random:
          now += rng.between(1, LinePacer::kCatchUpNs);
          break;
        }
      }
    }
  }
}

// A line kept waiting (a reader without room, a process not run) sends what it missed together,
// but at most what fits in the catch-up time, then keeps the pace from there.
TEST(LinePacer, AWaitingLineCatchesUpOnlySoFar) {
  for (const std::int64_t baud : kRates) {
    SCOPED_TRACE("baud " + std::to_string(baud));
    LinePacer line(baud);
    line.start(kT0);
    line.sent(line.allowed(kT0, 1'000'000));
    const std::int64_t late = kT0 + 3'000 * kMs;
    const std::size_t burst = line.allowed(late, 1'000'000);
    EXPECT_EQ(static_cast<std::int64_t>(burst), begunBy(baud, LinePacer::kCatchUpNs));
    line.sent(burst);
    EXPECT_EQ(line.allowed(late, 1'000'000), 0u);
    EXPECT_EQ(static_cast<std::int64_t>(line.allowed(late + 10 * kMs, 1'000'000)),
              begunBy(baud, 20 * kMs) - static_cast<std::int64_t>(burst));
  }
}

TEST(LinePacer, WithoutARateEverythingMayGo) {
  LinePacer line(0);
  EXPECT_FALSE(line.paced());
  line.start(kT0);
  EXPECT_EQ(line.allowed(kT0, 123'456), 123'456u);
  line.sent(123'456);
  EXPECT_EQ(line.allowed(kT0, 7), 7u);
}
