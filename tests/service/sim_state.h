#pragma once
// A summary state of the simulator's traffic made in-process, for the tests and benchmarks that
// need the service to start with a large one.

#include "capture/capture_session.h"
#include "capture/process_packet.h"
#include "node_sim.h"
#include "survey/summary_message.h"

#include <cstdint>
#include <string>
#include <vector>

namespace motlin::test {

// The service's state file after `seconds` of the simulator's traffic (`nodeCount` nodes at
// `rate`, as fast as it can make it), naming a file older than any a test writes; `frames` counts
// the rows.
inline std::string SimSummaryState(std::int64_t seconds, int nodeCount, int rate,
                                   std::uint64_t& frames) {
  nodesim::SimConfig config;
  config.nodes = nodeCount;
  config.rate = rate;
  struct : LocalClock {
    LocalTime t = 1'797'000'000'000;
    LocalTime now() const override { return t; }
  } clock;
  const std::int64_t t0 = clock.t * 1'000'000;
  nodesim::NodeSim sim(config, t0);
  std::vector<nodesim::OutFrame> out;
  sim.start(t0, out);
  CaptureSession s(clock.now());
  ReceiveContext ctx{s.state, s.discipline, clock, nullptr};
  NodeSummary nodes(kSummaryNodeCap);
  ClockSummary clocks(kDefaultClockIntervalS);
  // The rows as the service posts them: through the receive path, each posted to both.
  const SummaryFieldRefs nodeFields(s.bdsPackets);
  const ClockRowFields clockFields(s.bdsPackets);
  s.bdsPackets.afterPost = [&](TVellBufDataset&) {
    nodes.post(nodeFields.row());
    clocks.post(clockFields);
    ++frames;
  };
  std::size_t next = 0;
  while (clock.t * 1'000'000 < t0 + seconds * 1'000'000'000) {
    if (next == out.size()) {
      out.clear();
      next = 0;
      const std::int64_t due = sim.nextDue();
      sim.emitNext(due, out);
      clock.t = due / 1'000'000;
      continue;
    }
    const std::vector<std::uint8_t>& f = out[next++].bytes;
    s.state.strRxBuf.append(f.begin(), f.end());
    ProcessPacket(s.state.strRxBuf, s.bdsPackets, false, ctx);
    if (s.bdsPackets.recordCount() >= 4096) s.bdsPackets.ClearData();
  }
  return WriteSummaryMessage(nodes, clocks, 0, R"("file":"motlin-20000101T000000Z-000001.mtq")") +
         "\n";
}

} // namespace motlin::test
