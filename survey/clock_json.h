#pragma once
// One interval of the clock summary as the object `mtqtool clock --json` lists under "intervals",
// and the service publishes: both call this, so they cannot disagree.

#include "survey/clock_summary.h"

#include <string>

namespace motlin {

void AppendClockIntervalJson(std::string& out, const ClockInterval& in);

} // namespace motlin
