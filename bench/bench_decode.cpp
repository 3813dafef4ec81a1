// Decoding speed of the packet text log over a mix of the packets a live network produces.

#include "decode/show_packet.h"
#include "decode/text_format.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using motlin::PacketRow;

// Keeps the payload whole and its bytes in two further forms, zero-padded in data and as text in
// hex. The constructor leaves those two empty; Mix fills them, so row() is complete only for
// packets that come from Mix.
struct Packet {
  Packet(std::uint16_t c, std::string n, std::vector<std::uint8_t> p)
      : command(c), name(std::move(n)), payload(std::move(p)) {}

  std::uint16_t command;
  std::string name;
  std::vector<std::uint8_t> payload;
  std::array<std::uint8_t, 84> data{};
  std::string hex;

  PacketRow row() const {
    PacketRow r;
    // The cast holds up to 255 bytes; the longest payload in Mix has 82.
    r.length = static_cast<std::uint8_t>(payload.size());
    r.command = command;
    r.cmdName = name;
    r.data = data;
    r.dataHex = hex;
    return r;
  }
};

// Appends the low n bytes of x, lowest first: le(v, 0x1234, 2) adds 34 12. n must not exceed 8, as
// a shift by 64 bits or more is undefined.
void le(std::vector<std::uint8_t>& v, std::uint64_t x, int n) {
  for (int i = 0; i < n; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

// The size adds up as 8 for the device, 3 * 12 for the readings and 32 for the rest, 76 in all.
std::vector<std::uint8_t> SensorReport76() {
  std::vector<std::uint8_t> r;
  le(r, 0x0123456789ABCDEF, 8);
  for (int k = 0; k < 3; ++k) {
    le(r, 700 + k, 2);
    le(r, 1700000000 + k, 6);
    le(r, 123456789, 4);
  }
  le(r, 0x0001, 2);
  le(r, 1500, 8);
  // The cast keeps the two's complement bits, so the eight bytes read back as -1500 when taken as
  // signed.
  le(r, static_cast<std::uint64_t>(-1500), 8);
  le(r, 1700000000, 6);
  le(r, 999999999, 4);
  le(r, 1000000, 4);
  return r;
}

// The 64 written after the first two bytes must equal the size of the finished message: 34 bytes
// up to and including {5, 0xFF}, then 30 more. Change both together.
std::vector<std::uint8_t> Announce() {
  std::vector<std::uint8_t> m = {0x3B, 0x02};
  le(m, 64, 2);
  m.insert(m.end(), {0, 0});
  le(m, 0x0208, 2);
  le(m, 98304, 8);
  le(m, 0, 4);
  le(m, 0x0011223344556677, 8);
  le(m, 1, 2);
  le(m, 513, 2);
  m.insert(m.end(), {5, 0xFF});
  le(m, 1700000000, 6);
  le(m, 123456789, 4);
  le(m, 37, 2);
  m.insert(m.end(), {0, 128, 248, 0xFE});
  le(m, 0xFFFF, 2);
  m.push_back(128);
  le(m, 0x8877665544332211, 8);
  le(m, 1, 2);
  m.push_back(0xA0);
  return m;
}

// Puts six bytes before p: a fixed source, the command and the size of p. A 76-byte report thus
// becomes an 82-byte payload.
std::vector<std::uint8_t> Receive(std::uint16_t appCmd, const std::vector<std::uint8_t>& p) {
  std::vector<std::uint8_t> v;
  le(v, 0x1234, 2);
  le(v, appCmd, 2);
  le(v, p.size(), 2);
  v.insert(v.end(), p.begin(), p.end());
  return v;
}

// BM_ShowPacketEach picks entries by position, so its range 0 to 7 must change with the number of
// entries here.
std::vector<Packet> Mix() {
  std::vector<Packet> ps = {
      {0x4687, "CC2480 Receive data indication", Receive(2, SensorReport76())},
      {0x4687, "CC2480 Receive data indication", Receive(3, Announce())},
      {0x4687, "CC2480 Receive data indication",
       Receive(1, {0x01, 0x00, 0x02, 0x03, 0x00, 0x04, 0x05, 0x00, 0x06})},
      {0xE101, "Local sensor report", SensorReport76()},
      {0xE104, "", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {0x4683, "CC2480 Send data confirm", {1, 0}},
      {0x4180, "CC2480 System Reset Indication", {0, 2, 3, 1, 4, 5}},
      {0xE102, "Text output", {'n', 'o', 'd', 'e', ' ', 'u', 'p', '\r', '\n'}},
  };
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (Packet& p : ps) {
    // The bound of 84 keeps the write inside data. The space goes before each byte but the first,
    // so {1, 0} gives "01 00" with none at the end.
    for (std::size_t i = 0; i < p.payload.size() && i < 84; ++i) {
      p.data[i] = p.payload[i];
      if (i != 0) p.hex.push_back(' ');
      p.hex.push_back(kHex[p.payload[i] >> 4]);
      p.hex.push_back(kHex[p.payload[i] & 0xF]);
    }
  }
  return ps;
}

// What the window's memo costs at least: keeping the lines.
class CountingMemo final : public motlin::Memo {
public:
  void Clear() override { bytes = 0; }
  void Append(std::string_view line) override { bytes += line.size() + 1; }
  std::size_t bytes = 0;
};

void BM_ShowPacketMix(benchmark::State& state) {
  const std::vector<Packet> ps = Mix();
  std::vector<PacketRow> rows;
  // Rows are built before the timed loop, which leaves the making of payloads and hex text out of
  // the figure.
  for (const Packet& p : ps) rows.push_back(p.row());
  motlin::StringListMemo memo;
  std::size_t i = 0;
  for (auto _ : state) {
    motlin::ShowPacketRow(rows[i], memo);
    benchmark::DoNotOptimize(memo.lines.data());
    // One iteration shows one packet and the index wraps after the last, so the rate is an average
    // over the mix.
    i = (i + 1) % rows.size();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShowPacketMix);

void BM_ShowPacketEach(benchmark::State& state) {
  const std::vector<Packet> ps = Mix();
  const PacketRow row = ps[static_cast<std::size_t>(state.range(0))].row();
  CountingMemo memo;
  for (auto _ : state) {
    motlin::ShowPacketRow(row, memo);
    benchmark::DoNotOptimize(memo.bytes);
  }
  const Packet& p = ps[static_cast<std::size_t>(state.range(0))];
  char label[80];
  std::snprintf(label, sizeof label, "%04X %s, %zu bytes", p.command, p.name.c_str(),
                p.payload.size());
  state.SetLabel(label);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShowPacketEach)->DenseRange(0, 7);

void BM_FormatTime(benchmark::State& state) {
  for (auto _ : state) {
    std::string s =
        motlin::FormatTemplate("  Temperature: %0:10.2f\u00B0C @ %1:25.9ns",
                               {11.09595061, motlin::NodeTimeDecimal(1700000000, 123456789)});
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_FormatTime);

} // namespace

BENCHMARK_MAIN();
