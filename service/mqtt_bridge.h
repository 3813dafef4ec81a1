#pragma once
// motlind's MQTT side: the feed, updated once a second on the service's thread from the service's
// own summaries (whose clock groups by --mqtt-interval), and the publisher's own thread. The
// port's thread never waits for any of it.

#include "service/mqtt_feed.h"
#include "service/mqtt_last_seen.h"
#include "service/mqtt_publisher.h"
#include "service/options.h"
#include "survey/node_summary.h"

#include <memory>

namespace motlin {

class Service;

class MqttBridge {
public:
  // Reads the password file: throws std::runtime_error when it is missing or others may read it.
  // `release` is the service's, shown on the gateway's device.
  MqttBridge(Service& service, const ServiceOptions& options, std::string release);
  ~MqttBridge();
  MqttBridge(const MqttBridge&) = delete;
  MqttBridge& operator=(const MqttBridge&) = delete;

  // Starts publishing; after the service has started (its signals are blocked by then).
  void start();
  // The newest state, then "offline" and a clean disconnect.
  void stop();

private:
  void update();
  // Follows the service's node summary when the reading at start replaced it; `postedNow` rows
  // of it are being posted and not yet noted.
  void followSummary(const NodeSummary& nodes, std::uint64_t postedNow);

  Service& service_;
  // What the feed is given while the service still reads its folder: no node is published from
  // the frames since the start alone, and the broker keeps what it holds from before.
  NodeSummary noNodes_{1};
  ReceptionOffsets receptions_;
  // The service's node summary the receptions were noted by, and its rows then: the reading at
  // start replaces it by one that has the folder's rows first.
  const NodeSummary* notedIn_ = nullptr;
  std::uint64_t notedPackets_ = 0;
  std::unique_ptr<MqttPublisher> publisher_;
  std::unique_ptr<MqttFeed> feed_;
  bool stopped_ = false;
};

} // namespace motlin
