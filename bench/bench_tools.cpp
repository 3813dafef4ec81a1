// The tools over a long capture: 1,000,000 rows of the simulator's traffic in 100 files, read as
// one by `mtqtool clock`, `stats` and `decode` (to /dev/null). Prints rows per second and each
// run's peak memory against the files' size on disk.
// Goals: clock at least 2 M rows/s, stats 4 M, decode 1 M; peak memory at most 1.5 times the
// size on disk.
//
// Only the tool's run is timed, not the writing of the files. Each tool runs three times and the
// fastest run is shown (the others met a busier machine); what starting the process costs is
// shown apart, from a run over one empty capture, and is not taken off.
//
//   bench_tools [FILES] [ROWS_PER_FILE]   (default 100 and 10000)
//   BENCH_TOOLS_KEEP=1 leaves the files in place and prints their folder, for a profiler.

#include "capture/packet_table.h"
#include "sim_captures.h"
#include "store/capture_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace motlin;
using motlin::bench::writeCaptures;

namespace {

struct Run {
  double seconds = 0;
  double cpuSeconds = 0; // what the figures mean on a shared, loaded machine
  long peakKiB = 0;
  int status = 0;
};

Run runTool(const std::string& tool, const std::vector<std::string>& paths) {
  std::vector<std::string> args{MTQTOOL_PATH, tool};
  args.insert(args.end(), paths.begin(), paths.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  r.peakKiB = ru.ru_maxrss;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

} // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100;
  const std::size_t perFile = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
  // The packet table keeps its newest rows only, so more would never be reached; the program's
  // own captures hold no more either (a longer recording goes on in further files).
  if (files < 1 || perFile < 1 || perFile > kPacketTableCapacity) {
    std::fprintf(stderr, "bench_tools: FILES from 1, ROWS_PER_FILE from 1 to %zu\n",
                 kPacketTableCapacity);
    return 2;
  }
  char dir[] = "/tmp/motlin-bench-tools-XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  const std::vector<std::string> paths = writeCaptures(dir, files, perFile, "/part-%03d.mtq");
  const std::string empty = std::string(dir) + "/empty.mtq";
  {
    ModuleState state;
    state.reset(0);
    TVellBufDataset commands{"bdsCommands"}, packets{"bdsPackets"};
    SetupCommandTable(commands);
    SetupPacketTable(packets, commands, state);
    commands.Open();
    packets.Open();
    SaveCaptureFile(empty, packets, 1);
  }
  long long bytes = 0;
  for (const std::string& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) bytes += st.st_size;
  }
  const double rows = static_cast<double>(perFile) * files;
  std::printf("tools: %.0f rows in %d files, %lld KiB on disk\n", rows, files, bytes / 1024);
  struct Goal {
    const char* tool;
    double rowsPerSecond;
  };
  for (const Goal& g : {Goal{"clock", 2e6}, Goal{"stats", 4e6}, Goal{"decode", 1e6}}) {
    const Run start = runTool(g.tool, {empty});
    Run r = runTool(g.tool, paths);
    for (int i = 1; i < 3; ++i) {
      const Run again = runTool(g.tool, paths);
      if (again.seconds < r.seconds) r = again;
    }
    std::printf("  %-6s %6.2f s, %5.2f M rows/s (goal %.0f M); CPU %.2f s, %5.2f M rows/s; peak "
                "%ld KiB = %.2f x on disk (goal 1.5)%s\n",
                g.tool, r.seconds, rows / r.seconds / 1e6, g.rowsPerSecond / 1e6, r.cpuSeconds,
                rows / r.cpuSeconds / 1e6, r.peakKiB,
                static_cast<double>(r.peakKiB) * 1024.0 / static_cast<double>(bytes),
                r.status == 0 ? "" : "  FAILED");
    std::printf("         (starting it over one empty capture: %.1f ms)\n", start.seconds * 1e3);
    std::fflush(stdout);
  }
  if (std::getenv("BENCH_TOOLS_KEEP")) {
    std::printf("files kept in %s\n", dir);
    return 0;
  }
  for (const std::string& p : paths) ::unlink(p.c_str());
  ::unlink(empty.c_str());
  ::rmdir(dir);
  return 0;
}
