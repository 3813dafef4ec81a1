#pragma once
// The device as the service holds it: opening it, the port's thread that reads it and takes the
// clock readings, noticing it gone, and trying again every second until it is back.

#include "capture/local_clock.h"
#include "link/port_reader.h"
#include "link/serial_port.h"
#include "service/options.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace motlin {

// The group the service's socket is to have, and whether it comes from the device (which a
// service not run as root may not be able to give).
struct SocketGroup {
  gid_t gid;
  bool fromDevice;
};

class DeviceSession {
public:
  using FrameSink = std::function<void(const std::uint8_t* frame, LocalTimeNs ns)>;

  DeviceSession(const ServiceOptions& options, const LocalClock& clock);
  ~DeviceSession();
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  // The descriptor the port's thread wakes the loop with.
  void openWake();
  [[nodiscard]] int wakeFd() const { return wakeFd_; }

  // The first open: 0, or 1 after the message when the device is there but refuses.
  [[nodiscard]] int openAtStart();
  // True when the device came back.
  [[nodiscard]] bool tryReconnect();
  // Once: --socket-group's, else the device's as soon as it exists.
  [[nodiscard]] std::optional<SocketGroup> takeSocketGroup();
  [[nodiscard]] bool lostBefore() const { return lostOnce_; }
  // Everything the port's thread has queued, a batch at a time, `afterBatch` between them.
  void takeFrames(const FrameSink& sink, const std::function<void()>& afterBatch);
  [[nodiscard]] bool hungUp() const { return connected_ && reader_.hungUp(); }
  // What was read before the loss is stored, then the port is closed.
  void lose(const FrameSink& sink);
  // Whatever is still queued once the thread is stopped.
  void drain(const FrameSink& sink);
  // Ends the port's thread and closes the port.
  void shutdown();

  // The node's clock against ours, from its time reports.
  void noteTimeReport(const std::uint8_t* frame, LocalTimeNs ns);
  [[nodiscard]] std::optional<std::int64_t> offsetNs() const { return offsetNs_; }
  [[nodiscard]] std::optional<std::int64_t> tickNs() const { return tickNs_; }

  [[nodiscard]] bool connected() const { return connected_; }
  [[nodiscard]] PortReader& reader() { return reader_; }
  [[nodiscard]] const PortReader& reader() const { return reader_; }

private:
  enum class OpenResult { Open, Missing, Refused };
  OpenResult open(int* errorNumber);

  const ServiceOptions& o_;
  PosixSerialPort port_;
  PortReader reader_;
  std::string rxBuffer_;
  int wakeFd_ = -1;
  bool connected_ = false;
  bool everConnected_ = false;
  bool lostOnce_ = false;
  int lastOpenError_ = 0; // logged once until it changes
  bool socketGroupTaken_ = false;
  std::optional<std::int64_t> offsetNs_, tickNs_;
};

} // namespace motlin
