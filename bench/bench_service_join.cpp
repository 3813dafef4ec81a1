// A client joining motlind with "summary": 200 nodes at the simulator's full rate, the service's
// summaries holding an hour of that traffic (its state file, made here from the simulator's
// frames, read at start). Prints the SUMMARY's bytes and the time from the watch request to the
// SUMMARY and to the first live frame after it.
// Goal: the first live frame within 1 s on an idle machine.
//
//   bench_service_join [SECONDS_OF_STATE]   (default 3600)

#include "service_harness.h"
#include "sim_state.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace motlin;
using namespace motlin::test;

namespace {

constexpr int kNodes = 200;
constexpr int kRate = 100;

} // namespace

int main(int argc, char** argv) {
  const std::int64_t seconds = argc > 1 ? std::atoll(argv[1]) : 3600;
  TempDir dir;
  const std::string rec = dir.file("rec");
  std::filesystem::create_directories(rec);
  std::uint64_t frames = 0;
  const auto made = std::chrono::steady_clock::now();
  const std::string state = SimSummaryState(seconds, kNodes, kRate, frames);
  spit(rec + "/motlin-summary.json", state);
  std::printf("service join: state of %lld s, %llu frames, %zu bytes (made in %.1f s)\n",
              static_cast<long long>(seconds), static_cast<unsigned long long>(frames),
              state.size(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());

  // The simulator's own seed, that of the state: the service goes on with the same 200 nodes.
  Sim sim(dir, {"--nodes", std::to_string(kNodes), "--rate", std::to_string(kRate), "--seed",
                std::to_string(nodesim::SimConfig{}.seed)});
  Daemon d(dir, sim.link, {"--record", rec}, {});
  if (!d.ready()) {
    std::fprintf(stderr, "motlind did not start:\n%s", d.log().c_str());
    return 1;
  }
  ServiceClient probe(d.address());
  std::optional<ServiceStatus> s;
  probe.watch(0, false);
  if (!waitFor([&] { return (s = nextStatus(probe, 2)) && !s->summaryReading; }, 120)) {
    std::fprintf(stderr, "the state was not read:\n%s", d.log().c_str());
    return 1;
  }
  ServiceClient c(d.address());
  const auto asked = std::chrono::steady_clock::now();
  c.watch(0, true, true);
  std::size_t bytes = 0;
  double toSummary = 0, toFrame = 0;
  for (;;) {
    const std::optional<ServiceMessage> m = c.next(30000);
    if (!m) break;
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    if (m->kind == ServiceMessage::Kind::Summary) {
      bytes = m->line.size() + 1;
      toSummary = t;
    } else if (m->kind == ServiceMessage::Kind::Frame && bytes > 0) {
      toFrame = t;
      break;
    }
  }
  std::printf("  SUMMARY %zu bytes in %.3f s; first live frame after %.3f s (goal 1 s)%s\n", bytes,
              toSummary, toFrame, toFrame > 0 && toFrame < 1 ? "" : "  MISSED");
  d.child->stop();
  sim.child->stop();
  return 0;
}
