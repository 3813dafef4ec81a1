#pragma once
// The program's arguments: `motlin [--port PATH [--baud RATE]] [--token-file FILE]
// [--record FOLDER] [--no-settings] [FILE.mtq... | [--since TIME] [--until TIME] FOLDER]`, plus
// --help and --version. PATH may name a
// service: unix:SOCKET, or tcp:HOST:PORT with --token-file.
// Parsed before anything needs a display, so the informational options work anywhere.

#include <string>
#include <vector>

namespace motlin {

struct CommandLine {
  enum class Action { Run, Help, Version, Error };
  Action action = Action::Run;
  std::string port;               // device to connect to at start; empty: none
  int baudRate = 0;               // 0: the connection panel's default
  std::string tokenFile;          // the token of a service over TCP
  std::string record;             // folder to record into from the start; empty: none
  bool noSettings = false;        // start as without settings, and save none
  std::vector<std::string> files; // captures to open at start, as one, in this order
  std::string recording;          // a recording folder to open at start instead; empty: none
  std::string since, until;       // its time range, TIME texts; empty: open
  std::string text;               // what --help or --version prints, or the error message
};

// `args` excludes the program name. A baud rate must be one the connection panel offers.
[[nodiscard]] CommandLine ParseCommandLine(const std::vector<std::string>& args);

} // namespace motlin
