// Who may use motlind: TCP clients with the token, the token file's own rules, and the service's
// word to systemd (ready, status, the watchdog that stops when the port's thread is stuck).

#include "service_harness.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

using namespace motlin;
using namespace motlin::test;

namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef-token";

std::string tokenFile(const TempDir& dir, const std::string& text, mode_t mode) {
  const std::string path = dir.file("token");
  spit(path, text);
  ::chmod(path.c_str(), mode);
  return path;
}

std::string refusal(const std::string& address, const std::string& token) {
  try {
    ServiceClient c(address, token);
    return "let in";
  } catch (const std::exception& e) {
    return e.what();
  }
}

} // namespace

TEST(MotlindAccess, TheTokenFileMustBeLongAndPrivate) {
  TempDir dir;
  Pty pty;
  struct Case {
    const char* name;
    std::string text;
    mode_t mode;
    const char* message;
  };
  const Case cases[] = {
      {"short", "too-short\n", 0600, "shorter than 32 characters"},
      {"short before its newline", std::string(31, 'x') + "\n" + std::string(40, 'y'), 0640,
       "shorter than 32 characters"},
      {"readable by others", kToken + "\n", 0644, "is open to others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string token = tokenFile(dir, c.text, c.mode);
    Child d(MOTLIND_PATH,
            {"--socket", dir.file("t.sock"), "--listen", std::to_string(freePort()), "--token-file",
             token, pty.path},
            dir.file("t.err"));
    EXPECT_EQ(d.wait(), 1);
    EXPECT_NE(d.err().find(c.message), std::string::npos) << d.err();
    EXPECT_EQ(d.err().find("xxxxxxxx"), std::string::npos); // the token is never shown
  }
}

TEST(MotlindAccess, TcpClientsNeedTheTokenAndMayOnlyWatch) {
  TempDir dir;
  Pty pty;
  const int port = freePort();
  Daemon d(dir, pty.path,
           {"--listen", std::to_string(port), "--token-file", tokenFile(dir, kToken + "\n", 0640)});
  ASSERT_TRUE(d.ready()) << d.log();
  const std::string tcp = "tcp:127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(refusal(tcp, "wrong"), "not authorised");
  EXPECT_EQ(refusal(tcp, kToken + "x"), "not authorised");
  EXPECT_EQ(refusal(tcp, kToken.substr(1)), "not authorised");
  {
    // No token at all: told off when the time for it is up (shortened for tests).
    const int fd = connectTcpFrom("127.0.0.1", port);
    ASSERT_GE(fd, 0);
    const std::string got = readToEnd(fd);
    ::close(fd);
    EXPECT_EQ(got, "{\"class\":\"ERROR\",\"message\":\"not authorised\"}\n");
  }
  // Logged once for the address; the three after it are counted, and the next line of the kind
  // (another address's, once a second has passed) says how many went unsaid before it.
  EXPECT_EQ(occurrences(d.log(), "TCP client 127.0.0.1 not authorised"), 1u) << d.log();
  int tries = 0;
  std::size_t line = std::string::npos;
  for (std::string log;
       (line = (log = d.log()).find("TCP client 127.0.0.2 not authorised")) == std::string::npos;) {
    const int fd = connectTcpFrom("127.0.0.2", port);
    ASSERT_GE(fd, 0);
    const std::string auth = "{\"cmd\":\"auth\",\"token\":\"wrong\"}\n";
    ASSERT_EQ(::write(fd, auth.data(), auth.size()), static_cast<ssize_t>(auth.size()));
    EXPECT_EQ(readToEnd(fd), "{\"class\":\"ERROR\",\"message\":\"not authorised\"}\n");
    ::close(fd);
    ++tries;
  }
  const std::string log = d.log();
  const std::string said = log.substr(line, log.find('\n', line) - line);
  EXPECT_EQ(said, "TCP client 127.0.0.2 not authorised (" + std::to_string(3 + tries - 1) +
                      " more since the last line)");
  EXPECT_EQ(occurrences(log, "TCP client 127.0.0.1 not authorised"), 1u) << log;
  // The right token: VERSION, frames, but no sending or setting the clock.
  ServiceClient c(tcp, kToken);
  EXPECT_EQ(c.proto(), 2);
  ASSERT_TRUE(watchNow(c));
  pty.send(frame(0xE102, "abc"));
  const auto frames = collectFrames(c, 1);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].id, 1);
  for (const char* request : {R"({"cmd":"send","hex":"FE00210120"})", R"({"cmd":"set-clock"})"}) {
    c.sendLine(request);
    std::optional<ServiceMessage> m;
    while ((m = c.next(5000)) && m->kind != ServiceMessage::Kind::Error) {
    }
    ASSERT_TRUE(m);
    EXPECT_EQ(m->message, "not allowed");
  }
  EXPECT_EQ(d.child->stop(SIGTERM), 0);
}

TEST(MotlindAccess, SystemdHearsReadyStatusAndTheWatchdogUntilThePortThreadStalls) {
  TempDir dir;
  const std::string notify = dir.file("notify");
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", notify.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const auto receive = [&](int ms) -> std::optional<std::string> {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return std::nullopt;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::optional<std::string>(std::string(buf, std::size_t(n))) : std::nullopt;
  };
  Pty pty;
  Daemon d(dir, pty.path, {},
           {"MOTLIND_TEST_HOOKS=1", "NOTIFY_SOCKET=" + notify, "WATCHDOG_USEC=2000000"});
  std::vector<std::string> got;
  int watchdogs = 0;
  while (watchdogs < 3) {
    const std::optional<std::string> m = receive(10000);
    ASSERT_TRUE(m) << d.log();
    got.push_back(*m);
    if (*m == "WATCHDOG=1") ++watchdogs;
  }
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], "READY=1");
  EXPECT_EQ(got[1].rfind("STATUS=" + pty.path + ": connected, clock no reference", 0), 0u)
      << got[1];
  // A client's frames wait for the stuck thread: 16 of them, the rest are refused.
  ServiceClient c(d.address());
  ::kill(d.child->pid(), SIGUSR1);
  ASSERT_TRUE(waitFor([&] { return d.log().find("stalled") != std::string::npos; }));
  for (int i = 0; i < 20; ++i) c.send(std::vector<std::uint8_t>{0xFE, 0x00, 0x21, 0x01, 0x20});
  int busy = 0;
  while (const auto m = c.next(1000))
    if (m->kind == ServiceMessage::Kind::Error && m->message == "busy") ++busy;
  EXPECT_EQ(busy, 4);
  // A watchdog already on its way may come within one interval; after that, none for 2 s.
  while (receive(1500)) {
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < end) {
    if (const auto m = receive(100)) {
      EXPECT_NE(*m, "WATCHDOG=1");
    }
  }
  EXPECT_EQ(d.child->stop(SIGTERM), 0);
  ::close(fd);
}
