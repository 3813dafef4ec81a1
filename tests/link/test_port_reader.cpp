// The port's own thread over a pseudo-terminal: one clock reading per read, the frames queued in
// order for the window, the clock discipline answered on the thread through the one writer, the
// line counters; and the waiting queue's cap.

#include "capture/command_frames.h"
#include "capture/frame_queue.h"
#include "capture/process_packet.h"
#include "link/port_reader.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <thread>
#include <unistd.h>

namespace motlin {
namespace {

using test::frame;
using test::hex;
using test::le;

struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;
  Pty() {
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    path = name;
    termios tio{};
    ::tcgetattr(master, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(master, TCSANOW, &tio);
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  void send(const std::string& bytes) const { (void)!::write(master, bytes.data(), bytes.size()); }
  // What the program wrote, `want` bytes or what came within two seconds.
  std::string receive(std::size_t want) const {
    std::string out;
    for (int i = 0; i < 200 && out.size() < want; ++i) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
};

// A clock the test moves; read on the port's thread, hence atomic.
struct MovingClock final : LocalClock {
  std::atomic<LocalTimeNs> t{1400000000LL * 1000000000};
  LocalTime now() const override { return millisFromNs(t.load()); }
  LocalTimeNs nowNs() const override { return t.load(); }
};

// The test's clock jumps where a real one runs: let the thread get back to its wait first, or
// bytes it finds on its way there would count as waiting since before the jump.
void letTheThreadWait() {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// The port, the reader and the window's side: frames taken from the queue when told.
struct Rig {
  Pty pty;
  MovingClock clock;
  PosixSerialPort port;
  std::string buffer;
  PortReader reader{clock};
  std::mutex m;
  std::condition_variable told;
  int tellings = 0;

  Rig() {
    SerialSettings s;
    s.devicePath = pty.path;
    port.open(s);
    reader.start(port, buffer, [this] {
      const std::lock_guard lock(m);
      ++tellings;
      told.notify_all();
    });
  }
  ~Rig() { reader.stop(); }

  // Waits until `frames` frames have been queued in all; returns them read by read.
  std::vector<ReadFrames> take(std::size_t frames) {
    std::vector<ReadFrames> out;
    std::size_t got = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got < frames && std::chrono::steady_clock::now() < until) {
      reader.noticeTaken();
      for (ReadFrames& r : reader.queue().take(1000)) {
        got += r.count;
        out.push_back(std::move(r));
      }
      std::unique_lock lock(m);
      told.wait_for(lock, std::chrono::milliseconds(20));
    }
    return out;
  }
};

std::string timeReport(std::int64_t seconds, std::uint32_t nanos, std::uint32_t tick = 1000) {
  return frame(0xE104, le(static_cast<std::uint64_t>(seconds), 6) + le(nanos, 4) + le(tick, 4));
}

TEST(PortReader, FramesOfOneReadShareItsReadingAndArriveInOrder) {
  Rig r;
  const std::string a = frame(0xE102, "one"), b = frame(0xE102, "two"), c = frame(0x4180, "");
  r.clock.t += 123456789;
  r.pty.send(a + b + c.substr(0, 3)); // the last frame comes in two reads
  const auto first = r.take(2);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].count, 2u);
  EXPECT_EQ(first[0].bytes, a + b);
  EXPECT_EQ(first[0].reading, r.clock.t.load());
  letTheThreadWait();
  r.clock.t += 1000000;
  r.pty.send(c.substr(3));
  const auto second = r.take(1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].bytes, c);
  EXPECT_EQ(second[0].reading, r.clock.t.load());
  r.reader.stop();
  const LineCounters n = r.reader.counters();
  EXPECT_EQ(n.bytesReceived, a.size() + b.size() + c.size());
  EXPECT_EQ(n.framesReceived, 3u);
}

// The thread answers the node itself: reference, then tick size and adjustment from the reading
// at full resolution; Set Clock goes through the same thread, then the next report is only a
// reference again. Everything written is whole frames, also with the window writing meanwhile.
TEST(PortReader, AnswersTimeReportsAndDoesSetClockOnItsThread) {
  Rig r;
  r.pty.send(timeReport(1400000000, 0));
  r.take(1);
  letTheThreadWait();
  r.clock.t += 1000000000;
  r.pty.send(timeReport(1400000001, 0));
  r.take(1);
  EXPECT_EQ(hex(r.pty.receive(9 + 13)), hex(frame(0xE121, le(1000, 4)) + frame(0xE122, le(0, 8))));
  EXPECT_EQ(r.reader.clockSent().answered, true);

  // The window's device actions write through the same writer while the thread answers.
  std::thread window([&] {
    for (int i = 0; i < 200; ++i) SendCommand(CmdResetCC2480(), r.reader);
  });
  letTheThreadWait();
  r.clock.t += 1000000000 + 250000; // read 0.25 ms after the node's second: adjust +250000 ns
  r.pty.send(timeReport(1400000002, 0));
  r.take(1);
  window.join();
  const std::string written = r.pty.receive(200 * 5 + 9 + 13);
  const std::string reset = frame(0xE1FE, "");
  std::string answers;
  for (std::size_t off = 0; off < written.size();) {
    if (written.compare(off, reset.size(), reset) == 0) {
      off += reset.size();
      continue;
    }
    ASSERT_EQ(static_cast<unsigned char>(written[off]), 0xFEu) << "frames interleaved at " << off;
    const std::size_t len = static_cast<unsigned char>(written[off + 1]) + 5u;
    answers += written.substr(off, len);
    off += len;
  }
  EXPECT_EQ(hex(answers), hex(frame(0xE121, le(1000, 4)) + frame(0xE122, le(250000, 8))));

  letTheThreadWait();
  r.clock.t += 500000000;
  r.reader.setClock();
  EXPECT_EQ(hex(r.pty.receive(15)), hex(frame(0xE120, le(1400000002, 6) + le(500250000, 4))));
  letTheThreadWait();
  r.clock.t += 500000000;
  r.pty.send(timeReport(1400000003, 0));
  r.take(1);
  EXPECT_EQ(r.pty.receive(1), ""); // only a reference
  const LineCounters n = r.reader.counters();
  EXPECT_EQ(n.reportsAnswered, 2u);
  EXPECT_EQ(n.reportsStale, 0u);
  EXPECT_EQ(n.framesSent, 2u + 200u + 2u + 1u);
}

// Bytes that waited in the port before the thread started are stale to the discipline, and
// the thread says when the device went away after queueing what it had read.
TEST(PortReader, BacklogAtStartIsStaleAndAHangUpEndsTheThread) {
  Pty pty;
  MovingClock clock;
  PosixSerialPort port;
  SerialSettings s;
  s.devicePath = pty.path;
  port.open(s);
  pty.send(timeReport(1400000000, 0));
  for (int i = 0; i < 100 && port.bytesWaiting() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string buffer;
  PortReader reader(clock);
  std::atomic<int> tellings{0};
  reader.start(port, buffer, [&] { ++tellings; });
  for (int i = 0; i < 400 && reader.queue().waitingFrames() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  letTheThreadWait();
  clock.t += 1000000000;
  pty.send(timeReport(1400000001, 0));
  for (int i = 0; i < 400 && reader.queue().waitingFrames() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(reader.discipline().PrevDTSS, 1400000001); // only now a reference
  EXPECT_FALSE(reader.hungUp());
  pty.send(frame(0xE102, "last"));
  for (int i = 0; i < 400 && reader.queue().waitingFrames() < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ::close(pty.slave);
  pty.slave = -1;
  ::close(pty.master);
  pty.master = -1;
  for (int i = 0; i < 400 && !reader.hungUp(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(reader.hungUp());
  reader.stop();
  EXPECT_EQ(reader.queue().waitingFrames(), 3u); // what it read stays for the window
  EXPECT_EQ(reader.counters().reportsStale, 1u);
  EXPECT_EQ(reader.counters().reportsAnswered, 0u);
}

TEST(PortReader, APseudoTerminalKeepsItsLatencySetting) {
  Pty pty;
  PosixSerialPort port;
  SerialSettings s;
  s.devicePath = pty.path;
  port.open(s); // refuses TIOCGSERIAL: used as it is
  EXPECT_TRUE(port.isOpen());
  EXPECT_FALSE(port.lowLatencySet());
  port.close();
}

// A window that falls far behind: the oldest frames go first, whole reads or frame by frame,
// and are counted; what is left is the newest, in order.
TEST(FrameQueue, DropsTheOldestBeyondItsCapAndCountsThem) {
  auto read = [](int first, int n) {
    ReadFrames r;
    r.reading = first;
    for (int i = first; i < first + n; ++i)
      r.bytes += frame(0x6600, le(static_cast<std::uint64_t>(i), 4));
    r.count = static_cast<std::size_t>(n);
    return r;
  };
  FrameQueue q(9 * 20); // twenty frames of 9 bytes
  q.push(read(0, 10));
  q.push(read(10, 5));
  EXPECT_EQ(q.waitingFrames(), 15u);
  EXPECT_EQ(q.dropped(), 0u);
  q.push(read(15, 10)); // 25 frames: 5 of the oldest read go
  EXPECT_EQ(q.waitingFrames(), 20u);
  EXPECT_EQ(q.dropped(), 5u);
  q.push(read(25, 12)); // the oldest read goes whole, then 2 more
  EXPECT_EQ(q.waitingFrames(), 20u);
  EXPECT_EQ(q.dropped(), 17u);
  std::vector<std::uint64_t> ids;
  for (const ReadFrames& r : q.take(1000))
    r.forEach([&](const std::uint8_t* f) { ids.push_back(f[4] | (std::uint64_t{f[5]} << 8)); });
  std::vector<std::uint64_t> expected;
  for (std::uint64_t i = 17; i < 37; ++i) expected.push_back(i);
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(q.waitingFrames(), 0u);
  q.resetDropped();
  EXPECT_EQ(q.dropped(), 0u);
}

TEST(FrameQueue, TakesWholeReadsUpToTheAskedNumber) {
  FrameQueue q;
  for (int i = 0; i < 3; ++i) {
    ReadFrames r;
    r.bytes = frame(0x6600, "") + frame(0x6600, "");
    r.count = 2;
    q.push(std::move(r));
  }
  EXPECT_EQ(q.take(3).size(), 1u); // a second read would pass 3
  EXPECT_EQ(q.take(1).size(), 1u); // at least one read, even when larger
  EXPECT_EQ(q.take(100).size(), 1u);
  EXPECT_TRUE(q.take(100).empty());
}

// The word to the window while frames stream: at once after a quiet spell, held back within the
// gap, and a word held back goes once the gap is over, never lost and never early.
TEST(TellPacer, TellsAtOnceAfterQuietAndHoldsBackWithinTheGap) {
  using namespace std::chrono_literals;
  using C = TellPacer::Clock;
  struct Step {
    int atMs;
    bool push;  // frames pushed at this time (else: a wait ended)
    bool told;  // the window told at this step
    int waitMs; // the longest wait afterwards (of at most 100 ms)
  };
  const Step steps[] = {
      {0, true, true, 100},    // the first frames: at once
      {5, true, false, 20},    // within the gap: held back until 25 ms
      {12, true, false, 13},   // still held back, the same deadline
      {20, false, false, 5},   // a wait that ended early: not yet
      {25, false, true, 100},  // due: told, nothing held any more
      {30, false, false, 100}, // nothing held: nothing to tell
      {60, true, true, 100},   // the gap passed: at once again
  };
  TellPacer pacer(25ms);
  const C::time_point t0 = C::now();
  for (const Step& s : steps) {
    const C::time_point now = t0 + std::chrono::milliseconds(s.atMs);
    const bool told = s.push ? pacer.tellNow(now) : pacer.heldDue(now);
    EXPECT_EQ(told, s.told) << "at " << s.atMs << " ms";
    EXPECT_EQ(pacer.waitMs(now, 100), s.waitMs) << "at " << s.atMs << " ms";
  }
  // Without a gap every push tells.
  TellPacer eager;
  EXPECT_TRUE(eager.tellNow(t0));
  EXPECT_TRUE(eager.tellNow(t0));
}

} // namespace
} // namespace motlin
