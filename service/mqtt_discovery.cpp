/*
 * Turns two constant tables of entities into Home Assistant discovery messages, one config topic
 * with a JSON payload per entity. node() and gateway() each fill a Context with the object name
 * and the device description, then pass it with every row of their table to message(). A row's
 * Source picks the topic its state is read from, and also whether the state expires and which
 * availability topics apply. Nothing is sent from here, and neither method tests enabled(): that
 * is left to the caller.
 */
#include "service/mqtt_discovery.h"

#include "survey/stats_report.h"

#include <nlohmann/json.hpp>

namespace motlin {

namespace {

using Json = nlohmann::ordered_json;

// Names the published topic an entity reads. Several entities may share one, each picking its
// value out of the JSON with its own template. A new value needs a case in stateTopic, and a place
// in `renewed` in message() if it is published every interval.
enum class Source {
  kNode,
  kNodeAvailability,
  kNodeLastSeen,
  kClockState,
  kClockInterval,
  kLine,
  kDevice
};

// One row of the tables below. A null deviceClass, unit or stateClass leaves its key out of the
// payload altogether.
struct Entity {
  const char* component;
  // Home Assistant knows an entity by its unique id, so a changed key shows up as a new entity,
  // while a changed name does not.
  const char* key; // in the unique id and the discovery topic
  const char* name;
  Source source;
  const char* valueTemplate; // null: the payload is the state
  const char* deviceClass;
  const char* unit;
  const char* stateClass;
  // 0 is a real setting, whole numbers, which is why "none" has to be negative.
  int precision; // suggested_display_precision; -1: none
  bool diagnostic;
  // Set both or neither: message() tests payloadOn alone and then writes the two.
  const char* payloadOn; // binary sensors
  const char* payloadOff;
};

constexpr const char* kMicroseconds = "\xC2\xB5s";
// Templates in plain Jinja2 only, so that any reader of the messages can render them; "None" is
// what Home Assistant takes for no value.
constexpr const char* kRmsTemplate =
    "{{ value_json.offset_rms_ns / 1000 if value_json.offset_rms_ns is number else 'None' }}";
// Nanoseconds to microseconds: 12500 gives 12.5, which the entity's precision of 1 shows in full.
// The number test keeps a null from being divided.
constexpr const char* kMaxTemplate = "{{ value_json.offset_max_abs_ns / 1000 if "
                                     "value_json.offset_max_abs_ns is number else 'None' }}";

// The temperature unit is written as two literals because C is a hex digit: joined to the escape
// before it, it would be read as part of that escape.
constexpr Entity kNodeEntities[] = {
    {"sensor", "temperature", "temperature", Source::kNode, "{{ value_json.temperature }}",
     "temperature",
     "\xC2\xB0"
     "C",
     "measurement", 2, false, nullptr, nullptr},
    {"sensor", "voltage", "voltage", Source::kNode, "{{ value_json.voltage }}", "voltage", "V",
     "measurement", 3, false, nullptr, nullptr},
    // A raw reading without a unit.
    {"sensor", "luminance", "luminance", Source::kNode, "{{ value_json.luminance }}", nullptr,
     nullptr, "measurement", 0, false, nullptr, nullptr},
    {"binary_sensor", "connectivity", "connectivity", Source::kNodeAvailability, nullptr,
     "connectivity", nullptr, nullptr, -1, false, "online", "offline"},
    {"sensor", "last_seen", "last seen", Source::kNodeLastSeen, nullptr, "timestamp", nullptr,
     nullptr, -1, true, nullptr, nullptr},
};

// These rows may use only sources that belong to the gateway: gateway() sets the Context's device
// to 0, so a node source would give the topics of a device 0.
constexpr Entity kGatewayEntities[] = {
    {"sensor", "clock_state", "clock state", Source::kClockState, nullptr, nullptr, nullptr,
     nullptr, -1, true, nullptr, nullptr},
    {"sensor", "offset_rms", "clock offset rms", Source::kClockInterval, kRmsTemplate, nullptr,
     kMicroseconds, "measurement", 1, false, nullptr, nullptr},
    {"sensor", "offset_max", "largest clock offset", Source::kClockInterval, kMaxTemplate, nullptr,
     kMicroseconds, "measurement", 1, false, nullptr, nullptr},
    {"sensor", "reports_answered", "time reports answered", Source::kLine,
     "{{ value_json.reports_answered }}", nullptr, nullptr, "total_increasing", -1, true, nullptr,
     nullptr},
    {"sensor", "frames_received", "frames received", Source::kLine,
     "{{ value_json.frames_received }}", nullptr, nullptr, "total_increasing", -1, true, nullptr,
     nullptr},
    {"binary_sensor", "device", "device", Source::kDevice, nullptr, "connectivity", nullptr,
     nullptr, -1, false, "connected", "lost"},
};

// The attributes beside a node's connectivity, from its payload.
std::string attributesTemplate() {
  // Shared by both branches below, so that an attribute added here appears in either case.
  const std::string keys = "'short': value_json.short, 'packets': value_json.packets, "
                           "'neighbors': value_json.neighbors, "
                           "'path_delay_ns': value_json.path_delay_ns";
  // Two whole dictionaries, because a Jinja2 dictionary literal cannot leave out a key by
  // condition: without silences in the payload the attribute is absent rather than undefined,
  // which tojson could not render.
  return "{% if value_json.silences is defined %}{{ {" + keys +
         ", 'silences': value_json.silences} | tojson }}{% else %}{{ {" + keys +
         "} | tojson }}{% endif %}";
}

} // namespace

MqttDiscovery::MqttDiscovery(MqttTopics topics, MqttDiscoverySettings settings)
    : topics_(std::move(topics)), settings_(std::move(settings)) {}

namespace {

// Holds references to the topics and settings of the MqttDiscovery, so it is built anew inside
// each node() or gateway() call and not kept.
struct Context {
  const MqttTopics& topics;
  const MqttDiscoverySettings& settings;
  std::string object;   // motlin_D or motlin_G
  std::uint64_t device; // the node's, for node entities
  Json deviceJson;
};

// The switch has no default, so a compiler that warns about unhandled enum values points out a
// forgotten Source. The empty return is reached only by a value outside the enum.
std::string stateTopic(const Context& c, Source s) {
  switch (s) {
  case Source::kNode:
    return c.topics.node(c.device);
  case Source::kNodeAvailability:
    return c.topics.nodeAvailability(c.device);
  case Source::kNodeLastSeen:
    return c.topics.nodeLastSeen(c.device);
  case Source::kClockState:
    return c.topics.clockState();
  case Source::kClockInterval:
    return c.topics.clockInterval();
  case Source::kLine:
    return c.topics.line();
  case Source::kDevice:
    return c.topics.device();
  }
  return {};
}

// Builds one entity's config message; optional keys are written only where the table row has a
// value.
MqttTopics::Message message(const Context& c, const Entity& e) {
  // Published once per interval whatever happens, so a state that stops coming is stale.
  const bool renewed = e.source == Source::kNode || e.source == Source::kNodeAvailability ||
                       e.source == Source::kLine;
  Json j;
  j["name"] = e.name;
  j["unique_id"] = c.object + "_" + e.key;
  j["state_topic"] = stateTopic(c, e.source);
  if (e.valueTemplate) j["value_template"] = e.valueTemplate;
  // The state comes from the node's availability topic, but the attributes come from its readings
  // topic, whose JSON has the fields the template names.
  if (e.source == Source::kNodeAvailability) {
    j["json_attributes_topic"] = c.topics.node(c.device);
    j["json_attributes_template"] = attributesTemplate();
  }
  if (e.deviceClass) j["device_class"] = e.deviceClass;
  if (e.unit) j["unit_of_measurement"] = e.unit;
  if (e.stateClass) j["state_class"] = e.stateClass;
  if (e.precision >= 0) j["suggested_display_precision"] = e.precision;
  if (e.diagnostic) j["entity_category"] = "diagnostic";
  if (e.payloadOn) {
    j["payload_on"] = e.payloadOn;
    j["payload_off"] = e.payloadOff;
  }
  // With an interval of 10 s the state expires after 30 s, so a single late or lost message does
  // not make it unavailable. The other sources get no expiry, since a value of theirs may rightly
  // stand for longer.
  if (renewed) j["expire_after"] = 3 * c.settings.intervalS;
  // motlind's own availability topic applies to every entity. Entries that name no payloads rely
  // on Home Assistant's defaults, "online" and "offline"; the bridge's topic uses 1 and 0 and has
  // to say so.
  Json availability = Json::array({Json{{"topic", c.topics.availability()}}});
  if (!c.settings.bridgeAvailability.empty())
    availability.push_back(Json{{"topic", c.settings.bridgeAvailability},
                                {"payload_available", "1"},
                                {"payload_not_available", "0"}});
  // The connectivity and last seen of a silent node stay shown; its readings do not.
  if (e.source == Source::kNode)
    availability.push_back(Json{{"topic", c.topics.nodeAvailability(c.device)}});
  j["availability"] = std::move(availability);
  // Every topic listed must report available. A node's temperature therefore goes unavailable when
  // motlind, the bridge if one is set, or the node itself is offline.
  j["availability_mode"] = "all";
  j["device"] = c.deviceJson;
  j["origin"] = Json{{"name", "motlind"}, {"sw_version", c.settings.release}};
  // With the prefix homeassistant, a node's voltage goes to
  // homeassistant/sensor/motlin_D/voltage/config, D being the node's DeviceText.
  return {c.settings.prefix + "/" + e.component + "/" + c.object + "/" + e.key + "/config",
          j.dump()};
}

} // namespace

std::vector<MqttTopics::Message> MqttDiscovery::node(std::uint64_t device) const {
  const std::string d = DeviceText(device);
  // The device description is left empty here and filled in next, because it takes its identifier
  // from c.object.
  Context c{topics_, settings_, "motlin_" + d, device, Json()};
  // via_device has to equal the identifier that gateway() gives its own device, "motlin_" and the
  // gateway's name; otherwise Home Assistant cannot show the node as connected through the
  // gateway.
  c.deviceJson = Json{{"identifiers", Json::array({c.object})},
                      {"name", d},
                      {"model", "sensor node"},
                      {"via_device", "motlin_" + topics_.gateway()}};
  std::vector<MqttTopics::Message> out;
  for (const Entity& e : kNodeEntities) out.push_back(message(c, e));
  return out;
}

std::vector<MqttTopics::Message> MqttDiscovery::gateway() const {
  Context c{topics_, settings_, "motlin_" + topics_.gateway(), 0, Json()};
  // The same identifier in all of the gateway's messages is what makes Home Assistant gather its
  // entities under one device.
  c.deviceJson = Json{{"identifiers", Json::array({c.object})},
                      {"name", topics_.gateway()},
                      {"manufacturer", "Motlin"},
                      {"model", "motlind"},
                      {"sw_version", settings_.release}};
  std::vector<MqttTopics::Message> out;
  for (const Entity& e : kGatewayEntities) out.push_back(message(c, e));
  return out;
}

} // namespace motlin
