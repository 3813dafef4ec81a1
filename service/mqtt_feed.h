#pragma once
// What motlind publishes, taken from its summaries: each node's object as `mtqtool stats --json`
// prints it, its availability and when it was last heard, the discipline's state, the clock's
// intervals on the grid fixed to the clock, the line counters and whether the device is there.
// update() runs on the thread that posts rows to the summaries (never the port's); it builds the
// payloads that are due and changed and hands them to the publisher, which sends them on its own
// thread.

#include "capture/line_counters.h"
#include "service/mqtt_discovery.h"
#include "service/mqtt_last_seen.h"
#include "service/mqtt_messages.h"
#include "service/mqtt_publisher.h"
#include "service/protocol.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace motlin {

class ClockSummary;
class NodeSummary;

// STATUS's "counters" object: {"bytes_received":N,...} in the fields' order, the recording's
// frames that reached no file last.
[[nodiscard]] std::string LineCountersJson(const LineCounters& c, std::uint64_t framesNotRecorded);

class MqttFeed {
public:
  using Clock = std::chrono::steady_clock;

  MqttFeed(MqttPublisher& publisher, MqttTopics topics, MqttDiscovery discovery,
           std::int64_t intervalS);

  // `nowMs` is the service's clock as the rows are stamped (local time, ms): it decides silence
  // and when an interval of the clock grid has ended. `steady` paces the publishing. Of `status`,
  // the clock's state, the counters and whether the device is connected are published.
  void update(const NodeSummary& nodes, const ReceptionOffsets& receptions,
              const ClockSummary& clock, const StatusReport& status, std::int64_t nowMs,
              Clock::time_point steady);

private:
  struct NodeState {
    std::uint64_t seenSeq = 0; // its lastSeq when its payload was last built
    bool silentAtEnd = false;  // ... and whether it was silent at the summary's last row
    std::string payload;       // the newest built
    std::string lastSeen;      // empty: its last row has no time that can be shown
    bool published = false;
    Clock::time_point publishedAt{}; // when it was due last
    bool silent = false;
    std::uint64_t pass = 0;
  };
  void updateNodes(const NodeSummary& nodes, const ReceptionOffsets& receptions, std::int64_t nowMs,
                   Clock::time_point steady);
  void updateClock(const ClockSummary& clock, std::int64_t nowMs);
  void dropNode(std::uint64_t device);

  MqttPublisher& publisher_;
  const MqttTopics topics_;
  const MqttDiscovery discovery_;
  const std::int64_t intervalS_;
  const Clock::duration interval_;
  std::unordered_map<std::uint64_t, NodeState> nodes_;
  std::uint64_t pass_ = 0;
  bool linePublished_ = false;
  Clock::time_point lineAt_{};
  // Clock intervals published: k -> its report count then.
  std::map<std::int64_t, std::uint64_t> intervalsSent_;
  std::uint64_t clockReports_ = 0;
  std::int64_t clockDueMs_ = 0; // when an interval not yet published ends (+1 s); 0: none
};

} // namespace motlin
