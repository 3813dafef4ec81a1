#pragma once
// motlind's body: owns the device (the port's thread, the clock discipline, reconnection), the
// recording, the newest frames, and the clients on a Unix socket and, when asked, on TCP. One
// thread runs everything here in one poll loop; the port's thread and the recording's thread are
// the shared ones of the window.

#include "capture/local_clock.h"
#include "capture/module_state.h"
#include "link/port_reader.h"
#include "link/serial_port.h"
#include "service/options.h"
#include "service/protocol.h"
#include "store/recording_writer.h"
#include "store/vell_buf_dataset.h"
#include "survey/clock_summary.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace motlin {

inline constexpr std::size_t kMaxClients = 32;
inline constexpr std::size_t kMaxUnauthorised = 4;
inline constexpr std::size_t kClientQueueBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kHistoryFrames = 10000;

// Timeouts that tests shorten (MOTLIND_TEST_HOOKS=1 in the environment).
struct ServiceTimeouts {
  std::chrono::milliseconds idle{60000};       // no watch since connecting
  std::chrono::milliseconds auth{5000};        // a TCP client's auth line
  std::chrono::milliseconds recordRetry{5000}; // a recording that cannot write tries again
};

class Service {
public:
  Service(ServiceOptions options, std::string release);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Everything that must work at start: the socket, the token, the device unless it is merely
  // missing. 0, or the exit status after the message on standard error.
  [[nodiscard]] int start();
  // Serves until SIGTERM or SIGINT; the exit status.
  [[nodiscard]] int run();

  void setTimeouts(ServiceTimeouts t) { timeouts_ = t; }
  void enableTestHooks() { testHooks_ = true; }
  // The frames a recording that cannot write keeps in memory, in bytes of rows.
  void setRecordBacklog(std::size_t bytes) { recordBacklog_ = bytes; }

  // Places for more work: called on the service's thread for every frame stored, and once a
  // second.
  using FrameObserver = std::function<void(std::int32_t id, LocalTimeNs ns, const std::uint8_t*)>;
  void addFrameObserver(FrameObserver f) { frameObservers_.push_back(std::move(f)); }
  void addEverySecond(std::function<void()> f) { everySecond_.push_back(std::move(f)); }

  [[nodiscard]] StatusReport status() const;
  // The discipline's state word, as STATUS gives it.
  [[nodiscard]] std::string clockState() const;
  // The packet table: more summaries chain themselves to its after-post hook.
  [[nodiscard]] TVellBufDataset& packetTable() { return bdsPackets_; }
  [[nodiscard]] const LocalClock& localClock() const { return clock_; }

private:
  struct Client;

  int openUnixSocket();
  int openTcpSocket();
  int readToken();
  int startRecording();
  enum class OpenResult { Open, Missing, Refused };
  OpenResult openDevice(int* errorNumber);
  void tryReconnect();
  void deviceLost();
  void takeFrames();
  void storeFrame(const std::uint8_t* frame, LocalTimeNs ns);
  void everySecond();
  void acceptClients(int listenFd, bool tcp);
  void readClient(Client& c);
  void handleLine(Client& c, const RequestReader::Line& line);
  void handleRequest(Client& c, const Request& r);
  void authorise(Client& c, const std::string& token);
  // False when the client takes nothing more (closed, or closing as too slow).
  [[nodiscard]] bool makeRoom(Client& c, std::size_t bytes);
  void enqueue(Client& c, std::string_view bytes);
  // Sends what the socket takes now; false when the connection is lost.
  [[nodiscard]] bool sendSome(Client& c);
  void flush(Client& c);
  void closeClient(Client& c, const std::string& reason, const std::string& error = {});
  void logUnauthorised(const std::string& address);
  void sendStatus(Client& c);
  void notifySystemd();
  [[nodiscard]] std::size_t openClients() const;

  ServiceOptions o_;
  std::string release_;
  ServiceTimeouts timeouts_;
  bool testHooks_ = false;

  SystemLocalClock clock_;
  PosixSerialPort port_;
  PortReader reader_{clock_};
  std::string rxBuffer_;
  bool connected_ = false;
  bool everConnected_ = false;
  bool lostOnce_ = false;
  int lastOpenError_ = 0; // logged once until it changes
  std::optional<gid_t> socketGroupSet_;

  ModuleState state_;
  TVellBufDataset bdsCommands_{"bdsCommands"};
  TVellBufDataset bdsPackets_{"bdsPackets"};
  std::unique_ptr<ClockRowFields> clockFields_;
  ClockSummary clockSummary_;
  std::optional<std::int64_t> offsetNs_, tickNs_;
  std::string lastClockState_;
  std::unique_ptr<RecordingWriter> recorder_;
  std::size_t recordBacklog_ = std::size_t{64} << 20;
  std::uint64_t notRecordedLogged_ = 0;
  std::chrono::steady_clock::time_point notRecordedLoggedAt_{};
  std::deque<std::string> history_; // FRAME lines, newest last

  int signalFd_ = -1;
  int wakeFd_ = -1;
  int unixFd_ = -1;
  ino_t unixIno_ = 0;
  int tcpFd_ = -1;
  std::string token_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::uint64_t nextClientNumber_ = 1;
  struct Refusals {
    std::chrono::steady_clock::time_point lastLogged{};
    std::uint64_t unsaid = 0;
  };
  std::map<std::string, Refusals> refusals_;

  bool watchdog_ = false;
  std::chrono::microseconds watchdogInterval_{0};
  std::uint64_t lastHeartbeat_ = 0;
  std::string lastNotifiedStatus_;

  std::vector<FrameObserver> frameObservers_;
  std::vector<std::function<void()>> everySecond_;
  int secondsSinceTrim_ = 0;
};

// One line on standard error with the journal's priority prefix ("<3>" error ... "<7>" debug).
void ServiceLog(int priority, const std::string& text);

} // namespace motlin
