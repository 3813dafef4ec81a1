#pragma once
// motlind's MQTT side: its own node summary and clock summary (on the grid of --mqtt-interval)
// chained to the service's packet table, the feed updated once a second on the service's
// thread, and the publisher's own thread. The port's thread never waits for any of it.

#include "service/mqtt_feed.h"
#include "service/mqtt_last_seen.h"
#include "service/mqtt_publisher.h"
#include "service/options.h"
#include "survey/clock_summary.h"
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

  Service& service_;
  NodeSummary nodes_;
  ReceptionOffsets receptions_;
  ClockSummary clock_;
  std::unique_ptr<ClockRowFields> clockFields_;
  std::unique_ptr<MqttPublisher> publisher_;
  std::unique_ptr<MqttFeed> feed_;
  bool stopped_ = false;
};

} // namespace motlin
