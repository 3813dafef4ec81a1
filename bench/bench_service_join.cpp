// A client joining motlind with "summary": 200 nodes at the simulator's full rate, the service's
// summaries holding an hour of that traffic (its state file, made here from the simulator's
// frames, read at start). Prints the SUMMARY's bytes and the time from the watch request to the
// SUMMARY and to the first live frame after it.
// Goal: the first live frame within 1 s on an idle machine.
//
//   bench_service_join [SECONDS_OF_STATE]   (default 3600)

#include "bench/service_with_state.h"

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
  bench::ServiceWithState service(dir, "service join", seconds, kNodes, kRate);
  if (!service.ready()) return 1;
  ServiceClient c(service.daemon->address());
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
  service.daemon->child->stop();
  service.sim->child->stop();
  return 0;
}
