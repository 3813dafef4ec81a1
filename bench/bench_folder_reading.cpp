// motlind's reading of its recording folder at start, against `mtqtool stats` over the same
// files: 1,000,000 rows of the simulator's traffic in 100 recording files, read into the node and
// clock summaries on the reading's own threads. Prints rows per second of both.
// Goal: the reading at least as fast as mtqtool stats (which makes the node summary only).
//
// They take turns five times and the fastest run of each is shown (this machine is shared);
// mtqtool's time includes starting it, a few milliseconds.
//
//   bench_folder_reading [FILES] [ROWS_PER_FILE]   (default 100 and 10000)

#include "service/folder_reading.h"
#include "sim_captures.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace motlin;

namespace {

double readFolder(const std::string& dir, std::uint64_t& frames) {
  const auto start = std::chrono::steady_clock::now();
  FolderReading reading;
  reading.start(dir, ListRecordingFolder(dir), kDefaultClockIntervalS, false);
  pollfd p{reading.wakeFd(), POLLIN, 0};
  while (!reading.done()) ::poll(&p, 1, 1000);
  const FolderReading::Result r = reading.take();
  frames = reading.frames();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double runStats(const std::vector<std::string>& paths) {
  std::vector<std::string> args{MTQTOOL_PATH, "stats"};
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
  ::waitpid(pid, &status, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100;
  const std::size_t perFile = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
  if (files < 1 || perFile < 1 || perFile > kPacketTableCapacity) {
    std::fprintf(stderr, "bench_folder_reading: FILES from 1, ROWS_PER_FILE from 1 to %zu\n",
                 kPacketTableCapacity);
    return 2;
  }
  char dir[] = "/tmp/motlin-bench-reading-XXXXXX";
  if (!::mkdtemp(dir)) return 1;
  const std::vector<std::string> paths =
      bench::writeCaptures(dir, files, perFile, "/motlin-20270101T000000Z-%06d.mtq");
  const double rows = static_cast<double>(perFile) * files;
  double reading = 1e9, stats = 1e9;
  std::uint64_t frames = 0;
  for (int i = 0; i < 5; ++i) {
    reading = std::min(reading, readFolder(dir, frames));
    stats = std::min(stats, runStats(paths));
  }
  std::printf("folder reading: %.0f rows in %d files\n", rows, files);
  std::printf("  reading at start %6.2f s, %5.2f M rows/s (%llu frames)\n", reading,
              rows / reading / 1e6, static_cast<unsigned long long>(frames));
  std::printf("  mtqtool stats    %6.2f s, %5.2f M rows/s (goal: the reading at least as fast)%s\n",
              stats, rows / stats / 1e6, reading <= stats ? "" : "  SLOWER");
  for (const std::string& p : paths) ::unlink(p.c_str());
  ::rmdir(dir);
  return 0;
}
