#include "service/mqtt_messages.h"

#include "survey/stats_report.h"

#include <nlohmann/json.hpp>

namespace motlin {

using Json = nlohmann::ordered_json;

MqttTopics::MqttTopics(std::string prefix, std::string gateway, std::string discoveryPrefix)
    : prefix_(std::move(prefix)), gateway_(std::move(gateway)),
      discovery_(std::move(discoveryPrefix)), base_(prefix_ + "/" + gateway_ + "/") {}

std::string MqttTopics::node(std::uint64_t device) const {
  return base_ + "node/" + DeviceText(device);
}

std::string MqttTopics::nodeAvailability(std::uint64_t device) const {
  return node(device) + "/availability";
}

std::vector<MqttTopics::Message> MqttTopics::nodeDiscovery(std::uint64_t device) const {
  struct Sensor {
    const char* key;
    const char* deviceClass; // null: none
    const char* unit;
  };
  static constexpr Sensor kSensors[] = {
      {"temperature", "temperature",
       "\xC2\xB0"
       "C"},
      {"voltage", "voltage", "V"},
      {"luminance", nullptr, nullptr},
  };
  const std::string d = DeviceText(device);
  const std::string object = "motlin_" + d;
  std::vector<Message> out;
  for (const Sensor& s : kSensors) {
    Json j;
    j["name"] = s.key;
    j["unique_id"] = object + "_" + s.key;
    j["state_topic"] = node(device);
    j["value_template"] = std::string("{{ value_json.") + s.key + " }}";
    if (s.deviceClass) j["device_class"] = s.deviceClass;
    if (s.unit) j["unit_of_measurement"] = s.unit;
    j["state_class"] = "measurement";
    j["availability"] =
        Json::array({Json{{"topic", availability()}}, Json{{"topic", nodeAvailability(device)}}});
    j["availability_mode"] = "all";
    j["device"] = Json{{"identifiers", Json::array({object})},
                       {"name", d},
                       {"model", "sensor node"},
                       {"via_device", "motlin_" + gateway_}};
    out.push_back({discovery_ + "/sensor/" + object + "/" + s.key + "/config", j.dump()});
  }
  return out;
}

MqttTopics::Message MqttTopics::gatewayDiscovery() const {
  const std::string object = "motlin_" + gateway_;
  Json j;
  j["name"] = "clock state";
  j["unique_id"] = object + "_clock_state";
  j["state_topic"] = clockState();
  j["availability"] = Json::array({Json{{"topic", availability()}}});
  j["device"] = Json{{"identifiers", Json::array({object})}, {"name", gateway_}};
  return {discovery_ + "/sensor/" + object + "/clock_state/config", j.dump()};
}

} // namespace motlin
