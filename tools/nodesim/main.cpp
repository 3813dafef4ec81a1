// motlin-nodesim: a simulated gateway node on a pseudo-terminal, for running and testing Motlin
// without hardware. See --help.

#include "line_pacer.h"
#include "node_sim.h"

#include <pty.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

using namespace motlin::nodesim;

namespace {

constexpr const char* kDefaultLink = "/dev/tty.motlin-sim";
constexpr std::int64_t kMs = 1'000'000;

volatile std::sig_atomic_t gStop = 0;
void onSignal(int) {
  gStop = 1;
}

// The computer's local wall-clock time, counted as if it were UTC, in ns since 1970.
std::int64_t localNowNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  return (static_cast<std::int64_t>(ts.tv_sec) + local.tm_gmtoff) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct Options {
  SimConfig sim;
  std::string link = kDefaultLink;
  bool explicitLink = false;
  double durationSeconds = 0; // 0: until stopped
  std::string statsFile;
  long baud = 921600; // 0: no line-rate limit
  bool quiet = false;
  bool hold = false;         // send nothing until the program has sent something
  double backlogSeconds = 0; // >0: while the port is closed, keep this much output queued
  bool fullStats = false;    // every time report and every node adjustment in the stats file
};

void usage(FILE* to) {
  std::fprintf(to,
               "Usage: motlin-nodesim [options]\n"
               "Plays a gateway node with remote nodes on a pseudo-terminal.\n\n"
               "  --link PATH         make PATH a symbolic link to the terminal\n"
               "                      (default %s; Motlin lists /dev/tty.* and /dev/cu.*)\n"
               "  --nodes N           remote nodes, 1..%d (default 3)\n"
               "  --drift-ppm X       node crystal error in ppm (default 40)\n"
               "  --tick-ns T         nominal tick size in ns (default 1000)\n"
               "  --start-offset S    node clock starts S seconds off the computer's (default -3)\n"
               "  --start-zero        node clock starts at 0\n"
               "  --seed N            seed for a reproducible run (default 1)\n"
               "  --rate R            traffic scale, 1 = a calm demo (default 1)\n"
               "  --baud B            pace of the line in baud, 0 = no limit (default 921600)\n"
               "  --duration S        stop after S seconds (default: run until stopped)\n"
               "  --stats-file PATH   write statistics as key=value lines on exit\n"
               "  --quiet             print only the statistics\n"
               "  --hold              stay silent until the program sends its first command\n"
               "  --backlog S         while nobody has the port open, keep the last S seconds of\n"
               "                      output and send it all when the port is opened (as a\n"
               "                      gateway with a large buffer would)\n"
               "  --silent LIST[@A-B] remote nodes (numbers 1..N, commas between) that send\n"
               "                      nothing from A to B seconds after the start (default\n"
               "                      10-40), then come back\n"
               "  --flood R           R devices a second never heard before, one report each\n"
               "  --full-stats        keep every time report and every adjustment each node\n"
               "                      reported for the statistics file (default: the newest\n"
               "                      1000 reports)\n"
               "  --help              this text\n",
               kDefaultLink, kMaxNodes);
}

bool parseDouble(const char* s, double& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtod(s, &end);
  return errno == 0 && end != s && *end == '\0';
}

// "3,5" or "3,5@20-60": node numbers, then the seconds of silence.
bool parseSilent(const char* text, SimConfig& sim) {
  std::string s = text;
  const auto at = s.find('@');
  if (at != std::string::npos) {
    double from = 0, to = 0;
    const std::string span = s.substr(at + 1);
    const auto dash = span.find('-');
    if (dash == std::string::npos || !parseDouble(span.substr(0, dash).c_str(), from) ||
        !parseDouble(span.substr(dash + 1).c_str(), to) || from < 0 || to < from || to > 1e9)
      return false;
    sim.silentFromNs = static_cast<std::int64_t>(from * 1e9);
    sim.silentToNs = static_cast<std::int64_t>(to * 1e9);
    s.resize(at);
  }
  sim.silentNodes.clear();
  std::size_t pos = 0;
  while (pos <= s.size()) {
    const auto comma = std::min(s.find(',', pos), s.size());
    double n = 0;
    if (!parseDouble(s.substr(pos, comma - pos).c_str(), n) || n < 1 || n > kMaxNodes ||
        n != static_cast<int>(n))
      return false;
    sim.silentNodes.push_back(static_cast<int>(n));
    pos = comma + 1;
  }
  return !sim.silentNodes.empty();
}

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](const char*& v) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "motlin-nodesim: %s needs a value\n", a.c_str());
        return false;
      }
      v = argv[++i];
      return true;
    };
    auto number = [&](double lo, double hi, double& out) {
      const char* v = nullptr;
      if (!value(v)) return false;
      if (!parseDouble(v, out) || out < lo || out > hi) {
        std::fprintf(stderr, "motlin-nodesim: bad value for %s: %s\n", a.c_str(), v);
        return false;
      }
      return true;
    };
    double d = 0;
    const char* v = nullptr;
    if (a == "--help" || a == "-h") {
      usage(stdout);
      std::exit(0);
    } else if (a == "--link") {
      if (!value(v)) return false;
      o.link = v;
      o.explicitLink = true;
    } else if (a == "--nodes") {
      if (!number(1, kMaxNodes, d)) return false;
      o.sim.nodes = static_cast<int>(d);
    } else if (a == "--drift-ppm") {
      if (!number(-10000, 10000, d)) return false;
      o.sim.driftPpm = d;
    } else if (a == "--tick-ns") {
      if (!number(1, 100'000'000, d)) return false;
      o.sim.nominalTick = static_cast<std::uint32_t>(d);
    } else if (a == "--start-offset") {
      if (!number(-1e9, 1e9, d)) return false;
      o.sim.startOffsetNs = static_cast<std::int64_t>(d * 1e9);
    } else if (a == "--start-zero") {
      o.sim.startAtZero = true;
    } else if (a == "--seed") {
      if (!value(v)) return false;
      char* end = nullptr;
      o.sim.seed = std::strtoull(v, &end, 0);
      if (end == v || *end != '\0') {
        std::fprintf(stderr, "motlin-nodesim: bad value for --seed: %s\n", v);
        return false;
      }
    } else if (a == "--rate") {
      if (!number(0.001, 100000, d)) return false;
      o.sim.rate = d;
    } else if (a == "--baud") {
      if (!number(0, 100'000'000, d)) return false;
      o.baud = static_cast<long>(d);
    } else if (a == "--duration") {
      if (!number(0, 1e9, d)) return false;
      o.durationSeconds = d;
    } else if (a == "--stats-file") {
      if (!value(v)) return false;
      o.statsFile = v;
    } else if (a == "--backlog") {
      if (!number(0, 3600, d)) return false;
      o.backlogSeconds = d;
    } else if (a == "--silent") {
      if (!value(v) || !parseSilent(v, o.sim)) {
        std::fprintf(stderr, "motlin-nodesim: bad value for --silent: %s\n", v ? v : "");
        return false;
      }
    } else if (a == "--flood") {
      if (!number(0, 100000, d)) return false;
      o.sim.floodRate = d;
    } else if (a == "--hold") {
      o.hold = true;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (a == "--full-stats") {
      o.fullStats = true;
    } else {
      std::fprintf(stderr, "motlin-nodesim: unknown option %s (try --help)\n", a.c_str());
      return false;
    }
  }
  return true;
}

// Points `link` at `target`. An existing symbolic link there (left by an earlier run) is
// replaced; anything else is left alone.
bool makeLink(const std::string& link, const std::string& target, std::string& why) {
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    why = "it exists and is not a symbolic link";
    return false;
  }
  const std::string temp = link + ".new" + std::to_string(getpid());
  if (symlink(target.c_str(), temp.c_str()) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (rename(temp.c_str(), link.c_str()) != 0) {
    why = std::strerror(errno);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// Removes the link only while it still points at this run's terminal.
void removeLink(const std::string& link, const std::string& target) {
  char buf[4096];
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  if (n < 0) return;
  buf[n] = '\0';
  if (target == buf) unlink(link.c_str());
}

// Frames waiting for the line, oldest first; the head may be partly written.
class OutQueue {
public:
  void add(OutFrame f, std::int64_t now) {
    f.madeAt = now;
    bytes_ += f.bytes.size();
    if (f.urgent) {
      // After the frame being written and the urgent ones already waiting.
      auto it = frames_.begin();
      if (it != frames_.end() && headDone_ > 0) ++it;
      while (it != frames_.end() && it->urgent) ++it;
      frames_.insert(it, std::move(f));
    } else {
      frames_.push_back(std::move(f));
    }
  }
  [[nodiscard]] std::size_t bytes() const { return bytes_; }
  [[nodiscard]] bool empty() const { return frames_.empty(); }
  // Bytes still to write up to the end of the last urgent frame, 0 when none waits. They stand
  // together at the front, behind at most the frame being written.
  [[nodiscard]] std::size_t urgentEnd() const {
    std::size_t total = 0;
    std::size_t end = 0;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      const OutFrame& f = frames_[i];
      total += f.bytes.size() - (i == 0 ? headDone_ : 0);
      if (f.urgent)
        end = total;
      else if (i > 0 || headDone_ == 0)
        break;
    }
    return end;
  }
  // Up to `max` bytes from the front, without removing them.
  void peek(std::size_t max, Bytes& out) const {
    out.clear();
    std::size_t skip = headDone_;
    for (const auto& f : frames_) {
      const std::size_t take = std::min(f.bytes.size() - skip, max - out.size());
      out.insert(out.end(), f.bytes.begin() + static_cast<std::ptrdiff_t>(skip),
                 f.bytes.begin() + static_cast<std::ptrdiff_t>(skip + take));
      skip = 0;
      if (out.size() == max) break;
    }
  }
  // Removes `n` written bytes; `done` sees every frame whose last byte went out.
  void consume(std::size_t n, auto&& done) {
    bytes_ -= n;
    while (n > 0 && !frames_.empty()) {
      const std::size_t left = frames_.front().bytes.size() - headDone_;
      if (n < left) {
        headDone_ += n;
        return;
      }
      n -= left;
      headDone_ = 0;
      done(frames_.front());
      frames_.pop_front();
    }
  }
  // Drops the frames made before `t`; a frame partly on the line stays.
  std::size_t dropOlderThan(std::int64_t t) {
    std::size_t dropped = 0;
    auto from = frames_.begin();
    if (from != frames_.end() && headDone_ > 0) ++from;
    frames_.erase(std::remove_if(from, frames_.end(),
                                 [&](const OutFrame& f) {
                                   if (f.madeAt >= t) return false;
                                   dropped += f.bytes.size();
                                   return true;
                                 }),
                  frames_.end());
    bytes_ -= dropped;
    return dropped;
  }
  std::size_t clear() {
    const std::size_t n = bytes_;
    frames_.clear();
    bytes_ = 0;
    headDone_ = 0;
    return n;
  }

private:
  std::deque<OutFrame> frames_;
  std::size_t bytes_ = 0;
  std::size_t headDone_ = 0;
};

bool writeStatsFile(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "w");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) {
    std::remove(temp.c_str());
    return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!parseOptions(argc, argv, opt)) return 2;

  int master = -1;
  int slave = -1;
  char slaveName[256] = {};
  if (openpty(&master, &slave, slaveName, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "motlin-nodesim: cannot open a pseudo-terminal: %s\n",
                 std::strerror(errno));
    return 1;
  }
  // Raw line, like a serial port. The slave stays open here for the whole run, so the far end
  // can close and reopen it without the master seeing a hang-up.
  termios tio{};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  cfsetispeed(&tio, B921600);
  cfsetospeed(&tio, B921600);
  tcsetattr(slave, TCSANOW, &tio);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);

  // The node learns from the kernel when the far end opens and closes the port. With --backlog,
  // while nobody has it open nothing goes to the terminal (it holds only about 4 KB), and the
  // node's own queue keeps the last --backlog seconds. In every mode, a reader that has the port
  // open but is slow (a busy machine) is waited for, never taken for a closed port. The watch is
  // set before the link exists, so that no program can open the port unseen.
  const bool backlogMode = opt.backlogSeconds > 0;
  const std::int64_t backlogNs = static_cast<std::int64_t>(opt.backlogSeconds * 1e9);
  int openers = 0;
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch >= 0 && inotify_add_watch(watch, slaveName, IN_OPEN | IN_CLOSE) < 0) {
    close(watch);
    watch = -1;
  }
  if (backlogMode && watch < 0) {
    std::fprintf(stderr, "motlin-nodesim: cannot watch %s: %s\n", slaveName, std::strerror(errno));
    return 1;
  }
  std::string why;
  const bool linked = makeLink(opt.link, slaveName, why);
  if (!linked) {
    std::fprintf(stderr,
                 "motlin-nodesim: cannot create %s (%s).\n"
                 "The simulated node is on %s. To reach it from Motlin, link it yourself:\n"
                 "    sudo ln -sf %s %s\n"
                 "or run motlin-nodesim with --link PATH, or open %s directly.\n",
                 opt.link.c_str(), why.c_str(), slaveName, slaveName, kDefaultLink, slaveName);
    if (opt.explicitLink) {
      close(master);
      close(slave);
      return 1;
    }
  }

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Signals are let in only while waiting in ppoll, so a stop request is never missed.
  sigset_t blocked;
  sigset_t waitMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  sigprocmask(SIG_BLOCK, &blocked, &waitMask);
  sigdelset(&waitMask, SIGINT);
  sigdelset(&waitMask, SIGTERM);
  sigdelset(&waitMask, SIGHUP);

  const std::int64_t startLocal = localNowNs();
  const std::int64_t startMono = monotonicNs();
  NodeSim sim(opt.sim, startLocal);
  sim.stats().clockTruth.keepAll = opt.fullStats;
  if (!opt.quiet) {
    std::printf("motlin-nodesim: node on %s%s%s; gateway %016" PRIX64
                ", %d remote nodes, drift %+.1f ppm, seed %" PRIu64 ", rate %g\n",
                slaveName, linked ? ", linked as " : "", linked ? opt.link.c_str() : "",
                sim.gatewayAddress(), opt.sim.nodes, opt.sim.driftPpm, opt.sim.seed, opt.sim.rate);
    std::printf("Stop with Ctrl+C%s.\n", opt.durationSeconds > 0 ? " or wait for --duration" : "");
    std::fflush(stdout);
  }

  // Without the kernel's word (no inotify) unread bytes that stay are the only sign.
  auto nobodyHasItOpen = [&] { return watch < 0 || openers == 0; };
  auto readWatch = [&] {
    if (watch < 0) return;
    alignas(inotify_event) char events[4096];
    for (;;) {
      const ssize_t n = read(watch, events, sizeof events);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        if ((e->mask & IN_OPEN) != 0) ++openers;
        if ((e->mask & IN_CLOSE) != 0 && openers > 0) --openers;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  };

  OutQueue queue;
  std::vector<OutFrame> fresh;
  // With --hold the node keeps still until the program speaks, so that every frame it sends
  // reaches a connected program (end-to-end counts depend on it).
  bool held = opt.hold;
  if (!held) sim.start(startLocal, fresh);
  constexpr std::size_t kHighWater = 4096; // what the simulator keeps ready to send
  constexpr int kMaxBacklog = 4096;        // unread bytes in the terminal before we hold back
  constexpr std::int64_t kStallNs = 1000 * kMs;
  LinePacer line(opt.baud);
  // Bytes whose turn on the line has come are written together once this much of the line's time
  // has gathered, a few hundred wake-ups a second at any rate; a time report's turn is kept to
  // the byte.
  constexpr std::int64_t kGroupNs = 4 * kMs;
  const std::size_t group = line.paced() ? static_cast<std::size_t>(std::max<std::int64_t>(
                                               1, kGroupNs * line.baud() / 10'000'000'000))
                                         : std::size_t{kMaxBacklog};
  int lastBacklog = 0;
  std::int64_t stalledSince = -1;
  const std::int64_t endMono =
      opt.durationSeconds > 0 ? startMono + static_cast<std::int64_t>(opt.durationSeconds * 1e9)
                              : INT64_MAX;
  Bytes chunk;
  std::uint8_t rx[4096];

  while (!gStop) {
    const std::int64_t mono = monotonicNs();
    if (mono >= endMono) break;
    const std::int64_t now = startLocal + (mono - startMono);

    readWatch();
    const bool keeping = backlogMode && openers == 0;
    // A kept backlog is what a buffer would hold: everything in the order it was made.
    auto enqueue = [&] {
      if (queue.empty() && !fresh.empty()) line.start(mono);
      for (auto& f : fresh) {
        if (keeping) f.urgent = false;
        queue.add(std::move(f), now);
      }
      fresh.clear();
    };
    enqueue();
    while (!held && (keeping || queue.bytes() < kHighWater) && sim.emitNext(now, fresh)) enqueue();
    if (keeping) sim.stats().staleBytesDiscarded += queue.dropOlderThan(now - backlogNs);

    // Is anybody reading? Unread bytes that do not go down while nobody has the port open are
    // flushed, so that whoever opens it next gets fresh frames, not old times.
    int backlog = 0;
    if (ioctl(slave, FIONREAD, &backlog) != 0) backlog = 0;
    if (backlog > 0 && backlog >= lastBacklog && nobodyHasItOpen()) {
      if (stalledSince < 0) stalledSince = mono;
      if (mono - stalledSince > kStallNs) {
        tcflush(slave, TCIFLUSH);
        sim.stats().staleBytesDiscarded += static_cast<std::uint64_t>(backlog);
        if (!backlogMode) sim.stats().staleBytesDiscarded += queue.clear();
        backlog = 0;
        stalledSince = -1;
      }
    } else {
      stalledSince = -1;
    }
    lastBacklog = backlog;

    const std::size_t room =
        backlog < kMaxBacklog ? static_cast<std::size_t>(kMaxBacklog - backlog) : 0;
    std::size_t written = 0;
    if (!keeping && !queue.empty()) {
      const std::size_t allowed = std::min(room, line.allowed(monotonicNs(), queue.bytes()));
      if (allowed > 0) {
        queue.peek(allowed, chunk);
        const ssize_t n = write(master, chunk.data(), chunk.size());
        if (n > 0) {
          written = static_cast<std::size_t>(n);
          line.sent(written);
          const std::int64_t at = startLocal + (monotonicNs() - startMono);
          queue.consume(written, [&](const OutFrame& f) {
            if (f.kind == FrameKind::TimeReport) sim.stats().reportWritten(f.nodeNs, at);
          });
        }
      }
    }

    // Sleep until the next event, the next group of bytes' turn on the line, or a command.
    std::int64_t waitNs = 100 * kMs;
    if (!held && (keeping || queue.bytes() < kHighWater))
      waitNs = std::min(waitNs, sim.nextDue() - now);
    if (!keeping && !queue.empty()) {
      const std::size_t next = std::min(group, queue.bytes());
      std::int64_t lineWait = 200'000;
      if (room - written < kMaxBacklog / 8 + next) {
        lineWait = 5 * kMs; // the reader has fallen behind: give it time
      } else if (line.paced()) {
        std::int64_t at = line.when(next - 1);
        if (const std::size_t urgent = queue.urgentEnd(); urgent > 0)
          at = std::min(at, line.when(urgent - 1));
        lineWait = std::max<std::int64_t>(0, at - monotonicNs());
      }
      waitNs = std::min(waitNs, lineWait);
    }
    if (stalledSince >= 0) waitNs = std::min(waitNs, 50 * kMs);
    waitNs = std::clamp<std::int64_t>(waitNs, 0, endMono - mono);
    pollfd pfds[2] = {{master, POLLIN, 0}, {watch, POLLIN, 0}};
    const pollfd& pfd = pfds[0];
    const timespec timeout{static_cast<time_t>(waitNs / 1'000'000'000),
                           static_cast<long>(waitNs % 1'000'000'000)};
    const std::int64_t asleep = monotonicNs();
    const int ready = ppoll(pfds, backlogMode ? 2 : 1, &timeout, &waitMask);
    const std::int64_t awake = monotonicNs();
    sim.stats().lateNs += std::max<std::int64_t>(0, awake - asleep - waitNs);
    const std::int64_t after = startLocal + (awake - startMono);
    if (ready > 0 && (pfd.revents & POLLIN) != 0) {
      const ssize_t n = read(master, rx, sizeof rx);
      if (n > 0 && held) {
        held = false;
        sim.start(after, fresh);
      }
      if (n > 0) sim.receive({rx, static_cast<std::size_t>(n)}, after, fresh);
    } else if (ready > 0 && (pfd.revents & (POLLHUP | POLLERR)) != 0) {
      // Cannot happen while the slave is held open; never spin on it if it does.
      timespec pause{0, 50 * kMs};
      nanosleep(&pause, nullptr);
    }
    if (!held) sim.idle(after);
  }

  // Frames already made are sent before leaving, and whoever reads the port is given the time to
  // read them (closing the terminal drops what is unread). With nobody reading there is no
  // progress, and the node leaves at once; a reader that has the port open gets several seconds,
  // as a loaded machine may not run it for a while.
  {
    std::int64_t lastProgress = monotonicNs();
    int lastUnread = -1;
    const std::int64_t started = lastProgress;
    for (;;) {
      const std::int64_t mono = monotonicNs();
      readWatch();
      const bool open = !nobodyHasItOpen();
      if (mono - started >= (open ? 20000 : 2000) * kMs ||
          mono - lastProgress > (open ? 5000 : 200) * kMs)
        break;
      if (!queue.empty()) {
        queue.peek(4096, chunk);
        const ssize_t n = write(master, chunk.data(), chunk.size());
        if (n > 0) {
          const std::int64_t at = startLocal + (monotonicNs() - startMono);
          queue.consume(static_cast<std::size_t>(n), [&](const OutFrame& f) {
            if (f.kind == FrameKind::TimeReport) sim.stats().reportWritten(f.nodeNs, at);
          });
          lastProgress = mono;
        }
      }
      int unread = 0;
      if (ioctl(slave, FIONREAD, &unread) != 0) unread = 0;
      if (queue.empty() && unread == 0) break;
      if (lastUnread >= 0 && unread < lastUnread) lastProgress = mono;
      lastUnread = unread;
      if (queue.empty()) {
        timespec pause{0, 10 * kMs};
        nanosleep(&pause, nullptr);
      } else {
        pollfd out{master, POLLOUT, 0};
        poll(&out, 1, 10);
      }
    }
  }

  const std::int64_t endLocal = startLocal + (monotonicNs() - startMono);
  Stats& st = sim.stats();
  st.offset.add(endLocal, sim.offsetNs(endLocal));
  st.tickSize = sim.clock().tickSize();
  st.runSeconds = static_cast<double>(monotonicNs() - startMono) / 1e9;

  if (linked) removeLink(opt.link, slaveName);
  if (watch >= 0) close(watch);
  close(master);
  close(slave);

  std::fputs(st.humanText().c_str(), stdout);
  std::fflush(stdout);
  if (!opt.statsFile.empty() && !writeStatsFile(opt.statsFile, st.keyValueText())) {
    std::fprintf(stderr, "motlin-nodesim: cannot write %s: %s\n", opt.statsFile.c_str(),
                 std::strerror(errno));
    return 1;
  }
  return 0;
}
