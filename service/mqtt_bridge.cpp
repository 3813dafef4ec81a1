#include "service/mqtt_bridge.h"

#include "service/service.h"

#include <cstdlib>

#include <unistd.h>

namespace motlin {

namespace {

// Clock summary entries the bridge keeps: it reads only the intervals, never the chart history.
constexpr std::size_t kBridgeHistory = 16;
// ... and of the intervals only the latest, the ones not yet sent: at one a second a week's would
// take two megabytes, and the feed walks them all at every report.
constexpr std::size_t kBridgeIntervals = 16;

} // namespace

MqttBridge::MqttBridge(Service& service, const ServiceOptions& o)
    : service_(service), nodes_(kWindowNodeCap),
      clock_(o.mqtt.intervalS, kWindowNodeCap, kBridgeHistory, kBridgeHistory, kBridgeIntervals) {
  MqttConnection c;
  c.broker = o.mqtt.broker;
  c.clientId = "motlind-" + o.mqtt.id;
  c.user = o.mqtt.user;
  std::string passwordFile = o.mqtt.passwordFile;
  // Under systemd the password may come as a credential, as the TCP token does.
  if (passwordFile.empty() && !c.user.empty())
    if (const char* creds = std::getenv("CREDENTIALS_DIRECTORY"); creds && *creds) {
      const std::string path = std::string(creds) + "/mqtt-password";
      if (::access(path.c_str(), F_OK) == 0) passwordFile = path;
    }
  if (!passwordFile.empty()) c.password = ReadSecretFile(passwordFile);
  c.cafile = o.mqtt.cafile;
  MqttTopics topics(o.mqtt.prefix, o.mqtt.id, o.mqtt.discoveryPrefix);
  c.willTopic = topics.availability();
  publisher_ = std::make_unique<MqttPublisher>(std::move(c), &ServiceLog);
  feed_ = std::make_unique<MqttFeed>(*publisher_, std::move(topics), o.mqtt.intervalS);

  TVellBufDataset& table = service_.packetTable();
  ChainNodeSummary(table, nodes_);
  clockFields_ = std::make_unique<ClockRowFields>(table);
  auto before = std::move(table.afterPost);
  table.afterPost = [this, before = std::move(before)](TVellBufDataset& t) {
    if (before) before(t);
    clock_.post(*clockFields_);
  };
  service_.addEverySecond([this] { update(); });
}

MqttBridge::~MqttBridge() {
  stop();
}

void MqttBridge::start() {
  publisher_->start();
}

void MqttBridge::stop() {
  if (stopped_) return;
  stopped_ = true;
  update();
  publisher_->stop();
}

void MqttBridge::update() {
  const StatusReport s = service_.status();
  feed_->update(nodes_, clock_, s.clockState, s.counters, s.framesNotRecorded,
                service_.localClock().now(), MqttFeed::Clock::now());
}

} // namespace motlin
