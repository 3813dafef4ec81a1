#pragma once
// Where clients come in: the Unix socket (guarded by its file's group), the TCP port when asked
// for, the token a TCP client must give, and the log of those refused it.

#include "service/refusal_log.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace motlin {

// A connection just taken from a listening socket.
struct Peer {
  int fd = -1;
  bool tcp = false;
  std::string who;     // for the log
  std::string address; // a TCP client's address, for its refusals
  std::string source;  // what the limits of unauthorised clients count by: the address, an
                       // IPv6 one by its /64
};

class Listeners {
public:
  Listeners() = default;
  ~Listeners();
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  // 0, or 1 after the message on standard error.
  [[nodiscard]] int readToken(const std::string& file);
  // Called while an existing socket is probed; true when the service is to end instead.
  using WaitForEnd = std::function<bool(int waitMs)>;
  // 0, 1 after the message, or -1 when `waitForEnd` said so.
  [[nodiscard]] int openUnix(const std::string& path, const WaitForEnd& waitForEnd);
  // Gives the socket made by openUnix the group, unless another file has taken its place.
  void setSocketGroup(gid_t gid, bool quietIfNotPermitted);
  [[nodiscard]] int openTcp(const std::string& host, std::uint16_t port);
  // Closes both sockets; the socket file goes only if it is still the one made here.
  void close();

  [[nodiscard]] int unixFd() const { return unixFd_; }
  [[nodiscard]] int tcpFd() const { return tcpFd_; }

  // The next connection waiting on `listenFd`, if any.
  [[nodiscard]] std::optional<Peer> accept(int listenFd, bool tcp);

  [[nodiscard]] bool tokenMatches(const std::string& token) const;
  [[nodiscard]] RefusalLog& refusals() { return refusals_; }

private:
  // Whether the existing file at `path` is a socket nobody serves (0), or the reason not to take
  // it over (1 after the message, -1 to end).
  [[nodiscard]] int probe(const std::string& path, const WaitForEnd& waitForEnd);

  std::string unixPath_;
  int unixFd_ = -1;
  dev_t unixDev_ = 0;
  ino_t unixIno_ = 0;
  int tcpFd_ = -1;
  std::string token_;
  RefusalLog refusals_;
};

} // namespace motlin
