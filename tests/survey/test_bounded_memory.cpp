// Memory that follows the caps, not the frames: the simulator's busiest traffic through the
// receive path into the packet table, both measurement tables, the device lists and both
// summaries as the window wires them; every size they expose is the same after 100,000 frames as
// after 200,000.

#include "capture/packet_table.h"
#include "capture/process_packet.h"
#include "measure/device_views.h"
#include "measure/measure_tables.h"
#include "node_sim.h"
#include "survey/clock_summary.h"
#include "survey/node_summary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace motlin {
namespace {

struct SimClock final : LocalClock {
  LocalTime t = 0;
  LocalTime now() const override { return t; }
};

struct Window {
  ModuleState state;
  ClockDisciplineState discipline;
  SimClock clock;
  TVellBufDataset commands{"bdsCommands"}, packets{"bdsPackets"};
  TVellBufDataset sensors{"bdsSensors"}, ptp{"bdsPTPTiming"};
  DeviceList sensorList, ptpList;
  MeasureViews views{sensors, ptp, sensorList, ptpList};
  NodeSummary nodes{10000};
  ClockSummary clock_;
  std::unique_ptr<ClockRowFields> clockFields;
  ReceiveContext ctx{state, discipline, clock, nullptr};

  explicit Window(LocalTime start) {
    clock.t = start;
    state.reset(start);
    SetupCommandTable(commands);
    SetupPacketTable(packets, commands, state);
    SetupSensorsTable(sensors, state.TodayUnix);
    SetupPTPTimingTable(ptp, state.TodayUnix);
    for (TVellBufDataset* t : {&commands, &packets, &sensors, &ptp}) t->Open();
    FillMDSCommands(commands);
    AttachMeasureViews(packets, views);
    ChainNodeSummary(packets, nodes);
    auto before = std::move(packets.afterPost);
    packets.afterPost = [this, before = std::move(before)](TVellBufDataset& t) {
      before(t);
      if (!clockFields) clockFields = std::make_unique<ClockRowFields>(t);
      clock_.post(*clockFields);
    };
  }
};

using Sizes = std::map<std::string, std::size_t>;

Sizes sizesOf(const Window& w) {
  std::size_t perNodeHistory = 0;
  for (const ClockNode* n : w.clock_.nodes()) perNodeHistory += n->history.size();
  // Not here, since they follow the clock, not the traffic: the gateway's time reports (one a
  // second, at most kHistoryPerNode) and the clock intervals (one a minute, at most a week's).
  // The gateway's reports are in the history's total, so the nodes' history is counted apart.
  return {
      {"packets", w.packets.recordCount()},
      {"packets capacity", w.packets.capacity()},
      {"sensors", w.sensors.recordCount()},
      {"sensors capacity", w.sensors.capacity()},
      {"ptp", w.ptp.recordCount()},
      {"ptp capacity", w.ptp.capacity()},
      {"sensor devices", w.sensorList.count()},
      {"ptp devices", w.ptpList.count()},
      {"nodes", w.nodes.nodeCount()},
      {"node slots", w.nodes.slotCount()},
      {"clock nodes", w.clock_.nodeCount()},
      {"clock node history", perNodeHistory},
      {"clock trim order", w.clock_.queueSize()},
      {"receive buffer capacity", w.state.strRxBuf.capacity()},
  };
}

TEST(BoundedMemory, SizesStayPutFromTheHundredThousandthFrame) {
  nodesim::SimConfig config;
  config.nodes = 10; // every cap reached well before the 100,000th frame
  config.rate = 100;
  const std::int64_t t0 = 1'797'000'000'000'000'000;
  nodesim::NodeSim sim(config, t0);
  Window w(t0 / 1'000'000);
  std::vector<nodesim::OutFrame> out;
  sim.start(t0, out);

  std::size_t frames = 0;
  Sizes half;
  bool chosen = false;
  while (frames < 200000) {
    const std::int64_t due = sim.nextDue();
    out.clear();
    sim.emitNext(due, out);
    w.clock.t = due / 1'000'000;
    for (const auto& f : out) w.state.strRxBuf.append(f.bytes.begin(), f.bytes.end());
    frames += out.size();
    ProcessPacket(w.state.strRxBuf, w.packets, false, w.ctx);
    if (!chosen && w.sensorList.count() > 1 && w.ptpList.count() > 1) {
      // A device shown on both pages, as the soak's window has.
      w.sensorList.setItemIndex(1);
      CopyPacketsToGraphSensors(w.packets, w.sensors, w.sensorList);
      w.ptpList.setItemIndex(1);
      CopyPacketsToGraphPTP(w.packets, w.ptp, w.ptpList);
      chosen = true;
    }
    if (half.empty() && frames >= 100000) {
      half = sizesOf(w);
    }
  }
  ASSERT_TRUE(chosen);
  const Sizes full = sizesOf(w);
  // The order that trims the history past its total holds one entry per history, no more.
  EXPECT_EQ(full.at("clock trim order"), w.clock_.nodeCount() + 1);
  EXPECT_EQ(half, full);
  EXPECT_EQ(full.at("packets"), kPacketTableCapacity);
  EXPECT_EQ(full.at("sensors"), kMeasureTableCapacity);
  EXPECT_EQ(full.at("ptp"), kMeasureTableCapacity);
}

} // namespace
} // namespace motlin
