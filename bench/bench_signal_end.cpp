// Time from SIGTERM to the end of the window with 10,000 packets in no file (goal: under 2 s):
// the window closes its port and writes them all to a recovery capture before it ends. The
// program starts itself again as the window child (the one the window tests use), several rounds,
// in temporary XDG folders, and prints each round and the median.
//
//   bench_signal_end [ROUNDS]   (default 5)

#include "app/error_report.h"
#include "ending_child.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int kPackets = 10000;

double nowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// One round: milliseconds from SIGTERM to the child's end; negative on failure.
double once(const char* self, int& kept) {
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  char* argv[] = {const_cast<char*>(self), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, self, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  if (rc != 0) return -1;
  std::string text;
  char buf[64];
  while (text.find("ready\n") == std::string::npos) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, std::size_t(n));
  }
  close(out[0]);
  if (text.find("ready\n") == std::string::npos) return -1;
  const double start = nowMs();
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = nowMs() - start;
  kept = QDir(QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME")) + "/motlin/recovered")
             .entryList({QStringLiteral("*.mtq")}, QDir::Files)
             .size();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

} // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsSet(motlin::test::kEndingChildVariable)) {
    motlin::MotlinApplication app(argc, argv);
    return motlin::test::runEndingChild(QStringLiteral("event loop"), kPackets);
  }
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  QTemporaryDir xdg;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg.filePath(QStringLiteral("config"))));
  qputenv("XDG_STATE_HOME", QFile::encodeName(xdg.filePath(QStringLiteral("state"))));
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv(motlin::test::kEndingChildVariable, "1");
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    int kept = 0;
    const double ms = once(argv[0], kept);
    if (ms < 0) {
      std::fprintf(stderr, "round %d failed\n", i + 1);
      return 1;
    }
    std::printf("round %d: SIGTERM to exit with %d unsaved packets: %.1f ms (%d recovery "
                "captures so far)\n",
                i + 1, kPackets, ms, kept);
    times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  std::printf("median %.1f ms, max %.1f ms (goal: under 2000 ms)\n", times[times.size() / 2],
              times.back());
  return 0;
}
