#include "service/summaries.h"

#include "service/service_log.h"
#include "survey/summary_message.h"

namespace motlin {

ServiceSummaries::ServiceSummaries(std::int64_t intervalS)
    : nodes_(std::make_unique<NodeSummary>(kSummaryNodeCap)),
      clock_(std::make_unique<ClockSummary>(intervalS)) {}

void ServiceSummaries::attach(TVellBufDataset& packetTable) {
  nodeFields_ = std::make_unique<SummaryFieldRefs>(packetTable);
  clockFields_ = std::make_unique<ClockRowFields>(packetTable);
  packetTable.afterPost = [this](TVellBufDataset&) {
    nodes_->post(nodeFields_->row());
    clock_->post(*clockFields_);
  };
}

std::string ServiceSummaries::message(std::uint64_t history) const {
  std::string line = WriteSummaryMessage(*nodes_, *clock_, history);
  line += '\n';
  return line;
}

std::string ServiceSummaries::clockState(const std::optional<ClockDisciplineState>& d) const {
  if (!d) return "no reference";
  return ClockStateWord(
      d->PrevDTSS != 0 ? DisciplineState::HasReference : DisciplineState::NoReference, *clock_);
}

void ServiceSummaries::noteClockState(const std::string& word, bool connected) {
  if (word != lastClockState_) {
    if (!lastClockState_.empty() || connected) ServiceLog(6, "clock: " + word);
    lastClockState_ = word;
  }
}

} // namespace motlin
