// Start-up: from process start to the end of the first paint of the window, against an empty Qt
// main window, taking turns, several rounds each. Runs under Xvfb when xvfb-run is installed (it
// starts itself again inside one), otherwise on the offscreen platform. Prints min/median/max of
// both and the ratio of the medians (the goal is 1.3 at most).
//
//   bench_startup [ROUNDS]   (default 15)

#include "temp_home.h" // settings and state in folders of this run
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

long long nowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

// Milliseconds from spawning `path` to the time it prints at the end of its first paint; negative
// when it failed.
double startOnce(const char* path) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  char* argv[] = {const_cast<char*>(path), nullptr};
  pid_t pid = 0;
  const long long start = nowNs();
  const int rc = posix_spawn(&pid, path, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return -1;
  }
  std::string text;
  char buf[64];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.empty()) return -1;
  return double(std::atoll(text.c_str()) - start) / 1e6;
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
  const char* platform = "offscreen";
  if (!std::getenv("MOTLIN_STARTUP_IN_XVFB") && haveXvfbRun()) {
    setenv("MOTLIN_STARTUP_IN_XVFB", "1", 1);
    std::string cmd = std::string("xvfb-run -a -s '-screen 0 1280x1024x24' '") + argv[0] + "' " +
                      std::to_string(rounds);
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : 1;
  }
  if (std::getenv("MOTLIN_STARTUP_IN_XVFB")) platform = "xcb";
  setenv("QT_QPA_PLATFORM", platform, 1);

  std::vector<double> empty, window;
  // One start of each first, not counted: it fills the file cache.
  if (startOnce(STARTUP_EMPTY) < 0 || startOnce(STARTUP_WINDOW) < 0) {
    std::fprintf(stderr, "bench_startup: a start-up child failed\n");
    return 1;
  }
  for (int i = 0; i < rounds; ++i) {
    const double e = startOnce(STARTUP_EMPTY);
    const double w = startOnce(STARTUP_WINDOW);
    if (e < 0 || w < 0) {
      std::fprintf(stderr, "bench_startup: a start-up child failed\n");
      return 1;
    }
    empty.push_back(e);
    window.push_back(w);
  }
  const Figures fe = figures(empty), fw = figures(window);
  std::printf("start-up to first paint, %d rounds each, platform %s (ms)\n", rounds, platform);
  std::printf("  empty QMainWindow  min %7.1f  median %7.1f  max %7.1f\n", fe.min, fe.median,
              fe.max);
  std::printf("  Motlin window      min %7.1f  median %7.1f  max %7.1f\n", fw.min, fw.median,
              fw.max);
  std::printf("  ratio of medians   %.2f  (min %.2f)\n", fw.median / fe.median, fw.min / fe.min);
  return 0;
}
