#pragma once
// motlind on the simulator, holding from its start the summary state of a long run: the join
// benchmarks time a client or a window that comes after such a run.

#include "sim_state.h"

#include "service_harness.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace motlin::bench {

struct ServiceWithState {
  std::uint64_t frames = 0;   // the rows the state covers
  std::size_t stateBytes = 0; // the state file's size
  std::optional<test::Sim> sim;
  std::optional<test::Daemon> daemon;

  // The state of `seconds` of `nodes` nodes at `rate`, as the state file of the recording folder
  // DIR/rec; the simulator then goes on with the same nodes (its own seed, that of the state) and
  // the service reads the state at start. Prints "<what>: state of ..." once the state is made.
  ServiceWithState(const test::TempDir& dir, const char* what, std::int64_t seconds, int nodes,
                   int rate) {
    const std::string rec = dir.file("rec");
    std::filesystem::create_directories(rec);
    const auto made = std::chrono::steady_clock::now();
    const std::string state = test::SimSummaryState(seconds, nodes, rate, frames);
    test::spit(rec + "/motlin-summary.json", state);
    stateBytes = state.size();
    std::printf("%s: state of %lld s, %llu frames, %zu bytes (made in %.1f s)\n", what,
                static_cast<long long>(seconds), static_cast<unsigned long long>(frames),
                stateBytes,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count());
    sim.emplace(dir, std::vector<std::string>{"--nodes", std::to_string(nodes), "--rate",
                                              std::to_string(rate), "--seed",
                                              std::to_string(nodesim::SimConfig{}.seed)});
    daemon.emplace(dir, sim->link, std::vector<std::string>{"--record", rec},
                   std::vector<std::string>{});
  }

  // Whether the service started and has read the state; else says why on standard error.
  [[nodiscard]] bool ready() {
    if (!daemon->ready()) {
      std::fprintf(stderr, "motlind did not start:\n%s", daemon->log().c_str());
      return false;
    }
    ServiceClient probe(daemon->address());
    std::optional<ServiceStatus> s;
    probe.watch(0, false);
    if (!test::waitFor([&] { return (s = test::nextStatus(probe, 2)) && !s->summaryReading; },
                       120)) {
      std::fprintf(stderr, "the state was not read:\n%s", daemon->log().c_str());
      return false;
    }
    return true;
  }
};

} // namespace motlin::bench
