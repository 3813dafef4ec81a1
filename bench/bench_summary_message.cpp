// The SUMMARY line at the window's caps: 10,000 nodes with full gap and silence histories, 10,000
// gateway reports and 1,000,000 history entries in all. Prints the line's size and the time to
// write it and to read it back, which a joining client and a restarting service pay once.

#include "survey/summary_message.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

void put(std::array<std::uint8_t, 84>& d, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) d[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

struct Full {
  motlin::NodeSummary nodes{motlin::kSummaryNodeCap};
  motlin::ClockSummary clock;
  Full() {
    std::array<std::uint8_t, 84> data{};
    // Each node's own report, every node 20 times, with a silence every 5th time.
    std::int64_t ms = 1797000000000;
    for (int round = 0; round < 20; ++round)
      for (std::uint64_t device = 1; device <= motlin::kSummaryNodeCap; ++device) {
        put(data, 0, 0x00124B0000000000 + device, 8);
        motlin::SummaryRow row;
        row.unixSeconds = ms / 1000;
        row.ms = ms % 1000;
        row.command = 0xE101;
        row.length = 44;
        row.data = data;
        nodes.post(row);
        ms += round % 5 == 4 ? 20 : 1;
      }
    // 500 nodes of 2,000 adjustments each, and a gateway report a second.
    for (int i = 0; i < 2000; ++i) {
      for (std::uint64_t device = 1; device <= 500; ++device) {
        put(data, 0, 0x00124B0000000000 + device, 8);
        motlin::PTPTimingReport t;
        t.report = data.data();
        t.timeS = 1797000000 + i;
        t.timeNS = static_cast<std::uint32_t>(device * 1000);
        t.adjust = static_cast<std::int64_t>(device) - 250;
        t.delay = 2000 + device;
        t.tick = 1000;
        clock.postAdjustment(i, 1797000000000 + i * 1000, t, static_cast<std::int32_t>(device));
      }
      motlin::TimeReportRow r;
      r.id = i;
      r.unixSeconds = 1797000000 + i;
      r.stampNs = static_cast<motlin::Int128>(r.unixSeconds) * 1000000000;
      r.nodeNs = r.stampNs - 40000 - i % 7;
      r.offsetNs = r.stampNs - r.nodeNs;
      r.tick = 1000;
      clock.postReport(r);
    }
  }
};

const Full& full() {
  static const Full f;
  return f;
}

void BM_WriteSummaryMessage(benchmark::State& state) {
  const Full& f = full();
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string line = motlin::WriteSummaryMessage(f.nodes, f.clock, 10000);
    bytes = line.size();
    benchmark::DoNotOptimize(line.data());
  }
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_WriteSummaryMessage)->Unit(benchmark::kMillisecond);

void BM_ReadSummaryMessage(benchmark::State& state) {
  const Full& f = full();
  const std::string line = motlin::WriteSummaryMessage(f.nodes, f.clock, 10000);
  for (auto _ : state) {
    motlin::SummaryMessage m = motlin::ReadSummaryMessage(line);
    benchmark::DoNotOptimize(m.nodes.nodeCount());
  }
  state.counters["MB"] = static_cast<double>(line.size()) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ReadSummaryMessage)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
