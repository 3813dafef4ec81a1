#pragma once
// The serial port of the program: a POSIX terminal device opened raw, without flow control.
// It neither waits nor spawns threads; whoever owns it watches fd() for readability and then
// calls readAvailable(), which never blocks.

#include "capture/serial_writer.h"
#include "store/errors.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace motlin {

enum class Parity : std::uint8_t { None, Odd, Even, Mark, Space };

struct SerialSettings {
  std::string devicePath = "COM1"; // matches no listed device, so nothing is chosen at start
  int baudRate = 9600;
  int dataBits = 8; // 5..8
  Parity parity = Parity::None;
  int stopBits = 1; // 1 or 2
  bool operator==(const SerialSettings&) const = default;
};

// The line settings from the texts of the connection panel's selectors; a text that is not one
// of the offered items falls back to 9600, 8 bits, no parity, 1 stop bit.
void ApplySelectorTexts(SerialSettings& settings, std::string_view baudText,
                        std::string_view dataBitsText, std::string_view parityText,
                        std::string_view stopBitsText);

// A device that could not be opened or configured. The message is the program's usual one; the
// system's error number is kept so that the window can tell the user why and what to do.
class SerialOpenError : public Error {
public:
  SerialOpenError(const std::string& message, int errorNumber)
      : Error(message), errorNumber_(errorNumber) {}
  [[nodiscard]] int errorNumber() const { return errorNumber_; }

private:
  int errorNumber_;
};

// Why a device could not be opened, in words that name the fix where there is one. The two
// usual causes at a bench are a user outside the group that owns serial devices and a port
// that another program holds.
std::string OpenFailureReason(int errorNumber);

class PosixSerialPort final : public SerialWriter {
public:
  PosixSerialPort() = default;
  ~PosixSerialPort() override;
  PosixSerialPort(const PosixSerialPort&) = delete;
  PosixSerialPort& operator=(const PosixSerialPort&) = delete;

  // Opens and configures the device; raises SerialOpenError and stays closed on any failure.
  // The port is held exclusively (an advisory lock, gone with the process): two programs reading
  // one line would each see half of the frames. A port locked elsewhere fails with EBUSY.
  // Where the driver offers it, received bytes are asked to be handed over at once (low
  // latency): some USB adapters otherwise hold them up to 16 ms, and that delay would land in
  // the node's clock. A port that refuses (a pseudo-terminal) is used as it is.
  void open(const SerialSettings& settings);
  // Gives the driver back the latency setting it had before open().
  void close();
  // Whether open() switched the driver to low latency (and close() will switch it back).
  [[nodiscard]] bool lowLatencySet() const { return restoreSerialFlags_; }
  [[nodiscard]] bool isOpen() const { return fd_ >= 0; }
  [[nodiscard]] int fd() const { return fd_; }
  // What open() was last given.
  [[nodiscard]] const SerialSettings& settings() const { return settings_; }

  struct ReadResult {
    std::size_t bytes = 0; // appended to the caller's buffer
    bool hungUp = false;   // the device has gone away; nothing more will come
  };
  // Appends every byte that has arrived to `out` without waiting for more.
  ReadResult readAvailable(std::string& out);
  // Bytes that have arrived and not been read (0 when closed or unknown).
  [[nodiscard]] std::size_t bytesWaiting() const;

  // One frame per call; a full output queue is waited on briefly, then the rest is dropped.
  void write(std::span<const std::uint8_t> bytes) override;

private:
  int fd_ = -1;
  SerialSettings settings_;
  bool restoreSerialFlags_ = false;
  int savedSerialFlags_ = 0;
};

} // namespace motlin
