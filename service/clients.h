#pragma once
// The service's clients: each one's queue and how a slow one is let go, the requests they send,
// and what a client that starts watching is handed before the live frames.

#include "service/listeners.h"
#include "service/options.h"
#include "service/protocol.h"
#include "service/send_queue.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace motlin {

class DeviceSession;
class FrameStore;
class ServiceSummaries;

inline constexpr std::size_t kMaxClients = 32;
// TCP clients that have not given their token: a few per source, so that one host cannot take the
// places of everybody else, and a bound over all.
inline constexpr std::size_t kMaxUnauthorisedPerSource = 2;
inline constexpr std::size_t kMaxUnauthorised = 8;
inline constexpr std::size_t kClientQueueBytes = 8 * 1024 * 1024;

// Timeouts that tests shorten (MOTLIND_TEST_HOOKS=1 in the environment).
struct ServiceTimeouts {
  std::chrono::milliseconds idle{60000};       // no watch since connecting
  std::chrono::milliseconds auth{5000};        // a TCP client's auth line
  std::chrono::milliseconds recordRetry{5000}; // a recording that cannot write tries again
};

struct Client {
  using Clock = std::chrono::steady_clock;
  int fd = -1;
  bool tcp = false;
  bool authorised = false;
  bool watching = false;
  bool frames = false;
  bool awaitsSummary = false; // joined with "summary" while the folder was still read
  bool dead = false;
  bool closing = false; // only its last words still go out
  Clock::time_point closingSince;
  std::string closeReason;
  std::uint64_t number = 0;
  std::string who;     // for the log
  std::string address; // a TCP client's address, for its refusals
  // What the limits of unauthorised clients count by.
  std::string source;
  // Its coming in was logged, so its going out is too.
  bool announced = false;
  Clock::time_point connectedAt;
  RequestReader reader;
  int badInRow = 0;
  SendQueue out;
  // Stream positions: bytes put in the queue and sent so far, and the SUMMARY lines among them,
  // which the queue's limit leaves out (their size follows the caps, not how the client reads).
  std::uint64_t queued = 0, sentBytes = 0;
  std::deque<std::pair<std::uint64_t, std::uint64_t>> uncounted; // [begin, end), oldest first
  [[nodiscard]] std::size_t pending() const { return out.size(); }
  // What waits, less what is left of the SUMMARY lines.
  [[nodiscard]] std::size_t countedPending() const;
  void put(std::string_view bytes);
  void putUncounted(std::string_view bytes);
  void noteSent(std::size_t n);
};

class Clients {
public:
  using StatusSource = std::function<StatusReport()>;

  Clients(const ServiceOptions& options, std::string release, Listeners& listeners,
          DeviceSession& device, const FrameStore& store, const ServiceSummaries& summaries,
          StatusSource status);
  ~Clients();
  Clients(const Clients&) = delete;
  Clients& operator=(const Clients&) = delete;

  // Takes the connection in, or turns it away when there are too many.
  void admit(Peer peer);
  // Reads what the client sent and answers its requests.
  void read(Client& c);
  // Timeouts, the last words of those closing, and STATUS for the watchers.
  void everySecond(const ServiceTimeouts& timeouts);
  // A FRAME line for every client that watches frames.
  void sendFrame(const std::string& line);
  // Sends what waits, for every client that has something waiting.
  void flushPending();
  // Sends what waits, for every client still open.
  void flushAll();
  void eraseDead();
  // While the folder is read at start, a client that joins with "summary" gets a second SUMMARY
  // once it is done: summaryComplete() sends it, and ends the reading's time.
  void setReading(bool reading) { reading_ = reading; }
  void summaryComplete();
  // Closes every descriptor without a word, as the service goes away.
  void closeAll();

  [[nodiscard]] std::size_t open() const;
  [[nodiscard]] const std::vector<std::unique_ptr<Client>>& all() const { return clients_; }

private:
  void handleLine(Client& c, const RequestReader::Line& line);
  void handleRequest(Client& c, const Request& r);
  void authorise(Client& c, const std::string& token);
  // Everything up to the newest frame stored, for a client that asked for history.
  // Returns the number of FRAME lines queued.
  std::size_t sendHistory(Client& c, std::size_t frames);
  void handleWatch(Client& c, const Request& r);
  // The SUMMARY line of every frame stored so far; `history` of the FRAME lines after it are
  // covered by it.
  void sendSummary(Client& c, std::uint64_t history);
  // False when the client takes nothing more (closed, or closing as too slow).
  [[nodiscard]] bool makeRoom(Client& c, std::size_t bytes);
  void enqueue(Client& c, std::string_view bytes);
  // Sends what the socket takes now; false when the connection is lost.
  [[nodiscard]] bool sendSome(Client& c);
  void flush(Client& c);
  void close(Client& c, const std::string& reason, const std::string& error = {});
  // Closes it as a refusal of `kind`, logged as the refusal log lets it be.
  void refuse(Client& c, Refusal kind, const std::string& reason, const std::string& error);
  // Makes room for one more unauthorised TCP client from `source`: the oldest one of that source,
  // or of all, goes when there are as many as may be.
  void limitUnauthorised(const std::string& source);
  void sendStatus(Client& c);

  const ServiceOptions& o_;
  std::string release_;
  Listeners& listeners_;
  DeviceSession& device_;
  const FrameStore& store_;
  const ServiceSummaries& summaries_;
  StatusSource status_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::uint64_t nextClientNumber_ = 1;
  bool reading_ = false;
};

} // namespace motlin
