// Rebuilding a measurement table over a full packet table, and the CSV exports of full tables.

#include "capture/capture_session.h"
#include "capture/packet_table.h"
#include "capture/process_packet.h"
#include "measure/csv_export.h"
#include "measure/device_views.h"
#include "store/capture_file.h"
#include "survey/stats_report.h"
#include "test_support.h"
#include "tools/mtqtool.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <sstream>
#include <unistd.h>

using namespace motlin;
using namespace motlin::test;

namespace {

// The layout matches a 76-byte report: 8 bytes of device, three readings of 12 and 32 bytes of
// timing. The same device and i give the same bytes, so runs can be compared.
std::string sensorReport(std::uint64_t device, int i) {
  std::string r = le(device, 8);
  for (int k = 0; k < 3; ++k)
    r += le(static_cast<std::uint64_t>(600 + (i + k) % 300), 2) +
         le(static_cast<std::uint64_t>(1734100000 + i), 6) +
         le(static_cast<std::uint64_t>(i) * 12345, 4);
  // For i = 5 the two 8-byte values are 5017 and -5, the negative one as two's complement.
  r += le(0x796F, 2) + le(static_cast<std::uint64_t>(i) * 1000 + 17, 8) +
       le(static_cast<std::uint64_t>(-i), 8) + le(static_cast<std::uint64_t>(1734100000 + i), 6) +
       le(static_cast<std::uint64_t>(i) * 999, 4) + le(1000, 4);
  return r;
}

// A full packet table: `devices` nodes reporting in turn through the three carriers, with a text
// frame now and then.
struct Capture {
  // Members are initialised in the order they are declared. views and ctx are built from the
  // tables, lists, state and clock above them, so they have to stay below those.
  ModuleState state;
  ClockDisciplineState discipline;
  SystemLocalClock clock;
  TVellBufDataset commands{"bdsCommands"};
  TVellBufDataset packets{"bdsPackets"};
  TVellBufDataset sensors{"bdsSensors"};
  TVellBufDataset ptp{"bdsPTPTiming"};
  DeviceList sensorList, ptpList;
  MeasureViews views{sensors, ptp, sensorList, ptpList};
  ReceiveContext ctx{state, discipline, clock, nullptr};

  explicit Capture(int devices) : Capture(devices, {}) {}
  // `burst` given: these frames instead of the reports.
  Capture(int devices, std::string given) {
    // The state gets the current time before the setups that take state.TodayUnix. Each table is
    // set up before it is opened, and the commands are filled in only once their table is open.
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
    // The views are attached before any frame is processed, so they are in place when the first
    // packets arrive.
    AttachMeasureViews(packets, views);
    std::string burst = std::move(given);
    for (int i = 0; burst.empty() && i < static_cast<int>(kPacketTableCapacity); ++i) {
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
    // The packets enter through the receive buffer and ProcessPacket, as live bytes do, and not by
    // writing rows into the table.
    state.strRxBuf = burst;
    ProcessPacket(state.strRxBuf, packets, false, ctx);
  }
};

void BM_RebuildSensors(benchmark::State& st) {
  Capture c(static_cast<int>(st.range(0)));
  // The device is chosen before the loop, since the copy takes its choice from the list.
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
  // Overwritten on each pass with the size of that pass's own stream, so the counter gives one
  // export and not the sum.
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
  // mkdtemp writes the chosen name over the X's in this array. It must therefore be writable, and
  // the rmdir at the end finds the real folder name in it.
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
  // The export reads the sensors table, so that is filled once here, outside the timed loop.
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
  // Fills the timing table once, so that the loop measures the writing of the CSV alone.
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
  // Built once from the first device id that Capture uses, so the loop times the receive path and
  // not the making of a report.
  const std::string f = frame(0xE101, sensorReport(0x00124B0000000000ull, 1));
  for (auto _ : st) {
    // The buffer is filled again for each pass; this copy of one frame is part of the measured
    // time.
    c.state.strRxBuf = f;
    ProcessPacket(c.state.strRxBuf, c.packets, false, c.ctx);
  }
}
BENCHMARK(BM_LiveAppendChosen)->Unit(benchmark::kMicrosecond);

// --- Captures of any size, written straight as bytes (the receive path keeps only 10,000 rows) ---

// A capture file of `rows` 44-byte local sensor reports, each from a device of its own; Ids
// ascending, or running backwards when `backwards`.
std::string writeDistinctDevices(std::size_t rows, bool backwards) {
  char dir[] = "/tmp/motlin-bench-XXXXXX";
  const std::string path = std::string(::mkdtemp(dir)) + "/devices.mtq";
  std::string bytes;
  // A row takes 121 bytes: its marker, then six fields with 3 bytes of marker and length each, and
  // values of 4 + 8 + 2 + 2 + 2 + 84. The header and the end marker come to 94, so 100 covers them
  // and the string need not grow.
  bytes.reserve(100 + rows * 121);
  const auto put = [&](std::string_view piece) { bytes.append(piece); };
  const auto marker = [&](char c) { bytes.push_back(c); };
  put(le(4, 4));
  put("MOTL");
  put(le(MOTLIN_VERSION_MAJOR, 2));
  put(le(MOTLIN_VERSION_MINOR, 2));
  // One more than the highest Id, whichever way the Ids run.
  put(le(rows + 1, 4));
  put(le(1, 2));
  marker('\x01');
  for (std::string_view name :
       {"Id", "TimeStampUnix", "TimeStampMs", "Length", "Command", "Data"}) {
    marker('\x1F');
    // Column names carry a 4-byte length, while the row values below carry a 2-byte one.
    put(le(name.size(), 4));
    put(name);
  }
  marker('\x02');
  const auto field = [&](std::string_view value) {
    marker('\x1F');
    put(le(value.size(), 2));
    put(value);
  };
  for (std::size_t i = 0; i < rows; ++i) {
    // Three rows get Ids 1, 2, 3, or 3, 2, 1 when backwards. Device, time and data follow i in
    // both cases, so the two files differ in nothing but the Ids.
    const std::size_t id = backwards ? rows - i : i + 1;
    // The first 44 bytes are the device and its three readings. The data is then padded with zeros
    // to 84, and the Length field below tells how many bytes count.
    std::string data = sensorReport(0x00124B0000000000ull + i, static_cast<int>(i)).substr(0, 44);
    data.resize(84, '\0');
    marker('\x1E');
    field(le(id, 4));
    field(le(1734100000 + i, 8));
    field(le(i % 1000, 2));
    field(le(44, 2));
    field(le(0xE101, 2));
    field(data);
  }
  marker('\x03');
  spit(path, bytes);
  return path;
}

// The folder name is what stands before the last slash. The file goes first, because rmdir removes
// only an empty folder.
void removeCapture(const std::string& path) {
  ::unlink(path.c_str());
  ::rmdir(path.substr(0, path.rfind('/')).c_str());
}

// `mtqtool csv packets|sensors` over 100,000 devices, each listed once.
void BM_ToolCsvDistinctDevices(benchmark::State& st) {
  const std::string path = writeDistinctDevices(100000, false);
  const bool sensors = st.range(0) == 1;
  std::size_t bytes = 0;
  for (auto _ : st) {
    std::ostringstream out, err;
    // 15F90 in hex is 90,000, so the chosen device has a single row, with Id 90,001 of 100,000.
    // The tool has to get through most of the file to reach it.
    const ToolArgs args =
        sensors ? ToolArgs{"sensors", "00124B0000015F90", path} : ToolArgs{"packets", path};
    if (RunCsv(args, out, err) != 0) st.SkipWithError(err.str().c_str());
    bytes = out.str().size();
  }
  st.SetLabel(sensors ? "csv sensors" : "csv packets");
  st.counters["bytes"] = static_cast<double>(bytes);
  removeCapture(path);
}
BENCHMARK(BM_ToolCsvDistinctDevices)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// Open of a capture whose Ids run backwards costs what an ordered one does (one sort).
void BM_OpenCapture(benchmark::State& st) {
  const std::size_t rows = static_cast<std::size_t>(st.range(0));
  const bool backwards = st.range(1) == 1;
  const std::string path = writeDistinctDevices(rows, backwards);
  for (auto _ : st) {
    // A new session per pass keeps one open from building on the last; making and destroying it is
    // timed too.
    CaptureSession s(0);
    s.open(path);
    // Guards the figure: an open that dropped rows would look fast. The larger files hold more
    // rows than the receive path keeps.
    if (s.bdsPackets.recordCount() != rows) st.SkipWithError("rows lost");
  }
  st.SetLabel(backwards ? "Ids backwards" : "Ids in order");
  removeCapture(path);
}
BENCHMARK(BM_OpenCapture)
    ->ArgsProduct({{10000, 40000, 100000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// CPU time used by the calling thread, in microseconds: 2 s and 500,000 ns give 2,000,500. Only
// the difference between two calls in the same thread is of use.
double threadCpuMicros() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) * 1e-3;
}

// The receive path while every report comes from a new device: both lists grow by one per frame.
void BM_LiveNewDevices(benchmark::State& st) {
  Capture c(1);
  // Starts in another range than the ids Capture uses, so even the first frame brings a device not
  // seen before.
  std::uint64_t device = 0x00AA000000000000ull;
  double slowest = 0;
  for (auto _ : st) {
    c.state.strRxBuf = frame(0xE101, le(device++, 8));
    // Read after the frame is built, so the slowest figure covers ProcessPacket alone. The
    // benchmark's own mean also includes building the frame and both clock reads.
    const double t0 = threadCpuMicros();
    ProcessPacket(c.state.strRxBuf, c.packets, false, c.ctx);
    slowest = std::max(slowest, threadCpuMicros() - t0);
  }
  st.counters["devices"] = static_cast<double>(c.sensorList.count());
  // The costliest frame in this thread's own CPU time (a loaded machine's preemption left out):
  // the one that grows the lists and their hash tables.
  st.counters["slowest_cpu_us"] = slowest;
}
// The count is fixed because the cost depends on how many devices are already listed; a count
// chosen by the library would end at a different list size.
BENCHMARK(BM_LiveNewDevices)->Unit(benchmark::kMicrosecond)->Iterations(100000);

// --- The node summary (Network page, mtqtool stats) ---

// A full packet table of a network of `nodes`: per node in turn a heartbeat with five neighbours,
// a 76-byte report, a PTP message, a send data confirm and a time report of the gateway.
std::string networkBurst(int nodes) {
  std::string burst;
  // The burst ends by size, at 400,000 bytes, and not by a number of frames, so the last round
  // over the nodes may stop partway.
  for (int i = 0; burst.size() < 10000 * 40; ++i) {
    const int n = i % nodes;
    const std::uint64_t src = 0x0100 + static_cast<std::uint64_t>(n);
    // All nodes send one kind before the next kind starts. With 200 nodes, i from 0 to 199 gives
    // heartbeats, 200 to 399 reports, and 1000 starts again with heartbeats.
    switch (i / nodes % 5) {
    case 0: {
      std::string list;
      // Neighbours wrap round the end: node 199 of 200 lists 0x0100 to 0x0104. Each entry takes 3
      // bytes, the address and k, so the list has 15.
      for (int k = 1; k <= 5; ++k) list += le(0x0100 + (n + k) % nodes, 2) + le(k, 1);
      burst += frame(0x4687, le(src, 2) + le(1, 2) + le(list.size(), 2) + list);
      break;
    }
    case 1: {
      // The device id is derived from the address, so a node keeps the same id in each round.
      const std::string r = sensorReport(0x00124B0000000000ull + src, i);
      burst += frame(0x4687, le(src, 2) + le(2, 2) + le(r.size(), 2) + r);
      break;
    }
    case 2:
      burst += frame(0x4687, le(src, 2) + le(3, 2) + le(44, 2) + std::string(44, '\x01'));
      break;
    case 3:
      burst += frame(0x4683, le(i & 0xFF, 1) + le(0, 1));
      break;
    default:
      burst += frame(0xE104, le(1734100000 + i, 6) + le(0, 4) + le(1000, 4));
      break;
    }
  }
  return burst;
}

// Cost per posted row, rows taken out of a full table first.
void BM_NodeSummaryPost(benchmark::State& st) {
  Capture c(1, networkBurst(static_cast<int>(st.range(0))));
  const SummaryFieldRefs fields(c.packets);
  std::vector<SummaryRow> rows;
  std::vector<std::array<std::uint8_t, 84>> data(c.packets.recordCount());
  for (std::size_t pos = 0; pos < c.packets.recordCount(); ++pos) {
    // Makes the row at pos the active one for fields.row(). The bytes are then copied into data,
    // and the kept row is pointed at that copy, so it does not depend on which row is active
    // later. data has its full size from the start, so its elements stay where they are.
    ActiveRowScope row(c.packets, pos);
    rows.push_back(fields.row());
    std::copy(rows.back().data.begin(), rows.back().data.end(), data[pos].begin());
    rows.back().data = data[pos];
  }
  // Lives across all passes, so from the second pass on the posts meet nodes it already knows.
  NodeSummary summary(10000);
  for (auto _ : st)
    for (const SummaryRow& r : rows) summary.post(r);
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations() * rows.size()));
  // A rate turned upside down is time per row: 10,000,000 rows in 0.5 s give 20,000,000 a second,
  // shown as 50n, which is 50 ns.
  st.counters["ns_per_row"] = benchmark::Counter(
      static_cast<double>(st.iterations() * rows.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
  st.counters["nodes"] = static_cast<double>(summary.nodeCount());
}
BENCHMARK(BM_NodeSummaryPost)->Arg(200)->Arg(5000)->Unit(benchmark::kMicrosecond);

// mtqtool stats --json over 1,000,000 rows: 100 files of 10,000 read as one capture.
void BM_StatsMillionRows(benchmark::State& st) {
  Capture c(1, networkBurst(200));
  char dir[] = "/tmp/motlin-bench-XXXXXX";
  const std::string folder = ::mkdtemp(dir);
  SaveCaptureFile(folder + "/one.mtq", c.packets, c.state.intPacketId);
  // The same path stands in the list 100 times, so one file on disk is enough for the whole set.
  const std::vector<std::string> files(100, folder + "/one.mtq");
  std::size_t rows = 0, bytes = 0;
  for (auto _ : st) {
    // New for each pass, so packets() counts one pass; the rate below multiplies it by the
    // iterations.
    NodeSummary summary;
    std::ostringstream err;
    benchmark::DoNotOptimize(SummarizeCaptureFiles(files, summary, err));
    std::string json;
    AppendStatsJson(json, summary);
    rows = summary.packets();
    bytes = json.size();
  }
  ::unlink((folder + "/one.mtq").c_str());
  ::rmdir(folder.c_str());
  st.counters["rows"] = static_cast<double>(rows);
  st.counters["json_bytes"] = static_cast<double>(bytes);
  st.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows * st.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StatsMillionRows)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
