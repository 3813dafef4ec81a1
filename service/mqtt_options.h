#pragma once
// motlind's MQTT options: the broker's URL, who the service is, where it publishes. Parsed and
// checked before the service starts, so that a mistake is a usage error, not a retry loop.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace motlin {

inline constexpr std::int64_t kMqttDefaultIntervalS = 10;
inline constexpr std::int64_t kMqttMaxIntervalS = 3600;

struct MqttBroker {
  bool tls = false; // mqtts: the server's certificate and name are always checked
  std::string host;
  int port = 1883;
};

struct MqttOptions {
  bool enabled = false;
  MqttBroker broker;
  std::string user;         // empty: none
  std::string passwordFile; // empty: none
  std::string cafile;       // empty: the system's CAs
  std::string id;           // empty: DefaultMqttId() once the service's name is known
  std::string prefix = "motlin";
  std::int64_t intervalS = kMqttDefaultIntervalS;
  std::string discoveryPrefix = "homeassistant"; // empty: no discovery
  // A broker bridge's connection state ("1" up, "0" down) that every entity's availability
  // follows too; empty: none.
  std::string bridgeAvailability;
};

// A usage error: motlind prints "motlind: " and the message, status 2.
class MqttUsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (default ports 1883 and 8883; an IPv6 host in
// brackets). A URL with user information is refused with a message that does not repeat it:
// it may hold a password.
[[nodiscard]] MqttBroker ParseMqttUrl(std::string_view url);

// Takes the option at args[i] (and its value) when it is one of the MQTT options, advancing i
// past what it took; false when the option is not one of them. Throws MqttUsageError.
bool TakeMqttOption(std::span<const std::string> args, std::size_t& i, MqttOptions& options);
// Checks what the options say together; throws MqttUsageError.
void CheckMqttOptions(const MqttOptions& options);

// [A-Za-z0-9_-]{1,64}
[[nodiscard]] bool ValidMqttId(std::string_view id);
// "HOST-NAME" with every other character made '_', cut to 64.
[[nodiscard]] std::string DefaultMqttId(std::string_view hostName, std::string_view serviceName);
// The host's own name for DefaultMqttId().
[[nodiscard]] std::string LocalHostName();

// A file's first line without its line end. Refused (std::runtime_error naming the file, never
// its content) when others than its owner and group may read it, or it cannot be read.
[[nodiscard]] std::string ReadSecretFile(const std::string& path);

} // namespace motlin
