// The clock summary: cost of one posted packet row (mixed traffic: time reports, long sensor
// reports of 200 nodes, other frames), and `mtqtool clock` over a capture of 1,000,000 rows,
// file reading included, in both output forms. Prints rows per second.

#include "capture/capture_session.h"
#include "capture/packet_table.h"
#include "store/capture_file.h"
#include "survey/clock_summary.h"
#include "tools/mtqtool.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>
#include <unistd.h>

namespace {

// The low `bytes` bytes of v, lowest first: le(0x1234, 2) gives 34 12. Higher bytes are dropped,
// and a negative number passed as unsigned comes out in two's complement.
std::string le(std::uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
  return s;
}

// Row n of the traffic: every 8th a 76-byte report of one of 200 nodes, every 2000th a time
// report, the rest short frames.
void appendRow(motlin::TVellBufDataset& t, std::size_t n) {
  // Two rows share each millisecond, so 2000 rows span one second.
  const std::int64_t ms = 1700000000000 + static_cast<std::int64_t>(n / 2);
  std::uint16_t command = 0x4687;
  std::string data = le(0x1234, 2);
  if (n % 2000 == 0) {
    command = 0xE104;
    // In nanoseconds: 40 microseconds behind the row's time, plus 0 to 6 ns that vary by row. The
    // next line splits it into whole seconds and the remainder.
    const std::uint64_t node = static_cast<std::uint64_t>(ms) * 1000000 - 40000 + n % 7;
    data = le(node / 1000000000, 6) + le(node % 1000000000, 4) + le(1000, 4);
  } else if (n % 8 == 7) {
    // Steps by one per report, so the 200 nodes take turns: row 7 gives the first, row 15 the
    // second, row 1607 the first again.
    const std::uint64_t device = 0x00124B0000000000 + n / 8 % 200;
    // The row's second or the one before it, changing every two reports.
    const std::uint64_t adjustAt = static_cast<std::uint64_t>(ms / 1000) - (n / 16 % 2);
    // The 76 counts what follows the three leading two-byte values: 8 + 36 + 2 + 8 + 8 + 6 + 4 +
    // 4. The value from n % 900 runs from -450 to 449.
    data = le(0x796F, 2) + le(2, 2) + le(76, 2) + le(device, 8) + std::string(36, '\x01') +
           le(0x0001, 2) + le(2000 + n % 50, 8) + le(static_cast<std::uint64_t>(n % 900) - 450, 8) +
           le(adjustAt, 6) + le(n % 1000, 4) + le(1000, 4);
  }
  t.Append();
  t.fieldByName("TimeStampUnix").setInt64(ms / 1000);
  t.fieldByName("TimeStampMs").setInt64(ms % 1000);
  t.fieldByName("Length").setInt64(static_cast<std::int64_t>(data.size()));
  t.fieldByName("Command").setInt64(command);
  t.fieldByName("Data").setString(data);
  t.Post();
}

// The table is filled before timing starts, and the loop then walks it round and round into one
// summary that is not cleared between passes. Activating the row is inside the loop, so its cost
// is counted.
void BM_ClockSummaryPost(benchmark::State& state) {
  motlin::CaptureSession s(0);
  for (std::size_t n = 0; n < motlin::kPacketTableCapacity; ++n) appendRow(s.bdsPackets, n);
  const motlin::ClockRowFields fields(s.bdsPackets);
  motlin::ClockSummary summary;
  std::size_t pos = 0;
  for (auto _ : state) {
    motlin::ActiveRowScope row(s.bdsPackets, pos);
    benchmark::DoNotOptimize(summary.post(fields));
    if (++pos == s.bdsPackets.recordCount()) pos = 0;
  }
  // An inverted rate of millionths of a row gives microseconds per row: 2,000,000 iterations in
  // one second are 2 per second, inverted 0.5.
  state.counters["us_per_row"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ClockSummaryPost);

// Drops the output but reports each write as done, so the stream stays good and the tool still
// formats everything.
class NullBuffer final : public std::streambuf {
protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::string g_capture; // made on first use, removed at the end

const std::string& millionRowCapture() {
  // The static makes the file once for both output forms, and the assignment leaves its path in
  // g_capture for main() to remove. The process id in the name keeps simultaneous runs apart.
  static const std::string& path = g_capture = [] {
    const std::string p = (std::filesystem::temp_directory_path() /
                           ("bench_clock_" + std::to_string(::getpid()) + ".mtq"))
                              .string();
    motlin::CaptureSession s(0);
    for (std::size_t n = 0; n < 1000000; ++n) appendRow(s.bdsPackets, n);
    motlin::SaveCaptureFile(p, s.bdsPackets, s.state.intPacketId);
    return p;
  }();
  return path;
}

void BM_MtqtoolClock(benchmark::State& state) {
  // Fetched ahead of the loop, so building the capture is not timed.
  const std::string& path = millionRowCapture();
  NullBuffer nothing;
  std::ostream out(&nothing), err(&nothing);
  motlin::ToolArgs args;
  if (state.range(0) != 0) args.push_back("--json");
  args.push_back(path);
  for (auto _ : state) benchmark::DoNotOptimize(motlin::RunClock(args, out, err));
  // Each iteration reads a million rows: 3 iterations in 6 seconds give 500,000 rows per second.
  state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e6,
                                                    benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MtqtoolClock)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The path is empty when a benchmark filter left out the runs that need the capture.
  if (!g_capture.empty()) std::filesystem::remove(g_capture);
  return 0;
}
