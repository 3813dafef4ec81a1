/*
 * Turns the command line into a ServiceOptions and works out the path of the Unix socket.
 * ParseServiceOptions goes through the arguments once, offering each to the MQTT parser before its
 * own cases. Options may come in any order, so combinations are checked and defaults filled in
 * only after the loop. The small parsers report failure through their return value, and the caller
 * picks the usage text or a more specific message. ResolveSocketPath needs the settled name, so it
 * comes after a successful parse.
 */
#include "service/options.h"

#include "link/serial_port.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace motlin {

namespace {

// The port is written only on success. from_chars takes no sign or leading space for an unsigned
// value, and p != end refuses a tail: "80x" fails there, "0" and "65536" fail at the range.
bool parsePort(const std::string& text, std::uint16_t& port) {
  unsigned v = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end || v < 1 || v > 65535) return false;
  port = static_cast<std::uint16_t>(v);
  return true;
}

// [HOST:]PORT; a bare port is loopback only. "[::1]:PORT" for IPv6.
bool parseListen(const std::string& text, ServiceOptions& o) {
  // The last colon separates the port, so "[::1]:7000" gives the host "[::1]", then "::1" without
  // its brackets, and the port "7000".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    o.listenHost = "127.0.0.1";
    return parsePort(text, o.listenPort);
  }
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  // ":7000" and "[]:7000" end here. An empty listenHost means no TCP to the rest of the code, so
  // it cannot stand for all interfaces.
  if (host.empty()) return false;
  o.listenHost = host;
  return parsePort(text.substr(colon + 1), o.listenPort);
}

// A group's name or number.
bool parseGroup(const std::string& text, std::optional<gid_t>& gid) {
  // A number is tried first, so a name made only of digits counts as a gid, and no group of that
  // number has to exist. The bound keeps out the highest gid_t, which chown reads as "leave the
  // group alone".
  unsigned long v = 0;
  const char* end = text.data() + text.size();
  if (const auto [p, ec] = std::from_chars(text.data(), end, v);
      ec == std::errc() && p == end && v < static_cast<gid_t>(-1)) {
    gid = static_cast<gid_t>(v);
    return true;
  }
  group g{};
  group* found = nullptr;
  // Holds the strings that the group entry points to. Only gr_gid is copied out, so nothing refers
  // to the buffer after the return. An unknown name is no error to getgrnam_r: it returns 0 with a
  // null result, hence both tests.
  std::vector<char> buf(16384);
  if (text.empty() || ::getgrnam_r(text.c_str(), &g, buf.data(), buf.size(), &found) != 0 || !found)
    return false;
  gid = found->gr_gid;
  return true;
}

// Accepts a rate only when the number that comes out of ApplySelectorTexts prints back as the same
// text. "09600" can never pass, since to_string writes no leading zero.
bool parseBaud(const std::string& text, int& baud) {
  SerialSettings s;
  ApplySelectorTexts(s, text, "8", "None", "1");
  if (std::to_string(s.baudRate) != text) return false;
  baud = s.baudRate;
  return true;
}

} // namespace

std::string ServiceUsage() {
  return "usage: motlind [--baud RATE] [--record DIR [--record-limit SIZE] [--record-optional]]\n"
         "               [--socket PATH] [--socket-group GROUP]\n"
         "               [--listen [HOST:]PORT --token-file FILE [--listen-control]]\n"
         "               [--name NAME] DEVICE\n"
         "Owns the gateway on DEVICE, keeps the node's clock in step and serves its frames to\n"
         "clients on a Unix socket (and, with --listen, on TCP).\n"
         "  --baud RATE          line speed, 300 to 921600 (default 9600)\n"
         "  --record DIR         record every frame into numbered captures in DIR\n"
         "  --record-limit SIZE  the recording's size limit in bytes (K, M, G, T: powers of\n"
         "                       1000; 0: none; default 10G)\n"
         "  --record-optional    start even when DIR cannot be made or written, and retry\n"
         "  --socket PATH        the Unix socket (default $RUNTIME_DIRECTORY/NAME.sock, else\n"
         "                       $XDG_RUNTIME_DIR/motlin/NAME.sock)\n"
         "  --socket-group GROUP the socket's group, a name or a number (default the\n"
         "                       device's)\n"
         "  --listen [HOST:]PORT also listen on TCP (a bare port: loopback only)\n"
         "  --token-file FILE    the token TCP clients must give (first line, 32 characters or\n"
         "                       more; the file readable by its owner and group only;\n"
         "                       default $CREDENTIALS_DIRECTORY/token under systemd)\n"
         "  --listen-control     let TCP clients send frames and set the clock\n"
         "  --name NAME          the service's name (default the device's base name)\n"
         "  --mqtt URL           publish to an MQTT broker: mqtt://HOST[:PORT] or\n"
         "                       mqtts://HOST[:PORT] (the server's certificate always checked)\n"
         "  --mqtt-user USER     the broker's user\n"
         "  --mqtt-password-file FILE\n"
         "                       the user's password (first line; the file readable by its\n"
         "                       owner and group only)\n"
         "  --mqtt-cafile FILE   the CA of an mqtts broker (default the system's CAs)\n"
         "  --mqtt-id ID         the gateway's id in the topics (default HOST-NAME)\n"
         "  --mqtt-prefix PREFIX the topics' prefix (default motlin)\n"
         "  --mqtt-interval SECONDS\n"
         "                       publish each node this often, 1 to 3600 (default 10)\n"
         "  --mqtt-discovery PREFIX\n"
         "                       Home Assistant discovery under PREFIX (default homeassistant)\n"
         "  --no-mqtt-discovery  no discovery messages\n"
         "  --mqtt-bridge-availability TOPIC\n"
         "                       a broker bridge's state topic (1 up, 0 down) that Home\n"
         "                       Assistant's entities follow too\n"
         "  --help               this text\n";
}

// The name becomes part of a file name, NAME.sock, so a slash must not pass, and refusing a
// leading dot rules out "." and ".." as well. The ranges are spelled out so that the locale has no
// say.
bool ValidServiceName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::uint64_t> ParseSize(const std::string& text) {
  std::uint64_t v = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  // Covers text without leading digits, a minus sign included, and a number too large for 64 bits.
  if (ec != std::errc() || p == text.data()) return std::nullopt;
  std::uint64_t unit = 1;
  if (p != end) {
    // One character at most may follow the digits: "10G" passes, "10GB" and "10 G" do not.
    if (p + 1 != end) return std::nullopt;
    switch (*p) {
    case 'K':
      unit = 1000;
      break;
    case 'M':
      unit = 1000'000;
      break;
    case 'G':
      unit = 1000'000'000;
      break;
    case 'T':
      unit = 1000'000'000'000;
      break;
    default:
      return std::nullopt;
    }
  }
  // Divides instead of multiplying so that the test itself cannot overflow. With T the quotient is
  // 18446744, so "18446744T" is the largest accepted and "18446745T" is refused.
  if (v > UINT64_MAX / unit) return std::nullopt;
  return v * unit;
}

ParsedOptions ParseServiceOptions(const std::vector<std::string>& args) {
  ParsedOptions r;
  ServiceOptions& o = r.options;
  // Returns a copy of r, with whatever options were read so far; a non-empty error is what marks
  // the result as failed.
  const auto usage = [&r] {
    r.error = ServiceUsage();
    return r;
  };
  bool nameGiven = false;
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument whatever it looks like, even one starting with a dash, and moves i
    // onto it so that the loop does not read it again. False when the option is the last argument.
    const auto value = [&](std::string& v) {
      if (i + 1 >= args.size()) return false;
      v = args[++i];
      return true;
    };
    std::string v;
    try {
      // TakeMqttOption works on a copy of the index. With an option at 3 and its value at 4, next
      // becomes 5; i is set to 4 and the loop's ++i goes on at 5.
      std::size_t next = i;
      if (TakeMqttOption(args, next, o.mqtt)) {
        i = next - 1;
        continue;
      }
    } catch (const MqttUsageError& e) {
      r.error = std::string("motlind: ") + e.what() + "\n";
      return r;
    }
    if (a == "--help") {
      r.help = true;
      return r;
    } else if (a == "--baud") {
      if (!value(v) || !parseBaud(v, o.baud)) return usage();
    } else if (a == "--record") {
      if (!value(o.recordFolder) || o.recordFolder.empty()) return usage();
    } else if (a == "--record-limit") {
      // The optional is tested, not the number in it: "0" is a limit that was given, and differs
      // from no limit option at all.
      if (!value(v) || !(o.recordLimit = ParseSize(v))) return usage();
    } else if (a == "--record-optional") {
      o.recordOptional = true;
    } else if (a == "--socket") {
      if (!value(o.socketPath) || o.socketPath.empty()) return usage();
    } else if (a == "--socket-group") {
      if (!value(v)) return usage();
      if (!parseGroup(v, o.socketGroup)) {
        r.error = "motlind: no group \"" + v + "\"\n";
        return r;
      }
    } else if (a == "--listen") {
      if (!value(v) || !parseListen(v, o)) return usage();
    } else if (a == "--token-file") {
      if (!value(o.tokenFile) || o.tokenFile.empty()) return usage();
    } else if (a == "--listen-control") {
      o.listenControl = true;
    } else if (a == "--name") {
      if (!value(o.name)) return usage();
      // Remembered apart from the name, so that an empty --name is refused below and not replaced
      // by the device's name.
      nameGiven = true;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is too short for this case and counts as a device.
      return usage();
    } else {
      rest.push_back(a);
    }
  }
  if (rest.size() != 1) return usage();
  o.device = rest[0];
  // Options that only make sense with another.
  if ((o.recordLimit || o.recordOptional) && o.recordFolder.empty()) return usage();
  // Under systemd the token comes as a credential when no file is named.
  if (!o.listenHost.empty() && o.tokenFile.empty()) {
    // Looked up only with --listen. Otherwise a credentials folder in the environment would fill
    // tokenFile and make the next check refuse a command line without TCP.
    if (const char* creds = std::getenv("CREDENTIALS_DIRECTORY"); creds && *creds)
      o.tokenFile = std::string(creds) + "/token";
  }
  // Both or neither: TCP needs a token file, and a token file means nothing without TCP. This has
  // to follow the fallback above.
  if (o.listenHost.empty() != o.tokenFile.empty()) return usage();
  if (o.listenControl && o.listenHost.empty()) return usage();
  if (!nameGiven) {
    const std::size_t slash = o.device.find_last_of('/');
    // "/dev/ttyUSB0" gives "ttyUSB0". A device ending in a slash gives an empty name, which the
    // check below refuses.
    o.name = slash == std::string::npos ? o.device : o.device.substr(slash + 1);
  }
  if (!ValidServiceName(o.name)) {
    r.error = "motlind: bad name \"" + o.name + "\"\n";
    return r;
  }
  try {
    CheckMqttOptions(o.mqtt);
  } catch (const MqttUsageError& e) {
    r.error = std::string("motlind: ") + e.what() + "\n";
    return r;
  }
  // Left until the name is settled and checked, because the default id is made from it.
  if (o.mqtt.enabled && o.mqtt.id.empty()) o.mqtt.id = DefaultMqttId(LocalHostName(), o.name);
  return r;
}

SocketPathResult ResolveSocketPath(const ServiceOptions& o) {
  SocketPathResult r;
  if (!o.socketPath.empty()) {
    r.path = o.socketPath;
  } else if (const char* rd = std::getenv("RUNTIME_DIRECTORY"); rd && *rd) {
    // systemd may list several folders, separated by colons: the first is ours.
    std::string dir = rd;
    dir = dir.substr(0, dir.find(':'));
    r.path = dir + "/" + o.name + ".sock";
  } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg) {
    const std::string dir = std::string(xdg) + "/motlin";
    // A folder left by an earlier start is fine and keeps its mode. Only the last level is made,
    // so a missing $XDG_RUNTIME_DIR ends in the error.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      r.error = "motlind: " + dir + ": " + std::strerror(errno) + "\n";
      return r;
    }
    r.path = dir + "/" + o.name + ".sock";
  } else {
    r.error = "motlind: no runtime folder; give --socket PATH\n";
    return r;
  }
  // One byte of sun_path is kept for the terminating null: where it has 108 bytes, as on Linux,
  // 107 characters fit. A path given with --socket is checked too.
  if (r.path.size() > sizeof(sockaddr_un{}.sun_path) - 1) {
    r.error = "motlind: socket path too long: " + r.path + "\n";
    r.path.clear();
  }
  return r;
}

} // namespace motlin
