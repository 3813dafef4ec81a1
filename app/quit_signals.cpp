/*
 * Carries a signal from its handler to the event loop through a pipe: the handler writes one byte,
 * a socket notifier reads it and calls the given function there.
 */
#include "app/quit_signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace motlin {

namespace {

int gSignalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the signal's number into the pipe the event loop watches.
void onSignal(int signal) {
  const auto b = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &b, 1);
}

} // namespace

void EndOnTerminationSignals(QObject* parent, std::function<void(int signal)> end) {
  // An open read end means an earlier call did the setup, so a later call changes nothing and its
  // `end` is dropped.
  if (gSignalPipe[0] >= 0 || ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, parent);
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [end = std::move(end)] {
    unsigned char buf[16];
    int signal = 0;
    for (ssize_t n; (n = ::read(gSignalPipe[0], buf, sizeof buf)) > 0;) signal = buf[0];
    if (signal != 0) end(signal);
  });
  // The handlers go in last, when the pipe they write to exists.
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);
}

} // namespace motlin
