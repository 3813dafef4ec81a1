#pragma once
// A TCP relay on loopback that a test can cut as a network would be cut: nothing passes, nobody
// is told, the connections stay open on both sides; new ones are refused until it is restored.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace motlin::test {

class TcpRelay {
public:
  explicit TcpRelay(int targetPort) : target_(targetPort) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_, 16) != 0 || ::pipe(wake_) != 0)
      std::abort();
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~TcpRelay() {
    mode_ = Mode::kStop;
    poke();
    thread_.join();
    for (const Pair& p : pairs_) {
      ::close(p.from);
      ::close(p.to);
    }
    ::close(listen_);
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  [[nodiscard]] int port() const { return port_; }
  void cut() {
    mode_ = Mode::kCut;
    poke();
  }
  // The connections held through the cut are dropped, as both ends have given them up by then.
  void restore() {
    mode_ = Mode::kRestore;
    poke();
  }

private:
  enum class Mode { kPass, kCut, kRestore, kStop };
  struct Pair {
    int from, to;
    bool held = false;   // through a cut: open, not read
    bool closed = false; // an end went away
  };

  static sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
  }
  void poke() { (void)!::write(wake_[1], "x", 1); }

  void run() {
    for (;;) {
      const Mode mode = mode_;
      if (mode == Mode::kStop) return;
      if (mode == Mode::kCut)
        for (Pair& p : pairs_) p.held = true;
      if (mode == Mode::kRestore) {
        dropIf([](const Pair& p) { return p.held; });
        Mode expected = Mode::kRestore;
        mode_.compare_exchange_strong(expected, Mode::kPass);
      }
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
      for (const Pair& p : pairs_)
        if (!p.held) {
          fds.push_back({p.from, POLLIN, 0});
          fds.push_back({p.to, POLLIN, 0});
        }
      if (::poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents) {
        char buf[64];
        (void)!::read(wake_[0], buf, sizeof buf);
      }
      // A pair accepted now has no place in `fds` yet: only those polled are looked at.
      const std::size_t polled = pairs_.size();
      if (fds[1].revents) accept();
      std::size_t k = 2;
      for (std::size_t i = 0; i < polled; ++i) {
        Pair& p = pairs_[i];
        if (p.held) continue;
        const bool a = fds[k++].revents != 0, b = fds[k++].revents != 0;
        p.closed = (a && !pass(p.from, p.to)) || (b && !pass(p.to, p.from));
      }
      dropIf([](const Pair& p) { return p.closed; });
    }
  }
  void accept() {
    const int in = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (in < 0) return;
    if (mode_ != Mode::kPass) {
      ::close(in); // refused while cut
      return;
    }
    const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(target_);
    if (::connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(in);
      ::close(out);
      return;
    }
    pairs_.push_back({in, out});
  }
  // False once either end is closed.
  static bool pass(int from, int to) {
    char buf[16384];
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n <= 0) return false;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buf + done, static_cast<std::size_t>(n - done));
      if (w <= 0) return false;
      done += w;
    }
    return true;
  }
  template <class F> void dropIf(F drop) {
    std::vector<Pair> kept;
    for (const Pair& p : pairs_) {
      if (!drop(p)) {
        kept.push_back(p);
        continue;
      }
      ::close(p.from);
      ::close(p.to);
    }
    pairs_ = std::move(kept);
  }

  int target_, port_ = 0;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<Mode> mode_{Mode::kPass};
  std::vector<Pair> pairs_; // the relay thread's
  std::thread thread_;
};

} // namespace motlin::test
