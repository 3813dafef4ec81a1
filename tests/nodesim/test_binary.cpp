// The real program on a real pseudo-terminal, reached through its link as Motlin would reach it.

#include "capture/command_frames.h"
#include "command_parser.h"
#include "frame_reader.h"
#include "messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace motlin::nodesim;
using namespace std::chrono_literals;

namespace {

// Scratch directory for one test. Each test declares it first, so it is destroyed last, after
// everything that names a path inside it, and the link, output and statistics files go with it.
struct TempDir {
  TempDir() {
    // mkdtemp writes the generated name over the trailing X characters, so the template has to be
    // a writable array and not a pointer to a literal.
    char tmpl[] = "/tmp/nodesim-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  std::string path;
};

// Forks and returns the child's pid at once, without waiting for the program to be ready; tests
// that need the port wait for the link to appear. The caller has to reap the pid, through waitExit
// or waitpid. Standard output and standard error share one file, so a failed check can print
// everything the program said.
pid_t spawn(const std::vector<std::string>& args, const std::string& output) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    // The pointers borrow from args, which stays alive in the child's own copy of memory until
    // execv replaces it. The list must end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(NODESIM_BINARY));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(NODESIM_BINARY, argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output copied from
    // the test process, which exit would run and flush a second time; 127 is the shell's status
    // for a command that could not be run.
    _exit(127);
  }
  return pid;
}

bool exists(const std::string& path) {
  struct stat st {};
  // lstat looks at the link itself. stat would follow it and report a dangling link as absent, so
  // a link left behind after its terminal closed would pass the removal checks.
  return lstat(path.c_str(), &st) == 0;
}

// Polls every 10 ms and stops at the first true result, which matters for a condition with side
// effects such as the reaping in waitExit. The last call after the deadline catches a change
// during the final sleep.
bool waitFor(auto&& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

// Exit status, or -1 when the process is still running after `limit`.
int waitExit(pid_t pid, std::chrono::milliseconds limit) {
  int status = 0;
  // With WNOHANG waitpid returns 0 while the child runs and its pid once it has been reaped,
  // filling status. On a timeout the child is killed and reaped here, so no process outlives the
  // test.
  if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  // Death by a signal becomes 128 plus its number, for example 143 for SIGTERM (15), so it cannot
  // be mistaken for a clean exit with 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so the searches in the tests then find
  // nothing.
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Opens the port the way a serial program does: raw, 8N1, no flow control, and locked, so that no
// other program that locks its ports (a service retrying a device whose terminal number came
// round again) reads a share of the frames meanwhile.
int openSerial(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fd;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "%s: another program has it open and locked\n", path.c_str());
    close(fd);
    return -1;
  }
  termios tio{};
  tcgetattr(fd, &tio);
  cfmakeraw(&tio);
  cfsetispeed(&tio, B921600);
  cfsetospeed(&tio, B921600);
  tio.c_cflag |= CLOCAL | CREAD;
  tcsetattr(fd, TCSANOW, &tio);
  return fd;
}

// Reads frames for at most `limit`, stopping early once `stop` accepts a frame.
using StopWhen = bool (*)(const Command&);
// Each chunk read goes into the parser, which keeps a partial frame until later bytes complete it.
// The parser lives for one call, so an unfinished frame is dropped on return. A frame accepted by
// stop is the last element of the result.
std::vector<Command> readFrames(
    int fd, std::chrono::milliseconds limit, StopWhen stop = [](const Command&) { return false; }) {
  CommandParser parser; // the node's own frame cutter serves as a tolerant reader here
  std::vector<Command> frames;
  const auto end = std::chrono::steady_clock::now() + limit;
  std::uint8_t buf[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd pfd{fd, POLLIN, 0};
    // The 20 ms timeout lets the loop look at the deadline again while the line is silent.
    if (poll(&pfd, 1, 20) <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) continue;
    parser.feed({buf, static_cast<std::size_t>(n)}, 0);
    while (auto c = parser.next()) {
      frames.push_back(*c);
      if (stop(*c)) return frames;
    }
  }
  return frames;
}

} // namespace

TEST(NodeSimBinary, ServesItsLinkAcrossReconnectsAnswersADumpAndCleansUp) {
  TempDir dir;
  const std::string link = dir.path + "/tty.motlin-sim";
  const std::string stats = dir.path + "/stats.txt";
  // The 2 s run has to cover both connections: 300 ms of reading, a 100 ms gap and up to 1000 ms
  // of waiting for the answer.
  const pid_t pid = spawn({"--link", link, "--duration", "2", "--stats-file", stats, "--seed", "5"},
                          dir.path + "/out.txt");
  ASSERT_TRUE(waitFor([&] { return exists(link); }, 1500ms)) << readFile(dir.path + "/out.txt");

  // First connection: plain traffic.
  int fd = openSerial(link);
  ASSERT_GE(fd, 0);
  const auto first = readFrames(fd, 300ms);
  EXPECT_GE(first.size(), 3u);
  close(fd);

  // The far end closes and opens the port again; the node keeps talking and listening.
  std::this_thread::sleep_for(100ms);
  fd = openSerial(link);
  ASSERT_GE(fd, 0);
  const auto request = motlin::BuildFrame(motlin::CmdMemoryDump(0x0200, 8));
  ASSERT_EQ(write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  const auto frames = readFrames(fd, 1000ms, [](const Command& c) { return c.word == 0xE103; });
  close(fd);
  ASSERT_FALSE(frames.empty());
  // Reading stopped at the first 0xE103 frame, so the answer is last. If none came, this is some
  // other frame and the next check reports it.
  const Command& answer = frames.back();
  ASSERT_EQ(answer.word, 0xE103) << "no memory dump answer among " << frames.size() << " frames";
  // One leading byte and then the 8 bytes asked for from 0x0200.
  ASSERT_EQ(answer.data.size(), 9u);
  EXPECT_EQ(answer.data[0] >> 6, 0);
  for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(answer.data[1 + i], memoryByte(0x0200 + i));

  EXPECT_EQ(waitExit(pid, 3000ms), 0) << readFile(dir.path + "/out.txt");
  EXPECT_FALSE(exists(link)) << "the link is removed on exit";
  const std::string kv = readFile(stats);
  // The line end in the pattern makes the count exact: a value of 10 would not match.
  EXPECT_NE(kv.find("cmd_memory_dump=1\n"), std::string::npos) << kv;
  EXPECT_NE(kv.find("frames_memory_dump=1\n"), std::string::npos) << kv;
  EXPECT_NE(kv.find("offset_last_ns="), std::string::npos) << kv;
  EXPECT_NE(readFile(dir.path + "/out.txt").find("Frames sent:"), std::string::npos);
}

TEST(NodeSimBinary, StopsOnTerminateWithStatisticsAndNoLink) {
  TempDir dir;
  const std::string link = dir.path + "/tty.sim";
  const std::string stats = dir.path + "/stats.txt";
  // No duration is given, so the signal is what ends the run. Exit status 0 shows that the program
  // handled SIGTERM, as its default action would give 143.
  const pid_t pid = spawn({"--link", link, "--stats-file", stats}, dir.path + "/out.txt");
  ASSERT_TRUE(waitFor([&] { return exists(link); }, 1500ms));
  kill(pid, SIGTERM);
  EXPECT_EQ(waitExit(pid, 2000ms), 0);
  EXPECT_FALSE(exists(link));
  EXPECT_NE(readFile(stats).find("frames_sent_total="), std::string::npos);
}

TEST(NodeSimBinary, LinkThatCannotBeMadeIsExplained) {
  TempDir dir;
  const std::string out = dir.path + "/out.txt";
  const pid_t pid = spawn({"--link", dir.path + "/missing/tty.sim", "--duration", "1"}, out);
  // The parent directory of the link does not exist. Waiting for the exit first means the output
  // file is complete when it is read.
  EXPECT_EQ(waitExit(pid, 2000ms), 1);
  const std::string text = readFile(out);
  EXPECT_NE(text.find("/dev/pts/"), std::string::npos) << text;
  EXPECT_NE(text.find("ln -sf"), std::string::npos) << text;
}

// With --backlog the node keeps its output while nobody has the port open and sends all of it
// when the port is opened; the statistics record when each time report went out.
TEST(NodeSimBinary, BacklogIsKeptUntilThePortIsOpened) {
  TempDir dir;
  const std::string link = dir.path + "/tty.sim";
  const std::string stats = dir.path + "/stats.txt";
  const pid_t pid = spawn({"--link", link, "--stats-file", stats, "--backlog", "3", "--seed", "2"},
                          dir.path + "/out.txt");
  ASSERT_TRUE(waitFor([&] { return exists(link); }, 1500ms));
  std::this_thread::sleep_for(4500ms); // more than the 3 s kept
  const int fd = openSerial(link);
  ASSERT_GE(fd, 0);
  // The short window keeps the count close to what had been kept, with little time for new reports
  // to join it.
  const auto burst = readFrames(fd, 150ms);
  close(fd);
  kill(pid, SIGTERM);
  ASSERT_EQ(waitExit(pid, 3000ms), 0);
  int reports = 0;
  for (const auto& c : burst) reports += c.word == 0xE104;
  EXPECT_GE(reports, 2) << "the kept time reports arrive together at once";
  EXPECT_LE(reports, 4) << "nothing older than the backlog is kept";
  const std::string kv = readFile(stats);
  // If the key is missing, find returns npos and substr throws, which fails the test.
  const auto line = kv.substr(kv.find("time_reports="));
  EXPECT_NE(line.find(":-1:"), std::string::npos) << "the oldest reports were never written";
  EXPECT_NE(kv.find("stale_bytes_discarded="), std::string::npos);
}

// What the simulator says each node sent is what `mtqtool stats` finds in the capture of it.
TEST(NodeSimBinary, StatsOfItsCaptureMatchWhatEachNodeSent) {
  TempDir dir;
  const std::string link = dir.path + "/tty.sim";
  const std::string stats = dir.path + "/stats.txt";
  const pid_t pid = spawn({"--link", link, "--stats-file", stats, "--hold", "--duration", "3",
                           "--nodes", "12", "--rate", "3", "--silent", "2,7@0.5-2", "--seed", "9"},
                          dir.path + "/out.txt");
  ASSERT_TRUE(waitFor([&] { return exists(link); }, 1500ms));
  const int fd = openSerial(link);
  ASSERT_GE(fd, 0);
  const auto start = motlin::BuildFrame(motlin::CmdMemoryDump(0x0200, 1));
  ASSERT_EQ(write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  std::string raw;
  int status = 0;
  bool exited = false;
  const auto begun = std::chrono::steady_clock::now();
  const auto end = begun + 20s;
  bool paused = false;
  while (std::chrono::steady_clock::now() < end) {
    // Once, the reader stops for longer than the node's idea of a closed port (a second of unread
    // bytes) and past the end of its run, as a loaded machine may stop it: with the port still
    // open, the node must wait for it rather than drop what it made.
    if (!paused && std::chrono::steady_clock::now() - begun > 1500ms) {
      paused = true;
      std::this_thread::sleep_for(1800ms);
    }
    pollfd pfd{fd, POLLIN, 0};
    const int ready = poll(&pfd, 1, 20);
    char buf[4096];
    const ssize_t n = ready > 0 ? read(fd, buf, sizeof buf) : 0;
    if (n > 0) {
      raw.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (exited) break; // the node has left and nothing more came
    exited = waitpid(pid, &status, WNOHANG) == pid;
  }
  close(fd);
  ASSERT_TRUE(exited);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(dir.path + "/out.txt");
  std::ofstream(dir.path + "/raw.bin", std::ios::binary) << raw;
  const std::string tool = MTQTOOL_PATH;
  ASSERT_EQ(
      std::system((tool + " capture " + dir.path + "/raw.bin " + dir.path + "/c.mtq").c_str()), 0);
  ASSERT_EQ(std::system(
                (tool + " stats --json " + dir.path + "/c.mtq > " + dir.path + "/s.json").c_str()),
            0);
  const std::string json = readFile(dir.path + "/s.json");
  const std::string kv = readFile(stats);
  EXPECT_NE(kv.find("\nstale_bytes_discarded=0\n"), std::string::npos) << kv;

  // The node line of the JSON for a device ("nodes" lists one object per line).
  const auto nodeLine = [&](const std::string& device) {
    const auto at = json.find("{\"device\": \"" + device + "\"");
    return at == std::string::npos ? std::string() : json.substr(at, json.find('\n', at) - at);
  };
  const auto field = [](const std::string& text, const std::string& key) {
    const auto at = text.find(key + "=");
    return at == std::string::npos
               ? std::string()
               : text.substr(at + key.size() + 1,
                             text.find_first_of(" \n", at) - at - key.size() - 1);
  };
  const auto number = [](const std::string& line, const std::string& key) {
    const auto at = line.find("\"" + key + "\": ");
    return at == std::string::npos ? -1 : std::stoll(line.substr(at + key.size() + 4));
  };
  int nodes = 0;
  for (std::size_t at = kv.find("\nnode_0x"); at != std::string::npos;
       at = kv.find("\nnode_0x", at + 1)) {
    const std::string line = kv.substr(at + 1, kv.find('\n', at + 1) - at - 1);
    const std::string shortAddress = line.substr(5, 6);
    const std::string device = line.substr(12, 16);
    SCOPED_TRACE(line);
    const std::string got = nodeLine(device);
    ASSERT_FALSE(got.empty()) << json;
    const long long reports = std::stoll(field(line, "sensor_reports"));
    const long long beats = std::stoll(field(line, "heartbeats"));
    const long long ptp = std::stoll(field(line, "ptp_messages"));
    EXPECT_EQ(number(got, "sensor_reports"), reports);
    EXPECT_EQ(number(got, "heartbeats"), beats);
    EXPECT_EQ(number(got, "ptp_messages"), ptp);
    EXPECT_EQ(number(got, "packets"), reports + beats + ptp);
    EXPECT_NE(got.find("\"short\": \"" + shortAddress + "\""), std::string::npos);
    std::string neighbours = field(line, "neighbors");
    if (neighbours == "-") {
      EXPECT_NE(got.find("\"neighbors\": null"), std::string::npos);
    } else {
      std::string expected = "\"neighbors\": [\"";
      for (char c : neighbours) expected += c == ',' ? std::string("\", \"") : std::string(1, c);
      EXPECT_NE(got.find(expected + "\"]"), std::string::npos) << expected;
    }
    ++nodes;
  }
  EXPECT_EQ(nodes, 12);
  const std::string gateway = nodeLine(field(kv, "gateway_device"));
  EXPECT_EQ(number(gateway, "sensor_reports"), std::stoll(field(kv, "gateway_sensor_reports")));
  EXPECT_NE(gateway.find("\"short\": null"), std::string::npos);
}

// With traffic enough to fill the line, frames keep coming at the line's rate, and a time report
// waits only for the frame on the line and its own bytes. The wait is the simulator's own
// measure (made to written, from its statistics file), less the time the machine kept it asleep
// beyond what it asked for while the report waited; its median is checked, since a loaded
// machine may leave any one report unscheduled for a while.
class NodeSimLineRate : public testing::TestWithParam<long> {};

TEST_P(NodeSimLineRate, FramesKeepFlowingAndTimeReportsLeaveWithinTwoFrames) {
  const long baud = GetParam();
  TempDir dir;
  const std::string link = dir.path + "/tty.sim";
  const std::string stats = dir.path + "/stats.txt";
  const pid_t pid = spawn({"--link", link, "--stats-file", stats, "--baud", std::to_string(baud),
                           "--rate", "1000", "--duration", "5", "--quiet"},
                          dir.path + "/out.txt");
  ASSERT_TRUE(waitFor([&] { return exists(link); }, 5000ms));
  const int fd = openSerial(link);
  ASSERT_GE(fd, 0);
  std::vector<std::uint8_t> raw;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::size_t>> reads;
  // Each wait of the reader's that took longer than it asked: when it ended, and by how much.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::chrono::nanoseconds>> late;
  int status = 0;
  bool exited = false;
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    std::uint8_t buf[4096];
    const auto asleep = std::chrono::steady_clock::now();
    const int ready = poll(&pfd, 1, 20);
    const auto awake = std::chrono::steady_clock::now();
    if (awake - asleep > 20ms) late.emplace_back(awake, awake - asleep - 20ms);
    const ssize_t n = ready > 0 ? read(fd, buf, sizeof buf) : 0;
    if (n > 0) {
      raw.insert(raw.end(), buf, buf + n);
      reads.emplace_back(std::chrono::steady_clock::now(), static_cast<std::size_t>(n));
      continue;
    }
    if (exited) break;
    exited = waitpid(pid, &status, WNOHANG) == pid;
  }
  close(fd);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(dir.path + "/out.txt");
  ASSERT_FALSE(reads.empty());

  const auto split = nodesim_test::splitFrames(raw);
  ASSERT_TRUE(split.fault.empty()) << split.fault;
  std::size_t longest = 0;
  for (const auto& f : split.frames) longest = std::max(longest, f.data.size() + 5);

  const std::string kv = readFile(stats);
  const auto listOf = [&](const std::string& key) {
    const auto from = kv.find("\n" + key + "=");
    std::vector<std::string> items;
    if (from == std::string::npos) return items;
    const auto begin = from + key.size() + 2;
    std::istringstream list(kv.substr(begin, kv.find('\n', begin) - begin));
    for (std::string item; std::getline(list, item, ',');) items.push_back(item);
    return items;
  };
  // A simulator that does not say how late it was is taken as never late.
  const std::vector<std::string> lateList = listOf("late_ns");
  const std::chrono::nanoseconds simLate(lateList.empty() ? 0 : std::stoll(lateList[0]));

  // From the first second to the fourth the line is full: at least a quarter of what it carries
  // in that time arrives (what the simulator made and did not send is sent at once on its end).
  // The time the machine kept the simulator or the reader asleep beyond their asks carries
  // nothing, and is left out of the line's time.
  std::size_t middle = 0;
  const auto first = reads.front().first;
  for (const auto& [at, n] : reads)
    if (at >= first + 1s && at < first + 4s) middle += n;
  std::chrono::nanoseconds readerLate{0};
  for (const auto& [at, by] : late)
    if (at >= first + 1s && at < first + 4s) readerLate += by;
  const std::chrono::nanoseconds lineTime =
      std::max(std::chrono::nanoseconds(3s) - simLate - readerLate, std::chrono::nanoseconds(0));
  EXPECT_GE(middle, static_cast<std::size_t>(lineTime.count() / 1'000'000 * baud / 10 / 1000 / 4))
      << raw.size() << " bytes in all, " << split.frames.size() << " frames; the simulator late "
      << simLate.count() << " ns, the reader " << readerLate.count() << " ns";

  const std::vector<std::string> reports = listOf("time_reports");
  const std::vector<std::string> reportsLate = listOf("time_report_late_ns");
  ASSERT_TRUE(reportsLate.empty() || reports.size() == reportsLate.size()) << kv;
  std::vector<std::int64_t> waits;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    long long node = 0, made = 0, written = 0;
    if (std::sscanf(reports[i].c_str(), "%lld:%lld:%lld:", &node, &made, &written) == 3 &&
        written >= 0)
      waits.push_back(written - made - (reportsLate.empty() ? 0 : std::stoll(reportsLate[i])));
  }
  ASSERT_GE(waits.size(), 3u) << kv;
  std::sort(waits.begin(), waits.end());
  const std::int64_t twoFrames = static_cast<std::int64_t>(2 * longest) * 10'000'000'000 / baud;
  EXPECT_LT(waits[waits.size() / 2], twoFrames)
      << "waits " << testing::PrintToString(waits) << " ns, longest frame " << longest << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Rates, NodeSimLineRate, testing::Values(9600L, 115200L, 921600L),
                         [](const testing::TestParamInfo<long>& p) {
                           return "baud" + std::to_string(p.param);
                         });
