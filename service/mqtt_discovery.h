#pragma once
// The Home Assistant discovery messages that describe what motlind publishes: five entities per
// node, six for the gateway, each with the device it belongs to and where it comes from.

#include "service/mqtt_messages.h"

#include <cstdint>
#include <string>
#include <vector>

namespace motlin {

struct MqttDiscoverySettings {
  std::string prefix;             // empty: no discovery
  std::int64_t intervalS = 10;    // states renewed this often expire after three times it
  std::string bridgeAvailability; // a bridge's state topic ("1"/"0"); empty: none
  std::string release;            // the service's, as sw_version
};

class MqttDiscovery {
public:
  MqttDiscovery(MqttTopics topics, MqttDiscoverySettings settings);

  [[nodiscard]] bool enabled() const { return !settings_.prefix.empty(); }
  // Temperature, voltage, luminance, connectivity and last seen.
  [[nodiscard]] std::vector<MqttTopics::Message> node(std::uint64_t device) const;
  // Clock state, offset rms, largest offset, time reports answered, frames received, device.
  [[nodiscard]] std::vector<MqttTopics::Message> gateway() const;

private:
  MqttTopics topics_;
  MqttDiscoverySettings settings_;
};

} // namespace motlin
