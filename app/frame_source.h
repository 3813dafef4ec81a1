#pragma once
// The window's one frame source, of two kinds: a serial port with its reading thread
// (PortReader), or a connection to a gateway service (ServiceClient), which owns the port and the
// clock discipline itself. Both put the frames with their clock readings into the same kind of
// queue, and say dataReceived() on the window's thread when frames wait there (or the source went
// away), once until the window takes them; nothing after the queue knows which kind it has.
//
// The kind follows the chosen path: "unix:PATH" and "tcp:HOST:PORT" are services, anything else a
// serial device.

#include "app/sync_page.h"
#include "capture/frame_queue.h"
#include "capture/line_counters.h"
#include "link/port_reader.h"
#include "link/serial_port.h"
#include "service/service_client.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <span>
#include <string>

namespace motlin {

class ServiceConnection;

// The folder of the recording a service's STATUS names: its open file's folder, or the folder.
[[nodiscard]] std::string ServiceRecordingFolder(const std::string& recording);

class FrameSource final : public QObject {
  Q_OBJECT
public:
  enum class Kind { SerialPort, Service };

  // `buffer` is the receive buffer the reading thread appends to; it outlives connections.
  FrameSource(const LocalClock& clock, std::string& buffer, QObject* parent = nullptr);
  ~FrameSource() override;

  // What the next open() uses: the device (or service address) and the line settings.
  SerialSettings settings;
  // The token file for a service over TCP.
  std::string tokenFile;

  [[nodiscard]] static Kind kindOf(const std::string& path);
  [[nodiscard]] Kind kind() const { return kind_; }

  // Raises motlin::Error (SerialOpenError for a device), leaving the source closed.
  void open();
  // Ends the reading thread, then closes the device or the connection. Frames read stay queued.
  void close();
  [[nodiscard]] bool isOpen() const;

  [[nodiscard]] FrameQueue& queue();
  // Call before taking from the queue: a later push tells the window again.
  void noticeTaken();
  // The source went away (device unplugged, service ended) after queueing all it read.
  [[nodiscard]] bool hungUp() const;

  // The line counters: the port thread's own, or the service's as its last STATUS gave them.
  [[nodiscard]] LineCounters counters() const;
  void resetCounters();  // a user's Connect starts a new set
  void countReconnect(); // an automatic reconnection
  // The Clock status field's text and the Synchronisation page's state word while open.
  [[nodiscard]] QString clockText() const;
  [[nodiscard]] DisciplineState disciplineState() const;

  // Device actions: one whole frame at a time, written by the port's writer or sent to the
  // service.
  [[nodiscard]] SerialWriter& writer() { return writer_; }
  void setClock();

  // The service's last STATUS (the service kind while open).
  [[nodiscard]] std::optional<ServiceStatus> serviceStatus() const;
  // The window's clock when the service first said its device was gone; none while it has it.
  [[nodiscard]] std::optional<LocalTime> serviceDeviceLostAt() const;
  // The service's STATUS names a recording that writes: its frames are kept on its disk.
  [[nodiscard]] bool serviceRecords() const;

  // The serial kind's parts (tests and the port settings read them).
  [[nodiscard]] PosixSerialPort& port() { return port_; }
  [[nodiscard]] PortReader& reader() { return reader_; }
  [[nodiscard]] const PortReader& reader() const { return reader_; }

signals:
  void dataReceived();
  // The service refused a request ("busy", "not allowed", ...).
  void refused(const QString& message);

private:
  struct Writer final : SerialWriter {
    FrameSource& source;
    explicit Writer(FrameSource& s) : source(s) {}
    void write(std::span<const std::uint8_t> bytes) override { source.send(bytes); }
  };
  void send(std::span<const std::uint8_t> frame);
  void tellWindow();

  const LocalClock& clock_;
  std::string& buffer_;
  PosixSerialPort port_;
  PortReader reader_;
  std::unique_ptr<ServiceConnection> service_;
  FrameQueue serviceQueue_; // outlives a connection, as the port reader's queue does
  // The newest frame taken from a service, so that a reconnection's history repeats nothing.
  std::int64_t lastNs_ = INT64_MIN;
  std::int32_t lastId_ = 0;
  LineCounters closedCounters_; // the service's, as the last STATUS before close gave them
  Kind kind_ = Kind::SerialPort;
  Writer writer_{*this};
};

} // namespace motlin
