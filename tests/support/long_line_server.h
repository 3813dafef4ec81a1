#pragma once
// A server of the test's own in the place of a service, for what motlind never does: it answers
// like one, then sends a line longer than any it sends.

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace motlin::test {

// Answers each connection as a service would (VERSION, then after the first request one line),
// but its one line is `line` followed by `pad` spaces, with a line feed when `ended`. It writes
// until the client stops reading, then waits for the client to close.
class LongLineServer {
public:
  LongLineServer(const std::string& path, std::string line, std::size_t pad, bool ended)
      : path_(path), line_(std::move(line)), pad_(pad), ended_(ended) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0)
      std::abort();
    thread_ = std::thread([this] { serve(); });
  }
  ~LongLineServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  LongLineServer(const LongLineServer&) = delete;
  LongLineServer& operator=(const LongLineServer&) = delete;

  [[nodiscard]] std::string address() const { return "unix:" + path_; }
  // Connections done with, and those of them the client ended.
  [[nodiscard]] int answered() const { return answered_.load(); }
  [[nodiscard]] int endedByClient() const { return endedByClient_.load(); }

private:
  static bool sendAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
  // Reads until a whole request line is in, or the peer is gone; false when it went.
  static bool awaitRequest(int fd) {
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) return false;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      if (std::memchr(buf, '\n', static_cast<std::size_t>(n))) return true;
    }
  }
  // True when the client ended the connection, false when this side gave up waiting for it.
  bool answer(int fd) {
    const std::string version = "{\"class\":\"VERSION\",\"release\":\"test\",\"proto\":2}\n";
    if (!sendAll(fd, version.data(), version.size()) || !awaitRequest(fd)) return true;
    if (!sendAll(fd, line_.data(), line_.size())) return true;
    const std::string spaces(1 << 20, ' ');
    for (std::size_t left = pad_; left > 0;) {
      const std::size_t n = std::min(left, spaces.size());
      if (!sendAll(fd, spaces.data(), n)) return true;
      left -= n;
    }
    if (ended_ && !sendAll(fd, "\n", 1)) return true;
    // The client ends the connection; this side keeps it open until then.
    char buf[4096];
    for (pollfd p{fd, POLLIN, 0};;) {
      if (::poll(&p, 1, 30000) <= 0) return false;
      if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
    }
  }
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      const bool byClient = answer(c);
      ::close(c);
      endedByClient_ += byClient;
      ++answered_;
    }
  }

  std::string path_, line_;
  std::size_t pad_;
  bool ended_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0}, endedByClient_{0};
  std::thread thread_;
};

} // namespace motlin::test
