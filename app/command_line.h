#pragma once
// The program's arguments: `motlin [--port PATH [--baud RATE]] [--record FOLDER]`, plus --help
// and --version.
// Parsed before anything needs a display, so the informational options work anywhere.

#include <string>
#include <vector>

namespace motlin {

struct CommandLine {
  enum class Action { Run, Help, Version, Error };
  Action action = Action::Run;
  std::string port; // device to connect to at start; empty: none
  int baudRate = 0; // 0: the connection panel's default
  std::string record; // folder to record into from the start; empty: none
  std::string text; // what --help or --version prints, or the error message
};

// `args` excludes the program name. A baud rate must be one the connection panel offers.
[[nodiscard]] CommandLine ParseCommandLine(const std::vector<std::string>& args);

} // namespace motlin
