/*
 * Appends a clock summary to the caller's string as JSON text, written by hand in a fixed key
 * order. The closing part of the object goes out in one pass: the totals over all reports, then
 * the intervals in ascending k, then the nodes by first report. An interval's object has its own
 * function, which the summary calls for each one. Statistics over no values are NaN, so the totals
 * are guarded by a flag that puts null in their place.
 */
#include "survey/clock_json.h"

#include "survey/json_text.h"

#include <cstdio>
#include <type_traits>

namespace motlin {

namespace {

void number(std::string& out, const char* key, double v) {
  out += ", \"";
  out += key;
  out += "\": ";
  AppendJsonDouble(out, v);
}

void number(std::string& out, const char* key, Int128 v) {
  out += ", \"";
  out += key;
  out += "\": ";
  AppendJsonInt(out, v);
}

// ", "key": value", the value a double or an exact integer, or null when there is nothing to
// average.
template <class T> void appendKey(std::string& out, const char* key, T v, bool present) {
  out += ", \"";
  out += key;
  out += "\": ";
  if (!present)
    out += "null";
  else if constexpr (std::is_floating_point_v<T>)
    AppendJsonDouble(out, v);
  else
    AppendJsonInt(out, v);
}

} // namespace

// The figures need no null case: ClockSummary keeps an interval in its map only once a report has
// been added to it, so the means here have a count of at least 1.
void AppendClockIntervalJson(std::string& out, const ClockInterval& in) {
  out += "{\"begins\": ";
  AppendJsonTime(out, in.beginsText());
  out += ", \"start\": ";
  AppendJsonTime(out, RowTimeText(in.startUnix, in.startMs));
  out += ", \"reports\": ";
  AppendJsonInt(out, static_cast<Int128>(in.stats.reports()));
  number(out, "offset_rms_ns", in.stats.offset.rms());
  number(out, "offset_max_abs_ns", in.stats.offset.maxAbs());
  number(out, "tick_mean_ns", in.stats.tick.mean());
  number(out, "tick_sd_ns", in.stats.tick.sd());
  out += '}';
}

void AppendClockSummaryJson(std::string& out, const ClockSummary& sum) {
  const ReportStats& all = sum.all();
  // With no reports, mean(), rms() and sd() return NaN, which JSON cannot express; appendKey()
  // then drops the value and writes null.
  const bool any = all.reports() > 0;
  out += "\"summary\": {\"reports\": ";
  AppendJsonInt(out, static_cast<Int128>(all.reports()));
  appendKey(out, "offset_mean_ns", sum.offsetMean(), any);
  appendKey(out, "offset_rms_ns", all.offset.rms(), any);
  appendKey(out, "offset_max_abs_ns", all.offset.maxAbs(), any);
  appendKey(out, "tick_mean_ns", all.tick.mean(), any);
  appendKey(out, "tick_sd_ns", all.tick.sd(), any);
  out += "},\n\"intervals\": [";
  bool first = true;
  for (const auto& [k, in] : sum.intervals()) {
    out += first ? "\n" : ",\n";
    first = false;
    AppendClockIntervalJson(out, in);
  }
  out += "],\n\"nodes\": [";
  first = true;
  for (const ClockNode* n : sum.nodes()) {
    out += first ? "\n" : ",\n";
    first = false;
    // Sixteen hexadecimal digits and the terminating zero.
    char device[17];
    std::snprintf(device, sizeof device, "%016llX", static_cast<unsigned long long>(n->device));
    out += "{\"device\": ";
    AppendJsonString(out, device);
    out += ", \"adjustments\": ";
    AppendJsonInt(out, static_cast<Int128>(n->adjustments()));
    // Always present: a node's first report is counted whatever its time, so a listed node has at
    // least one adjustment.
    appendKey(out, "adjust_rms_ns", n->adjust.rms(), true);
    appendKey(out, "adjust_max_abs_ns", n->adjust.maxAbs(), true);
    appendKey(out, "delay_mean_ns", n->delay.mean(), true);
    appendKey(out, "delay_sd_ns", n->delay.sd(), true);
    appendKey(out, "tick_mean_ns", n->tick.mean(), true);
    out += '}';
  }
  out += "]}\n";
}

} // namespace motlin
