/*
 * Tallies what the simulator sent and received and renders it as two texts: one for people, which
 * leaves out kinds with a zero count, and one of key=value lines, which prints them too. The text
 * functions are const and show the state at the moment of the call. A time report is entered in
 * two steps: recordReport when it is made, then reportWritten, which finds the entry again by its
 * node time. ClockTruth::keepAll turns the capped report list into a full one and adds the clock
 * truth lines.
 */
#include "stats.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

namespace motlin::nodesim {

// The names become the tail of the frames_ keys in keyValueText, so changing one renames a key in
// that output. The switch has no default, so a compiler that checks enum switches can point out a
// kind without a name.
const char* keyOf(FrameKind k) {
  switch (k) {
  case FrameKind::ResetIndication:
    return "reset_indication";
  case FrameKind::DeviceInit:
    return "device_init";
  case FrameKind::Heartbeat:
    return "heartbeat";
  case FrameKind::SensorReport44:
    return "sensor_report_44";
  case FrameKind::SensorReport76:
    return "sensor_report_76";
  case FrameKind::LocalSensorReport44:
    return "local_sensor_report_44";
  case FrameKind::LocalSensorReport76:
    return "local_sensor_report_76";
  case FrameKind::PtpSync:
    return "ptp_sync";
  case FrameKind::PtpPdelayReq:
    return "ptp_pdelay_req";
  case FrameKind::PtpPdelayResp:
    return "ptp_pdelay_resp";
  case FrameKind::PtpPdelayRespFollowUp:
    return "ptp_pdelay_resp_follow_up";
  case FrameKind::PtpAnnounce:
    return "ptp_announce";
  case FrameKind::TextOutput:
    return "text_output";
  case FrameKind::MemoryDump:
    return "memory_dump";
  case FrameKind::TimeReport:
    return "time_report";
  case FrameKind::Count:
    break;
  }
  return "?";
}

// The cmd_ prefix in keyValueText keeps memory_dump, which names both a frame kind and a command
// kind, apart.
const char* keyOf(CommandKind k) {
  switch (k) {
  case CommandKind::SetRole:
    return "set_role";
  case CommandKind::MakeSink:
    return "make_sink";
  case CommandKind::SetClock:
    return "set_clock";
  case CommandKind::TickSize:
    return "tick_size";
  case CommandKind::TimeAdjust:
    return "time_adjust";
  case CommandKind::MemoryDump:
    return "memory_dump";
  case CommandKind::ResetCC2480:
    return "reset_cc2480";
  case CommandKind::ResetMSP430:
    return "reset_msp430";
  case CommandKind::Unknown:
    return "unknown";
  case CommandKind::Count:
    break;
  }
  return "?";
}

void OffsetTracker::add(std::int64_t computerNs, std::int64_t offsetNs) {
  // The new sample has age 0, so the trimming below cannot remove it. The minute runs back from
  // the newest sample, not from the time of asking: samples at 0 s and 60 s both stay, and one at
  // 61 s drops the one at 0 s.
  samples_.push_back({computerNs, offsetNs});
  ++count_;
  while (!samples_.empty() && computerNs - samples_.front().at > kWindowNs) samples_.pop_front();
}

std::int64_t OffsetTracker::largestLastMinute() const {
  std::int64_t best = 0;
  std::uint64_t bestMag = 0;
  for (const auto& s : samples_) {
    // Negating the smallest int64 would overflow, so the magnitude is taken in unsigned
    // arithmetic, where it comes out as 2^63.
    const std::uint64_t mag = s.offset < 0 ? 0 - static_cast<std::uint64_t>(s.offset)
                                           : static_cast<std::uint64_t>(s.offset);
    // With >= the later of two equal magnitudes wins: -5 followed by 5 gives 5. Without samples
    // the result stays 0.
    if (mag >= bestMag) {
      bestMag = mag;
      best = s.offset;
    }
  }
  return best;
}

std::vector<std::int64_t> OffsetTracker::recent(std::size_t n) const {
  std::vector<std::int64_t> out;
  // The sizes are compared first because the unsigned difference would wrap with fewer than n
  // samples. With 7 samples and n = 5 the copy starts at index 2.
  const std::size_t from = samples_.size() > n ? samples_.size() - n : 0;
  for (std::size_t i = from; i < samples_.size(); ++i) out.push_back(samples_[i].offset);
  return out;
}

std::uint64_t Stats::framesTotal() const {
  // The uint64_t start value sets the type of the sum; a plain 0 would make accumulate add in int.
  return std::accumulate(frames.begin(), frames.end(), std::uint64_t{0});
}

std::uint64_t Stats::commandsTotal() const {
  return std::accumulate(commands.begin(), commands.end(), std::uint64_t{0});
}

namespace {

// One item comes in and at most one goes out, so a list filled only through here holds at most
// kListKept entries: the 1001st push drops the first.
template <typename T> void keep(std::deque<T>& list, T item) {
  list.push_back(item);
  if (list.size() > Stats::kListKept) list.pop_front();
}

} // namespace

void Stats::recordTickCommand(std::uint32_t value, std::uint32_t before) {
  keep(tickCommands, TickCommand{value, before});
  // Relative to the tick found in place, in parts per million: from 1000 to 1001 is 1000 ppm. A
  // tick of 0 allows no ratio, so a fixed 1e12 is used.
  const double change = before == 0 ? 1e12
                                    : std::fabs(static_cast<double>(value) - before) /
                                          static_cast<double>(before) * 1e6;
  // Adding 0.5 before the cast rounds to the nearest whole ppm. The maximum is kept apart from the
  // list, so it outlasts commands that keep() has dropped.
  largestTickChangePpm = std::max(largestTickChangePpm, static_cast<std::uint64_t>(change + 0.5));
}

void Stats::recordAdjustCommand(std::int64_t value) {
  keep(adjustCommands, value);
}

void Stats::recordReport(std::int64_t nodeNs, std::int64_t emittedAt, std::int64_t offsetNs,
                         std::uint32_t tick) {
  // Here reports and reportTicks grow together and share their indexes, provided keepAll is set
  // before the first report; trimming one alone would pair ticks with the wrong reports. Without
  // keepAll the tick is not stored.
  if (clockTruth.keepAll) {
    reports.push_back(ReportRecord{nodeNs, emittedAt, offsetNs, -1, lateNs});
    clockTruth.reportTicks.push_back(tick);
    return;
  }
  keep(reports, ReportRecord{nodeNs, emittedAt, offsetNs, -1, lateNs});
}

void ClockTruth::recordAdjustment(std::uint64_t device, std::int64_t adjustNs, std::int64_t atNs) {
  if (!keepAll) return;
  // Few nodes (at most 201): a look along the list is cheaper than a map.
  for (auto& [d, list] : adjustments)
    if (d == device) {
      list.push_back({adjustNs, atNs});
      return;
    }
  adjustments.push_back({device, {{adjustNs, atNs}}});
}

void Stats::reportWritten(std::int64_t nodeNs, std::int64_t at) {
  // The search runs from the newest entry back and skips those already written, so among equal
  // node times the newest unwritten one is marked. If keep() has already dropped the entry,
  // nothing changes.
  for (auto it = reports.rbegin(); it != reports.rend(); ++it)
    if (it->nodeNs == nodeNs && it->writtenAt < 0) {
      it->writtenAt = at;
      // lateNs is a running total, so the difference is what fell during the wait: 500 when made
      // and 1700 now gives 1200.
      it->lateWhileWaiting = lateNs - it->lateAtMade;
      return;
    }
}

namespace {

void appendf(std::string& out, const char* fmt, auto... args) {
  char line[160];
  // A piece is cut to 159 characters plus the terminator, so text of open length must be built
  // from several calls, as the lists below do with one call per item.
  std::snprintf(line, sizeof line, fmt, args...);
  out += line;
}

} // namespace

std::string Stats::humanText() const {
  std::string out;
  appendf(out, "Run time: %.1f s\n", runSeconds);
  appendf(out, "Frames sent: %" PRIu64 " (%" PRIu64 " bytes)\n", framesTotal(), bytesSent);
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (frames[i] != 0)
      appendf(out, "  %-26s %10" PRIu64 "\n", keyOf(static_cast<FrameKind>(i)), frames[i]);
  if (staleBytesDiscarded != 0)
    appendf(out, "  (%" PRIu64 " bytes nobody read were discarded)\n", staleBytesDiscarded);
  appendf(out, "Commands received: %" PRIu64 "\n", commandsTotal());
  for (std::size_t i = 0; i < commands.size(); ++i)
    if (commands[i] != 0)
      appendf(out, "  %-26s %10" PRIu64 "\n", keyOf(static_cast<CommandKind>(i)), commands[i]);
  if (commandsRejected != 0) appendf(out, "  %-26s %10" PRIu64 "\n", "rejected", commandsRejected);
  if (commandBytesDropped != 0)
    appendf(out, "  %-26s %10" PRIu64 "\n", "bytes dropped", commandBytesDropped);
  appendf(out, "Node clock: tick size %" PRIu32 " ns\n", tickSize);
  // Without samples last() and largestLastMinute() return 0, which would read as a perfect clock,
  // so this case gets its own line.
  if (offset.empty()) {
    out += "Node clock offset: no time report sent\n";
  } else {
    appendf(
        out,
        "Node clock offset from the computer: last %+.6f ms, largest in the last minute %+.6f ms\n",
        static_cast<double>(offset.last()) / 1e6,
        static_cast<double>(offset.largestLastMinute()) / 1e6);
  }
  return out;
}

std::string Stats::keyValueText() const {
  std::string out;
  appendf(out, "run_seconds=%.3f\n", runSeconds);
  appendf(out, "frames_sent_total=%" PRIu64 "\n", framesTotal());
  appendf(out, "bytes_sent_total=%" PRIu64 "\n", bytesSent);
  for (std::size_t i = 0; i < frames.size(); ++i)
    appendf(out, "frames_%s=%" PRIu64 "\n", keyOf(static_cast<FrameKind>(i)), frames[i]);
  appendf(out, "stale_bytes_discarded=%" PRIu64 "\n", staleBytesDiscarded);
  appendf(out, "cmd_total=%" PRIu64 "\n", commandsTotal());
  for (std::size_t i = 0; i < commands.size(); ++i)
    appendf(out, "cmd_%s=%" PRIu64 "\n", keyOf(static_cast<CommandKind>(i)), commands[i]);
  appendf(out, "cmd_rejected=%" PRIu64 "\n", commandsRejected);
  appendf(out, "cmd_bytes_dropped=%" PRIu64 "\n", commandBytesDropped);
  appendf(out, "last_tick_size_cmd=%" PRIu32 "\n", lastTickSizeCommand);
  appendf(out, "last_time_adjust_cmd_ns=%" PRId64 "\n", lastTimeAdjustCommand);
  appendf(out, "tick_size_ns=%" PRIu32 "\n", tickSize);
  appendf(out, "offset_samples=%" PRIu64 "\n", offset.count());
  appendf(out, "offset_last_ns=%" PRId64 "\n", offset.last());
  out += "offset_recent_ns=";
  for (const std::int64_t o : offset.recent(5)) appendf(out, "%" PRId64 ",", o);
  // The loop puts a comma after each offset, and the last one is taken off here. Without samples
  // the text ends in '=', so nothing is removed.
  if (out.back() == ',') out.pop_back();
  out += "\n";
  const std::int64_t largest = offset.largestLastMinute();
  // The sign is dropped here, unlike in humanText: -1500 prints as 1500.
  appendf(out, "offset_max_abs_last_minute_ns=%" PRIu64 "\n",
          largest < 0 ? 0 - static_cast<std::uint64_t>(largest)
                      : static_cast<std::uint64_t>(largest));
  appendf(out, "tick_size_max_change_ppm=%" PRIu64 "\n", largestTickChangePpm);
  // Every command value received and every report made, for checks that need them one by one.
  auto list = [&](const char* key, const auto& items, auto&& item) {
    // An empty list still gives its key and a line end. The item callback appends to the same out
    // and must leave the commas to this loop.
    out += key;
    out += '=';
    bool first = true;
    for (const auto& i : items) {
      if (!first) out += ',';
      first = false;
      item(i);
    }
    out += '\n';
  };
  list("tick_size_cmds", tickCommands,
       [&](const TickCommand& t) { appendf(out, "%" PRIu32 "/%" PRIu32, t.value, t.before); });
  list("time_adjust_cmds_ns", adjustCommands, [&](std::int64_t a) { appendf(out, "%" PRId64, a); });
  // node time : made at : written at : offset, all in ns
  list("time_reports", reports, [&](const ReportRecord& r) {
    appendf(out, "%" PRId64 ":%" PRId64 ":%" PRId64 ":%" PRId64, r.nodeNs, r.emittedAt, r.writtenAt,
            r.offsetNs);
  });
  appendNodesSent(out);
  // Adds nothing unless keepAll is set.
  clockTruth.appendTo(out);
  // One per time report, in the same order: the lateness that fell while it waited (-1: not
  // written).
  list("time_report_late_ns", reports,
       [&](const ReportRecord& r) { appendf(out, "%" PRId64, r.lateWhileWaiting); });
  appendf(out, "late_ns=%" PRId64 "\n", lateNs);
  return out;
}

void Stats::appendNodesSent(std::string& out) const {
  appendf(out, "gateway_device=%016" PRIX64 "\n", gatewayDevice);
  appendf(out, "gateway_sensor_reports=%" PRIu64 "\n", gatewaySensorReports);
  appendf(out, "flood_devices=%" PRIu64 "\n", floodDevices);
  for (const NodeSent& n : nodesSent) {
    appendf(out,
            "node_0x%04X=%016" PRIX64 " sensor_reports=%" PRIu64 " heartbeats=%" PRIu64
            " ptp_messages=%" PRIu64 " neighbors=",
            static_cast<unsigned>(n.shortAddress), n.device, n.sensorReports, n.heartbeats,
            n.ptpMessages);
    // A dash marks a node that has sent no heartbeat, to tell it from one whose last heartbeat
    // listed no neighbours, where nothing follows the equals sign.
    if (!n.heartbeatSent) out += '-';
    for (std::size_t i = 0; i < n.neighbours.size(); ++i)
      appendf(out, "%s0x%04X", i ? "," : "", static_cast<unsigned>(n.neighbours[i]));
    out += '\n';
  }
}

void ClockTruth::appendTo(std::string& out) const {
  if (!keepAll) return;
  out += "time_report_ticks=";
  for (std::size_t i = 0; i < reportTicks.size(); ++i)
    appendf(out, i == 0 ? "%" PRIu32 : ",%" PRIu32, reportTicks[i]);
  out += '\n';
  // adjustment@node time of the adjustment, ns
  for (const auto& [device, list] : adjustments) {
    appendf(out, "node_adjustments_%016" PRIX64 "=", device);
    // The first item's format has no comma, so two records come out as 5@100,-3@200.
    for (std::size_t i = 0; i < list.size(); ++i)
      appendf(out, i == 0 ? "%" PRId64 "@%" PRId64 : ",%" PRId64 "@%" PRId64, list[i].adjustNs,
              list[i].atNs);
    out += '\n';
  }
}

} // namespace motlin::nodesim
