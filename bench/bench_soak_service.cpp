// Soak of motlind: the node simulator at its full rate (50 nodes, --rate 100) on a
// pseudo-terminal, the service recording every frame, one client watching and reading everything,
// one asking for the status every second, one that comes every ten seconds for the latest 1,000
// frames and goes, and, when Mosquitto is installed, MQTT publishing to a broker of this run.
// Prints the service's memory every minute and its growth from minute 5 to the end (goal: under
// 1 MB), and at the end reads the recording back: every frame the simulator sent, Ids in order.
//
//   bench_soak_service [SECONDS] [--no-mqtt] [--wrap PROGRAM]   (default 3600)
//
// --wrap runs the service under PROGRAM (e.g. heaptrack); its memory is still the service's own.

#include "capture/packet_table.h"
#include "capture_rows.h"
#include "mosquitto_rig.h"
#include "service/service_client.h"
#include "service_harness.h"
#include "store/capture_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace motlin;
using namespace std::chrono;

namespace {

long residentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

pid_t parentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string state;
  pid_t ppid = -1;
  fields >> state >> ppid;
  return ppid;
}

// The process running motlind itself, `root` or one of its descendants (under a wrapper).
pid_t serviceProcess(pid_t root) {
  const std::filesystem::path target = std::filesystem::weakly_canonical(MOTLIND_PATH);
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    if (std::filesystem::read_symlink(e.path() / "exe", ec) != target || ec) continue;
    const pid_t pid = std::atoi(name.c_str());
    for (pid_t p = pid; p > 1; p = parentOf(p))
      if (p == root) return pid;
  }
  return -1;
}

std::map<std::string, std::string> readStats(const std::string& path) {
  std::map<std::string, std::string> stats;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (const auto eq = line.find('='); eq != std::string::npos && eq > 0)
      stats[line.substr(0, eq)] = line.substr(eq + 1);
  return stats;
}

// A client that watches and reads every frame, checking that their Ids follow one another.
struct Watcher {
  std::atomic<bool> stop{false};
  std::atomic<long long> frames{0};
  std::atomic<bool> inOrder{true};
  std::atomic<bool> closed{false};
  std::thread thread;
  explicit Watcher(const std::string& address) {
    thread = std::thread([this, address] {
      try {
        read(address);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_soak_service: watching client: %s\n", e.what());
        closed = true;
      }
    });
  }
  ~Watcher() {
    stop = true;
    thread.join();
  }

private:
  void read(const std::string& address) {
    ServiceClient c(address);
    test::watchNow(c);
    c.setClock(); // the simulator, held, starts talking now
    std::int32_t last = 0;
    std::vector<ServiceMessage> got;
    while (!stop) {
      pollfd p{c.fd(), POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      got.clear();
      const bool open = c.readAvailable(got);
      for (const ServiceMessage& m : got) {
        if (m.kind != ServiceMessage::Kind::Frame) continue;
        if (m.frame.id != last + 1) inOrder = false;
        last = m.frame.id;
        ++frames;
      }
      if (!open) {
        closed = true;
        break;
      }
    }
  }
};

} // namespace

int main(int argc, char** argv) {
  int seconds = 3600;
  bool mqtt = ::access("/usr/sbin/mosquitto", X_OK) == 0;
  std::string wrap;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-mqtt")
      mqtt = false;
    else if (a == "--wrap" && i + 1 < argc)
      wrap = argv[++i];
    else
      seconds = std::atoi(argv[i]);
  }
  test::TempDir dir;
  const std::string recordDir = dir.file("rec");
  std::filesystem::create_directory(recordDir);
  std::unique_ptr<test::MosquittoBroker> broker;
  if (mqtt) broker = std::make_unique<test::MosquittoBroker>();

  test::Sim sim(
      dir, {"--stats-file", dir.file("stats.txt"), "--hold", "--rate", "100", "--nodes", "50"});
  std::vector<std::string> args{"--baud", "921600", "--record", recordDir};
  if (broker)
    args.insert(args.end(), {"--mqtt", broker->url(), "--mqtt-interval", "1", "--mqtt-id", "soak"});
  // The service's own command line, after the wrapper's name when there is one.
  const std::string socket = dir.file("d.sock");
  std::vector<std::string> command{MOTLIND_PATH, "--socket", socket};
  command.insert(command.end(), args.begin(), args.end());
  command.push_back(sim.link);
  if (!wrap.empty()) command.insert(command.begin(), wrap);
  const std::string log = dir.file("motlind.err");
  test::Child daemon(command.front(), {command.begin() + 1, command.end()}, log);
  const bool ready = test::waitFor([&] {
    return test::slurp(log).find("listening on") != std::string::npos || !daemon.running();
  });
  if (!ready || !daemon.running()) {
    std::fprintf(stderr, "bench_soak_service: the service did not start:\n%s\n",
                 test::slurp(log).c_str());
    return 1;
  }
  pid_t pid = -1;
  test::waitFor([&] { return (pid = serviceProcess(daemon.pid())) > 0; }, 30);
  if (pid <= 0) {
    std::fprintf(stderr, "bench_soak_service: no motlind process found\n");
    return 1;
  }
  const std::string address = "unix:" + socket;
  auto watcher = std::make_unique<Watcher>(address);

  // Status once a second from a client of its own, and a client that comes for the latest
  // frames every ten seconds and goes.
  std::atomic<bool> stop{false};
  std::atomic<long long> statuses{0}, visits{0};
  std::thread poller([&] {
    try {
      ServiceClient c(address);
      test::watchNow(c, 0, false); // a client that never watches is closed as idle
      // A watcher gets a STATUS every second besides the answers to its requests: it reads all
      // that came, as the window does. Taking only one a second, it would leave one line a
      // second behind, and the service's queue for it would grow by as much (until it is closed
      // as too slow) and be counted as the service's own growth.
      std::vector<ServiceMessage> got;
      while (!stop) {
        c.status();
        for (int i = 0; i < 10 && !stop; ++i) {
          std::this_thread::sleep_for(milliseconds(100));
          got.clear();
          if (!c.readAvailable(got)) throw std::runtime_error("closed by the service");
          for (const ServiceMessage& m : got)
            if (m.kind == ServiceMessage::Kind::Status) ++statuses;
        }
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_soak_service: status client: %s\n", e.what());
    }
  });
  std::thread visitor([&] {
    while (!stop) {
      try {
        ServiceClient c(address);
        c.watch(1000);
        (void)test::collectFrames(c, 1000, 5);
        ++visits;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_soak_service: visiting client: %s\n", e.what());
      }
      for (int i = 0; i < 100 && !stop; ++i) std::this_thread::sleep_for(milliseconds(100));
    }
  });

  std::this_thread::sleep_for(
      std::chrono::seconds(5)); // tables and history fill before memory is read
  const long rssStart = residentKiB(pid);
  const auto start = steady_clock::now();
  long rssPeak = rssStart, rssMinute5 = -1;
  std::printf("soak service: minute 0: %ld KiB\n", rssStart);
  std::fflush(stdout);
  for (int minute = 0; steady_clock::now() - start < std::chrono::seconds(seconds);) {
    std::this_thread::sleep_for(milliseconds(1000));
    const long rss = residentKiB(pid);
    rssPeak = std::max(rssPeak, rss);
    if (steady_clock::now() - start >= minutes(minute + 1)) {
      ++minute;
      if (minute == 5) rssMinute5 = rss;
      std::printf("soak service: minute %d: %ld KiB, %lld frames\n", minute, rss,
                  watcher->frames.load());
      std::fflush(stdout);
    }
  }
  const long rssEnd = residentKiB(pid);
  const double elapsed = duration<double>(steady_clock::now() - start).count();

  // The simulator sends what is still on the line before it leaves; the watcher reads it all.
  sim.child->stop();
  long long seen = -1;
  for (int i = 0; i < 100 && watcher->frames != seen; ++i) {
    seen = watcher->frames;
    std::this_thread::sleep_for(milliseconds(300));
  }
  stop = true;
  poller.join();
  visitor.join();
  const long long watched = watcher->frames;
  const bool watchedInOrder = watcher->inOrder;
  const bool watcherClosed = watcher->closed;
  watcher.reset();
  // A wrapper may not pass the signal on: the service itself is told to end.
  ::kill(pid, SIGTERM);
  const int status = daemon.wait();
  const auto stats = readStats(dir.file("stats.txt"));
  const long long sent =
      std::atoll(stats.count("frames_sent_total") ? stats.at("frames_sent_total").c_str() : "0");
  const auto [recorded, recordedInOrder] =
      test::CheckRecordedIds(recordDir, "motlin-", "bench_soak_service");

  std::printf("soak service: %d s at full line rate, %s\n", seconds,
              broker ? "publishing to MQTT every second" : "no MQTT");
  std::printf("  frames sent %lld, watched %lld (%s), lost %lld (%.0f frames/s)\n", sent, watched,
              watchedInOrder ? "Ids in order" : "IDS OUT OF ORDER", sent - watched,
              double(watched) / (elapsed + 5.0));
  if (watcherClosed) std::printf("  THE WATCHING CLIENT WAS CLOSED\n");
  std::printf("  statuses %lld, visits for the latest 1,000 frames %lld\n", statuses.load(),
              visits.load());
  std::printf("  memory: %ld KiB at start, %ld KiB at end, %ld KiB at most\n", rssStart, rssEnd,
              rssPeak);
  if (rssMinute5 >= 0)
    std::printf("  growth from minute 5 to the end: %ld KiB (goal: under 1024)\n",
                rssEnd - rssMinute5);
  std::printf("  recorded %lld frames (%lld not recorded), Ids %s\n", recorded, sent - recorded,
              recordedInOrder ? "1, 2, 3, ... in order" : "OUT OF ORDER");
  std::printf("  service ended with status %d\n", status);
  return 0;
}
