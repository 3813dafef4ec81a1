#pragma once
// What the service derives across everything it stored: one node summary and one clock summary,
// with the window's caps, whatever else runs. Clients that join are handed them as a SUMMARY
// line, the MQTT bridge publishes from them, and STATUS takes its clock state word from them.

#include "capture/module_state.h"
#include "store/vell_buf_dataset.h"
#include "survey/clock_summary.h"
#include "survey/node_summary.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace motlin {

class ServiceSummaries {
public:
  // `intervalS` groups the clock summary's reports.
  explicit ServiceSummaries(std::int64_t intervalS);
  ServiceSummaries(const ServiceSummaries&) = delete;
  ServiceSummaries& operator=(const ServiceSummaries&) = delete;

  // Chains the summaries to the table's after-post hook.
  void attach(TVellBufDataset& packetTable);

  [[nodiscard]] const NodeSummary& nodes() const { return *nodes_; }
  [[nodiscard]] const ClockSummary& clock() const { return *clock_; }
  [[nodiscard]] std::int64_t intervalS() const { return clock_->intervalS(); }

  // The SUMMARY line of both, with its line feed; `history` FRAME lines that follow it are
  // already covered.
  [[nodiscard]] std::string message(std::uint64_t history) const;

  // Keeps a frame stored while the folder is read at start, for replace().
  void keepForReplay(std::int32_t id, std::int64_t ns, const std::uint8_t* frame);
  // The summaries of the folder take the place of these, once the frames kept meanwhile are
  // posted to them, after the files' rows and in the order they were stored.
  void replace(std::unique_ptr<NodeSummary> nodes, std::unique_ptr<ClockSummary> clock);
  // The state file (the SUMMARY object naming `coveredFile`, the newest recording file it
  // covers whole), written through a temporary file renamed over it. False after logging why.
  bool writeState(const std::string& folder, const std::string& coveredFile) const;

  // The discipline's state word, as STATUS gives it; no discipline while the device is away.
  [[nodiscard]] std::string clockState(const std::optional<ClockDisciplineState>& d) const;
  // Logs the state word when it changed since the last call.
  void noteClockState(const std::string& word, bool connected);
  // The device is back after a loss: the reports from before it no longer count.
  void deviceBack() { reportsSinceBack_ = 0; }

private:
  std::unique_ptr<NodeSummary> nodes_;
  std::unique_ptr<ClockSummary> clock_;
  std::unique_ptr<SummaryFieldRefs> fields_;
  std::string lastClockState_;
  struct Kept {
    std::int32_t id;
    std::int64_t ns;
    std::size_t at; // in keptBytes_
  };
  std::vector<Kept> kept_;
  std::string keptBytes_;
  int reportsSinceBack_ = ClockSummary::kSettleReports; // counted up to that
};

} // namespace motlin
