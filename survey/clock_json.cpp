/*
 * Renders one clock interval as a JSON object appended to the caller's string, with each statistic
 * going through a helper that adds its own separator.
 */
#include "survey/clock_json.h"

#include "survey/json_text.h"

namespace motlin {

namespace {

void number(std::string& out, const char* key, double v) {
  out += ", \"";
  out += key;
  out += "\": ";
  AppendJsonDouble(out, v);
}

// The largest offset is an Int128 and selects this overload, so it isn't rounded through a double.
void number(std::string& out, const char* key, Int128 v) {
  out += ", \"";
  out += key;
  out += "\": ";
  AppendJsonInt(out, v);
}

} // namespace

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

} // namespace motlin
