#include "capture/process_packet.h"

#include "capture/packet_table.h"
#include "link/command_frames.h"

#include <algorithm>
#include <cmath>

namespace motlin {

namespace {

constexpr std::uint8_t kStartByte = 0xFE;
constexpr std::uint16_t kTimeReport = 0xE104;
constexpr std::size_t kTimeReportMinLength = 14;
constexpr std::int64_t kNsPerSecond = 1000000000;
// A node reports its time once a second; reports read closer together than this were queued
// somewhere on the way.
constexpr LocalTime kMinReportSpacingMs = 250;
// Once the node runs at our rate, the computer interval between two fresh reports matches the
// node interval within 1 % plus the jitter of reading them; more than that means one of the two
// was read late.
constexpr std::int64_t kReadJitterNs = 20 * 1000000;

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

std::int64_t nodeInterval(std::int64_t S, std::uint32_t N, const ModuleState& st) {
  return wrapSub(wrapAdd(wrapMul(wrapSub(S, st.PrevDTSS), kNsPerSecond), N),
                 static_cast<std::int64_t>(st.PrevDTSNS));
}

std::int64_t computerInterval(LocalTime C, const ModuleState& st) {
  return wrapMul(wrapSub(C, st.PrevTS), 1000000);
}

struct TimeReport {
  std::int64_t S;
  std::uint32_t N;
  std::uint32_t T;
  LocalTime C;
};

// Which time reports drive the discipline. A report that waited (in the port before it was
// opened, behind a backlog, or while this thread was blocked) carries a clock reading taken too
// late, and answering it would step the node by the wait. Such a report is stored like any
// other but only drops the reference, so the next fresh report takes a new one. Stale are:
// every report of an arrival that holds bytes found waiting when the port was opened, every
// report of an arrival that brought more than one, a report read less than a quarter second
// after the one before it (a backlog being read out), and, once the node runs at our rate, a
// report whose computer interval exceeds its node interval by more than 1 % plus the reading
// jitter (read late). When instead the node interval is the longer one, the reference was the
// late one: the report is fresh and takes a new reference.
void DriveClockDiscipline(const TimeReport& r, int reportsInArrival, bool foundAtOpen,
                          ModuleState& st, SerialWriter* serial) {
  ReportArrivals& a = st.reportArrivals;
  const bool spacedOut = a.lastReportAt == ReportArrivals::kNever ||
                         wrapSub(r.C, a.lastReportAt) >= kMinReportSpacingMs;
  a.lastReportAt = r.C;
  if (foundAtOpen || reportsInArrival > 1 || !spacedOut) {
    DropClockReference(st);
    return;
  }
  if (st.PrevDTSS != 0 && a.rateSettled) {
    const std::int64_t dNode = nodeInterval(r.S, r.N, st);
    const std::int64_t dPC = computerInterval(r.C, st);
    const std::int64_t tolerance = std::max<std::int64_t>(dNode, 0) / 100 + kReadJitterNs;
    if (wrapSub(dPC, dNode) > tolerance) {
      // Read late; the node's rate may also have changed, so the next pair is not held to it.
      a.rateSettled = false;
      DropClockReference(st);
      return;
    }
    if (wrapSub(dNode, dPC) > tolerance) DropClockReference(st);
  }
  RunClockDiscipline(r.S, r.N, r.T, r.C, st, serial);
}

} // namespace

std::uint32_t ClampTickSize(double wanted, std::uint32_t reported) {
  const double step = std::max<double>(1.0, static_cast<double>(reported / 100));
  const double lo = std::max(0.0, static_cast<double>(reported) - step);
  const double hi = std::min(4294967295.0, static_cast<double>(reported) + step);
  if (std::isnan(wanted)) return reported;
  return static_cast<std::uint32_t>(std::clamp(wanted, lo, hi));
}

void DropClockReference(ModuleState& st) {
  st.PrevDTSS = 0;
  st.PrevDTSNS = 0;
  st.clockSent.answered = false;
}

void ClockDisciplinePortOpened(ModuleState& st, std::size_t bytesWaiting) {
  DropClockReference(st);
  st.reportArrivals.bytesFoundAtOpen = st.strRxBuf.size() + bytesWaiting;
}

void RunClockDiscipline(std::int64_t S, std::uint32_t N, std::uint32_t T, LocalTime C,
                        ModuleState& st, SerialWriter* serial) {
  if (st.PrevDTSS == 0) {
    st.PrevDTSS = S;
    st.PrevDTSNS = N;
    st.PrevTS = C;
    return;
  }
  const std::int64_t dNode = nodeInterval(S, N, st);
  const std::int64_t dPC = computerInterval(C, st);
  ClockCommandsSent& sent = st.clockSent;
  if (dNode > 0 && dPC > 0) {
    const double wanted = std::nearbyint(static_cast<double>(dPC) / static_cast<double>(dNode) * T);
    // A larger correction is sent clamped, as clock servos limit their frequency step: a node
    // holding a wrong tick comes back over a few reports, and no single pair of readings can
    // push it far off.
    const std::uint32_t tick = ClampTickSize(wanted, T);
    st.reportArrivals.rateSettled = static_cast<double>(tick) == wanted;
    if (serial) SendTickSize(tick, *serial);
    sent.tickSent = true;
    sent.tick = tick;
  }
  const std::int64_t Cs = wholeSeconds(C);
  const std::int64_t Cn = static_cast<std::int64_t>(millisOf(C)) * 1000000;
  const std::int64_t adjust = wrapSub(wrapAdd(wrapMul(wrapSub(Cs, S), kNsPerSecond), Cn), N);
  if (serial) SendTimeAdjust(adjust, *serial);
  sent.answered = true;
  sent.adjustNs = adjust;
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
  // The newest time report of this arrival drives the discipline once every frame is stored.
  TimeReport newest{};
  int reports = 0;
  std::size_t& foundAtOpen = ctx.state.reportArrivals.bytesFoundAtOpen;
  const bool holdsFoundBytes = foundAtOpen > 0;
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
        newest = {static_cast<std::int64_t>(readLE(f + 4, 6)),
                  static_cast<std::uint32_t>(readLE(f + 10, 4)),
                  static_cast<std::uint32_t>(readLE(f + 14, 4)), now};
        ++reports;
      }
      // The frame leaves the buffer even when storing it fails, so one bad row cannot block
      // every later arrival.
      off += len + 5;
      const std::size_t pos = storeRow(f, now, table, keepPosition);
      if (ctx.recorder) ctx.recorder->add(table, pos, ctx.state.intPacketId);
    }
  } catch (...) {
    buffer.erase(0, off);
    foundAtOpen -= std::min(foundAtOpen, off);
    throw;
  }
  buffer.erase(0, off);
  foundAtOpen -= std::min(foundAtOpen, off);
  if (reports > 0) DriveClockDiscipline(newest, reports, holdsFoundBytes, ctx.state, ctx.serial);
}

} // namespace motlin
