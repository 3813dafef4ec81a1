/*
 * Posts every row stored in the attached packet table to a node summary and a clock summary, and
 * turns the pair into the SUMMARY line, the state file and the clock's state word. Frames kept
 * while the folder is read are replayed by replace() into the folder's summaries, which then
 * become the members, so the hook's later rows reach the new pair.
 */
#include "service/summaries.h"

#include "capture/capture_session.h"
#include "capture/process_packet.h"
#include "service/folder_reading.h"
#include "service/service_log.h"
#include "store/safe_file.h"
#include "survey/summary_message.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace motlin {

ServiceSummaries::ServiceSummaries(std::int64_t intervalS)
    : nodes_(std::make_unique<NodeSummary>(kSummaryNodeCap)),
      clock_(std::make_unique<ClockSummary>(intervalS)) {}

// The hook captures `this`, so this object must outlive the table's last post.
void ServiceSummaries::attach(TVellBufDataset& packetTable) {
  fields_ = std::make_unique<SummaryFieldRefs>(packetTable);
  packetTable.afterPost = [this](TVellBufDataset&) {
    const SummaryRow row = fields_->row(); // the fields read once for both
    nodes_->post(row);
    // Stops at kSettleReports, also the starting value, so the count matters only after
    // deviceBack() sets it to 0.
    if (clock_->post(row) && reportsSinceBack_ < ClockSummary::kSettleReports)
      ++reportsSinceBack_;
  };
}

std::string ServiceSummaries::message(std::uint64_t history) const {
  std::string line = WriteSummaryMessage(*nodes_, *clock_, history);
  line += '\n';
  return line;
}

void ServiceSummaries::keepForReplay(std::int32_t id, std::int64_t ns, const std::uint8_t* frame) {
  // An offset, not a pointer: keptBytes_ may move as it grows. With frame[1] = 10, 15 bytes are
  // copied and the next frame starts 15 further on.
  kept_.push_back({id, ns, keptBytes_.size()});
  keptBytes_.append(reinterpret_cast<const char*>(frame), std::size_t{frame[1]} + 5);
}

void ServiceSummaries::replace(std::unique_ptr<NodeSummary> nodes,
                               std::unique_ptr<ClockSummary> clock) {
  // The kept frames become rows exactly as the packet table made them, Ids included.
  CaptureSession s(0);
  const SummaryFieldRefs fields(s.bdsPackets);
  for (const Kept& k : kept_) {
    s.state.intPacketId = k.id;
    const auto* f = reinterpret_cast<const std::uint8_t*>(keptBytes_.data() + k.at);
    try {
      const std::size_t pos = StoreFrame(f, millisFromNs(k.ns), s.bdsPackets, false);
      const ActiveRowScope row(s.bdsPackets, pos);
      const SummaryRow r = fields.row();
      nodes->post(r);
      clock->post(r);
    } catch (const std::exception&) {
      // The service's own table could not store it either (it logged why).
    }
    // A row is needed only until it is posted, so the scratch table stays small however many
    // frames were kept.
    if (s.bdsPackets.recordCount() >= 4096) s.bdsPackets.ClearData();
  }
  kept_.clear();
  kept_.shrink_to_fit();
  keptBytes_.clear();
  keptBytes_.shrink_to_fit();
  nodes_ = std::move(nodes);
  clock_ = std::move(clock);
}

bool ServiceSummaries::writeState(const std::string& folder, const std::string& coveredFile) const {
  const std::string path = folder + "/" + kSummaryStateName;
  try {
    // dump() quotes and escapes the file name, keeping the object valid JSON.
    const std::string keys = "\"file\":" + nlohmann::json(coveredFile).dump();
    std::string text = WriteSummaryMessage(*nodes_, *clock_, 0, keys);
    text += '\n';
    SafeFileWriter file(path);
    file.stream().writeBuffer(text);
    file.commit();
    return true;
  } catch (const std::exception& e) {
    ServiceLog(4, "summary: state not written: " + std::string(e.what()));
    return false;
  }
}

std::string ServiceSummaries::clockState(const std::optional<ClockDisciplineState>& d) const {
  if (!d) return "no reference";
  // Back after a loss, the clock is not known to be in step until as many reports as it takes
  // have come since.
  if (reportsSinceBack_ == 0) return "settling";
  std::string word = ClockStateWord(
      d->PrevDTSS != 0 ? DisciplineState::HasReference : DisciplineState::NoReference, *clock_);
  // Only "in step" is held back; any other word passes even while reports are still being counted.
  if (reportsSinceBack_ < ClockSummary::kSettleReports && word == "in step") word = "settling";
  return word;
}

void ServiceSummaries::noteClockState(const std::string& word, bool connected) {
  if (word != lastClockState_) {
    // The first word is logged only if the device is connected, but it is remembered either way.
    if (!lastClockState_.empty() || connected) ServiceLog(6, "clock: " + word);
    lastClockState_ = word;
  }
}

} // namespace motlin
