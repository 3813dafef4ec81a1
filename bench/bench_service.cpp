// motlind at the line's full rate (18,432 five-byte frames a second, 921,600 baud) on a
// pseudo-terminal: its CPU with 0 and with 5 watching clients, and the delay from the port
// thread's read (the frame's "ns") to a client's receipt, on the same clock. Prints its figures.

#include "bench/process_cpu.h"
#include "capture/local_clock.h"
#include "service/service_client.h"
#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Spawns the service as a child on one end of a pseudo-terminal and plays the device from the
// other. A run waits until the service's socket accepts a client, starts the watching threads,
// writes frames paced by the steady clock, then ends the threads before the child. CPU time is the
// child's alone, read around the paced writing. The threads keep their own samples and merge them
// under a mutex as they end, so the result is complete only after the joins.
extern char** environ;

using namespace motlin;
using namespace std::chrono;

namespace {

constexpr int kFramesPerSecond = 18432;
constexpr int kSeconds = 5;

struct Result {
  double cpuPercent = 0;
  std::vector<double> delaysMs;
  // Summed over the clients: one frame seen by five clients counts five times.
  std::uint64_t framesSeen = 0;
};

Result run(int clients) {
  test::TempDir dir;
  int master = -1, slave = -1;
  char name[256] = {};
  ::openpty(&master, &slave, name, nullptr, nullptr);
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  const std::string socket = dir.file("b.sock");
  std::vector<std::string> args{MOTLIND_PATH, "--baud", "921600", "--socket", socket, name};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  std::unique_ptr<ServiceClient> probe;
  // A successful connection shows that the service is listening; 200 tries 20 ms apart allow it
  // about 4 s.
  for (int i = 0; i < 200 && !probe; ++i) {
    try {
      probe = std::make_unique<ServiceClient>("unix:" + socket);
    } catch (const std::exception&) {
      std::this_thread::sleep_for(milliseconds(20));
    }
  }
  // Closed before measuring, or the run with 0 clients would still have one connected.
  probe.reset();
  Result r;
  std::mutex m;
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < clients; ++i)
    readers.emplace_back([&, i] {
      ServiceClient c("unix:" + socket);
      c.watch(0);
      SystemLocalClock clock;
      std::vector<double> mine;
      std::uint64_t seen = 0;
      while (!stop) {
        std::vector<ServiceMessage> got;
        // The 100 ms limit lets the thread notice stop even when no frames arrive.
        pollfd p{c.fd(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        if (!c.readAvailable(got)) break;
        // One receipt time serves the whole batch, taken before the loop so that handling the
        // messages does not add to their delay.
        const LocalTimeNs now = clock.nowNs();
        for (const ServiceMessage& msg : got) {
          if (msg.kind != ServiceMessage::Kind::Frame) continue;
          ++seen;
          // Every 16th frame: enough samples, and the reader's own cost stays small.
          if (i == 0 && (seen & 15) == 0) mine.push_back(double(now - msg.frame.ns) / 1e6);
        }
      }
      const std::lock_guard lock(m);
      r.delaysMs.insert(r.delaysMs.end(), mine.begin(), mine.end());
      r.framesSeen += seen;
    });
  std::this_thread::sleep_for(milliseconds(300));
  // Five-byte frames in 10 ms slices at the line's rate.
  std::string slice;
  // Integer division gives 184 frames, 920 bytes a slice.
  for (int i = 0; i < kFramesPerSecond / 100; ++i)
    slice += test::frame(static_cast<std::uint16_t>(0x4100 + (i & 0xFF)), "");
  const double cpu0 = bench::ProcessCpuSeconds(pid);
  const auto start = steady_clock::now();
  for (int k = 0; k < kSeconds * 100; ++k) {
    // A write may take only part of the slice; the next one goes on from done.
    for (std::size_t done = 0; done < slice.size();) {
      const ssize_t n = ::write(master, slice.data() + done, slice.size() - done);
      if (n > 0) done += std::size_t(n);
    }
    // Deadlines count from start, so a late wake-up does not shift the later slices.
    std::this_thread::sleep_until(start + milliseconds(10 * (k + 1)));
  }
  const double elapsed = duration<double>(steady_clock::now() - start).count();
  r.cpuPercent = 100.0 * (bench::ProcessCpuSeconds(pid) - cpu0) / elapsed;
  // Frames still on their way can reach the clients before stop; the CPU figure is already taken.
  std::this_thread::sleep_for(milliseconds(300));
  stop = true;
  // The threads use r and m by reference, so they must end before this function returns.
  for (auto& t : readers) t.join();
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ::close(master);
  ::close(slave);
  return r;
}

// Takes a copy because it sorts. With 200 values, p 0.99 picks index 198; the cap keeps p 1 on the
// last value.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(p * double(v.size())))];
}

} // namespace

int main() {
  std::printf("motlind at %d frames/s for %d s\n", kFramesPerSecond, kSeconds);
  for (const int clients : {0, 5}) {
    const Result r = run(clients);
    std::printf("  %d watching clients: CPU %.2f %% of a core (goal <= %d %%)", clients,
                r.cpuPercent, clients == 0 ? 2 : 5);
    if (clients > 0)
      std::printf(", frames to clients %llu of %d", static_cast<unsigned long long>(r.framesSeen),
                  clients * kFramesPerSecond * kSeconds);
    std::printf("\n");
    if (!r.delaysMs.empty())
      std::printf("  read-to-client delay: median %.3f ms, 99th percentile %.3f ms "
                  "(goal < 0.3 ms, < 2 ms), %zu samples\n",
                  percentile(r.delaysMs, 0.5), percentile(r.delaysMs, 0.99), r.delaysMs.size());
  }
  return 0;
}
