#include "capture/process_packet.h"

#include "capture/packet_table.h"
#include "link/command_frames.h"

#include <cmath>

namespace motlin {

namespace {

constexpr std::uint8_t kStartByte = 0xFE;
constexpr std::uint16_t kTimeReport = 0xE104;
constexpr std::size_t kTimeReportMinLength = 14;
constexpr std::int64_t kNsPerSecond = 1000000000;

// Node times come off the wire; garbage must not overflow, so the arithmetic wraps like the
// machine's two's complement instead of being undefined.
std::int64_t wrapAdd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wrapSub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t wrapMul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

std::uint64_t readLE(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

// Returns the new row's position.
std::size_t storeRow(const std::uint8_t* frame, LocalTime now, TVellBufDataset& table,
                     bool keepPosition) {
  ControlsDisabler suspended(table);
  std::size_t pos = 0;
  Bookmark remembered = keepPosition ? table.GetBookmark() : 0;
  try {
    while (table.recordCount() >= kPacketTableCapacity) {
      table.First();
      if (remembered != 0 && table.GetBookmark() == remembered)
        remembered = table.bookmarkAt(1); // 0 when the oldest row was the only one
      table.Delete();
    }
    const std::uint8_t len = frame[1];
    table.Append();
    // The stored fields by position, as the packet table declares them (no name look-ups per
    // frame).
    table.field(1).setInt64(wholeSeconds(now));
    table.field(2).setInt64(millisOf(now));
    table.field(3).setInt64(len);
    table.field(4).setInt64((frame[2] << 8) | frame[3]);
    table.field(5).setBytes({frame + 4, std::min<std::size_t>(len, kPacketDataSize)});
    table.Post();
    pos = table.recNo();
  } catch (...) {
    table.Cancel();
    if (remembered != 0 && table.BookmarkValid(remembered)) table.GotoBookmark(remembered);
    throw;
  }
  if (remembered != 0 && table.BookmarkValid(remembered)) table.GotoBookmark(remembered);
  return pos;
}

} // namespace

void RunClockDiscipline(std::int64_t S, std::uint32_t N, std::uint32_t T, LocalTime C,
                        ModuleState& st, SerialWriter* serial) {
  if (st.PrevDTSS == 0) {
    st.PrevDTSS = S;
    st.PrevDTSNS = N;
    st.PrevTS = C;
    return;
  }
  const std::int64_t dNode = wrapSub(wrapAdd(wrapMul(wrapSub(S, st.PrevDTSS), kNsPerSecond), N),
                                     static_cast<std::int64_t>(st.PrevDTSNS));
  const std::int64_t dPC = wrapMul(wrapSub(C, st.PrevTS), 1000000);
  if (dNode > 0 && dPC > 0) {
    const double tick = std::nearbyint(static_cast<double>(dPC) / static_cast<double>(dNode) * T);
    // The command carries the low 32 bits of the integer tick size.
    const auto low = static_cast<std::uint32_t>(std::fmod(tick, 4294967296.0));
    if (serial) SendTickSize(low, *serial);
  }
  const std::int64_t Cs = wholeSeconds(C);
  const std::int64_t Cn = static_cast<std::int64_t>(millisOf(C)) * 1000000;
  const std::int64_t adjust = wrapSub(wrapAdd(wrapMul(wrapSub(Cs, S), kNsPerSecond), Cn), N);
  if (serial) SendTimeAdjust(adjust, *serial);
  if (dPC >= 60) {
    st.PrevDTSS = S;
    st.PrevDTSNS = N;
    st.PrevTS = C;
  }
  // The node's clock is stepped by the adjustment; so is the node side of the reference.
  const std::int64_t q = adjust / kNsPerSecond;
  const std::int64_t r = adjust - q * kNsPerSecond;
  st.PrevDTSS = wrapAdd(st.PrevDTSS, q);
  const std::int64_t s = static_cast<std::int64_t>(st.PrevDTSNS) + r;
  if (s < 0) {
    st.PrevDTSS = wrapSub(st.PrevDTSS, 1);
    st.PrevDTSNS = static_cast<std::uint32_t>(s + kNsPerSecond);
  } else if (s > kNsPerSecond) {
    st.PrevDTSS = wrapAdd(st.PrevDTSS, 1);
    st.PrevDTSNS = static_cast<std::uint32_t>(s - kNsPerSecond);
  } else {
    st.PrevDTSNS = static_cast<std::uint32_t>(s);
  }
}

void ProcessPacket(std::string& buffer, TVellBufDataset& table, bool keepPosition,
                   ReceiveContext& ctx) {
  // Bytes are consumed by advancing `off`; the buffer is shortened once at the end (or when an
  // error leaves), so a burst of frames costs linear time.
  std::size_t off = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
  const std::size_t size = buffer.size();
  auto resync = [&] {
    const std::size_t next = buffer.find(static_cast<char>(kStartByte), off + 1);
    off = next == std::string::npos ? size : next;
  };
  try {
    while (size - off >= 5) {
      const std::uint8_t* f = bytes + off;
      if (f[0] != kStartByte) {
        resync();
        continue;
      }
      const std::size_t len = f[1];
      if (size - off < len + 5) break; // incomplete: wait for the rest
      std::uint8_t fcs = 0;
      for (std::size_t i = 1; i < len + 4; ++i) fcs ^= f[i];
      if (fcs != f[len + 4]) {
        resync();
        continue;
      }
      const LocalTime now = ctx.clock.now();
      const auto command = static_cast<std::uint16_t>((f[2] << 8) | f[3]);
      if (command == kTimeReport && len >= kTimeReportMinLength) {
        RunClockDiscipline(static_cast<std::int64_t>(readLE(f + 4, 6)),
                           static_cast<std::uint32_t>(readLE(f + 10, 4)),
                           static_cast<std::uint32_t>(readLE(f + 14, 4)), now, ctx.state,
                           ctx.serial);
      }
      // The frame leaves the buffer even when storing it fails, so one bad row cannot block
      // every later arrival.
      off += len + 5;
      const std::size_t pos = storeRow(f, now, table, keepPosition);
      if (ctx.recorder) ctx.recorder->add(table, pos, ctx.state.intPacketId);
    }
  } catch (...) {
    buffer.erase(0, off);
    throw;
  }
  buffer.erase(0, off);
}

} // namespace motlin
