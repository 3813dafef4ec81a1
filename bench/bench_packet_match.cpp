// The packet filter: matching one new packet, and filtering a full packet table, over the traffic
// of the simulated network.

#include "capture/module_state.h"
#include "capture/packet_table.h"
#include "capture/process_packet.h"
#include "decode/packet_match.h"
#include "node_sim.h"
#include "store/vell_buf_dataset.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

// Counts heap allocations, to show what a match allocates. GCC takes the malloc/free pair behind
// operator new and delete for a mismatch.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
std::atomic<std::uint64_t> gAllocations{0};
} // namespace

void* operator new(std::size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace motlin;

constexpr std::int64_t kS = 1'000'000'000;

struct FixedClock final : LocalClock {
  LocalTime now() const override { return 1'700'000'000'000; }
};

// A full packet table of the simulator's traffic: several remote nodes at a brisk rate, so the mix
// holds sensor reports, PTP messages, heartbeats, time reports and text output.
struct SimulatedTable {
  ModuleState state;
  ClockDisciplineState discipline;
  FixedClock clock;
  TVellBufDataset commands{"bdsCommands"};
  TVellBufDataset packets{"bdsPackets"};

  SimulatedTable() {
    state.reset(clock.now());
    SetupCommandTable(commands);
    SetupPacketTable(packets, commands, state);
    commands.Open();
    packets.Open();
    FillMDSCommands(commands);

    nodesim::SimConfig config;
    config.nodes = 5;
    config.rate = 20;
    const std::int64_t t0 = 1'700'000'000 * kS;
    nodesim::NodeSim sim(config, t0);
    std::vector<nodesim::OutFrame> out;
    sim.start(t0, out);
    while (out.size() < kPacketTableCapacity) sim.emitNext(sim.nextDue(), out);
    for (const auto& f : out) state.strRxBuf.append(f.bytes.begin(), f.bytes.end());
    ReceiveContext ctx{state, discipline, clock, nullptr};
    ProcessPacket(state.strRxBuf, packets, false, ctx);

    std::map<std::uint16_t, int> mix;
    const TVellField& command = packets.fieldByName("Command");
    for (packets.First(); !packets.eof(); packets.Next())
      ++mix[static_cast<std::uint16_t>(command.asInt64())];
    std::fprintf(stderr, "table: %zu packets;", packets.recordCount());
    for (const auto& [c, n] : mix) std::fprintf(stderr, " %04X x%d", c, n);
    std::fprintf(stderr, "\n");
  }
};

SimulatedTable& Table() {
  static SimulatedTable t;
  return t;
}

// No match anywhere is the dearest case: every line of every packet is decoded and searched. The
// others stop searching at their first match: an address in the header of most packets' payload,
// a field name deep in sensor reports.
const char* const kNeedles[] = {"no such text", "0x0001", "luminance", "Receive data"};

void BM_MatchNewPacket(benchmark::State& state) {
  SimulatedTable& t = Table();
  const PacketMatcher matcher(kNeedles[state.range(0)]);
  const std::size_t n = t.packets.recordCount();
  std::size_t i = 0, matched = 0;
  const std::uint64_t allocations = gAllocations.load();
  for (auto _ : state) {
    // As when a packet arrives: the newly added row is read from the table.
    const ActiveRowScope row(t.packets, i);
    matched += matcher.Matches(t.packets) ? 1 : 0;
    i = (i + 1) % n;
  }
  state.SetLabel(std::string("\"") + kNeedles[state.range(0)] + "\"");
  state.counters["matched%"] =
      100.0 * static_cast<double>(matched) / static_cast<double>(state.iterations());
  state.counters["allocs/packet"] = static_cast<double>(gAllocations.load() - allocations) /
                                    static_cast<double>(state.iterations());
}
BENCHMARK(BM_MatchNewPacket)->DenseRange(0, 3);

void BM_FilterFullTable(benchmark::State& state) {
  SimulatedTable& t = Table();
  const PacketMatcher matcher(kNeedles[state.range(0)]);
  const std::size_t n = t.packets.recordCount();
  std::vector<std::size_t> visible;
  visible.reserve(n);
  for (auto _ : state) {
    visible.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const ActiveRowScope row(t.packets, i);
      if (matcher.Matches(t.packets)) visible.push_back(i);
    }
    benchmark::DoNotOptimize(visible.data());
  }
  state.SetLabel(std::string("\"") + kNeedles[state.range(0)] + "\", " +
                 std::to_string(visible.size()) + " of " + std::to_string(n));
}
BENCHMARK(BM_FilterFullTable)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
