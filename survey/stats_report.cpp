/*
 * Prints a node summary in two forms, as JSON and as aligned text columns. Both walk the same
 * lists, commandCounts and nodesInReadingOrder, and append to the caller's string without clearing
 * it. The JSON form keeps every key and writes null for what a node has not reported, while the
 * table puts a dash there. AppendNodeJson can also be called alone, but needs the summary the node
 * belongs to.
 */
#include "survey/stats_report.h"

#include "capture/packet_table.h"
#include "survey/json_text.h"

#include <cstdio>

namespace motlin {

namespace {

// The time stands in an optional because a row may come without a stamp, and a zero second would
// read as a real time.
std::optional<std::string> timeOf(const SummaryRow& row) {
  if (!row.hasTime) return std::nullopt;
  return RowTimeText(row.unixSeconds, row.ms);
}

std::optional<std::string> lastHeardOf(const NodeInfo& n) {
  if (!n.lastHasTime) return std::nullopt;
  return RowTimeText(n.lastUnixSeconds, n.lastMs);
}

// Writes no comma before the key, so callers add the separator themselves. The name goes out
// unescaped and must hold nothing JSON would escape.
void key(std::string& out, const char* name) {
  out += '"';
  out += name;
  out += "\": ";
}

// The count, total and longest cover only silences that a later row ended. One still open shows in
// "silent" and as the last entry of "last", whose end is passed as nullopt.
void appendSilencesJson(std::string& out, const NodeInfo& n, bool silent) {
  out += "{\"count\": ";
  AppendJsonInt(out, n.silences);
  out += ", \"total_ms\": ";
  AppendJsonInt(out, n.silentTotalMs);
  out += ", \"longest_ms\": ";
  AppendJsonInt(out, n.longestSilenceMs);
  out += silent ? ", \"silent\": true" : ", \"silent\": false";
  out += ", \"last\": [";
  // The open silence takes one of the places, so one closed silence fewer is listed.
  std::size_t skip = silent && n.silenceCount == NodeInfo::kSilenceHistory ? 1 : 0;
  bool first = true;
  const auto entry = [&](std::int64_t fromS, std::int64_t fromMs,
                         const std::optional<std::string>& to) {
    out += first ? "{\"from\": " : ", {\"from\": ";
    first = false;
    AppendJsonTime(out, RowTimeText(fromS, fromMs));
    out += ", \"to\": ";
    AppendJsonTime(out, to);
    out += '}';
  };
  // With 16 kept silences and an open one, the oldest is passed over and 15 closed entries plus
  // the open one make 16. With 15 kept, none is skipped and the list is again 16 long.
  n.forSilences([&](const NodeSilence& s) {
    if (skip > 0) {
      --skip;
      return;
    }
    entry(s.fromUnixSeconds, s.fromMs, RowTimeText(s.toUnixSeconds, s.toMs));
  });
  if (silent) entry(n.lastUnixSeconds, n.lastMs, std::nullopt);
  out += "]}";
}

} // namespace

void AppendNodeJson(std::string& out, const NodeInfo& n, const NodeSummary& summary) {
  out += '{';
  key(out, "device");
  if (n.hasDevice)
    AppendJsonString(out, DeviceText(n.device));
  else
    out += "null";
  out += ", ";
  key(out, "short");
  if (n.hasShort)
    AppendJsonString(out, ShortAddressText(n.shortAddress));
  else
    out += "null";
  // Int128 takes both the unsigned 64-bit counters and the signed ids and adjustments without a
  // change of value.
  const auto integer = [&](const char* name, Int128 value) {
    out += ", ";
    key(out, name);
    AppendJsonInt(out, value);
  };
  integer("packets", n.packets);
  integer("sensor_reports", n.sensorReports);
  integer("heartbeats", n.heartbeats);
  integer("ptp_messages", n.ptpMessages);
  integer("first_id", n.firstId);
  integer("last_id", n.lastId);
  out += ", ";
  key(out, "last_heard");
  AppendJsonTime(out, lastHeardOf(n));
  out += ", ";
  key(out, "temperature");
  // The key "temperature" is already out, so both branches begin with its value and must then
  // write the same remaining keys.
  if (n.hasReport) {
    AppendJsonDouble(out, n.temperatureC());
    out += ", ";
    key(out, "voltage");
    AppendJsonDouble(out, n.voltageV());
    integer("luminance", n.rawLuminance);
  } else {
    out += "null, \"voltage\": null, \"luminance\": null";
  }
  out += ", ";
  key(out, "master");
  if (n.hasTiming) {
    AppendJsonString(out, ShortAddressText(n.master));
    integer("path_delay_ns", n.pathDelayNs);
    integer("last_adjust_ns", n.lastAdjustNs);
    integer("tick_ns", n.tickNs);
  } else {
    out += "null, \"path_delay_ns\": null, \"last_adjust_ns\": null, \"tick_ns\": null";
  }
  out += ", ";
  key(out, "neighbors");
  // An empty list means the last heartbeat named no neighbour; null means no heartbeat was counted
  // for the node.
  if (n.hasHeartbeat) {
    out += '[';
    for (std::size_t i = 0; i < n.neighbours.size(); ++i) {
      if (i > 0) out += ", ";
      AppendJsonString(out, ShortAddressText(n.neighbours[i]));
    }
    out += ']';
  } else {
    out += "null";
  }
  out += ", ";
  key(out, "silences");
  // Silence is judged at the time of the summary's last row, not at the time of printing, so a
  // finished recording gives the same text whenever it is printed.
  appendSilencesJson(out, n, summary.silentAtEnd(n));
  out += '}';
}

namespace {

std::string orDash(const std::optional<std::string>& s) {
  return s ? *s : std::string("-");
}

// Milliseconds as seconds with three decimals, exactly.
std::string secondsText(Int128 ms) {
  // 61005 ms gives "61" and then ".005". The amount must not be negative, as the remainder would
  // bring a sign of its own behind the point.
  std::string out;
  AppendJsonInt(out, ms / 1000);
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%03d", static_cast<int>(ms % 1000));
  return out + frac;
}

} // namespace

std::string ShortAddressText(std::uint16_t address) {
  char buf[8];
  // The padding keeps the width fixed: address 74 becomes "0x004A". Six characters and the
  // terminator fit the 8 bytes.
  std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(address));
  return buf;
}

std::string DeviceText(std::uint64_t device) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(device));
  return buf;
}

void AppendStatsJson(std::string& out, const NodeSummary& s) {
  // Before the first row, firstRow and lastRow are default rows whose hasTime is true. Without
  // this test an empty summary would show second 0 as its first and last time.
  const bool any = s.packets() > 0;
  out += "{\"packets\": ";
  AppendJsonInt(out, s.packets());
  out += ", \"first_time\": ";
  AppendJsonTime(out, any ? timeOf(s.firstRow()) : std::nullopt);
  out += ", \"last_time\": ";
  AppendJsonTime(out, any ? timeOf(s.lastRow()) : std::nullopt);
  out += ",\n \"commands\": [";
  bool first = true;
  for (const auto& [c, n] : s.commandCounts()) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    char word[8];
    std::snprintf(word, sizeof word, "%04X", static_cast<unsigned>(c));
    out += "{\"command\": \"";
    out += word;
    out += "\", \"name\": ";
    AppendJsonString(out, CommandNameOf(static_cast<std::uint16_t>(c)));
    out += ", \"packets\": ";
    AppendJsonInt(out, n);
    out += '}';
  }
  // first is still true when no command was listed, and the bracket then closes directly behind
  // the opening one.
  out += first ? "]" : "\n ]";
  out += ",\n \"nodes\": [";
  const auto nodes = s.nodesInReadingOrder();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    out += i == 0 ? "\n  " : ",\n  ";
    AppendNodeJson(out, *nodes[i], s);
  }
  out += nodes.empty() ? "]" : "\n ]";
  out += "}\n";
}

void AppendStatsTable(std::string& out, const NodeSummary& s) {
  char line[1024];
  // The strings behind the c_str() calls are temporaries that live until the end of this
  // statement, so the calls must stay inside it.
  std::snprintf(line, sizeof line, "Packets: %llu\nFirst:   %s\nLast:    %s\n\n",
                static_cast<unsigned long long>(s.packets()),
                orDash(s.packets() ? timeOf(s.firstRow()) : std::nullopt).c_str(),
                orDash(s.packets() ? timeOf(s.lastRow()) : std::nullopt).c_str());
  out += line;
  out += "Cmd   Packets  Name\n";
  for (const auto& [c, n] : s.commandCounts()) {
    std::snprintf(line, sizeof line, "%04X %8llu  %s\n", static_cast<unsigned>(c),
                  static_cast<unsigned long long>(n),
                  std::string(CommandNameOf(static_cast<std::uint16_t>(c))).c_str());
    out += line;
  }
  const auto nodes = s.nodesInReadingOrder();
  std::snprintf(line, sizeof line, "\nNodes: %zu\n", nodes.size());
  out += line;
  std::snprintf(
      line, sizeof line,
      "%-16s %-6s %8s %7s %5s %5s  %-23s %7s %7s %5s  %6s %10s %11s %5s  %6s %11s %11s  %s\n",
      "Device", "Short", "Packets", "Reports", "Beats", "PTP", "Last heard", "Temp(C)", "Volt(V)",
      "Lum", "Master", "Delay(ns)", "Adjust(ns)", "Tick", "Silent", "Silent(s)", "Longest(s)",
      "Neighbours");
  out += line;
  for (const NodeInfo* n : nodes) {
    const std::string device = n->hasDevice ? DeviceText(n->device) : std::string(16, '-');
    const std::string shortText = n->hasShort ? ShortAddressText(n->shortAddress) : "-";
    // The placeholder is 21 characters wide, like the format below it (7, 7 and 5 with two
    // spaces). The one for timing is 35 wide for the same reason; a changed column width must be
    // changed in both places.
    char readings[64] = "      -       -     -";
    if (n->hasReport)
      std::snprintf(readings, sizeof readings, "%7.2f %7.2f %5u", n->temperatureC(), n->voltageV(),
                    static_cast<unsigned>(n->rawLuminance));
    char timing[96] = "     -          -           -     -";
    if (n->hasTiming)
      std::snprintf(timing, sizeof timing, "%6s %10llu %11lld %5lu",
                    ShortAddressText(n->master).c_str(),
                    static_cast<unsigned long long>(n->pathDelayNs),
                    static_cast<long long>(n->lastAdjustNs), static_cast<unsigned long>(n->tickNs));
    // Three cases are told apart: "-" without a heartbeat, "none" for a heartbeat with an empty
    // list, and otherwise the addresses with spaces between them.
    std::string neighbours = n->hasHeartbeat ? "" : "-";
    for (std::size_t i = 0; i < n->neighbours.size(); ++i) {
      if (i) neighbours += ' ';
      neighbours += ShortAddressText(n->neighbours[i]);
    }
    if (n->hasHeartbeat && n->neighbours.empty()) neighbours = "none";
    // Only ended silences are counted here, so a node that fell silent once and was not heard
    // again still shows dashes.
    const bool silences = n->silences > 0;
    const std::string silentCount = silences ? std::to_string(n->silences) : "-";
    const std::string silentTotal = silences ? secondsText(n->silentTotalMs) : "-";
    const std::string longest = silences ? secondsText(n->longestSilenceMs) : "-";
    std::snprintf(
        line, sizeof line, "%-16s %-6s %8llu %7llu %5llu %5llu  %-23s %s  %s  %6s %11s %11s  %s\n",
        device.c_str(), shortText.c_str(), static_cast<unsigned long long>(n->packets),
        static_cast<unsigned long long>(n->sensorReports),
        static_cast<unsigned long long>(n->heartbeats),
        static_cast<unsigned long long>(n->ptpMessages), orDash(lastHeardOf(*n)).c_str(), readings,
        timing, silentCount.c_str(), silentTotal.c_str(), longest.c_str(), neighbours.c_str());
    out += line;
  }
}

} // namespace motlin
