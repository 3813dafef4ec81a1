/*
 * Joins prefix and gateway once into base_, the start of each topic built here; the availability
 * and last-seen topics extend node(), so a change to its form moves them too.
 */
#include "service/mqtt_messages.h"

#include "survey/stats_report.h"

namespace motlin {

MqttTopics::MqttTopics(std::string prefix, std::string gateway)
    : prefix_(std::move(prefix)), gateway_(std::move(gateway)),
      base_(prefix_ + "/" + gateway_ + "/") {}

std::string MqttTopics::node(std::uint64_t device) const {
  return base_ + "node/" + DeviceText(device);
}

std::string MqttTopics::nodeAvailability(std::uint64_t device) const {
  return node(device) + "/availability";
}

std::string MqttTopics::nodeLastSeen(std::uint64_t device) const {
  return node(device) + "/last_seen";
}

} // namespace motlin
