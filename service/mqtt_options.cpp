/*
 * Turns command-line words into MqttOptions and supplies what they leave open. TakeMqttOption()
 * judges each option by itself; CheckMqttOptions() judges combinations and belongs after the last
 * one, since options may come in any order. What becomes a topic, id or port is checked character
 * by character, and errors leave as exceptions. The remaining functions make a default id and read
 * a secret from a file.
 */
#include "service/mqtt_options.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace motlin {

namespace {

// Digits only, so signs and spaces fail; at most nine of them keep v at or below 999999999, which
// cannot overflow.
std::optional<std::int64_t> wholeNumber(std::string_view s, std::int64_t lo, std::int64_t hi) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  std::int64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

bool validTopicPart(std::string_view p) {
  // One or more topic levels; no wildcards, no empty level, no NUL.
  if (p.empty() || p.front() == '/' || p.back() == '/') return false;
  if (p.find("//") != std::string_view::npos) return false;
  for (const char c : p)
    if (c == '+' || c == '#' || c == '\0') return false;
  return p.size() <= 1024;
}

} // namespace

MqttBroker ParseMqttUrl(std::string_view url) {
  MqttBroker b;
  std::string_view rest;
  if (url.substr(0, 7) == "mqtt://") {
    rest = url.substr(7);
  } else if (url.substr(0, 8) == "mqtts://") {
    b.tls = true;
    b.port = 8883;
    rest = url.substr(8);
  } else {
    throw MqttUsageError("--mqtt: the URL must begin with mqtt:// or mqtts://");
  }
  if (rest.find('@') != std::string_view::npos)
    throw MqttUsageError("--mqtt: the URL may not hold a user or password; give --mqtt-user and "
                         "--mqtt-password-file");
  // One closing slash is let through; any other path ends up in the host or port text and is
  // refused below.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) throw MqttUsageError("--mqtt: bad host in the URL");
    b.host = std::string(rest.substr(1, close - 1));
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw MqttUsageError("--mqtt: bad host in the URL");
      port = after.substr(1);
      if (port.empty()) throw MqttUsageError("--mqtt: bad port in the URL");
    }
  } else {
    const auto colon = rest.find(':');
    // Without a colon the count is npos and substr() takes all of rest. An IPv6 address without
    // brackets splits at its first colon and fails: ::1 leaves an empty host.
    b.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) throw MqttUsageError("--mqtt: bad port in the URL");
    }
  }
  if (b.host.empty() || b.host.find_first_of("/?# \t") != std::string::npos)
    throw MqttUsageError("--mqtt: bad host in the URL");
  if (!port.empty()) {
    const auto p = wholeNumber(port, 1, 65535);
    if (!p) throw MqttUsageError("--mqtt: bad port in the URL");
    b.port = static_cast<int>(*p);
  }
  return b;
}

bool TakeMqttOption(std::span<const std::string> args, std::size_t& i, MqttOptions& o) {
  const std::string& a = args[i];
  if (a == "--no-mqtt-discovery") {
    o.discoveryPrefix.clear();
    ++i;
    return true;
  }
  static constexpr const char* kWithValue[] = {
      "--mqtt",          "--mqtt-user",      "--mqtt-password-file",
      "--mqtt-cafile",   "--mqtt-id",        "--mqtt-prefix",
      "--mqtt-interval", "--mqtt-discovery", "--mqtt-bridge-availability"};
  // The name is settled before a value is looked for, so an option of another kind gives false
  // even as the last argument.
  bool known = false;
  for (const char* k : kWithValue) known = known || a == k;
  if (!known) return false;
  if (i + 1 >= args.size()) throw MqttUsageError(a + " needs a value");
  const std::string& v = args[i + 1];
  // v refers to the string itself, so moving i leaves it valid; a value refused below throws with
  // i already past it.
  i += 2;
  if (a == "--mqtt") {
    o.broker = ParseMqttUrl(v);
    o.enabled = true;
  } else if (a == "--mqtt-user") {
    if (v.empty()) throw MqttUsageError("--mqtt-user: empty user");
    o.user = v;
  } else if (a == "--mqtt-password-file") {
    o.passwordFile = v;
  } else if (a == "--mqtt-cafile") {
    o.cafile = v;
  } else if (a == "--mqtt-id") {
    if (!ValidMqttId(v)) throw MqttUsageError("--mqtt-id: bad id \"" + v + "\"");
    o.id = v;
  } else if (a == "--mqtt-prefix") {
    if (!validTopicPart(v)) throw MqttUsageError("--mqtt-prefix: bad prefix \"" + v + "\"");
    o.prefix = v;
  } else if (a == "--mqtt-interval") {
    const auto s = wholeNumber(v, 1, kMqttMaxIntervalS);
    if (!s) throw MqttUsageError("--mqtt-interval: give 1 to 3600 seconds");
    o.intervalS = *s;
  } else if (a == "--mqtt-discovery") {
    if (!validTopicPart(v)) throw MqttUsageError("--mqtt-discovery: bad prefix \"" + v + "\"");
    o.discoveryPrefix = v;
  } else { // --mqtt-bridge-availability
    if (!validTopicPart(v))
      throw MqttUsageError("--mqtt-bridge-availability: bad topic \"" + v + "\"");
    o.bridgeAvailability = v;
  }
  return true;
}

void CheckMqttOptions(const MqttOptions& o) {
  if (!o.enabled) {
    if (!o.user.empty() || !o.passwordFile.empty() || !o.cafile.empty() || !o.id.empty() ||
        !o.bridgeAvailability.empty())
      throw MqttUsageError("the --mqtt-* options need --mqtt URL");
    return;
  }
  // MQTT 3.1.1 does not allow a password without a user name.
  if (!o.passwordFile.empty() && o.user.empty())
    throw MqttUsageError("--mqtt-password-file needs --mqtt-user");
  if (!o.cafile.empty() && !o.broker.tls)
    throw MqttUsageError("--mqtt-cafile needs an mqtts:// URL");
}

bool ValidMqttId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (const char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// The '-' makes the result at least one character long, so it passes ValidMqttId() whatever the
// names hold: my.host and main give my_host-main.
std::string DefaultMqttId(std::string_view hostName, std::string_view serviceName) {
  std::string id;
  id.reserve(hostName.size() + 1 + serviceName.size());
  id.append(hostName);
  id += '-';
  id.append(serviceName);
  for (char& c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) c = '_';
  }
  if (id.size() > 64) id.resize(64);
  return id;
}

std::string LocalHostName() {
  // The buffer is zeroed and its last byte held back from gethostname(), so the text ends in NUL
  // even when a long name is cut.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
}

std::string ReadSecretFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  struct stat st {};
  // fstat() asks about the open descriptor, so the permissions checked belong to the very file
  // that is read, even if the path changes meanwhile.
  if (::fstat(fd, &st) != 0) {
    // close() may change errno, so it is kept first.
    const int e = errno;
    ::close(fd);
    throw std::runtime_error(path + ": " + std::strerror(e));
  }
  if ((st.st_mode & S_IROTH) != 0) {
    ::close(fd);
    throw std::runtime_error(path + ": readable by others; allow only its owner and group");
  }
  std::string line;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      throw std::runtime_error(path + ": " + std::strerror(e));
    }
    if (n == 0) break;
    line.append(buf, static_cast<std::size_t>(n));
    // Reading ends with the block that holds the first newline; the size limit ends it for a long
    // file that has none.
    if (line.find('\n') != std::string::npos || line.size() > 65536) break;
  }
  ::close(fd);
  const auto nl = line.find('\n');
  if (nl != std::string::npos) line.resize(nl);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

} // namespace motlin
