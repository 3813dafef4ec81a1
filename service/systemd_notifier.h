#pragma once
// What systemd is told: ready, a one-line status when it changes, the watchdog's beats while the
// port's thread goes round, and stopping.

#include <chrono>
#include <cstdint>
#include <string>

namespace motlin {

class SystemdNotifier {
public:
  // Reads the watchdog's interval from the environment; `heartbeat` is the port's thread's now.
  void init(std::uint64_t heartbeat);
  void ready();
  void stopping();
  // The status line, sent only when it differs from the last one.
  void status(const std::string& device, bool connected, const std::string& clockState);

  [[nodiscard]] bool watchdog() const { return watchdog_; }
  // When the next beat is due after one at `now`.
  [[nodiscard]] std::chrono::steady_clock::time_point
  nextBeat(std::chrono::steady_clock::time_point now) const;
  // A beat unless the port's thread, while running, has stood still since the last one.
  void beat(bool running, std::uint64_t heartbeat);

private:
  bool watchdog_ = false;
  std::chrono::microseconds watchdogInterval_{0};
  std::uint64_t lastHeartbeat_ = 0;
  std::string lastNotifiedStatus_;
};

} // namespace motlin
