#pragma once
// A client of motlind: connects to "unix:PATH" or "tcp:HOST:PORT" (with the token), reads the
// VERSION line, sends requests and hands back what the service says, one message per line.
// Plain C++ with no event loop of its own: a program with one watches fd() and calls
// readAvailable(); a tool or test calls next() to wait.

#include "capture/line_counters.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace motlin {

struct ServiceFrame {
  std::int32_t id = 0;
  std::int64_t ns = 0; // the service's clock reading of the read that brought the frame
  std::vector<std::uint8_t> bytes;
};

struct ServiceStatus {
  std::string device;
  bool connected = false;
  int baud = 0;
  LineCounters counters;
  std::string clockState;
  std::optional<std::int64_t> offsetNs;
  std::optional<std::int64_t> tickNs;
  std::uint64_t framesNotRecorded = 0;
  std::optional<std::string> recording;
  std::optional<std::string> recordingError; // while the recording cannot write
  std::uint64_t clients = 0;
  // Its summaries: still reading the recording at start, files read of those to read, and the
  // frames they held.
  bool summaryReading = false;
  std::uint64_t summaryFiles = 0, summaryOf = 0, summaryFrames = 0;
};

struct ServiceMessage {
  // Summary: the line alone, read with ReadSummaryMessage (survey/summary_message.h) by those
  // that want it; it may be hundreds of megabytes, so nothing here parses it.
  enum class Kind { Frame, Status, Summary, Error, Version, Other };
  Kind kind = Kind::Other;
  ServiceFrame frame;   // Frame
  ServiceStatus status; // Status
  std::string message;  // Error: the service's message
  std::string line;     // the line as received, without its line feed; empty for a Frame
};

// The token of a service over TCP: the first line of the file, without its line end. Raises
// Error with the system's message when the file cannot be read.
[[nodiscard]] std::string ReadTokenFile(const std::string& path);

// Decodes one line; Other for anything this client does not know (a newer service's class).
[[nodiscard]] ServiceMessage ParseServiceMessage(const std::string& line);

class ServiceClient {
public:
  // Connects and reads VERSION, waiting at most `timeoutMs` for each. Raises Error with the
  // service's own message when it refuses ("too many clients", "not authorised") or with the
  // system's when the connection fails.
  ServiceClient(const std::string& address, const std::string& token = {}, int timeoutMs = 5000);
  ~ServiceClient();
  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;

  [[nodiscard]] const std::string& release() const { return release_; }
  [[nodiscard]] int proto() const { return proto_; }
  [[nodiscard]] int fd() const { return fd_; }

  // `summary` asks for the SUMMARY line first (proto 2 and later).
  void watch(int history = 0, bool frames = true, bool summary = false);
  void status();
  // One SUMMARY line (proto 2 and later).
  void summary();
  void send(std::span<const std::uint8_t> frame);
  void setClock();
  // Any request line as it is (tests of the service's answers to bad ones).
  void sendLine(const std::string& line);

  // The messages complete now, without waiting. False once the service has closed the
  // connection (the messages before the close are still delivered).
  bool readAvailable(std::vector<ServiceMessage>& out);
  // The next message, waiting at most `timeoutMs`; none on timeout or when closed.
  [[nodiscard]] std::optional<ServiceMessage> next(int timeoutMs);
  [[nodiscard]] bool closed() const { return closed_; }
  // Why the client closed the connection itself (a line past the longest a service sends); empty
  // when the service closed it.
  [[nodiscard]] const std::string& refused() const { return refused_; }

private:
  void writeAll(const std::string& bytes);
  bool takeLine(std::string& line);

  int fd_ = -1;
  bool closed_ = false;
  std::string in_;
  std::size_t inOff_ = 0;
  std::size_t lineStart_ = 0; // where the unfinished line at the end of in_ begins
  std::vector<ServiceMessage> ready_;
  std::size_t readyOff_ = 0;
  std::string release_;
  int proto_ = 0;
  std::string refused_;
};

} // namespace motlin
