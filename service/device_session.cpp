/*
 * Keeps one serial device in use for the service's loop across losses and returns. A successful
 * open() starts the reader, whose callback writes to an eventfd; takeFrames() then empties that
 * counter and hands the queued frames to a sink in batches. lose() passes on what is left and
 * closes the port, and tryReconnect() goes through the same open() again. openWake() has to run
 * before the first open, since a wake written to descriptor -1 fails unnoticed.
 */
#include "service/device_session.h"

#include "capture/process_packet.h"
#include "service/service_log.h"
#include "store/time_math.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace motlin {

namespace {

// Decides whether a failed open means waiting or refusal: at start ENOENT leaves the service
// waiting, while EACCES makes openAtStart() return 1.
bool missing(int err) {
  return err == ENOENT || err == ENODEV || err == ENXIO || err == EIO || err == ENOTDIR;
}

} // namespace

DeviceSession::DeviceSession(const ServiceOptions& options, const LocalClock& clock)
    : o_(options), reader_(clock) {}

DeviceSession::~DeviceSession() {
  // The reader's callback writes to wakeFd_, so the reader is stopped before that descriptor is
  // closed.
  shutdown();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void DeviceSession::openWake() {
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

void DeviceSession::shutdown() {
  reader_.stop();
  port_.close();
}

DeviceSession::OpenResult DeviceSession::open(int* errorNumber) {
  SerialSettings s;
  s.devicePath = o_.device;
  s.baudRate = o_.baud;
  try {
    port_.open(s);
  } catch (const SerialOpenError& e) {
    *errorNumber = e.errorNumber();
    return missing(e.errorNumber()) ? OpenResult::Missing : OpenResult::Refused;
  }
  reader_.start(port_, rxBuffer_, [this] {
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
  });
  connected_ = true;
  // Forgets the last failure, so the same error is logged again if it comes back after this
  // connection.
  lastOpenError_ = 0;
  return OpenResult::Open;
}

std::optional<SocketGroup> DeviceSession::takeSocketGroup() {
  if (socketGroupTaken_) return std::nullopt;
  if (o_.socketGroup) {
    socketGroupTaken_ = true;
    return SocketGroup{*o_.socketGroup, false};
  }
  // The group that may use the device may use the service, once the device is there to say
  // which group that is.
  struct stat st {};
  // The taken flag is still unset here, so a later call tries again.
  if (::stat(o_.device.c_str(), &st) != 0) return std::nullopt;
  socketGroupTaken_ = true;
  return SocketGroup{st.st_gid, true};
}

int DeviceSession::openAtStart() {
  int err = 0;
  switch (open(&err)) {
  case OpenResult::Open:
    everConnected_ = true;
    ServiceLog(5, "connected to " + o_.device + " at " + std::to_string(o_.baud) + " baud");
    break;
  case OpenResult::Missing:
    lastOpenError_ = err;
    ServiceLog(5, "waiting for " + o_.device + " to appear");
    break;
  case OpenResult::Refused:
    ServiceLog(3, "motlind: Unable to open serial port \"" + o_.device +
                      "\": " + OpenFailureReason(err));
    return 1;
  }
  return 0;
}

bool DeviceSession::tryReconnect() {
  int err = 0;
  switch (open(&err)) {
  case OpenResult::Open:
    // A device that first appears after start was never lost and does not count as a reconnect.
    if (lostOnce_) reader_.countReconnect();
    ServiceLog(5, std::string(everConnected_ ? "device back: " : "connected to ") + o_.device);
    everConnected_ = true;
    return true;
  case OpenResult::Missing:
  case OpenResult::Refused:
    // A busy or forbidden device is retried every second and said once.
    if (!missing(err) && err != lastOpenError_)
      ServiceLog(4, "cannot open " + o_.device + ": " + OpenFailureReason(err) +
                        "; retrying every second");
    // Missing errors are kept too: EACCES, ENOENT, EACCES logs the refusal twice, EACCES three
    // times running only once.
    lastOpenError_ = err;
    break;
  }
  return false;
}

void DeviceSession::takeFrames(const FrameSink& sink, const std::function<void()>& afterBatch) {
  // One read clears any number of wakes. It comes before the queue is emptied, so a wake written
  // during the loop stays pending for the next call.
  std::uint64_t count = 0;
  (void)!::read(wakeFd_, &count, sizeof count);
  reader_.noticeTaken();
  for (;;) {
    // A few hundred frames at a time: each batch goes out to the clients before the next is
    // stored, so a watcher's queue stays within about what its socket holds.
    std::deque<ReadFrames> reads = reader_.queue().take(500);
    if (reads.empty()) break;
    for (const ReadFrames& read : reads)
      read.forEach([&](const std::uint8_t* f) { sink(f, read.reading); });
    afterBatch();
  }
}

void DeviceSession::drain(const FrameSink& sink) {
  for (std::deque<ReadFrames> reads; !(reads = reader_.queue().take(20000)).empty();)
    for (const ReadFrames& read : reads)
      read.forEach([&](const std::uint8_t* f) { sink(f, read.reading); });
}

void DeviceSession::lose(const FrameSink& sink) {
  reader_.stop();
  // Frames read before the loss are all queued by now.
  drain(sink);
  port_.close();
  connected_ = false;
  lostOnce_ = true;
  // Both readings belong to the lost connection; they stay empty until another time report
  // arrives.
  offsetNs_.reset();
  tickNs_.reset();
  ServiceLog(4, "device lost: " + o_.device + "; waiting for it to return");
}

void DeviceSession::noteTimeReport(const std::uint8_t* frame, LocalTimeNs ns) {
  TimeReport r;
  if (ReadTimeReport(frame, r)) {
    // Widened before multiplying, so the sum cannot overflow 64 bits. With S = 5, N = 250 and ns =
    // 5000001000, node is 5000000250 and the offset 750: positive when our clock is ahead.
    const Int128 node = Int128{r.S} * 1000000000 + r.N;
    const Int128 offset = Int128{ns} - node;
    const Int128 lim = std::numeric_limits<std::int64_t>::max();
    offsetNs_ = static_cast<std::int64_t>(std::clamp<Int128>(offset, -lim, lim));
    tickNs_ = r.T;
  }
}

} // namespace motlin
