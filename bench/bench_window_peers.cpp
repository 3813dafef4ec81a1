// The window as its users start it, beside a serial terminal they might pick instead, on the same
// pseudo-terminal feed: `motlin --port PTY --baud 921600` and `gtkterm -p PTY -s 921600` take
// turns, each under an Xvfb of its own whose CPU counts for the program it serves, each with
// settings folders of its own, made fresh; a plain reader of the pty (read and drop, no window)
// is the floor. Two feeds: 2,000 mixed frames a second (7 of 8 five or seven bytes, 1 of 8 an
// 87-byte sensor report from one of three devices) and the line's 18,432 five-byte frames a
// second at 921,600 baud. Prints the medians of each program's and its X server's CPU and the
// ratio of Motlin's total to gtkterm's (the goal: half at most).
//
// gtkterm runs only where it is installed; it gets the modem-line shim (pty_modem.so), since a
// pty refuses the modem-line requests it makes and it would close the port. With BENCH_SERVICE=
// MOTLIND, Motlin also runs on that service (which holds the pty; its own CPU is not counted),
// to compare the window following a service with the window on the device.
//
//   bench_window_peers              (BENCH_PEERS_ROUNDS, BENCH_PEERS_LEAD, BENCH_PEERS_SECONDS:
//                                    rounds, seconds before and of the measurement; 3, 5, 10)
//   bench_window_peers --read PTY   the floor's reader itself

#include "process_cpu.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : fallback;
}

// The floor: what reading the line costs with nothing done with the bytes.
int readOnly(const char* path) {
  const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return 1;
  termios t{};
  if (::tcgetattr(fd, &t) == 0) {
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
  }
  std::vector<char> buf(65536);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) continue;
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return 0;
  }
}

std::string which(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// The frames, as ptyfeed.py makes them: "mixed" or "small" (five bytes).
void frame(std::vector<char>& out, std::uint16_t cmd, const std::vector<std::uint8_t>& data) {
  std::uint8_t x = std::uint8_t(data.size()) ^ std::uint8_t(cmd >> 8) ^ std::uint8_t(cmd);
  for (const std::uint8_t b : data) x ^= b;
  out.insert(out.end(), {char(0xFE), char(data.size()), char(cmd >> 8), char(cmd & 0xFF)});
  out.insert(out.end(), data.begin(), data.end());
  out.push_back(char(x));
}

void putLE(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}

void makeFrame(std::vector<char>& out, bool mixed, std::uint64_t seq) {
  if (!mixed || seq % 8 != 0) {
    if (seq % 2)
      frame(out, 0xE102, {});
    else
      frame(out, 0x4683, {std::uint8_t(seq), 0});
    return;
  }
  const std::uint64_t now = std::uint64_t(std::time(nullptr));
  std::vector<std::uint8_t> rep;
  putLE(rep, 0x00124B0001020300ull + seq % 3, 8);
  for (const std::uint64_t raw : {700 + seq % 50, std::uint64_t(1000), seq % 1024}) {
    putLE(rep, raw, 2);
    putLE(rep, now, 6);
    putLE(rep, (seq * 1000) % 1000000000u, 4);
  }
  putLE(rep, 1, 2);
  putLE(rep, 1500 + seq % 100, 8);
  putLE(rep, std::uint64_t(std::int64_t(seq % 300) - 1500), 8);
  putLE(rep, now, 6);
  putLE(rep, 0, 4);
  putLE(rep, 1000000, 4);
  std::vector<std::uint8_t> data;
  putLE(data, 0x1234, 2);
  putLE(data, 2, 2);
  putLE(data, rep.size(), 2);
  data.insert(data.end(), rep.begin(), rep.end());
  frame(out, 0x4687, data);
}

// Writes what is due every 2 ms, as a gateway's line delivers it; counts what the pty took.
struct Feeder {
  int master;
  double rate;
  bool mixed;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> bytes{0};
  std::uint64_t sent = 0;
  double seconds = 0;

  void run() {
    const auto start = Clock::now();
    std::vector<char> chunk;
    while (!stop) {
      const double t = std::chrono::duration<double>(Clock::now() - start).count();
      const auto due = std::uint64_t(t * rate);
      chunk.clear();
      for (std::uint64_t s = sent; s < due; ++s) makeFrame(chunk, mixed, s);
      std::size_t off = 0;
      while (off < chunk.size() && !stop) {
        const ssize_t w = ::write(master, chunk.data() + off, chunk.size() - off);
        if (w > 0) {
          off += std::size_t(w);
        } else {
          pollfd p{master, POLLOUT, 0};
          ::poll(&p, 1, 5);
        }
      }
      bytes += off;
      sent = due;
      // What the program writes back (the clock discipline, device actions) is dropped.
      char back[4096];
      while (::read(master, back, sizeof back) > 0) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
};

struct Stat {
  explicit Stat(std::string n) : name(std::move(n)) {}
  std::string name;
  std::vector<double> cpu, xcpu, took;
  int failed = 0;
  std::string why;
};

double median(std::vector<double> v) {
  if (v.empty()) return std::nan("");
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::uint64_t rchar(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::uint64_t v = 0;
  while (in >> key >> v)
    if (key == "rchar:") return v;
  return 0;
}

bool holds(pid_t pid, const std::string& path) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code ec2;
    if (fs::read_symlink(e.path(), ec2) == path) return true;
  }
  return false;
}

void stopPid(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    ::usleep(50000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS"); // the same for every program: no session bus
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0 && !std::getenv("BENCH_PEERS_VERBOSE")) {
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
  }
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  _exit(127);
}

// An X server of the run's own; the display it took, or nothing.
struct Xvfb {
  pid_t pid = -1;
  std::string display;
  bool start() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x900x24", "-nolisten",
               "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(fds[1]);
    pollfd p{fds[0], POLLIN, 0};
    char buf[32] = {};
    ssize_t n = 0;
    if (::poll(&p, 1, 10000) > 0) n = ::read(fds[0], buf, sizeof buf - 1);
    ::close(fds[0]);
    if (n <= 0) return false;
    display = ":" + std::string(buf, std::size_t(n));
    while (!display.empty() && (display.back() == '\n' || display.back() == ' '))
      display.pop_back();
    return true;
  }
  ~Xvfb() { stopPid(pid); }
};

struct Settings {
  std::string self, motlin, motlind, gtkterm, shim;
  int lead, seconds;
};

enum class Prog { Floor, Motlin, MotlinService, Gtkterm };

const char* gtktermRc = "[default]\n"
                        "port\t= %s\nspeed\t= 921600\nbits\t= 8\nstopbits\t= 1\nparity\t= none\n"
                        "flow\t= none\nwait_delay\t= 0\nwait_char\t= -1\n"
                        "rs485_rts_time_before_tx\t= 30\nrs485_rts_time_after_tx\t= 30\n"
                        "echo\t= False\ncrlfauto\t= False\ntimestamp\t= False\n"
                        "font\t= \"Monospace 12\"\nterm_block_cursor\t= True\n"
                        "term_rows\t= 80\nterm_columns\t= 25\nterm_scrollback\t= 10000\n"
                        "term_visual_bell\t= True\n";

// One run: the program on a fresh pty and, but for the floor, a fresh X server. False with `why`
// when it did not take the feed.
bool runOnce(const Settings& s, Prog prog, double rate, bool mixed, Stat& out) {
  int master = -1, slave = -1;
  char name[256] = {};
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    out.why = "no pseudo-terminal";
    return false;
  }
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  const std::string pts = name;

  char tmpl[] = "/tmp/motlin-peers-XXXXXX";
  const std::string home = ::mkdtemp(tmpl) ? tmpl : "";
  for (const char* sub : {"config", "state", "cache", "data", "run"})
    fs::create_directories(home + "/" + sub);
  fs::permissions(home + "/run", fs::perms::owner_all);
  std::vector<std::string> env = {
      "HOME=" + home,
      "XDG_CONFIG_HOME=" + home + "/config",
      "XDG_STATE_HOME=" + home + "/state",
      "XDG_CACHE_HOME=" + home + "/cache",
      "XDG_DATA_HOME=" + home + "/data",
      "XDG_RUNTIME_DIR=" + home + "/run",
  };
  std::optional<Xvfb> x;
  if (prog != Prog::Floor) {
    x.emplace();
    if (!x->start()) {
      out.why = "Xvfb did not start";
      return false;
    }
    env.push_back("DISPLAY=" + x->display);
    env.push_back("QT_QPA_PLATFORM=xcb");
  }
  pid_t service = -1;
  std::vector<std::string> args;
  switch (prog) {
  case Prog::Floor:
    args = {s.self, "--read", pts};
    break;
  case Prog::Motlin:
    args = {s.motlin, "--port", pts, "--baud", "921600"};
    break;
  case Prog::MotlinService: {
    const std::string sock = home + "/run/gw.sock";
    service = spawn({s.motlind, "--baud", "921600", "--socket", sock, pts}, env);
    for (int i = 0; i < 500 && !fs::exists(sock); ++i) ::usleep(10000);
    args = {s.motlin, "--port", "unix:" + sock};
    break;
  }
  case Prog::Gtkterm: {
    char rc[1024];
    std::snprintf(rc, sizeof rc, gtktermRc, pts.c_str());
    std::ofstream(home + "/config/.gtktermrc") << rc;
    env.push_back("LD_PRELOAD=" + s.shim);
    args = {s.gtkterm, "-p", pts, "-s", "921600"};
    break;
  }
  }
  const pid_t pid = spawn(args, env);
  // The one that reads the pty: the service, when Motlin follows one.
  const pid_t reader = service > 0 ? service : pid;
  bool ok = false;
  for (int i = 0; i < 300 && !ok; ++i) {
    ok = holds(reader, pts);
    if (!ok) ::usleep(100000);
  }
  if (ok && service > 0) ::sleep(1); // the window connects to the service
  Feeder feeder{master, rate, mixed};
  std::thread feed;
  if (ok) {
    feed = std::thread([&] { feeder.run(); });
    std::this_thread::sleep_for(std::chrono::seconds(s.lead));
    const double c0 = motlin::bench::ProcessCpuSeconds(pid);
    const double x0 = x ? motlin::bench::ProcessCpuSeconds(x->pid) : 0.0;
    const std::uint64_t r0 = rchar(reader), b0 = feeder.bytes;
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(s.seconds));
    const double c1 = motlin::bench::ProcessCpuSeconds(pid);
    const double x1 = x ? motlin::bench::ProcessCpuSeconds(x->pid) : 0.0;
    const std::uint64_t r1 = rchar(reader), b1 = feeder.bytes;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    ok = holds(reader, pts) && !std::isnan(c1);
    if (!ok) out.why = "lost the port during the measurement";
    // rchar counts eventfd and X reads too; under 90 % of the bytes fed is falling behind.
    const double took = b1 > b0 ? double(r1 - r0) / double(b1 - b0) : 0.0;
    if (ok && took < 0.9) {
      ok = false;
      out.why = "read under 90 % of the bytes fed";
    }
    if (ok) {
      out.cpu.push_back((c1 - c0) / wall * 100.0);
      out.xcpu.push_back((x1 - x0) / wall * 100.0);
      out.took.push_back(took);
    }
    feeder.stop = true;
    feed.join();
  } else {
    out.why = "did not open the port";
  }
  stopPid(pid);
  stopPid(service);
  ::close(slave);
  ::close(master);
  x.reset();
  std::error_code ec;
  fs::remove_all(home, ec);
  return ok;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--read") == 0) return readOnly(argv[2]);
  ::signal(SIGPIPE, SIG_IGN);
  Settings s;
  s.self = fs::canonical("/proc/self/exe").string();
  s.motlin = MOTLIN_PATH;
  s.shim = PTY_MODEM_PATH;
  if (const char* m = std::getenv("BENCH_SERVICE"); m && *m) s.motlind = m;
  s.lead = envInt("BENCH_PEERS_LEAD", 5);
  s.seconds = envInt("BENCH_PEERS_SECONDS", 10);
  const int rounds = envInt("BENCH_PEERS_ROUNDS", 3);
  if (which("Xvfb").empty()) {
    std::printf("window beside gtkterm: skipped, Xvfb is not installed\n");
    return 0;
  }
  s.gtkterm = which("gtkterm");
  std::printf("window beside a serial terminal, each under an Xvfb of its own; CPU %% of one core, "
              "median of %d rounds of %d s (after %d s)\n",
              rounds, s.seconds, s.lead);
  if (s.gtkterm.empty())
    std::printf("  gtkterm: skipped, it is not installed (Debian package gtkterm)\n");
  struct Feed {
    const char* title;
    double rate;
    bool mixed;
  };
  const Feed feeds[] = {{"2,000 mixed frames/s", 2000.0, true},
                        {"18,432 five-byte frames/s (921,600 baud)", 18432.0, false}};
  int status = 0;
  for (const Feed& f : feeds) {
    std::vector<std::pair<Prog, Stat>> progs = {{Prog::Floor, Stat("pty reader (floor)")},
                                                {Prog::Motlin, Stat("motlin")}};
    if (!s.motlind.empty()) progs.push_back({Prog::MotlinService, Stat("motlin on the service")});
    if (!s.gtkterm.empty()) progs.push_back({Prog::Gtkterm, Stat("gtkterm")});
    for (int r = 0; r < rounds; ++r)
      for (auto& [prog, stat] : progs) {
        // A run that fails is tried once more before it counts as failed.
        if (!runOnce(s, prog, f.rate, f.mixed, stat) && !runOnce(s, prog, f.rate, f.mixed, stat))
          ++stat.failed;
      }
    std::printf("%s\n  %-24s %8s %8s %8s %6s\n", f.title, "", "program", "X server", "total",
                "read");
    double motlinTotal = std::nan(""), gtktermTotal = std::nan("");
    for (const auto& [prog, stat] : progs) {
      std::vector<double> totals;
      for (std::size_t i = 0; i < stat.cpu.size(); ++i)
        totals.push_back(stat.cpu[i] + stat.xcpu[i]);
      const double total = median(totals);
      if (prog == Prog::Motlin) motlinTotal = total;
      if (prog == Prog::Gtkterm) gtktermTotal = total;
      if (prog == Prog::Floor)
        std::printf("  %-24s %8.2f %8s %8.2f %6.2f", stat.name.c_str(), median(stat.cpu), "-",
                    total, median(stat.took));
      else
        std::printf("  %-24s %8.2f %8.2f %8.2f %6.2f", stat.name.c_str(), median(stat.cpu),
                    median(stat.xcpu), total, median(stat.took));
      if (stat.failed) {
        std::printf("  (%d of %d rounds failed: %s)", stat.failed, rounds, stat.why.c_str());
        status = 1;
      }
      std::printf("\n");
    }
    if (!s.gtkterm.empty())
      std::printf("  ratio motlin / gtkterm, with their X servers: %.2f (goal: 0.50 at most)\n",
                  motlinTotal / gtktermTotal);
    std::fflush(stdout);
  }
  return status;
}
