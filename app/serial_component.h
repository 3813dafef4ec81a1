#pragma once
// The window's serial port component: the POSIX port plus a readability watch on the UI thread's
// event loop. Each readiness of the device emits dataReceived() once; the handler reads with
// port().readAvailable(). No thread, no polling loop.

#include "link/serial_port.h"

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace motlin {

class SerialComponent final : public QObject {
  Q_OBJECT
public:
  explicit SerialComponent(QObject* parent = nullptr) : QObject(parent) {}
  ~SerialComponent() override { close(); }

  // The settings the next open() uses; tests read them to check the selectors' mapping.
  SerialSettings settings;

  void open(); // raises motlin::Error, leaving the component closed
  void close();
  [[nodiscard]] bool isOpen() const { return port_.isOpen(); }
  [[nodiscard]] PosixSerialPort& port() { return port_; }
  // Pauses the arrival notification while a handler runs, so nested event loops (message
  // boxes) do not re-enter it.
  void setNotifying(bool on) {
    if (notifier_) notifier_->setEnabled(on);
  }

signals:
  void dataReceived();

private:
  PosixSerialPort port_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace motlin
