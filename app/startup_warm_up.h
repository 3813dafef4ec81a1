#pragma once
// What the first window waits for without building it: the font configuration, Qt's font list
// and the window's two fonts, and the session bus that the platform's theme asks about a global
// menu as the menu bar is made. Each is read on a thread of its own while the application
// connects to the display and the window is built. Qt keeps what they read where its own first
// use looks for it, so nothing is handed over: a first use that comes before its thread is done
// waits for it, as it would have waited for the work itself.

#include <thread>
#include <vector>

namespace motlin {

class StartupWarmUp {
public:
  // Starts reading the font configuration (no application needed).
  StartupWarmUp();
  ~StartupWarmUp();
  StartupWarmUp(const StartupWarmUp&) = delete;
  StartupWarmUp& operator=(const StartupWarmUp&) = delete;

  // Once the application exists and is connected to its display: the rest.
  void startWithApplication();
  // Waits for every thread; before the application goes, since they use it.
  void finish();

private:
  std::thread fontConfig_;
  std::vector<std::thread> threads_;
};

} // namespace motlin
