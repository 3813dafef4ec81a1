#include "service/summaries.h"

#include "service/service_log.h"

namespace motlin {

// Its clock summary gives only the state word: a few entries and intervals do.
ServiceSummaries::ServiceSummaries() : clockSummary_(60, 64, 16, 1024, 4) {}

void ServiceSummaries::attach(TVellBufDataset& packetTable) {
  clockFields_ = std::make_unique<ClockRowFields>(packetTable);
  packetTable.afterPost = [this](TVellBufDataset&) {
    if (clockSummary_.post(*clockFields_) && reportsSinceBack_ < ClockSummary::kSettleReports)
      ++reportsSinceBack_;
  };
}

std::string ServiceSummaries::clockState(const std::optional<ClockDisciplineState>& d) const {
  if (!d) return "no reference";
  // Back after a loss, the clock is not known to be in step until as many reports as it takes
  // have come since.
  if (reportsSinceBack_ == 0) return "settling";
  std::string word = ClockStateWord(d->PrevDTSS != 0 ? DisciplineState::HasReference
                                                     : DisciplineState::NoReference,
                                    clockSummary_);
  if (reportsSinceBack_ < ClockSummary::kSettleReports && word == "in step") word = "settling";
  return word;
}

void ServiceSummaries::noteClockState(const std::string& word, bool connected) {
  if (word != lastClockState_) {
    if (!lastClockState_.empty() || connected) ServiceLog(6, "clock: " + word);
    lastClockState_ = word;
  }
}

} // namespace motlin
