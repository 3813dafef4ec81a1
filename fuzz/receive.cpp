// The receive path: arbitrary bytes in arbitrary pieces, time reports driving the clock discipline.

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  motlin::fuzz::Tables& t = motlin::fuzz::Tables::shared();
  const motlin::fuzz::Tables::RestartAtEnd<motlin::fuzz::Tables> done{t};
  // The first byte chooses the piece sizes and whether the position is kept.
  const unsigned seed = data[0];
  const bool keep = seed & 1;
  std::size_t at = 1;
  unsigned step = seed;
  while (at < size) {
    step = step * 1103515245u + 12345u;
    const std::size_t n = 1 + (step >> 16) % 64;
    const std::size_t k = n < size - at ? n : size - at;
    t.state.strRxBuf.append(reinterpret_cast<const char*>(data + at), k);
    at += k;
    t.clock.t += static_cast<motlin::LocalTime>((step >> 8) % 2000) - 300; // clocks jump both ways
    motlin::ProcessPacket(t.state.strRxBuf, t.packets, keep, t.ctx);
    if (!t.packets.isEmpty() && (step & 0x100))
      t.packets.MoveTo((step >> 4) % t.packets.recordCount());
  }
  t.touchAll();
  return 0;
}
