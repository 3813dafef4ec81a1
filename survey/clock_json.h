#pragma once
// One interval of the clock summary as the object `mtqtool clock --json` lists under "intervals",
// and the service publishes: both call this, so they cannot disagree.

#include "survey/clock_summary.h"

#include <string>

namespace motlin {

void AppendClockIntervalJson(std::string& out, const ClockInterval& in);
// What `mtqtool clock --json` writes after its "reports" list: the "summary", "intervals" and
// "nodes" keys and the object's closing brace, then a line feed.
void AppendClockSummaryJson(std::string& out, const ClockSummary& summary);

} // namespace motlin
