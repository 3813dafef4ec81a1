// The receive path into a full packet table, and capture files of a full table.

#include "capture/packet_table.h"
#include "capture/process_packet.h"
#include "store/capture_file.h"
#include "store/safe_file.h"
#include "test_support.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

using namespace motlin;

namespace {

// Measures ProcessPacket on bursts of identical frames, and the saving and opening of a capture
// against plain file I/O on the same number of bytes. Each benchmark that needs tables builds its
// own Tables, whose constructor sets up and opens both of them, and calls fill once before timing
// so that the packet table starts full. The file benchmarks share one path and depend on their
// order: the plain read takes the file that an earlier one left there.
struct Tables {
  ModuleState state;
  ClockDisciplineState discipline;
  SystemLocalClock clock;
  TVellBufDataset commands{"bdsCommands"};
  TVellBufDataset packets{"bdsPackets"};
  // Members initialise in declaration order, so this stays below the state, discipline and clock
  // it is built from.
  ReceiveContext ctx{state, discipline, clock, nullptr};
  Tables() {
    state.reset(clock.now());
    SetupCommandTable(commands);
    SetupPacketTable(packets, commands, state);
    commands.Open();
    packets.Open();
    FillMDSCommands(commands);
  }
  void fill(const std::string& f) {
    std::string burst;
    for (std::size_t i = 0; i < kPacketTableCapacity; ++i) burst += f;
    state.strRxBuf = burst;
    ProcessPacket(state.strRxBuf, packets, false, ctx);
  }
};

// Frames per second into a table already holding 10000 rows, so each frame also deletes one.
void receive(benchmark::State& st, const std::string& oneFrame) {
  Tables t;
  t.fill(oneFrame);
  std::string burst;
  constexpr int kPerBurst = 1000;
  for (int i = 0; i < kPerBurst; ++i) burst += oneFrame;
  for (auto _ : st) {
    // Assigned rather than appended, so an iteration starts with exactly 1000 frames whatever the
    // last call left in the buffer. The copy is part of the measured time.
    t.state.strRxBuf = burst;
    ProcessPacket(t.state.strRxBuf, t.packets, false, t.ctx);
  }
  st.SetItemsProcessed(st.iterations() * kPerBurst);
  st.counters["frames/s"] = benchmark::Counter(static_cast<double>(st.iterations() * kPerBurst),
                                               benchmark::Counter::kIsRate);
}

void BM_ReceiveFiveByteFrames(benchmark::State& st) {
  receive(st, test::frame(0xE102, ""));
}
BENCHMARK(BM_ReceiveFiveByteFrames)->Unit(benchmark::kMillisecond);

void BM_ReceiveSensorReportFrames(benchmark::State& st) {
  // A Receive data indication carrying a 76-byte sensor report: 82 payload bytes, 87 in all.
  std::string payload = test::unhex("34 12 02 00 4C 00") + std::string(76, '\x5A');
  receive(st, test::frame(0x4687, payload));
}
BENCHMARK(BM_ReceiveSensorReportFrames)->Unit(benchmark::kMillisecond);

const std::string kPath = "/tmp/motlin-bench.mtq";

void BM_SaveFullCapture(benchmark::State& st) {
  Tables t;
  t.fill(test::frame(0xE101, std::string(76, '\x11')));
  for (auto _ : st) SaveCaptureFile(kPath, t.packets, t.state.intPacketId);
  // 94 bytes once and 121 for each of 10000 rows make 1,210,094 bytes. The row count is written
  // out here and in the benchmarks below, so a change of table capacity has to be carried into
  // them all.
  st.SetBytesProcessed(st.iterations() * (94 + 121 * 10000));
}
BENCHMARK(BM_SaveFullCapture)->Unit(benchmark::kMillisecond);

// The same bytes written as plain file I/O (write, flush, sync, rename): the yardstick.
void BM_PlainWriteSameBytes(benchmark::State& st) {
  const std::string bytes(94 + 121 * 10000, '\x42');
  for (auto _ : st) {
    SafeFileWriter f(kPath);
    f.stream().writeBuffer(bytes);
    f.commit();
  }
  st.SetBytesProcessed(st.iterations() * static_cast<std::int64_t>(bytes.size()));
}
BENCHMARK(BM_PlainWriteSameBytes)->Unit(benchmark::kMillisecond);

void BM_OpenFullCapture(benchmark::State& st) {
  Tables t;
  t.fill(test::frame(0xE101, std::string(76, '\x11')));
  SaveCaptureFile(kPath, t.packets, t.state.intPacketId);
  for (auto _ : st) {
    // The file is written once before the loop, so only opening is timed. The callback empties the
    // table, which still holds the rows of the round before.
    OpenCaptureFile(kPath, t.packets, t.state.intPacketId, [&] { t.packets.ClearData(); });
  }
  st.SetBytesProcessed(st.iterations() * (94 + 121 * 10000));
}
BENCHMARK(BM_OpenFullCapture)->Unit(benchmark::kMillisecond);

void BM_PlainReadSameBytes(benchmark::State& st) {
  for (auto _ : st) {
    std::FILE* f = std::fopen(kPath.c_str(), "rb");
    // Allocated and zero-filled inside the loop, so that cost counts towards the yardstick too.
    std::string buf(94 + 121 * 10000, '\0');
    benchmark::DoNotOptimize(std::fread(buf.data(), 1, buf.size(), f));
    std::fclose(f);
  }
  st.SetBytesProcessed(st.iterations() * (94 + 121 * 10000));
}
BENCHMARK(BM_PlainReadSameBytes)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
