/*
 * Turns the argument list into a CommandLine that says what to run, or into a help, version or
 * error result with its text ready to print. One loop takes the arguments in order, checking each
 * value as it comes; the rules that tie options to each other are checked after the loop, so the
 * order in which options are given does not matter there. The first error ends the parsing. Apart
 * from the clock for time values and a test whether a single name is a folder, it consults nothing
 * outside the arguments.
 */
#include "app/command_line.h"

#include "capture/local_clock.h"
#include "store/recording_folder.h"
#include "survey/time_arg.h"

#include <array>
#include <charconv>

namespace motlin {

namespace {

// A rate outside this list is refused. The list has to agree with the usage text below and with
// the items of the connection panel's baud rate box.
constexpr std::array<int, 13> kBaudRates{300,   600,   1200,   2400,   4800,   9600,  19200,
                                         38400, 57600, 115200, 230400, 460800, 921600};

constexpr const char* kUsage =
    "Usage: motlin [--port PATH [--baud RATE]] [--token-file FILE] [--record FOLDER]\n"
    "              [--no-settings] [FILE.mtq... | [--since TIME] [--until TIME] FOLDER]\n"
    "Monitor for a ZigBee sensor network gateway on a serial port or through its service.\n"
    "\n"
    "  FILE.mtq...      open these captures at start, several as one in the order given\n"
    "  FOLDER           open the recording in FOLDER at start, as File > Open Recording\n"
    "  --since TIME     ... only its packets from TIME on, --until TIME those before it\n"
    "  --until TIME     (YYYY-MM-DD [HH:MM[:SS[.mmm]]], HH:MM[:SS] today, or -N with s, m,\n"
    "                   h or d for that long ago, on the packets' clock)\n"
    "  --port PATH      connect to the gateway on device PATH at start, as Connect would\n"
    "                   (PATH need not be in /dev; it stays in the port list while it exists)\n"
    "                   PATH may be a gateway service: unix:SOCKET, or tcp:HOST:PORT with\n"
    "                   --token-file\n"
    "  --baud RATE      line speed for --port: 300, 600, 1200, 2400, 4800, 9600, 19200,\n"
    "                   38400, 57600, 115200, 230400, 460800 or 921600 (default 9600)\n"
    "  --token-file FILE  the token of a service over TCP: the file's first line\n"
    "  --record FOLDER  record every packet into numbered captures in FOLDER from the start\n"
    "                   (motlin-<start, UTC>-<n>.mtq, at most 10,000 packets each)\n"
    "  --no-settings    start without the settings kept from earlier runs, and keep none\n"
    "                   (they live in $XDG_CONFIG_HOME/motlin/motlin.conf; options given\n"
    "                   here win over them)\n"
    "  --help           show this text and leave\n"
    "  --version        show the program's version and leave\n";

// Builds a fresh result, so options parsed before the error are not passed on with it.
CommandLine fail(std::string message) {
  CommandLine c;
  c.action = CommandLine::Action::Error;
  c.text = "motlin: " + message + " (try --help)\n";
  return c;
}

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine c;
  bool baudGiven = false;
  bool optionsEnd = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A capture to open; after "--" every argument is one, whatever its name.
    if (optionsEnd || a.empty() || a[0] != '-' || a == "-") {
      // An empty argument is caught here whether or not "--" came before it. A lone "-" counts as
      // a file name.
      if (a.empty()) return fail("an empty file name");
      c.files.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnd = true;
      continue;
    }
    if (a == "--no-settings") {
      c.noSettings = true;
      continue;
    }
    // Returns at once, so later arguments are not checked, while an error in an earlier one has
    // already won. Directly after an option that awaits its value, "--help" is taken as that value
    // instead.
    if (a == "--help" || a == "-h") {
      CommandLine help;
      help.action = CommandLine::Action::Help;
      help.text = kUsage;
      return help;
    }
    if (a == "--version") {
      CommandLine version;
      version.action = CommandLine::Action::Version;
      // The release version; the capture format's version words are a separate matter.
      version.text = std::string("motlin ") + MOTLIN_RELEASE_VERSION + "\n";
      return version;
    }
    // Both spellings, "--port PATH" and "--port=PATH".
    std::string value;
    const bool isPort = a == "--port" || a.rfind("--port=", 0) == 0;
    const bool isBaud = a == "--baud" || a.rfind("--baud=", 0) == 0;
    const bool isRecord = a == "--record" || a.rfind("--record=", 0) == 0;
    const bool isToken = a == "--token-file" || a.rfind("--token-file=", 0) == 0;
    const bool isSince = a == "--since" || a.rfind("--since=", 0) == 0;
    const bool isUntil = a == "--until" || a.rfind("--until=", 0) == 0;
    if (!isPort && !isBaud && !isRecord && !isToken && !isSince && !isUntil)
      return fail("unknown argument " + a);
    const std::string name = isPort     ? "--port"
                             : isBaud   ? "--baud"
                             : isRecord ? "--record"
                             : isSince  ? "--since"
                             : isUntil  ? "--until"
                                        : "--token-file";
    // Only the "=" spelling makes the argument longer than the name. For "--port=/dev/ttyS0" the
    // name has 6 characters, so the value starts at index 7. "--port=" gives an empty value, which
    // the option's own check refuses.
    if (a.size() > name.size()) {
      value = a.substr(name.size() + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken even if it begins with a dash, which "--since -2h" relies on.
      value = args[++i];
    } else {
      return fail(name + " needs a value");
    }
    if (isPort) {
      if (value.empty()) return fail("--port needs a device path");
      c.port = value;
      continue;
    }
    if (isToken) {
      if (value.empty()) return fail("--token-file needs a file");
      c.tokenFile = value;
      continue;
    }
    if (isSince || isUntil) {
      // The time is parsed here only to refuse a bad one early; the text itself is what the result
      // carries.
      if (!ParseToolTime(value, SystemLocalClock().now()))
        return fail("bad time \"" + value + "\"");
      (isSince ? c.since : c.until) = value;
      continue;
    }
    if (isRecord) {
      if (value.empty()) return fail("--record needs a folder");
      c.record = value;
      continue;
    }
    int rate = 0;
    // The whole value must be a number: "9600x" parses as 9600 but stops before the end, and an
    // empty value sets the error code. Both are refused below.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), rate);
    bool offered = false;
    for (const int r : kBaudRates) offered = offered || r == rate;
    if (ec != std::errc() || end != value.data() + value.size() || !offered)
      return fail("unsupported baud rate " + value);
    c.baudRate = rate;
    baudGiven = true;
  }
  if (baudGiven && c.port.empty()) return fail("--baud needs --port");
  // A single name that is a folder moves from the files to the recording. With two or more names
  // nothing is moved, so a time range is then refused by the next check.
  if (c.files.size() == 1 && IsFolder(c.files.front())) {
    c.recording = std::move(c.files.front());
    c.files.clear();
  }
  if ((!c.since.empty() || !c.until.empty()) && c.recording.empty())
    return fail("--since and --until need one recording FOLDER");
  // A TCP port and a token file must come together; either one without the other is an error.
  const bool tcp = c.port.rfind("tcp:", 0) == 0;
  if (tcp && c.tokenFile.empty()) return fail("--port tcp:HOST:PORT needs --token-file");
  if (!tcp && !c.tokenFile.empty()) return fail("--token-file needs --port tcp:HOST:PORT");
  return c;
}

} // namespace motlin
