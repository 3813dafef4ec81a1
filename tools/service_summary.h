#pragma once
// What `mtqtool stats` and `clock` read from a running service instead of capture files: its
// SUMMARY over everything it recorded, and whether it is still reading its folder.

#include "survey/summary_message.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace motlin {

// unix:SOCKET or tcp:HOST:PORT.
[[nodiscard]] bool IsServiceAddress(const std::string& arg);

struct ServiceSummary {
  SummaryMessage message;
  // While the service still reads its recording at start: files read, and files to read.
  bool reading = false;
  std::uint64_t filesRead = 0, filesToRead = 0;
};

// Asks the service at `address` for its SUMMARY (the token from `tokenFile` over TCP). On a
// failure the message goes to `err`, prefixed with `tool`, and nothing is returned. While the
// service still reads its recording, `err` is told so.
[[nodiscard]] std::optional<ServiceSummary> FetchServiceSummary(const std::string& address,
                                                                const std::string& tokenFile,
                                                                const char* tool,
                                                                std::ostream& err);

} // namespace motlin
