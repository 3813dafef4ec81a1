#pragma once
// The window's serial port component: the POSIX port and its reading thread (PortReader). Open
// starts the thread, close ends it; the thread says dataReceived() on the window's thread when
// frames wait in reader().queue() (or the device went away), once until the window takes them.

#include "link/port_reader.h"
#include "link/serial_port.h"

#include <QObject>

#include <string>

namespace motlin {

class SerialComponent final : public QObject {
  Q_OBJECT
public:
  // `buffer` is the receive buffer the reading thread appends to; it outlives connections.
  SerialComponent(const LocalClock& clock, std::string& buffer, QObject* parent = nullptr)
      : QObject(parent), buffer_(buffer), reader_(clock) {}
  ~SerialComponent() override { close(); }

  // The settings the next open() uses; tests read them to check the selectors' mapping.
  SerialSettings settings;

  void open(); // raises motlin::Error, leaving the component closed
  // Ends the reading thread, then closes the device. Frames the thread read stay queued.
  void close();
  [[nodiscard]] bool isOpen() const { return port_.isOpen(); }
  [[nodiscard]] PosixSerialPort& port() { return port_; }
  [[nodiscard]] PortReader& reader() { return reader_; }
  [[nodiscard]] const PortReader& reader() const { return reader_; }
  // Where every frame to the node goes (the window's and the clock discipline's alike).
  [[nodiscard]] SerialWriter& writer() { return reader_; }

signals:
  void dataReceived();

private:
  std::string& buffer_;
  PosixSerialPort port_;
  PortReader reader_;
};

} // namespace motlin
