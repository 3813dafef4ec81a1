#include "service/systemd_notifier.h"

#include <algorithm>
#include <systemd/sd-daemon.h>

namespace motlin {

void SystemdNotifier::init(std::uint64_t heartbeat) {
  std::uint64_t usec = 0;
  watchdog_ = sd_watchdog_enabled(0, &usec) > 0;
  watchdogInterval_ = std::chrono::microseconds(usec / 2);
  lastHeartbeat_ = heartbeat;
}

void SystemdNotifier::ready() {
  sd_notify(0, "READY=1");
}

void SystemdNotifier::stopping() {
  sd_notify(0, "STOPPING=1");
}

void SystemdNotifier::status(const std::string& device, bool connected,
                             const std::string& clockState) {
  std::string text = "STATUS=" + device + ": ";
  text += connected ? "connected, clock " + clockState : std::string("waiting for the device");
  if (text == lastNotifiedStatus_) return;
  lastNotifiedStatus_ = text;
  sd_notify(0, text.c_str());
}

std::chrono::steady_clock::time_point
SystemdNotifier::nextBeat(std::chrono::steady_clock::time_point now) const {
  using namespace std::chrono;
  return now + std::max<microseconds>(watchdogInterval_, milliseconds(200));
}

void SystemdNotifier::beat(bool running, std::uint64_t heartbeat) {
  // The port's thread goes round at least every 100 ms while it runs: standing still, it is
  // stuck, and systemd is left to restart the service.
  if (!running || heartbeat != lastHeartbeat_) sd_notify(0, "WATCHDOG=1");
  lastHeartbeat_ = heartbeat;
}

} // namespace motlin
