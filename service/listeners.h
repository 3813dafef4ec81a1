#pragma once
// Where clients come in: the Unix socket (guarded by its file's group), the TCP port when asked
// for, the token a TCP client must give, and the log of those refused it.

#include <chrono>
#include <cstdint>
#include <map>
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
};

class Listeners {
public:
  Listeners() = default;
  ~Listeners();
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  // 0, or 1 after the message on standard error.
  [[nodiscard]] int readToken(const std::string& file);
  [[nodiscard]] int openUnix(const std::string& path);
  [[nodiscard]] int openTcp(const std::string& host, std::uint16_t port);
  // Closes both sockets; the socket file goes only if it is still the one made here.
  void close();

  [[nodiscard]] int unixFd() const { return unixFd_; }
  [[nodiscard]] int tcpFd() const { return tcpFd_; }

  // The next connection waiting on `listenFd`, if any.
  [[nodiscard]] std::optional<Peer> accept(int listenFd, bool tcp);

  [[nodiscard]] bool tokenMatches(const std::string& token) const;
  void logUnauthorised(const std::string& address);

private:
  std::string unixPath_;
  int unixFd_ = -1;
  ino_t unixIno_ = 0;
  int tcpFd_ = -1;
  std::string token_;
  struct Refusals {
    std::chrono::steady_clock::time_point lastLogged{};
    std::uint64_t unsaid = 0;
  };
  std::map<std::string, Refusals> refusals_;
};

} // namespace motlin
