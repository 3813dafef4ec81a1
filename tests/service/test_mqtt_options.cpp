#include "service/mqtt_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace motlin {
namespace {

struct UrlCase {
  const char* url;
  bool ok;
  bool tls;
  const char* host;
  int port;
};

TEST(MqttOptions, Urls) {
  const UrlCase cases[] = {
      {"mqtt://broker", true, false, "broker", 1883},
      {"mqtt://broker:1884", true, false, "broker", 1884},
      {"mqtts://broker.example.org", true, true, "broker.example.org", 8883},
      {"mqtts://10.0.0.1:9999/", true, true, "10.0.0.1", 9999},
      {"mqtt://[::1]:1884", true, false, "::1", 1884},
      {"mqtt://[::1]", true, false, "::1", 1883},
      {"http://broker", false, false, "", 0},
      {"mqtt://", false, false, "", 0},
      {"mqtt://broker:", false, false, "", 0},
      {"mqtt://broker:0", false, false, "", 0},
      {"mqtt://broker:65536", false, false, "", 0},
      {"mqtt://broker:12a", false, false, "", 0},
      {"mqtt://broker/topic", false, false, "", 0},
      {"mqtt://[::1", false, false, "", 0},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    if (!c.ok) {
      EXPECT_THROW((void)ParseMqttUrl(c.url), MqttUsageError);
      continue;
    }
    const MqttBroker b = ParseMqttUrl(c.url);
    EXPECT_EQ(b.tls, c.tls);
    EXPECT_EQ(b.host, c.host);
    EXPECT_EQ(b.port, c.port);
  }
}

TEST(MqttOptions, UserInformationIsRefusedWithoutRepeatingIt) {
  for (const char* url : {"mqtt://alice:s3cret@broker", "mqtts://alice@broker:8883"}) {
    try {
      (void)ParseMqttUrl(url);
      ADD_FAILURE() << "accepted";
    } catch (const MqttUsageError& e) {
      const std::string m = e.what();
      EXPECT_EQ(m.find("s3cret"), std::string::npos) << m;
      EXPECT_EQ(m.find("alice"), std::string::npos) << m;
      EXPECT_EQ(m.find("broker"), std::string::npos) << m;
    }
  }
}

MqttOptions parse(std::vector<std::string> args) {
  MqttOptions o;
  for (std::size_t i = 0; i < args.size();)
    if (!TakeMqttOption(args, i, o)) throw std::logic_error("not an MQTT option: " + args[i]);
  CheckMqttOptions(o);
  return o;
}

TEST(MqttOptions, CommandLine) {
  const MqttOptions d = parse({"--mqtt", "mqtt://h"});
  EXPECT_TRUE(d.enabled);
  EXPECT_EQ(d.prefix, "motlin");
  EXPECT_EQ(d.intervalS, 10);
  EXPECT_EQ(d.discoveryPrefix, "homeassistant");
  EXPECT_EQ(d.id, "");

  const MqttOptions o =
      parse({"--mqtt", "mqtts://h", "--mqtt-user", "u", "--mqtt-password-file", "/p",
             "--mqtt-cafile", "/ca", "--mqtt-id", "lab_1-a", "--mqtt-prefix", "site/motlin",
             "--mqtt-interval", "3600", "--no-mqtt-discovery"});
  EXPECT_EQ(o.user, "u");
  EXPECT_EQ(o.passwordFile, "/p");
  EXPECT_EQ(o.cafile, "/ca");
  EXPECT_EQ(o.id, "lab_1-a");
  EXPECT_EQ(o.prefix, "site/motlin");
  EXPECT_EQ(o.intervalS, 3600);
  EXPECT_EQ(o.discoveryPrefix, "");
  EXPECT_EQ(parse({"--mqtt", "mqtt://h", "--mqtt-discovery", "ha"}).discoveryPrefix, "ha");
  EXPECT_EQ(d.bridgeAvailability, "");
  EXPECT_EQ(
      parse({"--mqtt", "mqtt://h", "--mqtt-bridge-availability", "bridges/gw"}).bridgeAvailability,
      "bridges/gw");

  const std::vector<std::vector<std::string>> bad = {
      {"--mqtt"},
      {"--mqtt", "mqtt://h", "--mqtt-interval", "0"},
      {"--mqtt", "mqtt://h", "--mqtt-interval", "3601"},
      {"--mqtt", "mqtt://h", "--mqtt-interval", "ten"},
      {"--mqtt", "mqtt://h", "--mqtt-id", "a.b"},
      {"--mqtt", "mqtt://h", "--mqtt-id", std::string(65, 'a')},
      {"--mqtt", "mqtt://h", "--mqtt-prefix", "a/#"},
      {"--mqtt", "mqtt://h", "--mqtt-prefix", "a//b"},
      {"--mqtt", "mqtt://h", "--mqtt-discovery", "+"},
      {"--mqtt", "mqtt://h", "--mqtt-password-file", "/p"},
      {"--mqtt", "mqtt://h", "--mqtt-cafile", "/ca"},
      {"--mqtt-user", "u"},
      {"--mqtt", "mqtt://h", "--mqtt-bridge-availability", "bridges/+"},
      {"--mqtt", "mqtt://h", "--mqtt-bridge-availability", "/bridges"},
      {"--mqtt", "mqtt://h", "--mqtt-bridge-availability"},
      {"--mqtt-bridge-availability", "bridges/gw"},
  };
  for (const auto& args : bad)
    EXPECT_THROW((void)parse(args), MqttUsageError) << ::testing::PrintToString(args);
}

TEST(MqttOptions, DefaultId) {
  EXPECT_EQ(DefaultMqttId("lab-pc", "ttyUSB0"), "lab-pc-ttyUSB0");
  EXPECT_EQ(DefaultMqttId("lab.example.org", "gw.1"), "lab_example_org-gw_1");
  EXPECT_EQ(DefaultMqttId(std::string(70, 'h'), "x").size(), 64u);
  EXPECT_TRUE(ValidMqttId(DefaultMqttId("h\xC3\xA9 st", "n")));
  EXPECT_TRUE(ValidMqttId(DefaultMqttId(LocalHostName(), "ttyUSB0")));
}

TEST(MqttOptions, SecretFile) {
  const std::string path =
      std::filesystem::temp_directory_path() / ("motlin-secret-" + std::to_string(::getpid()));
  { std::ofstream(path) << "pa ss\r\nsecond line\n"; }
  ::chmod(path.c_str(), 0640);
  EXPECT_EQ(ReadSecretFile(path), "pa ss");
  { std::ofstream(path) << "no line end"; }
  EXPECT_EQ(ReadSecretFile(path), "no line end");
  ::chmod(path.c_str(), 0644);
  try {
    (void)ReadSecretFile(path);
    ADD_FAILURE() << "a file others may read was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).find("no line end"), std::string::npos);
  }
  std::filesystem::remove(path);
  EXPECT_THROW((void)ReadSecretFile(path), std::runtime_error);
}

} // namespace
} // namespace motlin
