#pragma once
// motlind's MQTT side: the feed, updated once a second on the service's thread from the service's
// own summaries (whose clock groups by --mqtt-interval), and the publisher's own thread. The
// port's thread never waits for any of it.

#include "service/mqtt_feed.h"
#include "service/mqtt_publisher.h"
#include "service/options.h"
#include "survey/node_summary.h"

#include <memory>

namespace motlin {

class Service;

class MqttBridge {
public:
  // Reads the password file: throws std::runtime_error when it is missing or others may read it.
  MqttBridge(Service& service, const ServiceOptions& options);
  ~MqttBridge();
  MqttBridge(const MqttBridge&) = delete;
  MqttBridge& operator=(const MqttBridge&) = delete;

  // Starts publishing; after the service has started (its signals are blocked by then).
  void start();
  // The newest state, then "offline" and a clean disconnect.
  void stop();

private:
  void update();

  Service& service_;
  // What the feed is given while the service still reads its folder: no node is published from
  // the frames since the start alone, and the broker keeps what it holds from before.
  NodeSummary noNodes_{1};
  std::unique_ptr<MqttPublisher> publisher_;
  std::unique_ptr<MqttFeed> feed_;
  bool stopped_ = false;
};

} // namespace motlin
