/*
 * Lets a test talk to a live broker and see what reaches a client. MosquittoBroker picks a port,
 * writes the configuration, forks the process and returns once a connection succeeds; kill
 * followed by start restarts it on the same port and folder. Subscriber waits in its constructor
 * for its subscription to be confirmed, then libmosquitto's thread stores messages while the test
 * thread reads copies under a shared mutex. Both sides wait by polling with WaitFor.
 */
#pragma once
// A real Mosquitto for a test, on a free loopback port with its configuration in a temporary
// folder, ended by its PID; and a subscriber on libmosquitto that keeps what arrives.

#include <mosquitto.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace motlin::test {

// Binding to port 0 makes the kernel choose a free port, and getsockname tells which. The socket
// is closed again because the broker has to bind the port itself.
inline int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A refused connection gives false, which makes this a test of whether the broker is listening
// yet.
inline bool CanConnect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// The result is the status from system, not the plain exit code: 0 means success, but an exit code
// of 1 reads as 256 on Linux.
inline int RunCommand(const std::string& cmd) {
  return std::system(cmd.c_str());
}

// Waits for `done` at most `limit`, looking every 20 ms.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  // The steady clock is not moved by changes to the system time. The condition is tested before
  // the clock, so one that already holds returns true without sleeping.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class MosquittoBroker {
public:
  // `extra` goes into the listener's section (password_file, TLS files).
  explicit MosquittoBroker(std::string extra = "allow_anonymous true\n")
      : extra_(std::move(extra)) {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // literal.
    char pattern[] = "/tmp/motlin-broker-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    dir_ = pattern;
    port_ = FreeLoopbackPort();
    start();
  }
  ~MosquittoBroker() {
    // kill also waits for the process to end, so nothing is still writing into the folder when it
    // is removed.
    kill(SIGKILL);
    std::error_code ec;
    // The error_code form does not throw, which a destructor must not do.
    std::filesystem::remove_all(dir_, ec);
  }
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const std::string& dir() const { return dir_; }
  [[nodiscard]] std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }

  // Call it only while no broker is running, since pid_ is overwritten. The inner block closes the
  // file, and so flushes it, before the broker reads it.
  void start() {
    {
      std::ofstream conf(dir_ + "/mosquitto.conf");
      // Run as root (a container, CI), the broker would change to its own user, who cannot read
      // this folder; it stays the test's user.
      const passwd* me = ::getpwuid(::geteuid());
      conf << "user " << (me ? me->pw_name : "root") << "\n";
      // Options after a listener line belong to that listener, so extra_ has to come last. With
      // persistence off, retained messages do not survive a restart.
      conf << "per_listener_settings true\npersistence false\nlog_dest file " << dir_
           << "/broker.log\nlog_type all\nlistener " << port_ << " 127.0.0.1\n"
           << extra_;
    }
    pid_ = ::fork();
    // execl returns only on failure. _exit then ends the child without running the exit handlers
    // and buffers it inherited from the test; the parent notices through the wait below running
    // out.
    if (pid_ == 0) {
      ::execl("/usr/sbin/mosquitto", "mosquitto", "-c", (dir_ + "/mosquitto.conf").c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (!WaitFor([&] { return CanConnect(port_); })) std::abort();
  }
  void kill(int sig = SIGTERM) {
    // With -1 the system call would signal every process it may, so a broker already stopped must
    // return here. The signal has to end the process, because waitpid blocks until it does.
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

private:
  std::string extra_, dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Subscribes to `filter` and keeps every message, and the newest retained payload per topic.
class Subscriber {
public:
  // `retained` is true for a message the broker had stored before the subscription; one published
  // later normally arrives with false.
  struct Message {
    std::string topic, payload;
    bool retained;
  };
  Subscriber(int port, std::string filter, std::string cafile = std::string(),
             const std::string& host = "127.0.0.1")
      : filter_(std::move(filter)) {
    mosquitto_lib_init();
    // Without a client name the library makes up a random one, which it allows only with a clean
    // session. `this` comes back as `self` in the callbacks.
    mosq_ = mosquitto_new(nullptr, true, this);
    // Subscribing from the connect callback means that a reconnect, for instance after a broker
    // restart, subscribes again.
    mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
      if (rc == 0)
        mosquitto_subscribe(m, nullptr, static_cast<Subscriber*>(self)->filter_.c_str(), 1);
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
      auto* s = static_cast<Subscriber*>(self);
      const std::lock_guard lock(s->mutex_);
      s->subscribed_ = true;
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* s = static_cast<Subscriber*>(self);
      const std::lock_guard lock(s->mutex_);
      // The library frees the message after the callback, so it is copied, with its explicit
      // length because the payload has no terminator.
      std::string payload(static_cast<const char*>(m->payload),
                          static_cast<std::size_t>(m->payloadlen));
      s->messages_.push_back({m->topic, payload, m->retain});
      // Any message replaces the topic's entry, retained or not, and an empty payload is kept as
      // an empty string.
      s->latest_[m->topic] = payload;
    });
    if (!cafile.empty())
      mosquitto_tls_set(mosq_, cafile.c_str(), nullptr, nullptr, nullptr, nullptr);
    mosquitto_connect(mosq_, host.c_str(), port, 30);
    mosquitto_loop_start(mosq_);
    // Waits for the broker's confirmation, so that what the test publishes next is not missed.
    WaitFor([&] {
      const std::lock_guard lock(mutex_);
      return subscribed_;
    });
  }
  ~Subscriber() {
    // The loop's thread ends by itself once the disconnect is sent; cancelling it instead could
    // cut a message in half and leak it inside the library.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
  }
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  [[nodiscard]] std::map<std::string, std::string> latest() const {
    const std::lock_guard lock(mutex_);
    return latest_;
  }
  [[nodiscard]] std::string latest(const std::string& topic) const {
    const std::lock_guard lock(mutex_);
    const auto it = latest_.find(topic);
    // The marker tells a topic never heard of from one whose newest payload is empty.
    return it == latest_.end() ? std::string("<none>") : it->second;
  }
  [[nodiscard]] std::vector<Message> messages() const {
    const std::lock_guard lock(mutex_);
    return messages_;
  }
  [[nodiscard]] bool waitLatest(const std::string& topic, const std::string& payload,
                                std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    // Looks only at the newest payload, so a value replaced between two looks can be missed;
    // messages() keeps them all.
    return WaitFor([&] { return latest(topic) == payload; }, limit);
  }

private:
  std::string filter_;
  mosquitto* mosq_ = nullptr;
  mutable std::mutex mutex_;
  bool subscribed_ = false;
  std::vector<Message> messages_;
  std::map<std::string, std::string> latest_;
};

} // namespace motlin::test
