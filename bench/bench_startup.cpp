// Start-up as a user meets it: exec of the program itself to its first mapped top-level window,
// as a window manager sees it (the X server's MapNotify on the root window), against an empty Qt
// main window started the same way. Three programs take turns, several rounds each, each start
// with settings folders of its own, made fresh:
//   empty   an empty Qt 6 QMainWindow of the first window's size
//   motlin  `motlin`, no arguments
//   port    `motlin --port PTY --baud 921600` on a pseudo-terminal nobody writes to
// Runs itself again inside Xvfb (xvfb-run); prints min/median/max of each and the ratios of the
// medians to the empty window's (the goal is 1.3 at most for both).
//
//   bench_startup [ROUNDS [MOTLIN]]   (default 15 rounds, the build's motlin)

#include <X11/Xlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// A pseudo-terminal held open for the program to connect to; what it writes is read and dropped.
struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = ptsname(master);
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  void drain() const {
    char buf[4096];
    while (read(master, buf, sizeof buf) > 0) {
    }
  }
};

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Milliseconds from exec to the first top-level window mapped; negative when none came within
// 30 s or the program ended first.
double startOnce(Display* d, const std::vector<std::string>& args, const Pty& pty) {
  char tmpl[] = "/tmp/motlin-startup-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return -1;
  const std::string home = tmpl;
  for (const char* sub : {"config", "state", "cache", "data", "run"})
    std::filesystem::create_directories(home + "/" + sub);
  std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);

  const Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  XSync(d, True); // drops what earlier rounds left in the queue
  const double t0 = nowMs();
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    close(ConnectionNumber(d));
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    // The programs' own words at the end ("ended by Terminated") are not the benchmark's.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDERR_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  double found = -1;
  const int fd = ConnectionNumber(d);
  while (found < 0 && nowMs() - t0 < 30000) {
    while (XPending(d) && found < 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == MapNotify && ev.xmap.event == root && !ev.xmap.override_redirect)
        found = nowMs() - t0;
    }
    if (found >= 0) break;
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      std::filesystem::remove_all(home);
      return -1;
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{0, 20000};
    select(fd + 1, &set, nullptr, nullptr, &tv);
    pty.drain();
  }
  stop(pid);
  pty.drain();
  std::filesystem::remove_all(home);
  return found;
}

struct Figures {
  double min, median, max;
};

Figures figures(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

bool haveXvfbRun() {
  return std::system("command -v xvfb-run >/dev/null 2>&1") == 0;
}

} // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::string motlin = argc > 2 ? argv[2] : STARTUP_MOTLIN;
  if (!std::getenv("DISPLAY") || std::getenv("MOTLIN_STARTUP_IN_XVFB") == nullptr) {
    if (!haveXvfbRun()) {
      std::printf("bench_startup: skipped, xvfb-run is not installed\n");
      return 0;
    }
    setenv("MOTLIN_STARTUP_IN_XVFB", "1", 1);
    const std::string cmd = std::string("xvfb-run -a -s '-screen 0 1280x1024x24' '") + argv[0] +
                            "' " + std::to_string(rounds) + " '" + motlin + "'";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : 1;
  }
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "bench_startup: cannot open the display\n");
    return 1;
  }
  Pty pty;
  if (pty.slave.empty()) {
    std::fprintf(stderr, "bench_startup: no pseudo-terminal\n");
    return 1;
  }
  struct Program {
    const char* name;
    std::vector<std::string> args;
    std::vector<double> ms;
  };
  std::vector<Program> programs = {
      {"empty QMainWindow", {STARTUP_EMPTY}, {}},
      {"motlin", {motlin}, {}},
      {"motlin --port", {motlin, "--port", pty.slave, "--baud", "921600"}, {}},
  };
  // One start of each first, not counted: it fills the file cache.
  for (Program& p : programs)
    if (startOnce(d, p.args, pty) < 0) {
      std::fprintf(stderr, "bench_startup: %s mapped no window\n", p.name);
      return 1;
    }
  for (int i = 0; i < rounds; ++i)
    for (Program& p : programs) {
      const double ms = startOnce(d, p.args, pty);
      if (ms < 0) {
        std::fprintf(stderr, "bench_startup: %s mapped no window\n", p.name);
        return 1;
      }
      p.ms.push_back(ms);
    }
  std::printf("start-up, exec to the first mapped window, %d rounds each (ms)\n", rounds);
  const Figures empty = figures(programs[0].ms);
  for (const Program& p : programs) {
    const Figures f = figures(p.ms);
    std::printf("  %-18s min %7.1f  median %7.1f  max %7.1f  ratio %.2f\n", p.name, f.min,
                f.median, f.max, f.median / empty.median);
  }
  std::printf("  goal: both ratios 1.3 at most\n");
  XCloseDisplay(d);
  return 0;
}
