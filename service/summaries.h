#pragma once
// What the service derives across everything it stored: for now the clock summary, of which it
// reports only the state word.

#include "capture/module_state.h"
#include "store/vell_buf_dataset.h"
#include "survey/clock_summary.h"

#include <memory>
#include <optional>
#include <string>

namespace motlin {

class ServiceSummaries {
public:
  ServiceSummaries();
  ServiceSummaries(const ServiceSummaries&) = delete;
  ServiceSummaries& operator=(const ServiceSummaries&) = delete;

  // Chains the summaries to the table's after-post hook.
  void attach(TVellBufDataset& packetTable);

  // The discipline's state word, as STATUS gives it; no discipline while the device is away.
  [[nodiscard]] std::string clockState(const std::optional<ClockDisciplineState>& d) const;
  // Logs the state word when it changed since the last call.
  void noteClockState(const std::string& word, bool connected);
  // The device is back after a loss: the reports from before it no longer count.
  void deviceBack() { reportsSinceBack_ = 0; }

private:
  std::unique_ptr<ClockRowFields> clockFields_;
  ClockSummary clockSummary_;
  std::string lastClockState_;
  int reportsSinceBack_ = ClockSummary::kSettleReports; // counted up to that
};

} // namespace motlin
