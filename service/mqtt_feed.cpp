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
  // Computed in 128 bits, since k × S × 1000 can overflow 64, then clamped. With S = 60, interval
  // 0 ends at 60000 ms and is due at 61000 with the grace second.
  const Int128 end = (static_cast<Int128>(k) + 1) * intervalS * 1000;
  if (end > std::numeric_limits<std::int64_t>::max() - kIntervalGraceMs)
    return std::numeric_limits<std::int64_t>::max();
  if (end < std::numeric_limits<std::int64_t>::min())
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(end) + kIntervalGraceMs;
}

// When what was published at `at` is next due: on the schedule, so that the once-a-second calls
// do not stretch the period by their own lateness, unless it fell a whole period behind.
MqttFeed::Clock::time_point nextDue(bool published, MqttFeed::Clock::time_point at,
                                    MqttFeed::Clock::time_point now,
                                    MqttFeed::Clock::duration interval) {
  if (!published || now - at >= 2 * interval) return now;
  return at + interval;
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

MqttFeed::MqttFeed(MqttPublisher& publisher, MqttTopics topics, MqttDiscovery discovery,
                   std::int64_t intervalS)
    : publisher_(publisher), topics_(std::move(topics)), discovery_(std::move(discovery)),
      intervalS_(intervalS), interval_(std::chrono::seconds(intervalS)) {
  if (discovery_.enabled())
    for (auto& m : discovery_.gateway()) publisher_.set(m.topic, std::move(m.payload));
}

void MqttFeed::update(const NodeSummary& nodes, const ReceptionOffsets& receptions,
                      const ClockSummary& clock, const StatusReport& status, std::int64_t nowMs,
                      Clock::time_point steady) {
  updateNodes(nodes, receptions, nowMs, steady);
  publisher_.set(topics_.clockState(), status.clockState);
  publisher_.set(topics_.device(), status.connected ? "connected" : "lost");
  updateClock(clock, nowMs);
  if (!linePublished_ || steady - lineAt_ >= interval_) {
    lineAt_ = nextDue(linePublished_, lineAt_, steady, interval_);
    linePublished_ = true;
    publisher_.set(topics_.line(), LineCountersJson(status.counters, status.framesNotRecorded), MqttPublisher::Kind::kLive);
  }
}

void MqttFeed::updateNodes(const NodeSummary& nodes, const ReceptionOffsets& receptions,
                           std::int64_t nowMs, Clock::time_point steady) {
  const std::uint64_t pass = ++pass_;
  for (std::size_t s = 0; s < nodes.slotCount(); ++s) {
    const NodeInfo* n = nodes.slot(s);
    if (!n || !n->hasDevice) continue;
    auto [it, added] = nodes_.try_emplace(n->device);
    NodeState& st = it->second;
    st.pass = pass;
    if (added && discovery_.enabled())
      for (auto& m : discovery_.node(n->device)) publisher_.set(m.topic, std::move(m.payload));
    const bool silent = n->silentAt(nowMs);
    const char* const availability = silent ? "offline" : "online";
    // Once per interval, changed or not, so that a reader can tell a state that stopped coming
    // (a bridge cut, a service gone) from one that holds; a change waits for it, and the payloads
    // are built only then.
    if (!st.published || steady - st.publishedAt >= interval_) {
      // Other nodes' rows move the summary's end, which can make this one silent.
      const bool silentAtEnd = nodes.silentAtEnd(*n);
      if (!st.published || n->lastSeq != st.seenSeq || silentAtEnd != st.silentAtEnd) {
        st.seenSeq = n->lastSeq;
        st.silentAtEnd = silentAtEnd;
        st.payload.clear();
        AppendNodeJson(st.payload, *n, nodes);
        const auto seen = n->lastHasTime ? LastSeenText(n->lastHeardMs(), receptions.at(n->lastSeq))
                                         : std::nullopt;
        st.lastSeen = seen.value_or(std::string());
      }
      publisher_.renew(topics_.node(n->device), st.payload);
      if (!st.lastSeen.empty()) publisher_.set(topics_.nodeLastSeen(n->device), st.lastSeen);
      publisher_.renew(topics_.nodeAvailability(n->device), availability);
      st.publishedAt = nextDue(st.published, st.publishedAt, steady, interval_);
      st.published = true;
      st.silent = silent;
    } else if (silent != st.silent) {
      st.silent = silent;
      publisher_.set(topics_.nodeAvailability(n->device), availability);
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
  if (discovery_.enabled())
    for (const auto& m : discovery_.node(device)) publisher_.clear(m.topic);
  publisher_.forget(topics_.node(device));
  publisher_.forget(topics_.nodeAvailability(device));
  publisher_.forget(topics_.nodeLastSeen(device));
}

void MqttFeed::updateClock(const ClockSummary& clock, std::int64_t nowMs) {
  const std::uint64_t reports = clock.all().reports();
  // Skips the walk over the intervals unless a report has arrived or the earliest waiting interval
  // has come due.
  if (reports == clockReports_ && (clockDueMs_ == 0 || nowMs < clockDueMs_)) return;
  clockReports_ = reports;
  clockDueMs_ = 0;
  const ClockInterval* send = nullptr;
  for (const auto& [k, in] : clock.intervals()) {
    const std::int64_t due = intervalEndMs(k, intervalS_);
    const auto sent = intervalsSent_.find(k);
    // An interval sent with 10 reports is skipped while it still has 10 and considered again at
    // 11.
    if (sent != intervalsSent_.end() && sent->second == in.stats.reports()) continue;
    if (nowMs < due) {
      // Keeps the earliest due time, so that an interval is sent after its end even if no further
      // report arrives.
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
