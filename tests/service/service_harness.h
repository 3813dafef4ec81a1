#pragma once
// Running motlind and the simulator for the tests: each a child process in a temporary folder,
// ended by its PID whatever the outcome, with its standard error in a file.

#include "service/service_client.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace motlin::test {

// Waits until `done` holds, up to `seconds`.
template <class F> bool waitFor(F done, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the deadline catches a change made during the final sleep, and means
  // `done` is called at least once even when `seconds` is 0.
  return done();
}

// Waits until `done` holds, however long that takes: only the test harness's timeout bounds it.
template <class F> void waitUntil(F done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A loopback port nobody listens on now.
inline int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A TCP connection to 127.0.0.1:`port` from the loopback address `source` (127.x.y.z, each a
// host of its own to the service); -1 when it cannot be made.
inline int connectTcpFrom(const std::string& source, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the peer sends until it closes.
inline std::string readToEnd(int fd) {
  std::string got;
  char buf[512];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
  return got;
}

// How often `what` occurs in `text`.
inline std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// Holds one process until it is reaped. Once wait(), running() or kill() has collected it, pid_ is
// -1, so a PID the system may have given to another process is not signalled.
class Child {
public:
  Child(const std::string& program, const std::vector<std::string>& args, std::string errPath,
        const std::vector<std::string>& env = {})
      : errPath_(std::move(errPath)) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers go into the strings of `all`, so they are taken only after the last insert: a
    // reallocation would leave them dangling.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    envs.insert(envs.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Appending keeps earlier output when several children are given the same path, so err() then
    // returns the lines of all of them.
    posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Child() { kill(SIGKILL); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::string err() const { return slurp(errPath_); }
  // Exit status (128 + signal when killed), -1 when it did not end within 30 s.
  int wait() {
    if (pid_ < 0) return status_;
    const bool ended = waitFor([&] {
      int st = 0;
      // With WNOHANG, waitpid gives 0 while the process still runs, which makes this one poll of
      // waitFor and not a blocking wait.
      if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
      // An exit with 1 gives 1; an end by SIGTERM (15) gives 128 + 15 = 143.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid_ = -1;
      return true;
    });
    if (!ended) kill(SIGKILL);
    return ended ? status_ : -1;
  }
  // Reaps the process if it has ended and keeps its status, so a later wait() or stop() still
  // returns it.
  [[nodiscard]] bool running() {
    if (pid_ < 0) return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid_ = -1;
      return false;
    }
    return true;
  }
  int stop(int signal = SIGTERM) {
    // The test for a positive PID matters: kill(-1, ...) would signal every process the user may
    // signal.
    if (pid_ > 0) ::kill(pid_, signal);
    return wait();
  }
  // Waits without a time limit, so the signal must be one that ends the process. The status is not
  // kept: a wait() afterwards returns -1.
  void kill(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
  int status_ = -1;
  std::string errPath_;
};

// The simulated gateway on its own pseudo-terminal, reached through `link`.
struct Sim {
  std::unique_ptr<Child> child;
  std::string link;
  Sim(const TempDir& dir, const std::vector<std::string>& extra = {},
      const std::string& name = "tty.sim")
      : link(dir.file(name.c_str())) {
    std::vector<std::string> args{"--link", link, "--quiet", "--seed", "3"};
    args.insert(args.end(), extra.begin(), extra.end());
    child = std::make_unique<Child>(NODESIM_PATH, args, dir.file("sim.err"));
    waitFor([&] {
      struct stat st {};
      return ::stat(link.c_str(), &st) == 0;
    });
  }
  // The link goes before the simulator: killed, it cannot take its link away itself, and a link
  // left to a pseudo-terminal that is gone would lead a service still retrying it to whichever
  // test's simulator is given that terminal next, and hold it from that test's own service.
  ~Sim() { ::unlink(link.c_str()); }
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;
};

// A pseudo-terminal the test writes frames to itself.
struct Pty {
  // The test keeps the slave end open as well, so the terminal is not hung up when a daemon closes
  // its own descriptor, and another can be started on the same path.
  int master = -1, slave = -1;
  std::string path;
  Pty() {
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  void send(const std::string& bytes) const {
    for (std::size_t done = 0; done < bytes.size();) {
      // A write may take only part of the bytes: if 60 of 100 go, the next call starts at offset
      // 60 with the remaining 40.
      const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
    }
  }
};

// motlind on `device` with its socket in `dir`.
struct Daemon {
  // The name is fixed, so two daemons in the same folder share one socket path.
  std::string socket;
  std::unique_ptr<Child> child;
  Daemon(const TempDir& dir, const std::string& device, std::vector<std::string> extra = {},
         const std::vector<std::string>& env = {"MOTLIND_TEST_HOOKS=1"})
      : socket(dir.file("d.sock")) {
    static int started = 0; // each its own log, so that one's lines never pass for another's
    const std::string log = dir.file(("motlind" + std::to_string(++started) + ".err").c_str());
    std::vector<std::string> args{"--socket", socket};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(device);
    child = std::make_unique<Child>(MOTLIND_PATH, args, log, env);
  }
  [[nodiscard]] std::string log() const { return child->err(); }
  [[nodiscard]] std::string address() const { return "unix:" + socket; }
  bool ready() {
    // Stops waiting on either the log line or the end of the process, so a daemon that refuses to
    // start fails quickly. The second running() tells the two apart.
    return waitFor([&] {
             return log().find("listening on") != std::string::npos || !child->running();
           }) &&
           child->running();
  }
};

// Every FRAME a client gets, until `n` are in or `seconds` pass.
inline std::vector<ServiceFrame> collectFrames(ServiceClient& c, std::size_t n, int seconds = 30) {
  std::vector<ServiceFrame> frames;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (frames.size() < n && std::chrono::steady_clock::now() < end) {
    const std::optional<ServiceMessage> m = c.next(200);
    // Messages of other kinds are read and dropped. The result may hold fewer than `n` frames, so
    // callers check its size.
    if (m && m->kind == ServiceMessage::Kind::Frame) frames.push_back(m->frame);
    if (!m && c.closed()) break;
  }
  return frames;
}

// The next STATUS, skipping frames.
inline std::optional<ServiceStatus> nextStatus(ServiceClient& c, int seconds = 10) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const std::optional<ServiceMessage> m = c.next(200);
    // Frames read on the way are lost to a later collectFrames on the same client.
    if (m && m->kind == ServiceMessage::Kind::Status) return m->status;
    if (!m && c.closed()) break;
  }
  return std::nullopt;
}

// Watches and waits for the STATUS that follows the history: every frame stored after it comes
// live.
inline bool watchNow(ServiceClient& c, int history = 0, bool frames = true) {
  c.watch(history, frames);
  for (;;) {
    // The limit applies to each message, not to the whole wait. History frames that come before
    // the STATUS are dropped here.
    const std::optional<ServiceMessage> m = c.next(10000);
    if (!m) return false;
    if (m->kind == ServiceMessage::Kind::Status) return true;
  }
}

// With `first` 1, Ids 1, 2, 4 fail at index 2, where 3 is expected. An empty list passes, so
// callers check the size too.
inline bool consecutive(const std::vector<ServiceFrame>& f, std::int32_t first) {
  for (std::size_t i = 0; i < f.size(); ++i)
    if (f[i].id != first + static_cast<std::int32_t>(i)) return false;
  return true;
}

} // namespace motlin::test

#include "capture_rows.h"

#include <filesystem>

namespace motlin::test {

// The packet Ids a recording holds, across its numbered files in order, read as Open reads them.
inline std::vector<std::int64_t> RecordedIds(const std::string& folder) {
  std::vector<std::int64_t> ids;
  ForEachCaptureRow(CaptureFilesIn(folder), [&](const TVellBufDataset& packets) {
    ids.push_back(packets.fieldByName("Id").asInt64());
  });
  return ids;
}

// Counts every entry whatever its extension, unlike RecordedIds, and does not go into subfolders.
inline std::size_t filesIn(const std::string& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

} // namespace motlin::test
