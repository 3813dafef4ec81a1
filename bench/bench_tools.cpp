// The tools over a long capture: 1,000,000 rows of the simulator's traffic in 100 files, read as
// one by `mtqtool clock`, `stats`, `decode` and `find` (to /dev/null). Prints rows per second and
// each run's peak memory against the files' size on disk.
// Goals: clock at least 2 M rows/s, stats 4 M, decode 1 M; peak memory at most 1.5 times the
// size on disk; find, which had none, no slower than before. Before folders and time ranges the
// same machine measured clock 10.7-11.4 M rows/s, stats 8.7-9.2 M, decode 2.0-2.1 M and find 1.3 M:
// whole files must not read slower than that.
//
// Then five minutes out of a recording folder of 8,300 files, what the default 10 GB limit holds
// (a file of 10,000 rows covers 100 s here): `stats`, `clock` and `find` with --since and --until,
// warm page cache. Goal: under 0.5 s each. The files around the range hold their 10,000 rows;
// the others hold only their first and last rows, since a range must not read them anyway.
//
// Only the tool's run is timed, not the writing of the files. Each tool runs three times and the
// fastest run is shown (the others met a busier machine); what starting the process costs is
// shown apart, from a run over one empty capture, and is not taken off.
//
//   bench_tools [FILES] [ROWS_PER_FILE] [FOLDER_FILES]   (default 100, 10000 and 8300)
//   BENCH_TOOLS_KEEP=1 leaves the files in place and prints their folder, for a profiler.

#include "capture/capture_session.h"
#include "capture/packet_table.h"
#include "sim_captures.h"
#include "store/capture_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace motlin;
using motlin::bench::writeCaptures;

namespace {

constexpr std::int64_t kFolderStart = 1798761600000; // 2027-01-01 00:00 on the rows' clock
constexpr std::int64_t kFileSpanMs = 100'000;

// A recording folder of `count` files of 100 s each from kFolderStart, Ids running on. Files
// `fullFrom` to `fullTo` hold the rows of `base` spread over their 100 s; the others only its
// first and last row, at their file's first and last moment. Written without a sync each.
std::string writeFolder(const std::string& dir, int count, const TVellBufDataset& base,
                        int fullFrom, int fullTo) {
  const std::string folder = dir + "/rec";
  std::filesystem::create_directories(folder);
  CaptureSession out(0);
  TVellBufDataset& t = out.bdsPackets;
  const TVellField& length = base.fieldByName("Length");
  const TVellField& command = base.fieldByName("Command");
  const TVellField& data = base.fieldByName("Data");
  std::int32_t id = 1;
  MemoryStream bytes;
  for (int f = 0; f < count; ++f) {
    const bool full = f >= fullFrom && f <= fullTo;
    const std::size_t rows = full ? base.recordCount() : 2;
    const std::int64_t start = kFolderStart + f * kFileSpanMs;
    t.ClearData();
    for (std::size_t k = 0; k < rows; ++k) {
      const std::size_t from = full || k == 0 ? k : base.recordCount() - 1;
      const std::int64_t ms = start + (full ? static_cast<std::int64_t>(k) * kFileSpanMs /
                                                  static_cast<std::int64_t>(rows)
                                            : static_cast<std::int64_t>(k) * (kFileSpanMs - 10));
      const ActiveRowScope row(base, from);
      out.state.intPacketId = id++;
      t.Append();
      t.fieldByName("TimeStampUnix").setInt64(ms / 1000);
      t.fieldByName("TimeStampMs").setInt64(ms % 1000);
      t.fieldByName("Length").setInt64(length.asInt64());
      t.fieldByName("Command").setInt64(command.asInt64());
      t.fieldByName("Data").setString(data.asStringView());
      t.Post();
    }
    bytes.data().clear();
    WriteCapture(bytes, t, id);
    char name[48];
    std::snprintf(name, sizeof name, "/motlin-20270101T000000Z-%06d.mtq", f + 1);
    const int fd = ::open((folder + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const bool ok = fd >= 0 && ::write(fd, bytes.data().data(), bytes.data().size()) ==
                                   static_cast<ssize_t>(bytes.data().size());
    if (fd >= 0) ::close(fd);
    if (!ok) {
      std::perror(folder.c_str());
      std::exit(1);
    }
  }
  return folder;
}

// "YYYY-MM-DDTHH:MM:SS" of a time on the rows' clock.
std::string timeText(std::int64_t ms) {
  const std::time_t s = static_cast<std::time_t>(ms / 1000);
  std::tm t{};
  ::gmtime_r(&s, &t);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

struct Run {
  double seconds = 0;
  double cpuSeconds = 0; // what the figures mean on a shared, loaded machine
  long peakKiB = 0;
  int status = 0;
};

Run runTool(const std::vector<std::string>& tool, const std::vector<std::string>& paths) {
  std::vector<std::string> args{MTQTOOL_PATH};
  args.insert(args.end(), tool.begin(), tool.end());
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

// Fastest of three runs (the others met a busier machine).
Run bestOf3(const std::vector<std::string>& tool, const std::vector<std::string>& paths) {
  Run r = runTool(tool, paths);
  for (int i = 1; i < 3; ++i) {
    const Run again = runTool(tool, paths);
    if (again.seconds < r.seconds) r = again;
  }
  return r;
}

} // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 100;
  const std::size_t perFile = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 10000;
  const int folderFiles = argc > 3 ? std::atoi(argv[3]) : 8300;
  // The packet table keeps its newest rows only, so more would never be reached; the program's
  // own captures hold no more either (a longer recording goes on in further files).
  if (files < 1 || perFile < 1 || perFile > kPacketTableCapacity || folderFiles < 8) {
    std::fprintf(stderr,
                 "bench_tools: FILES from 1, ROWS_PER_FILE from 1 to %zu, FOLDER_FILES from 8\n",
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
  for (const Goal& g :
       {Goal{"clock", 2e6}, Goal{"stats", 4e6}, Goal{"decode", 1e6}, Goal{"find", 1.3e6}}) {
    std::vector<std::string> tool{g.tool};
    if (tool[0] == "find") tool.push_back("0x0012");
    const Run start = runTool(tool, {empty});
    const Run r = bestOf3(tool, paths);
    std::printf("  %-6s %6.2f s, %5.2f M rows/s (goal %.1f M); CPU %.2f s, %5.2f M rows/s; peak "
                "%ld KiB = %.2f x on disk (goal 1.5)%s\n",
                g.tool, r.seconds, rows / r.seconds / 1e6, g.rowsPerSecond / 1e6, r.cpuSeconds,
                rows / r.cpuSeconds / 1e6, r.peakKiB,
                static_cast<double>(r.peakKiB) * 1024.0 / static_cast<double>(bytes),
                r.status == 0 ? "" : "  FAILED");
    std::printf("         (starting it over one empty capture: %.1f ms)\n", start.seconds * 1e3);
    std::fflush(stdout);
  }

  // Five minutes from 30 s into the middle file: its 10,000 rows and those of the next three.
  const int middle = folderFiles / 2;
  const std::int64_t since = kFolderStart + middle * kFileSpanMs + 30'000;
  const std::string sinceText = timeText(since), untilText = timeText(since + 300'000);
  std::string folder;
  {
    CaptureSession base(0);
    base.open(paths.front());
    folder = writeFolder(dir, folderFiles, base.bdsPackets, middle - 1, middle + 4);
  }
  std::printf("folder: %d recording files, five minutes from %s\n", folderFiles, sinceText.c_str());
  const auto ranged = [&](const char* tool, const std::string& from, const std::string& to) {
    std::vector<std::string> args{tool, "--since", from, "--until", to};
    if (args[0] == "find") args.push_back("0x0012");
    return bestOf3(args, {folder});
  };
  for (const char* tool : {"stats", "clock", "find"}) {
    const Run r = ranged(tool, sinceText, untilText);
    std::printf("  %-6s %6.3f s (goal 0.5); CPU %.3f s; peak %ld KiB%s\n", tool, r.seconds,
                r.cpuSeconds, r.peakKiB, r.status == 0 ? "" : "  FAILED");
  }
  // Every file's edges and no file read: what the folder costs a question by itself.
  const Run edges = ranged("stats", "2000-01-01", "2000-01-02");
  std::printf("         (a range before the folder, edges only: %.3f s, CPU %.3f s)\n",
              edges.seconds, edges.cpuSeconds);
  std::fflush(stdout);

  if (std::getenv("BENCH_TOOLS_KEEP")) {
    std::printf("files kept in %s\n", dir);
    return 0;
  }
  std::filesystem::remove_all(dir);
  return 0;
}
