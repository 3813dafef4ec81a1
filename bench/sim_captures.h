#pragma once
// Captures of the simulator's traffic for the benchmarks that read many files.

#include "capture/packet_table.h"
#include "capture/process_packet.h"
#include "node_sim.h"
#include "store/capture_file.h"

#include <cstdio>
#include <string>
#include <vector>

namespace motlin::bench {

struct FixedClock final : LocalClock {
  LocalTime t = 1'797'000'000'000;
  LocalTime now() const override { return t; }
};

// Writes `files` captures of `rows` rows each of the simulator's traffic (50 nodes), Ids running
// on across them, named by `nameFormat` (printf, the file's number from 1) in `dir`; returns
// their paths.
inline std::vector<std::string> writeCaptures(const std::string& dir, int files, std::size_t rows,
                                              const char* nameFormat) {
  ModuleState state;
  ClockDisciplineState discipline;
  FixedClock clock;
  TVellBufDataset commands{"bdsCommands"}, packets{"bdsPackets"};
  state.reset(clock.now());
  SetupCommandTable(commands);
  SetupPacketTable(packets, commands, state);
  commands.Open();
  packets.Open();
  FillMDSCommands(commands);
  ReceiveContext ctx{state, discipline, clock, nullptr};

  nodesim::SimConfig config;
  config.nodes = 50;
  config.rate = 100;
  const std::int64_t t0 = clock.t * 1'000'000;
  nodesim::NodeSim sim(config, t0);
  std::vector<nodesim::OutFrame> out;
  sim.start(t0, out);
  std::vector<std::string> paths;
  for (int f = 0; f < files; ++f) {
    packets.ClearData();
    while (packets.recordCount() < rows) {
      if (out.empty()) {
        const std::int64_t due = sim.nextDue();
        sim.emitNext(due, out);
        clock.t = due / 1'000'000;
      }
      const auto& frame = out.front().bytes;
      state.strRxBuf.append(frame.begin(), frame.end());
      out.erase(out.begin());
      ProcessPacket(state.strRxBuf, packets, false, ctx);
    }
    char name[64];
    std::snprintf(name, sizeof name, nameFormat, f + 1);
    paths.push_back(dir + name);
    SaveCaptureFile(paths.back(), packets, state.intPacketId);
  }
  return paths;
}

} // namespace motlin::bench
