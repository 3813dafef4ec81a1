#pragma once
// The CPU time a process (a service the benchmark started) has used so far, from /proc.

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace motlin::bench {

// User and system time of `pid` in seconds; NaN when its stat cannot be read (it has ended), so
// that a figure made from it says so instead of being a number.
inline double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // The name in parentheses may hold spaces and parentheses: the fields count from the last ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nan("");
  const char* p = text.data() + close + 1;
  const char* const end = text.data() + text.size();
  unsigned long long utime = 0, stime = 0;
  // Fields 3 (state) to 13 are passed over; 14 is utime, 15 stime, in clock ticks.
  for (int field = 3; field <= 15; ++field) {
    while (p < end && *p == ' ') ++p;
    const char* const start = p;
    while (p < end && *p != ' ') ++p;
    if (start == p) return std::nan("");
    if (field == 14 || field == 15) {
      unsigned long long& v = field == 14 ? utime : stime;
      if (std::from_chars(start, p, v).ec != std::errc()) return std::nan("");
    }
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

} // namespace motlin::bench
