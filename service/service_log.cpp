#include "service/service_log.h"

#include <unistd.h>

namespace motlin {

void ServiceLog(int priority, const std::string& text) {
  // One event, one line: a message of several lines (a file's error under another) would leave
  // its later lines without a priority, cut from their event.
  std::string line = "<" + std::to_string(priority) + ">";
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  for (std::size_t i = 0; i < end; ++i) {
    const char c = text[i];
    if (c != '\n' && c != '\r') {
      line.push_back(c);
      continue;
    }
    if (c == '\r' && i + 1 < end && text[i + 1] == '\n') ++i;
    line += ": ";
  }
  line.push_back('\n');
  // One write per line, so lines of two threads never mix.
  (void)!::write(2, line.data(), line.size());
}

} // namespace motlin
