#include "service/service_log.h"

#include <unistd.h>

namespace motlin {

void ServiceLog(int priority, const std::string& text) {
  // One write per line, so lines of two threads never mix.
  const std::string line = "<" + std::to_string(priority) + ">" + text + "\n";
  (void)!::write(2, line.data(), line.size());
}

} // namespace motlin
