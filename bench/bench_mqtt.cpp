// motlind with and without --mqtt under the simulator's 200 nodes at about 2,000 mixed frames a
// second, publishing every node every 10 s: the service's CPU, the messages a second the broker
// passes on, and how well the node's clock is kept while the broker is a real Mosquitto or a
// listener that accepts TCP and never answers. Prints its figures.

#include "bench/process_cpu.h"
#include "mosquitto_rig.h"
#include "service_harness.h"

#include <cstdio>
#include <fstream>
#include <map>

using namespace motlin;
using namespace std::chrono;

namespace {

constexpr int kMeasureSeconds = 20;

// Splits at the first '=', so a value may contain more of them. Lines without one are skipped, and
// a repeated key keeps its last value.
std::map<std::string, std::string> keyValues(const std::string& path) {
  std::map<std::string, std::string> kv;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return kv;
}

// A TCP listener that takes connections into its backlog and never reads or answers.
struct SilentListener {
  // Nothing here calls accept: the kernel completes the connections itself while the backlog has
  // room.
  int fd = -1, port = 0;
  SilentListener() {
    port = test::FreeLoopbackPort();
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 64);
  }
  ~SilentListener() { ::close(fd); }
};

void run(const char* mode, const std::string& rate) {
  test::TempDir dir;
  std::unique_ptr<test::MosquittoBroker> broker;
  std::unique_ptr<SilentListener> silent;
  std::unique_ptr<test::Subscriber> sub;
  std::vector<std::string> extra{"--baud", "921600"};
  if (std::string(mode) == "mosquitto") {
    broker = std::make_unique<test::MosquittoBroker>();
    sub = std::make_unique<test::Subscriber>(broker->port(), "#");
    extra.insert(extra.end(), {"--mqtt", broker->url()});
  } else if (std::string(mode) == "silent listener") {
    silent = std::make_unique<SilentListener>();
    extra.insert(extra.end(), {"--mqtt", "mqtt://127.0.0.1:" + std::to_string(silent->port)});
  }
  extra.insert(extra.end(), {"--mqtt-interval", "10"});
  if (!broker && !silent) extra.resize(2);
  const std::string statsFile = dir.file("sim.stats");
  test::Sim sim(dir, {"--nodes", "200", "--rate", rate, "--duration",
                      std::to_string(kMeasureSeconds + 6), "--stats-file", statsFile});
  test::Daemon d(dir, sim.link, extra, {});
  if (!d.ready()) {
    std::printf("%s: motlind did not start\n%s", mode, d.log().c_str());
    return;
  }
  std::this_thread::sleep_for(seconds(3));
  const double cpu0 = bench::ProcessCpuSeconds(d.child->pid());
  const std::size_t messages0 = sub ? sub->messages().size() : 0;
  const auto t0 = steady_clock::now();
  std::this_thread::sleep_for(seconds(kMeasureSeconds));
  const double cpu1 = bench::ProcessCpuSeconds(d.child->pid());
  const std::size_t messages1 = sub ? sub->messages().size() : 0;
  const double wall = duration<double>(steady_clock::now() - t0).count();
  test::waitFor([&] { return !sim.child->running(); }, 60);
  d.child->stop();
  auto kv = keyValues(statsFile);
  const double frames = std::stod(kv["frames_sent_total"].empty() ? "0" : kv["frames_sent_total"]);
  const double runS = std::stod(kv["run_seconds"].empty() ? "1" : kv["run_seconds"]);
  std::printf("%-16s %6.0f frames/s  CPU %5.2f %% of a core  MQTT %6.1f messages/s  time reports "
              "%s, commands answered %s, node offset at the end %s ns\n",
              mode, frames / runS, 100.0 * (cpu1 - cpu0) / wall,
              static_cast<double>(messages1 - messages0) / wall, kv["frames_time_report"].c_str(),
              kv["cmd_total"].c_str(), kv["offset_last_ns"].c_str());
}

} // namespace

int main(int argc, char** argv) {
  const std::string rate = argc > 1 ? argv[1] : "7.2";
  std::printf("motlind, 200 simulated nodes at --rate %s, MQTT interval 10 s, %d s measured\n",
              rate.c_str(), kMeasureSeconds);
  for (const char* mode : {"no MQTT", "mosquitto", "silent listener"}) run(mode, rate);
}
