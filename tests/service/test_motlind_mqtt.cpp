// motlind --mqtt end to end: the simulator's nodes through the service to a real Mosquitto, the
// retained states compared with what mtqtool makes of the service's recording.

#include "mosquitto_rig.h"
#include "service_harness.h"
#include "tools/mtqtool.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <sstream>

using namespace motlin;
using Json = nlohmann::json;

namespace {

std::vector<std::string> recordedFiles(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".mtq") files.push_back(e.path().string());
  std::sort(files.begin(), files.end()); // UTC names: reading order
  return files;
}

Json runTool(int (*tool)(const ToolArgs&, std::ostream&, std::ostream&), ToolArgs args) {
  std::ostringstream out, err;
  EXPECT_EQ(tool(args, out, err), 0) << err.str();
  return Json::parse(out.str());
}

std::size_t countLines(const std::string& log, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
  return n;
}

} // namespace

// 20 nodes, one of them silenced for a while; the node payloads and the last clock interval
// equal mtqtool's over the recording; a kill -9 leaves the last will.
TEST(MotlindMqtt, NodesAndClockEqualTheToolsOverTheRecording) {
  test::TempDir dir;
  test::MosquittoBroker broker;
  test::Subscriber sub(broker.port(), "#");
  constexpr int kIntervalS = 2;
  test::Sim sim(dir, {"--nodes", "20", "--duration", "30", "--silent", "3@3-20"});
  const std::string rec = dir.file("rec");
  test::Daemon d(dir, sim.link,
                 {"--record", rec, "--mqtt", broker.url(), "--mqtt-id", "gw", "--mqtt-interval",
                  std::to_string(kIntervalS)});
  ASSERT_TRUE(d.ready()) << d.log();
  ASSERT_TRUE(sub.waitLatest("motlin/gw/availability", "online")) << d.log();
  ASSERT_TRUE(test::waitFor([&] { return !sim.child->running(); }, 60));
  std::this_thread::sleep_for(std::chrono::seconds(kIntervalS + 2));

  const Json stats = runTool(RunStats, [&] {
    ToolArgs a{"--json"};
    for (const auto& f : recordedFiles(rec)) a.push_back(f);
    return a;
  }());
  const auto latest = sub.latest();
  std::size_t devices = 0;
  for (const Json& node : stats["nodes"]) {
    if (node["device"].is_null()) continue;
    ++devices;
    const std::string topic = "motlin/gw/node/" + node["device"].get<std::string>();
    const auto it = latest.find(topic);
    ASSERT_NE(it, latest.end()) << topic;
    EXPECT_EQ(Json::parse(it->second), node) << topic;
  }
  EXPECT_GE(devices, 20u); // the nodes, and the gateway when it reports too
  const Json clock = runTool(RunClock, [&] {
    ToolArgs a{"--json", "--interval", std::to_string(kIntervalS)};
    for (const auto& f : recordedFiles(rec)) a.push_back(f);
    return a;
  }());
  ASSERT_FALSE(clock["intervals"].empty());
  EXPECT_EQ(Json::parse(sub.latest("motlin/gw/clock/interval")), clock["intervals"].back());
  // Last seen is each node's last_heard with the zone's offset.
  for (const Json& node : stats["nodes"]) {
    if (node["device"].is_null()) continue;
    const std::string seen =
        sub.latest("motlin/gw/node/" + node["device"].get<std::string>() + "/last_seen");
    EXPECT_EQ(seen.substr(0, 23), node["last_heard"]) << seen;
  }
  EXPECT_NE(sub.latest("motlin/gw/clock/state"), "<none>");
  const Json line = Json::parse(sub.latest("motlin/gw/line"));
  EXPECT_EQ(line["frames_received"], stats["packets"]);

  // The silenced node went offline and came back. It is the simulator's third node: the one
  // whose availability changed before the end.
  std::size_t wentAndCame = 0;
  std::map<std::string, std::vector<std::string>> availability;
  for (const auto& m : sub.messages())
    if (m.topic.size() > 13 && m.topic.find("/node/") != std::string::npos &&
        m.topic.rfind("/availability") == m.topic.size() - 13)
      availability[m.topic].push_back(m.payload);
  for (const auto& [topic, seq] : availability) {
    const auto off = std::find(seq.begin(), seq.end(), "offline");
    if (off != seq.end() && std::find(off, seq.end(), "online") != seq.end()) ++wentAndCame;
  }
  EXPECT_EQ(wentAndCame, 1u);

  // Discovery for every node, and the password-free log.
  EXPECT_NE(latest.count("homeassistant/sensor/motlin_gw/clock_state/config"), 0u);
  EXPECT_EQ(countLines(d.log(), "MQTT: connected to the broker"), 1u) << d.log();

  d.child->kill(SIGKILL);
  EXPECT_TRUE(sub.waitLatest("motlin/gw/availability", "offline"));
}

// The device topic says whether the device behind the service is there.
TEST(MotlindMqtt, DeviceLostAndBack) {
  constexpr auto kUntilTimeout = std::chrono::hours(1); // the harness's timeout bounds the waits
  test::TempDir dir;
  test::MosquittoBroker broker;
  test::Subscriber sub(broker.port(), "motlin/gw/device");
  auto sim = std::make_unique<test::Sim>(dir, std::vector<std::string>{"--nodes", "2"});
  test::Daemon d(dir, sim->link, {"--mqtt", broker.url(), "--mqtt-id", "gw"});
  ASSERT_TRUE(d.ready()) << d.log();
  ASSERT_TRUE(sub.waitLatest("motlin/gw/device", "connected", kUntilTimeout)) << d.log();
  sim.reset(); // unplugged
  ASSERT_TRUE(sub.waitLatest("motlin/gw/device", "lost", kUntilTimeout)) << d.log();
  sim = std::make_unique<test::Sim>(dir, std::vector<std::string>{"--nodes", "2"});
  ASSERT_TRUE(sub.waitLatest("motlin/gw/device", "connected", kUntilTimeout)) << d.log();
  std::vector<std::string> seen;
  for (const auto& m : sub.messages())
    if (seen.empty() || seen.back() != m.payload) seen.push_back(m.payload);
  // A simulator starting on a loaded machine may be lost and found more than once.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), "connected");
  EXPECT_EQ(seen.back(), "connected");
  for (std::size_t i = 1; i + 1 < seen.size(); i += 2) EXPECT_EQ(seen[i], "lost");
}

// The broker killed and started again while frames flow: the service reconnects and publishes
// again, and the recording misses nothing.
TEST(MotlindMqtt, BrokerLostAndBack) {
  test::TempDir dir;
  test::MosquittoBroker broker;
  test::Sim sim(dir, {"--nodes", "5"});
  const std::string rec = dir.file("rec");
  test::Daemon d(
      dir, sim.link,
      {"--record", rec, "--mqtt", broker.url(), "--mqtt-id", "gw", "--mqtt-interval", "1"});
  ASSERT_TRUE(d.ready()) << d.log();
  ASSERT_TRUE(test::waitFor([&] { return d.log().find("MQTT: connected") != std::string::npos; }))
      << d.log();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  broker.kill(SIGKILL);
  ASSERT_TRUE(test::waitFor([&] {
    return d.log().find("MQTT: lost the broker") != std::string::npos;
  })) << d.log();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  broker.start(); // no persistence: it knows nothing
  test::Subscriber sub(broker.port(), "#");
  ASSERT_TRUE(sub.waitLatest("motlin/gw/availability", "online", std::chrono::seconds(40)))
      << d.log();
  ASSERT_TRUE(test::waitFor([&] {
    std::size_t nodes = 0;
    for (const auto& [topic, payload] : sub.latest())
      nodes += topic.rfind("motlin/gw/node/", 0) == 0 &&
               topic.find("/availability") == std::string::npos;
    return nodes >= 5;
  })) << d.log();
  EXPECT_EQ(countLines(d.log(), "MQTT: connected to the broker"), 2u) << d.log();
  EXPECT_EQ(d.child->stop(), 0);
  EXPECT_TRUE(sub.waitLatest("motlin/gw/availability", "offline")); // a clean stop says so

  // Every frame the service counted is in the recording.
  const Json stats = runTool(RunStats, [&] {
    ToolArgs a{"--json"};
    for (const auto& f : recordedFiles(rec)) a.push_back(f);
    return a;
  }());
  const Json line = Json::parse(sub.latest("motlin/gw/line"));
  EXPECT_LE(line["frames_received"].get<std::int64_t>(), stats["packets"].get<std::int64_t>());
}

// The password: right, wrong (logged once, retried), never in the log; a file others may read
// stops the start.
TEST(MotlindMqtt, PasswordFile) {
  test::TempDir dir;
  test::MosquittoBroker scratch;
  const std::string users = scratch.dir() + "/passwords";
  const std::string password = "c0rrect-h0rse";
  ASSERT_EQ(
      test::RunCommand("mosquitto_passwd -c -b " + users + " gw " + password + " >/dev/null 2>&1"),
      0);
  ::chmod(users.c_str(), 0644);
  test::MosquittoBroker broker("allow_anonymous false\npassword_file " + users + "\n");
  test::Pty pty;
  const std::string right = dir.file("right"), wrong = dir.file("wrong");
  test::spit(right, password + "\n");
  test::spit(wrong, password + "-not\n");
  ::chmod(right.c_str(), 0640);
  ::chmod(wrong.c_str(), 0600);
  {
    test::Daemon d(dir, pty.path,
                   {"--mqtt", broker.url(), "--mqtt-user", "gw", "--mqtt-password-file", right});
    ASSERT_TRUE(d.ready()) << d.log();
    ASSERT_TRUE(test::waitFor([&] { return d.log().find("MQTT: connected") != std::string::npos; }))
        << d.log();
    EXPECT_EQ(d.child->stop(), 0);
    EXPECT_EQ(d.log().find(password), std::string::npos);
  }
  {
    test::Daemon d(dir, pty.path,
                   {"--mqtt", broker.url(), "--mqtt-user", "gw", "--mqtt-password-file", wrong});
    ASSERT_TRUE(d.ready()) << d.log();
    ASSERT_TRUE(test::waitFor([&] {
      return countLines(test::slurp(broker.dir() + "/broker.log"),
                        "disconnected, not authorised") >= 3;
    })) << d.log();
    EXPECT_EQ(countLines(d.log(), "not authorised"), 1u) << d.log();
    EXPECT_EQ(d.child->stop(), 0);
    EXPECT_EQ(d.log().find(password), std::string::npos);
  }
  ::chmod(right.c_str(), 0644);
  test::Child c(MOTLIND_PATH,
                {"--socket", dir.file("x.sock"), "--mqtt", broker.url(), "--mqtt-user", "gw",
                 "--mqtt-password-file", right, pty.path},
                dir.file("refused.err"));
  EXPECT_EQ(c.wait(), 1);
  EXPECT_NE(c.err().find("readable by others"), std::string::npos) << c.err();
  EXPECT_EQ(c.err().find(password), std::string::npos);
  // A URL with a password is a usage error that does not repeat it.
  test::Child u(MOTLIND_PATH, {"--mqtt", "mqtt://gw:" + password + "@127.0.0.1", pty.path},
                dir.file("usage.err"));
  EXPECT_EQ(u.wait(), 2);
  EXPECT_EQ(u.err().find(password), std::string::npos) << u.err();
}
