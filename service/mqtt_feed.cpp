#include "service/mqtt_feed.h"

#include "survey/clock_json.h"
#include "survey/clock_summary.h"
#include "survey/node_summary.h"
#include "survey/stats_report.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <vector>

namespace motlin {

namespace {

constexpr std::size_t kIntervalsRemembered = 1024;
constexpr std::int64_t kIntervalGraceMs = 1000;

// The interval k of the grid fixed to the clock ends at (k + 1) × S seconds of the local clock.
std::int64_t intervalEndMs(std::int64_t k, std::int64_t intervalS) {
  const Int128 end = (static_cast<Int128>(k) + 1) * intervalS * 1000;
  if (end > std::numeric_limits<std::int64_t>::max() - kIntervalGraceMs)
    return std::numeric_limits<std::int64_t>::max();
  if (end < std::numeric_limits<std::int64_t>::min())
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(end) + kIntervalGraceMs;
}

} // namespace

std::string LineCountersJson(const LineCounters& c, std::uint64_t framesNotRecorded) {
  nlohmann::ordered_json j;
  j["bytes_received"] = c.bytesReceived;
  j["frames_received"] = c.framesReceived;
  j["bad_check_frames"] = c.badCheckFrames;
  j["bytes_skipped"] = c.bytesSkipped;
  j["reports_answered"] = c.reportsAnswered;
  j["reports_stale"] = c.reportsStale;
  j["frames_sent"] = c.framesSent;
  j["reconnects"] = c.reconnects;
  j["frames_not_recorded"] = framesNotRecorded;
  return j.dump();
}

MqttFeed::MqttFeed(MqttPublisher& publisher, MqttTopics topics, std::int64_t intervalS)
    : publisher_(publisher), topics_(std::move(topics)), intervalS_(intervalS),
      interval_(std::chrono::seconds(intervalS)) {
  if (topics_.discovery()) {
    auto m = topics_.gatewayDiscovery();
    publisher_.set(m.topic, std::move(m.payload));
  }
}

void MqttFeed::update(const NodeSummary& nodes, const ClockSummary& clock,
                      const std::string& clockState, const LineCounters& counters,
                      std::uint64_t framesNotRecorded, std::int64_t nowMs,
                      Clock::time_point steady) {
  updateNodes(nodes, nowMs, steady);
  publisher_.set(topics_.clockState(), clockState);
  updateClock(clock, nowMs);
  if (!linePublished_ || steady - lineAt_ >= interval_) {
    linePublished_ = true;
    lineAt_ = steady;
    publisher_.set(topics_.line(), LineCountersJson(counters, framesNotRecorded),
                   MqttPublisher::Kind::kLive);
  }
}

void MqttFeed::updateNodes(const NodeSummary& nodes, std::int64_t nowMs, Clock::time_point steady) {
  const std::uint64_t pass = ++pass_;
  for (std::size_t s = 0; s < nodes.slotCount(); ++s) {
    const NodeInfo* n = nodes.slot(s);
    if (!n || !n->hasDevice) continue;
    auto [it, added] = nodes_.try_emplace(n->device);
    NodeState& st = it->second;
    st.pass = pass;
    if (added && topics_.discovery())
      for (auto& m : topics_.nodeDiscovery(n->device))
        publisher_.set(m.topic, std::move(m.payload));
    // Other nodes' rows move the summary's end, which can make this one silent.
    const bool silentAtEnd = nodes.silentAtEnd(*n);
    if (added || n->lastSeq != st.seenSeq || silentAtEnd != st.silentAtEnd) {
      st.seenSeq = n->lastSeq;
      st.silentAtEnd = silentAtEnd;
      std::string payload;
      AppendNodeJson(payload, *n, nodes);
      if (payload != st.payload) {
        st.payload = std::move(payload);
        st.pending = true;
      }
    }
    // At most once per interval; what is held back goes once the interval is over.
    if (st.pending && (!st.published || steady - st.publishedAt >= interval_)) {
      publisher_.set(topics_.node(n->device), st.payload);
      st.pending = false;
      st.published = true;
      st.publishedAt = steady;
    }
    const bool silent = n->silentAt(nowMs);
    if (!st.availabilityKnown || silent != st.silent) {
      st.availabilityKnown = true;
      st.silent = silent;
      publisher_.set(topics_.nodeAvailability(n->device), silent ? "offline" : "online");
    }
  }
  if (nodes_.size() > nodes.nodeCount()) {
    // Some went from the summary (its cap, or a merge): their sensors leave Home Assistant.
    std::vector<std::uint64_t> gone;
    for (const auto& [device, st] : nodes_)
      if (st.pass != pass) gone.push_back(device);
    for (const std::uint64_t d : gone) dropNode(d);
  }
}

void MqttFeed::dropNode(std::uint64_t device) {
  nodes_.erase(device);
  if (topics_.discovery())
    for (const auto& m : topics_.nodeDiscovery(device)) publisher_.clear(m.topic);
  publisher_.forget(topics_.node(device));
  publisher_.forget(topics_.nodeAvailability(device));
}

void MqttFeed::updateClock(const ClockSummary& clock, std::int64_t nowMs) {
  const std::uint64_t reports = clock.all().reports();
  if (reports == clockReports_ && (clockDueMs_ == 0 || nowMs < clockDueMs_)) return;
  clockReports_ = reports;
  clockDueMs_ = 0;
  const ClockInterval* send = nullptr;
  for (const auto& [k, in] : clock.intervals()) {
    const std::int64_t due = intervalEndMs(k, intervalS_);
    const auto sent = intervalsSent_.find(k);
    if (sent != intervalsSent_.end() && sent->second == in.stats.reports()) continue;
    if (nowMs < due) {
      if (clockDueMs_ == 0 || due < clockDueMs_) clockDueMs_ = due;
      continue;
    }
    // A report that fell into an interval already sent (the clock went back) sends it again.
    send = &in;
  }
  if (!send) return;
  // Only the newest of those that ended reaches the retained topic; the rest count as sent.
  for (const auto& [k, in] : clock.intervals())
    if (nowMs >= intervalEndMs(k, intervalS_)) intervalsSent_[k] = in.stats.reports();
  while (intervalsSent_.size() > kIntervalsRemembered) intervalsSent_.erase(intervalsSent_.begin());
  std::string payload;
  AppendClockIntervalJson(payload, *send);
  publisher_.set(topics_.clockInterval(), std::move(payload));
}

} // namespace motlin
