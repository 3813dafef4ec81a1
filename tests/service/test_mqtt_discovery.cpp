// What Home Assistant is told and what it makes of it: the discovery messages a real motlind
// leaves on a real Mosquitto, key by key, and their templates rendered by Jinja2 against the
// payloads of the same run.

#include "mosquitto_rig.h"
#include "service_harness.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <regex>
#include <set>

using namespace motlin;
using Json = nlohmann::ordered_json;

namespace {

// Waits end on what they wait for; the test harness's timeout is their only bound.
constexpr auto kUntilTimeout = std::chrono::hours(1);
constexpr int kIntervalS = 2;

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

bool isNodeTopic(const std::string& topic) {
  static const std::regex node("motlin/gw/node/[0-9A-F]{16}");
  return std::regex_match(topic, node);
}

// A run of motlind on the simulator's nodes with the broker's retained picture once every entity
// of every node has been described and every state is there.
struct MqttRun {
  test::TempDir dir;
  test::MosquittoBroker broker;
  test::Subscriber sub{broker.port(), "#"};
  test::Sim sim{dir, {"--nodes", "3", "--rate", "3"}};
  test::Daemon daemon{dir,
                      sim.link,
                      {"--mqtt", broker.url(), "--mqtt-id", "gw", "--mqtt-interval",
                       std::to_string(kIntervalS), "--mqtt-bridge-availability", "bridges/gw"}};
  std::vector<std::string> devices;

  MqttRun() {
    EXPECT_TRUE(daemon.ready()) << daemon.log();
    EXPECT_TRUE(test::WaitFor(
        [&] {
          const auto latest = sub.latest();
          devices.clear();
          for (const auto& [topic, payload] : latest)
            if (isNodeTopic(topic) && !Json::parse(payload)["device"].is_null())
              devices.push_back(topic.substr(15));
          if (devices.size() < 3) return false;
          for (const std::string& d : devices)
            for (const std::string& t : {"node/" + d + "/last_seen", "node/" + d + "/availability"})
              if (!latest.count("motlin/gw/" + t)) return false;
          for (const char* t : {"clock/interval", "clock/state", "device", "line"})
            if (!latest.count(std::string("motlin/gw/") + t)) return false;
          return true;
        },
        kUntilTimeout))
        << daemon.log();
  }
};

struct Expected {
  const char* topic; // @D@ a node's device
  const char* json;  // @D@, @R@ the release
};

// Every entity kind, every key in its order.
const Expected kExpected[] = {
    {"homeassistant/sensor/motlin_@D@/temperature/config",
     R"({"name":"temperature","unique_id":"motlin_@D@_temperature",
         "state_topic":"motlin/gw/node/@D@","value_template":"{{ value_json.temperature }}",
         "device_class":"temperature","unit_of_measurement":"°C","state_class":"measurement",
         "suggested_display_precision":2,"expire_after":6,"availability":@NA@,
         "availability_mode":"all","device":@ND@,"origin":@O@})"},
    {"homeassistant/sensor/motlin_@D@/voltage/config",
     R"({"name":"voltage","unique_id":"motlin_@D@_voltage",
         "state_topic":"motlin/gw/node/@D@","value_template":"{{ value_json.voltage }}",
         "device_class":"voltage","unit_of_measurement":"V","state_class":"measurement",
         "suggested_display_precision":3,"expire_after":6,"availability":@NA@,
         "availability_mode":"all","device":@ND@,"origin":@O@})"},
    {"homeassistant/sensor/motlin_@D@/luminance/config",
     R"({"name":"luminance","unique_id":"motlin_@D@_luminance",
         "state_topic":"motlin/gw/node/@D@","value_template":"{{ value_json.luminance }}",
         "state_class":"measurement","suggested_display_precision":0,"expire_after":6,
         "availability":@NA@,"availability_mode":"all","device":@ND@,"origin":@O@})"},
    {"homeassistant/binary_sensor/motlin_@D@/connectivity/config",
     R"({"name":"connectivity","unique_id":"motlin_@D@_connectivity",
         "state_topic":"motlin/gw/node/@D@/availability",
         "json_attributes_topic":"motlin/gw/node/@D@","json_attributes_template":"@AT@",
         "device_class":"connectivity","payload_on":"online","payload_off":"offline",
         "expire_after":6,"availability":@GA@,"availability_mode":"all","device":@ND@,
         "origin":@O@})"},
    {"homeassistant/sensor/motlin_@D@/last_seen/config",
     R"({"name":"last seen","unique_id":"motlin_@D@_last_seen",
         "state_topic":"motlin/gw/node/@D@/last_seen","device_class":"timestamp",
         "entity_category":"diagnostic","availability":@GA@,"availability_mode":"all",
         "device":@ND@,"origin":@O@})"},
    {"homeassistant/sensor/motlin_gw/clock_state/config",
     R"({"name":"clock state","unique_id":"motlin_gw_clock_state",
         "state_topic":"motlin/gw/clock/state","entity_category":"diagnostic",
         "availability":@GA@,"availability_mode":"all","device":@GD@,"origin":@O@})"},
    {"homeassistant/sensor/motlin_gw/offset_rms/config",
     R"({"name":"clock offset rms","unique_id":"motlin_gw_offset_rms",
         "state_topic":"motlin/gw/clock/interval",
         "value_template":"{{ value_json.offset_rms_ns / 1000 if value_json.offset_rms_ns is number else 'None' }}",
         "unit_of_measurement":"µs","state_class":"measurement",
         "suggested_display_precision":1,"availability":@GA@,"availability_mode":"all",
         "device":@GD@,"origin":@O@})"},
    {"homeassistant/sensor/motlin_gw/offset_max/config",
     R"({"name":"largest clock offset","unique_id":"motlin_gw_offset_max",
         "state_topic":"motlin/gw/clock/interval",
         "value_template":"{{ value_json.offset_max_abs_ns / 1000 if value_json.offset_max_abs_ns is number else 'None' }}",
         "unit_of_measurement":"µs","state_class":"measurement",
         "suggested_display_precision":1,"availability":@GA@,"availability_mode":"all",
         "device":@GD@,"origin":@O@})"},
    {"homeassistant/sensor/motlin_gw/reports_answered/config",
     R"({"name":"time reports answered","unique_id":"motlin_gw_reports_answered",
         "state_topic":"motlin/gw/line","value_template":"{{ value_json.reports_answered }}",
         "state_class":"total_increasing","entity_category":"diagnostic","expire_after":6,
         "availability":@GA@,"availability_mode":"all","device":@GD@,"origin":@O@})"},
    {"homeassistant/sensor/motlin_gw/frames_received/config",
     R"({"name":"frames received","unique_id":"motlin_gw_frames_received",
         "state_topic":"motlin/gw/line","value_template":"{{ value_json.frames_received }}",
         "state_class":"total_increasing","entity_category":"diagnostic","expire_after":6,
         "availability":@GA@,"availability_mode":"all","device":@GD@,"origin":@O@})"},
    {"homeassistant/binary_sensor/motlin_gw/device/config",
     R"({"name":"device","unique_id":"motlin_gw_device","state_topic":"motlin/gw/device",
         "device_class":"connectivity","payload_on":"connected","payload_off":"lost",
         "availability":@GA@,"availability_mode":"all","device":@GD@,"origin":@O@})"},
};

Json expectedFor(const Expected& e, const std::string& device) {
  const std::string gateway =
      R"([{"topic":"motlin/gw/availability"},)"
      R"({"topic":"bridges/gw","payload_available":"1","payload_not_available":"0"}])";
  const std::string attributes =
      "{% if value_json.silences is defined %}{{ {'short': value_json.short, 'packets': "
      "value_json.packets, 'neighbors': value_json.neighbors, 'path_delay_ns': "
      "value_json.path_delay_ns, 'silences': value_json.silences} | tojson }}{% else %}{{ "
      "{'short': value_json.short, 'packets': value_json.packets, 'neighbors': "
      "value_json.neighbors, 'path_delay_ns': value_json.path_delay_ns} | tojson }}{% endif %}";
  std::string text = e.json;
  text = replaced(text, "@NA@",
                  gateway.substr(0, gateway.size() - 1) +
                      R"(,{"topic":"motlin/gw/node/@D@/availability"}])");
  text = replaced(text, "@GA@", gateway);
  text = replaced(text, "@ND@",
                  R"({"identifiers":["motlin_@D@"],"name":"@D@","model":"sensor node",)"
                  R"("via_device":"motlin_gw"})");
  text = replaced(text, "@GD@",
                  R"({"identifiers":["motlin_gw"],"name":"gw","manufacturer":"Motlin",)"
                  R"("model":"motlind","sw_version":"@R@"})");
  text = replaced(text, "@O@", R"({"name":"motlind","sw_version":"@R@"})");
  text = replaced(text, "@AT@", attributes);
  text = replaced(text, "@D@", device);
  text = replaced(text, "@R@", MOTLIN_RELEASE_VERSION);
  return Json::parse(text);
}

std::vector<std::string> keysOf(const Json& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

} // namespace

TEST(MqttDiscovery, EveryEntityKindKeyByKey) {
  MqttRun run;
  const auto latest = run.sub.latest();
  // The nodes described, and every topic the table expects for them and for the gateway.
  static const std::regex described(
      "homeassistant/sensor/motlin_([0-9A-F]{16})/temperature/config");
  std::set<std::string> want, got;
  for (const auto& [topic, payload] : latest) {
    if (topic.rfind("homeassistant/", 0) == 0 && !payload.empty()) got.insert(topic);
    std::smatch m;
    if (std::regex_match(topic, m, described))
      for (const Expected& e : kExpected)
        if (std::string(e.topic).find("@D@") != std::string::npos)
          want.insert(replaced(e.topic, "@D@", m[1].str()));
  }
  for (const Expected& e : kExpected)
    if (std::string(e.topic).find("@D@") == std::string::npos) want.insert(e.topic);
  EXPECT_GE(want.size(), 6u + 5 * 3);
  EXPECT_EQ(got, want); // nothing described that the table does not know
  for (const std::string& topic : want) {
    SCOPED_TRACE(topic);
    const auto it = latest.find(topic);
    if (it == latest.end()) continue;
    const Json have = Json::parse(it->second);
    const std::string device = have["unique_id"].get<std::string>().substr(7, 16);
    const Expected* e = nullptr;
    for (const Expected& x : kExpected)
      if (replaced(x.topic, "@D@", device) == topic) e = &x;
    ASSERT_NE(e, nullptr);
    const Json expected = expectedFor(*e, device);
    EXPECT_EQ(keysOf(have), keysOf(expected));
    for (const auto& [key, value] : expected.items()) {
      SCOPED_TRACE(key);
      EXPECT_EQ(have.value(key, Json()), value);
    }
  }
}

namespace {

struct Rendered {
  std::string entity; // the unique id's last part
  Json payload;       // what it was rendered against
  Json result;        // {"ok", "text"} or {"ok", "error"}
  bool attributes = false;
};

// Every template of every discovery message rendered by Debian's Jinja2 against the state (or
// attributes) payload the broker holds for it.
std::vector<Rendered> renderAll(const test::TempDir& dir,
                                const std::map<std::string, std::string>& latest) {
  std::vector<Rendered> rendered;
  nlohmann::json cases = nlohmann::json::array();
  for (const auto& [topic, text] : latest) {
    if (topic.rfind("homeassistant/", 0) != 0 || text.empty()) continue;
    const Json config = Json::parse(text);
    // .../motlin_X/ENTITY/config
    const std::string path = topic.substr(0, topic.rfind('/'));
    const std::string entity = path.substr(path.rfind('/') + 1);
    const auto add = [&](const char* templateKey, const char* topicKey, bool attributes) {
      if (!config.contains(templateKey)) return;
      const auto state = latest.find(config[topicKey].get<std::string>());
      ASSERT_NE(state, latest.end()) << topic;
      cases.push_back({{"template", config[templateKey]}, {"payload", state->second}});
      rendered.push_back({entity, Json::parse(state->second), Json(), attributes});
    };
    add("value_template", "state_topic", false);
    add("json_attributes_template", "json_attributes_topic", true);
  }
  test::spit(dir.file("cases.json"), cases.dump());
  const std::string command = std::string("/usr/bin/python3 ") + RENDER_TEMPLATES_PATH + " " +
                              dir.file("cases.json") + " " + dir.file("rendered.json");
  EXPECT_EQ(test::RunCommand(command), 0) << command;
  const Json results = Json::parse(test::slurp(dir.file("rendered.json")));
  EXPECT_EQ(results.size(), rendered.size());
  for (std::size_t i = 0; i < rendered.size() && i < results.size(); ++i)
    rendered[i].result = results[i];
  return rendered;
}

double number(const std::string& text) {
  std::size_t used = 0;
  const double v = std::stod(text, &used);
  EXPECT_EQ(used, text.size()) << "not a number: " << text;
  return v;
}

} // namespace

TEST(MqttDiscovery, TemplatesRenderAsPlainJinja2) {
  MqttRun run;
  const auto latest = run.sub.latest();
  const std::vector<Rendered> rendered = renderAll(run.dir, latest);
  std::set<std::string> seen;
  for (const Rendered& r : rendered) {
    SCOPED_TRACE(r.entity + ": " + r.result.dump());
    ASSERT_TRUE(r.result.value("ok", false));
    const std::string text = r.result["text"];
    const Json& p = r.payload;
    seen.insert(r.entity + (r.attributes ? " attributes" : ""));
    if (r.attributes) {
      Json want = {{"short", p["short"]},
                   {"packets", p["packets"]},
                   {"neighbors", p["neighbors"]},
                   {"path_delay_ns", p["path_delay_ns"]}};
      if (p.contains("silences")) want["silences"] = p["silences"];
      EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(want.dump()));
    } else if (r.entity == "temperature" || r.entity == "voltage") {
      // In °C and V as the payload has them, the same double.
      ASSERT_TRUE(p[r.entity].is_number());
      EXPECT_EQ(number(text), p[r.entity].get<double>());
    } else if (r.entity == "luminance") {
      EXPECT_EQ(text, p["luminance"].dump());
    } else if (r.entity == "offset_rms" || r.entity == "offset_max") {
      // ns in the payload, µs shown.
      const double ns = p[r.entity == "offset_rms" ? "offset_rms_ns" : "offset_max_abs_ns"];
      EXPECT_NEAR(number(text), ns / 1000, std::abs(ns) * 1e-12);
    } else if (r.entity == "reports_answered" || r.entity == "frames_received") {
      EXPECT_EQ(text, p[r.entity].dump());
      if (r.entity == "frames_received") {
        EXPECT_GT(number(text), 0);
      }
    } else {
      ADD_FAILURE() << "a template the test does not know";
    }
  }
  const std::set<std::string> all = {
      "temperature", "voltage",          "luminance",       "offset_rms",
      "offset_max",  "reports_answered", "frames_received", "connectivity attributes"};
  EXPECT_EQ(seen, all);

  // The states without a template are the words and the instant the entities expect.
  EXPECT_EQ(latest.at("motlin/gw/device"), "connected");
  EXPECT_NE(latest.at("motlin/gw/clock/state"), "");
  static const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d)");
  for (const std::string& d : run.devices) {
    SCOPED_TRACE(d);
    const std::string availability = latest.at("motlin/gw/node/" + d + "/availability");
    EXPECT_TRUE(availability == "online" || availability == "offline") << availability;
    const std::string seen = latest.at("motlin/gw/node/" + d + "/last_seen");
    EXPECT_TRUE(std::regex_match(seen, rfc3339)) << seen;
    // The local time is the node's last row's, as last_heard gives it.
    EXPECT_EQ(seen.substr(0, 23),
              Json::parse(latest.at("motlin/gw/node/" + d))["last_heard"].get<std::string>());
  }
}
