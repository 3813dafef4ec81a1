#pragma once
// motlind's command line. Kept in one plain struct so that further options (another publisher,
// say) join by adding fields and cases here.

#include "service/mqtt_options.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace motlin {

struct ServiceOptions {
  std::string device;
  int baud = 9600;
  std::string recordFolder; // empty: no recording
  std::optional<std::uint64_t> recordLimit;
  bool recordOptional = false; // a folder that cannot be written is retried, not refused
  std::string socketPath;      // resolved by ResolveSocketPath when not given
  std::string name;            // --name or the device's base name
  // --socket-group: the socket's group; else the device's
  std::optional<gid_t> socketGroup;
  // --listen [HOST:]PORT
  std::string listenHost; // empty: no TCP
  std::uint16_t listenPort = 0;
  std::string tokenFile;
  bool listenControl = false;
  MqttOptions mqtt; // --mqtt and its options
};

// What the command line asked for, or the message of a usage error (status 2).
struct ParsedOptions {
  ServiceOptions options;
  std::string error; // "motlind: ..." or the usage text
  bool help = false;
};
[[nodiscard]] ParsedOptions ParseServiceOptions(const std::vector<std::string>& args);

[[nodiscard]] std::string ServiceUsage();

// [A-Za-z0-9_.-]{1,64}, not starting with a dot.
[[nodiscard]] bool ValidServiceName(const std::string& name);

// The socket's path when --socket was not given: $RUNTIME_DIRECTORY/NAME.sock under systemd,
// else $XDG_RUNTIME_DIR/motlin/NAME.sock (the folder made 0700). Empty with `error` set when
// neither is there or the path is too long for a Unix socket.
struct SocketPathResult {
  std::string path;
  std::string error;
};
[[nodiscard]] SocketPathResult ResolveSocketPath(const ServiceOptions& o);

// "1000000", "500M", "10G": bytes, the suffixes powers of 1000; 0 means no limit.
[[nodiscard]] std::optional<std::uint64_t> ParseSize(const std::string& text);

} // namespace motlin
