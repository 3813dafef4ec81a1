// Rebuilding a measurement table over a full packet table, and the CSV exports of full tables.

#include "capture/packet_table.h"
#include "capture/process_packet.h"
#include "measure/csv_export.h"
#include "measure/device_views.h"
#include "test_support.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

using namespace motlin;
using namespace motlin::test;

namespace {

std::string sensorReport(std::uint64_t device, int i) {
  std::string r = le(device, 8);
  for (int k = 0; k < 3; ++k)
    r += le(static_cast<std::uint64_t>(600 + (i + k) % 300), 2) +
         le(static_cast<std::uint64_t>(1734100000 + i), 6) +
         le(static_cast<std::uint64_t>(i) * 12345, 4);
  r += le(0x796F, 2) + le(static_cast<std::uint64_t>(i) * 1000 + 17, 8) +
       le(static_cast<std::uint64_t>(-i), 8) + le(static_cast<std::uint64_t>(1734100000 + i), 6) +
       le(static_cast<std::uint64_t>(i) * 999, 4) + le(1000, 4);
  return r;
}

// A full packet table: `devices` nodes reporting in turn through the three carriers, with a text
// frame now and then.
struct Capture {
  ModuleState state;
  SystemLocalClock clock;
  TVellBufDataset commands{"bdsCommands"};
  TVellBufDataset packets{"bdsPackets"};
  TVellBufDataset sensors{"bdsSensors"};
  TVellBufDataset ptp{"bdsPTPTiming"};
  DeviceList sensorList, ptpList;
  MeasureViews views{sensors, ptp, sensorList, ptpList};
  ReceiveContext ctx{state, clock, nullptr};

  explicit Capture(int devices) {
    state.reset(clock.now());
    SetupCommandTable(commands);
    SetupPacketTable(packets, commands, state);
    SetupSensorsTable(sensors, state.TodayUnix);
    SetupPTPTimingTable(ptp, state.TodayUnix);
    commands.Open();
    packets.Open();
    sensors.Open();
    ptp.Open();
    FillMDSCommands(commands);
    AttachMeasureViews(packets, views);
    std::string burst;
    for (int i = 0; i < static_cast<int>(kPacketTableCapacity); ++i) {
      const std::uint64_t device = 0x00124B0000000000ull + static_cast<std::uint64_t>(i % devices);
      const std::string r = sensorReport(device, i);
      if (i % 10 == 9)
        burst += frame(0xE102, "text output from the node");
      else if (i % 3 == 0)
        burst += frame(0xE101, r);
      else if (i % 3 == 1)
        burst += frame(0x2603,
                       le(0, 2) + le(2, 2) + le(1, 1) + le(0, 1) + le(7, 1) + le(r.size(), 1) + r);
      else
        burst += frame(0x4687, le(0x796F, 2) + le(2, 2) + le(r.size(), 2) + r);
    }
    state.strRxBuf = burst;
    ProcessPacket(state.strRxBuf, packets, false, ctx);
  }
};

void BM_RebuildSensors(benchmark::State& st) {
  Capture c(static_cast<int>(st.range(0)));
  c.sensorList.setItemIndex(1);
  for (auto _ : st) CopyPacketsToGraphSensors(c.packets, c.sensors, c.sensorList);
  st.counters["rows"] = static_cast<double>(c.sensors.recordCount());
}
BENCHMARK(BM_RebuildSensors)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_RebuildPTP(benchmark::State& st) {
  Capture c(static_cast<int>(st.range(0)));
  c.ptpList.setItemIndex(1);
  for (auto _ : st) CopyPacketsToGraphPTP(c.packets, c.ptp, c.ptpList);
  st.counters["rows"] = static_cast<double>(c.ptp.recordCount());
}
BENCHMARK(BM_RebuildPTP)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_ExportPackets(benchmark::State& st) {
  Capture c(4);
  std::size_t bytes = 0;
  for (auto _ : st) {
    MemoryStream out;
    WritePacketsCsv(out, c.packets);
    bytes = out.data().size();
  }
  st.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ExportPackets)->Unit(benchmark::kMillisecond);

void BM_ExportPacketsFile(benchmark::State& st) {
  Capture c(4);
  char dir[] = "/tmp/motlin-bench-XXXXXX";
  const std::string path = std::string(::mkdtemp(dir)) + "/packets.csv";
  for (auto _ : st) ExportPacketsCsv(path, c.packets);
  ::unlink(path.c_str());
  ::rmdir(dir);
}
BENCHMARK(BM_ExportPacketsFile)->Unit(benchmark::kMillisecond);

void BM_ExportSensors(benchmark::State& st) {
  Capture c(1);
  c.sensorList.setItemIndex(1);
  CopyPacketsToGraphSensors(c.packets, c.sensors, c.sensorList);
  for (auto _ : st) {
    MemoryStream out;
    WriteSensorsCsv(out, c.sensors);
  }
  st.counters["rows"] = static_cast<double>(c.sensors.recordCount());
}
BENCHMARK(BM_ExportSensors)->Unit(benchmark::kMillisecond);

void BM_ExportPTPTiming(benchmark::State& st) {
  Capture c(1);
  c.ptpList.setItemIndex(1);
  CopyPacketsToGraphPTP(c.packets, c.ptp, c.ptpList);
  for (auto _ : st) {
    MemoryStream out;
    WritePTPTimingCsv(out, c.ptp);
  }
  st.counters["rows"] = static_cast<double>(c.ptp.recordCount());
}
BENCHMARK(BM_ExportPTPTiming)->Unit(benchmark::kMillisecond);

// The live path with a chosen device on both pages: receive plus after-post per frame.
void BM_LiveAppendChosen(benchmark::State& st) {
  Capture c(4);
  c.sensorList.setItemIndex(1);
  c.ptpList.setItemIndex(1);
  CopyPacketsToGraphSensors(c.packets, c.sensors, c.sensorList);
  CopyPacketsToGraphPTP(c.packets, c.ptp, c.ptpList);
  const std::string f = frame(0xE101, sensorReport(0x00124B0000000000ull, 1));
  for (auto _ : st) {
    c.state.strRxBuf = f;
    ProcessPacket(c.state.strRxBuf, c.packets, false, c.ctx);
  }
}
BENCHMARK(BM_LiveAppendChosen)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
