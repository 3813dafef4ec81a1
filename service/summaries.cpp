#include "service/summaries.h"

#include "service/service_log.h"

namespace motlin {

// Its clock summary gives only the state word: a few entries and intervals do.
ServiceSummaries::ServiceSummaries() : clockSummary_(60, 64, 16, 1024, 4) {}

void ServiceSummaries::attach(TVellBufDataset& packetTable) {
  clockFields_ = std::make_unique<ClockRowFields>(packetTable);
  packetTable.afterPost = [this](TVellBufDataset&) { clockSummary_.post(*clockFields_); };
}

std::string ServiceSummaries::clockState(const std::optional<ClockDisciplineState>& d) const {
  if (!d) return "no reference";
  return ClockStateWord(d->PrevDTSS != 0 ? DisciplineState::HasReference
                                         : DisciplineState::NoReference,
                        clockSummary_);
}

void ServiceSummaries::noteClockState(const std::string& word, bool connected) {
  if (word != lastClockState_) {
    if (!lastClockState_.empty() || connected) ServiceLog(6, "clock: " + word);
    lastClockState_ = word;
  }
}

} // namespace motlin
