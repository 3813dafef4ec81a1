#include "capture/process_packet.h"

#include "capture/command_frames.h"
#include "capture/packet_table.h"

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
constexpr LocalTimeNs kMinReportSpacingNs = 250 * 1000000LL;
// How long the bytes of a read may have been readable before the clock was read for them. The
// port's thread does nothing between a wake-up and its reading but the read itself (tens of
// microseconds); what can come between is its own work on the read before (cutting frames,
// writing the discipline's two frames, handing the frames over) and the scheduler giving its core
// to another thread. Both stay well under 2 ms on a two-core machine with both cores busy, while
// anything longer (a write held up by a full output queue, a thread starved for a whole time
// slice) is an error the node would be stepped by. 2 ms is also the precision the discipline
// promises beyond a report's own delivery time, so a reading is never trusted further than that.
constexpr std::int64_t kReadLateAllowanceNs = 2 * 1000000;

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

std::int64_t floorSeconds(LocalTimeNs t) {
  return FloorDiv(t, kNsPerSecond); // any reading, the 64-bit floor too
}

std::int64_t nodeInterval(std::int64_t S, std::uint32_t N, const ClockDisciplineState& st) {
  return wrapSub(wrapAdd(wrapMul(wrapSub(S, st.PrevDTSS), kNsPerSecond), N),
                 static_cast<std::int64_t>(st.PrevDTSNS));
}

} // namespace

std::size_t StoreFrame(const std::uint8_t* frame, LocalTime now, TVellBufDataset& table,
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

bool ReadTimeReport(const std::uint8_t* f, TimeReport& r) {
  if (((f[2] << 8) | f[3]) != kTimeReport || f[1] < kTimeReportMinLength) return false;
  r.S = static_cast<std::int64_t>(readLE(f + 4, 6));
  r.N = static_cast<std::uint32_t>(readLE(f + 10, 4));
  r.T = static_cast<std::uint32_t>(readLE(f + 14, 4));
  return true;
}

// Which time reports drive the discipline. A report that waited (in the port before it was
// opened, behind a backlog, or while the reading thread was held up) carries a clock reading
// taken too late, and answering it would step the node by the wait. Such a report is stored like
// any other but only drops the reference, so the next fresh report takes a new one. Stale are:
// every report of a read that holds bytes found waiting when the port was opened, every report
// of a read that brought more than one, a report read less than a quarter second after the one
// before it (a backlog being read out), and a report whose bytes had been readable for longer
// than the allowance above when the clock was read.
void DriveClockDiscipline(const TimeReport& r, int reportsInRead, bool foundAtOpen,
                          std::int64_t readLateNs, ClockDisciplineState& st, SerialWriter* serial,
                          LineCounters* counters) {
  ReportArrivals& a = st.reportArrivals;
  const bool spacedOut = a.lastReportAt == ReportArrivals::kNever ||
                         wrapSub(r.C, a.lastReportAt) >= kMinReportSpacingNs;
  a.lastReportAt = r.C;
  if (foundAtOpen || reportsInRead > 1 || !spacedOut || readLateNs > kReadLateAllowanceNs) {
    DropClockReference(st);
    if (counters) counters->reportsStale += static_cast<std::uint64_t>(reportsInRead);
    return;
  }
  if (counters) {
    // Several reports in one read were all counted stale above; here there is exactly one.
    if (st.PrevDTSS != 0) ++counters->reportsAnswered;
  }
  RunClockDiscipline(r.S, r.N, r.T, r.C, st, serial);
}

std::uint32_t ClampTickSize(double wanted, std::uint32_t reported) {
  const double step = std::max<double>(1.0, static_cast<double>(reported / 100));
  const double lo = std::max(0.0, static_cast<double>(reported) - step);
  const double hi = std::min(4294967295.0, static_cast<double>(reported) + step);
  if (std::isnan(wanted)) return reported;
  return static_cast<std::uint32_t>(std::clamp(wanted, lo, hi));
}

void DropClockReference(ClockDisciplineState& st) {
  st.PrevDTSS = 0;
  st.PrevDTSNS = 0;
  st.clockSent.answered = false;
}

void ClockDisciplinePortOpened(ClockDisciplineState& st, std::size_t buffered,
                               std::size_t bytesWaiting) {
  DropClockReference(st);
  st.reportArrivals.bytesFoundAtOpen = buffered + bytesWaiting;
}

void SetNodeClock(const LocalClock& clock, ClockDisciplineState& st, SerialWriter& serial) {
  const LocalTimeNs t = clock.nowNs();
  const std::int64_t seconds = floorSeconds(t);
  SendCommand(CmdSetClock(static_cast<std::uint64_t>(seconds),
                          static_cast<std::uint32_t>(FloorMod(t, kNsPerSecond))),
              serial);
  DropClockReference(st);
  st.PrevTS = clock.nowNs();
}

void RunClockDiscipline(std::int64_t S, std::uint32_t N, std::uint32_t T, LocalTimeNs C,
                        ClockDisciplineState& st, SerialWriter* serial) {
  if (st.PrevDTSS == 0) {
    st.PrevDTSS = S;
    st.PrevDTSNS = N;
    st.PrevTS = C;
    return;
  }
  const std::int64_t dNode = nodeInterval(S, N, st);
  const std::int64_t dPC = wrapSub(C, st.PrevTS);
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
  const std::int64_t Cs = floorSeconds(C);
  const std::int64_t Cn = FloorMod(C, kNsPerSecond);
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

std::size_t CutFrames(std::string& buffer, LineCounters* counters,
                      const std::function<void(const std::uint8_t* frame)>& onFrame) {
  // Bytes are consumed by advancing `off`; the buffer is shortened once at the end (or when an
  // error leaves), so a burst of frames costs linear time.
  std::size_t off = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
  const std::size_t size = buffer.size();
  std::uint64_t frames = 0, badCheck = 0, skipped = 0;
  auto resync = [&] {
    const std::size_t next = buffer.find(static_cast<char>(kStartByte), off + 1);
    const std::size_t to = next == std::string::npos ? size : next;
    skipped += to - off;
    off = to;
  };
  auto finish = [&] {
    buffer.erase(0, off);
    if (counters) {
      counters->framesReceived += frames;
      counters->badCheckFrames += badCheck;
      counters->bytesSkipped += skipped;
    }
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
        // Searched again from its second byte: a frame may begin inside it. Every byte dropped
        // counts as skipped, so that frames, skipped and buffered bytes add up to those read.
        ++badCheck;
        resync();
        continue;
      }
      // The frame leaves the buffer even when handling it fails, so one bad row cannot block
      // every later arrival.
      off += len + 5;
      ++frames;
      onFrame(f);
    }
  } catch (...) {
    finish();
    throw;
  }
  const std::size_t consumed = off;
  finish();
  return consumed;
}

void ProcessPacket(std::string& buffer, TVellBufDataset& table, bool keepPosition,
                   ReceiveContext& ctx) {
  // One read, one reading: every frame of this arrival carries it.
  const LocalTimeNs now = ctx.clock.nowNs();
  // The newest time report of this arrival drives the discipline once every frame is stored.
  TimeReport newest{};
  int reports = 0;
  std::size_t& foundAtOpen = ctx.discipline.reportArrivals.bytesFoundAtOpen;
  const bool holdsFoundBytes = foundAtOpen > 0;
  const std::size_t before = buffer.size();
  try {
    CutFrames(buffer, ctx.counters, [&](const std::uint8_t* f) {
      TimeReport r;
      if (ReadTimeReport(f, r)) {
        r.C = now;
        newest = r;
        ++reports;
        if (ctx.counters) ++ctx.counters->timeReports;
      }
      if (ctx.onTableFull && table.recordCount() >= kPacketTableCapacity) ctx.onTableFull();
      const std::size_t pos = StoreFrame(f, millisFromNs(now), table, keepPosition);
      if (ctx.recorder) ctx.recorder->add(table, pos, ctx.state.intPacketId);
    });
  } catch (...) {
    foundAtOpen -= std::min(foundAtOpen, before - buffer.size());
    throw;
  }
  foundAtOpen -= std::min(foundAtOpen, before - buffer.size());
  if (reports > 0)
    DriveClockDiscipline(newest, reports, holdsFoundBytes, ctx.readLateNs, ctx.discipline,
                         ctx.serial, ctx.counters);
}

} // namespace motlin
