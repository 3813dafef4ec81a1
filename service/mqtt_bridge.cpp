#include "service/mqtt_bridge.h"

#include "service/service.h"

#include <cstdlib>
#include <ctime>

#include <unistd.h>

namespace motlin {

namespace {

std::int64_t realTimeMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

MqttBridge::MqttBridge(Service& service, const ServiceOptions& o, std::string release)
    : service_(service) {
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
  MqttTopics topics(o.mqtt.prefix, o.mqtt.id);
  c.willTopic = topics.availability();
  publisher_ = std::make_unique<MqttPublisher>(std::move(c), &ServiceLog);
  MqttDiscovery discovery(topics, {o.mqtt.discoveryPrefix, o.mqtt.intervalS,
                                   o.mqtt.bridgeAvailability, std::move(release)});
  feed_ = std::make_unique<MqttFeed>(*publisher_, std::move(topics), std::move(discovery),
                                     o.mqtt.intervalS);
  ::tzset(); // the last-seen instants are read in the service's time zone

  TVellBufDataset& table = service_.packetTable();
  auto before = std::move(table.afterPost);
  table.afterPost = [this, before = std::move(before)](TVellBufDataset& t) {
    if (before) before(t); // the service's summaries first
    const NodeSummary& nodes = service_.summaries().nodes();
    followSummary(nodes, 1);
    notedPackets_ = nodes.packets();
    // The row is stored as it comes in: the real time now tells which offset its local time had.
    if (const SummaryRow& r = nodes.lastRow(); r.hasTime)
      receptions_.note(nodes.packets(), RowLocalMs(r.unixSeconds, r.ms), realTimeMs());
  };
  service_.addEverySecond([this] { update(); });
}

MqttBridge::~MqttBridge() {
  stop();
}

void MqttBridge::start() {
  publisher_->start();
}

// The flag makes a second call harmless, as when the destructor follows an explicit stop. The
// update comes first so that the last state is handed over while the publisher still runs.
void MqttBridge::stop() {
  if (stopped_) return;
  stopped_ = true;
  update();
  publisher_->stop();
}

void MqttBridge::followSummary(const NodeSummary& nodes, std::uint64_t postedNow) {
  if (&nodes == notedIn_) return;
  // The rows of the summary replaced come last in its successor, in the same order: their
  // receptions move up by the rows ahead of them.
  if (notedIn_) receptions_.shift(nodes.packets() - postedNow - notedPackets_);
  notedIn_ = &nodes;
}

void MqttBridge::update() {
  const StatusReport s = service_.status();
  const ServiceSummaries& summaries = service_.summaries();
  followSummary(summaries.nodes(), 0);
  feed_->update(s.summaryReading ? noNodes_ : summaries.nodes(), receptions_, summaries.clock(), s,
                service_.localClock().now(), MqttFeed::Clock::now());
}

} // namespace motlin
