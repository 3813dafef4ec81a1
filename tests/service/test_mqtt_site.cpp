// A site as the README sets it up: motlind publishes to its gateway's Mosquitto, which bridges
// to a central one; the bridge is cut as a network would cut it, and restored.

#include "mosquitto_rig.h"
#include "service_harness.h"
#include "tcp_relay.h"

#include <gtest/gtest.h>

#include <regex>

using namespace motlin;

namespace {

// Waits end on what they wait for; the test harness's timeout is their only bound.
constexpr auto kUntilTimeout = std::chrono::hours(1);
const std::string kBridgeTopic = "bridges/gw";

bool isNodeState(const std::string& topic) {
  static const std::regex node("motlin/gw/node/[0-9A-F]{16}");
  return std::regex_match(topic, node);
}

// The index of the first message at or after `from` on `topic` with `payload`; npos: none yet.
std::size_t find(const std::vector<test::Subscriber::Message>& messages, std::size_t from,
                 const std::string& topic, const std::string& payload) {
  for (std::size_t i = from; i < messages.size(); ++i)
    if (messages[i].topic == topic && messages[i].payload == payload) return i;
  return std::string::npos;
}

} // namespace

TEST(MqttSite, TheBridgesStateFollowsACutAndNothingOfTheNodesPassesIt) {
  test::TempDir dir;
  test::MosquittoBroker central;
  test::Subscriber sub(central.port(), "#");
  test::TcpRelay link(central.port());
  // The bridge's lines are those of the README, with a quick retry for the test.
  test::MosquittoBroker gateway("allow_anonymous true\n"
                                "connection central\n"
                                "address 127.0.0.1:" +
                                std::to_string(link.port()) +
                                "\n"
                                "topic motlin/# out 1\n"
                                "topic homeassistant/# out 1\n"
                                "notification_topic " +
                                kBridgeTopic +
                                "\n"
                                "keepalive_interval 10\n"
                                "restart_timeout 1\n");
  test::Sim sim(dir, {"--nodes", "3"});
  test::Daemon d(dir, sim.link,
                 {"--mqtt", gateway.url(), "--mqtt-id", "gw", "--mqtt-interval", "1",
                  "--mqtt-bridge-availability", kBridgeTopic});
  ASSERT_TRUE(d.ready()) << d.log();
  ASSERT_TRUE(test::WaitFor(
      [&] {
        const auto m = sub.messages();
        const std::size_t up = find(m, 0, kBridgeTopic, "1");
        if (up == std::string::npos) return false;
        for (std::size_t i = up; i < m.size(); ++i)
          if (isNodeState(m[i].topic)) return true;
        return false;
      },
      kUntilTimeout))
      << d.log();

  link.cut();
  std::size_t down = std::string::npos;
  ASSERT_TRUE(test::WaitFor(
      [&] { return (down = find(sub.messages(), 0, kBridgeTopic, "0")) != std::string::npos; },
      kUntilTimeout));
  link.restore();
  std::size_t up = std::string::npos;
  ASSERT_TRUE(test::WaitFor(
      [&] { return (up = find(sub.messages(), down, kBridgeTopic, "1")) != std::string::npos; },
      kUntilTimeout));
  // And the nodes come again.
  ASSERT_TRUE(test::WaitFor(
      [&] {
        const auto m = sub.messages();
        for (std::size_t i = up; i < m.size(); ++i)
          if (isNodeState(m[i].topic)) return true;
        return false;
      },
      kUntilTimeout));
  const auto messages = sub.messages();
  for (std::size_t i = down; i < up; ++i)
    EXPECT_FALSE(isNodeState(messages[i].topic)) << messages[i].topic << " during the cut";
  EXPECT_EQ(sub.latest(kBridgeTopic), "1");
}
