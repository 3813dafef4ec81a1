#pragma once
// The node simulator's network played straight into a node summary, without a terminal or a
// clock: the tree the Network page's map is drawn from in its tests, benchmark and screenshot.
// Include it before any Qt header: Qt's emit macro would meet the simulator's own emit.

#include "node_sim.h"
#include "survey/node_summary.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace motlin::test {

// Plays `seconds` of the simulator with `nodes` remote nodes; the `silent` ones (1-based) stop
// sending after the first third. Returns the local time (ms) the play reached.
inline std::int64_t PlaySimulator(NodeSummary& summary, int nodes, double seconds,
                                  std::vector<int> silent = {}) {
  using namespace motlin::nodesim;
  constexpr std::int64_t kSecond = 1'000'000'000;
  const std::int64_t start = 1'700'000'000 * kSecond;
  const auto end = start + static_cast<std::int64_t>(seconds * kSecond);
  SimConfig config;
  config.nodes = nodes;
  config.silentNodes = std::move(silent);
  config.silentFromNs = static_cast<std::int64_t>(seconds / 3 * kSecond);
  config.silentToNs = static_cast<std::int64_t>(2 * seconds * kSecond);
  NodeSim sim(config, start);
  std::vector<OutFrame> out;
  std::int64_t id = 0;
  const auto post = [&](std::int64_t t) {
    for (const OutFrame& f : out) {
      const Bytes& b = f.bytes;
      if (b.size() < 5 || b[0] != 0xFE) continue;
      const std::size_t length = std::min<std::size_t>(b[1], b.size() - 5);
      std::array<std::uint8_t, 84> data{};
      std::copy_n(b.begin() + 4, std::min<std::size_t>(length, data.size()), data.begin());
      SummaryRow row;
      row.id = ++id;
      row.unixSeconds = t / kSecond;
      row.ms = t / 1'000'000 % 1000;
      row.length = static_cast<std::int64_t>(length);
      row.command = static_cast<std::uint16_t>(b[2] << 8 | b[3]);
      row.data = data;
      summary.post(row);
    }
    out.clear();
  };
  sim.start(start, out);
  post(start);
  for (std::int64_t t = sim.nextDue(); t <= end; t = sim.nextDue()) {
    sim.emitNext(t, out);
    post(t);
  }
  return RowLocalMs(end / kSecond, end / 1'000'000 % 1000);
}

} // namespace motlin::test
