#include "service/service_log.h"

#include <unistd.h>

namespace motlin {

void ServiceLog(int priority, const std::string& text) {
  // One write per line, so lines of two threads never mix.
  // Appended piece by piece: g++ 12 at -O2 takes "<" + string for an overlapping copy
  // (-Wrestrict).
  std::string line = "<";
  line.append(std::to_string(priority)).append(">").append(text).append("\n");
  (void)!::write(2, line.data(), line.size());
}

} // namespace motlin
