#include "survey/summary_message.h"

#include "store/errors.h"

namespace motlin {

std::string WriteSummaryMessage(const NodeSummary&, const ClockSummary&, std::uint64_t history,
                                std::string_view) {
  std::string out = "{\"class\":\"SUMMARY\",\"v\":1,\"history\":";
  out += std::to_string(history);
  out += '}';
  return out;
}

SummaryMessage ReadSummaryMessage(std::string_view) {
  throw FormatError("SUMMARY: not yet readable");
}

} // namespace motlin
