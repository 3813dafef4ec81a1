#include "service/mqtt_bridge.h"

#include "service/service.h"

#include <cstdlib>

#include <unistd.h>

namespace motlin {

MqttBridge::MqttBridge(Service& service, const ServiceOptions& o) : service_(service) {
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
  const ServiceSummaries& summaries = service_.summaries();
  feed_->update(s.summaryReading ? noNodes_ : summaries.nodes(), summaries.clock(), s.clockState,
                s.counters, s.framesNotRecorded, service_.localClock().now(),
                MqttFeed::Clock::now());
}

} // namespace motlin
