// motlind against a hostile local user and a careless operator: the socket's group never given
// to another file, TCP that a flood of idle connections cannot lock, a log that a flood cannot
// fill, a start that never hangs, token files from other systems, and a clock state that never
// vouches for a device it has just got back.

#include "capture/local_clock.h"
#include "service_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <grp.h>
#include <sys/un.h>

using namespace motlin;
using namespace motlin::test;

namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef-token";
constexpr gid_t kNogroup = 65534;

std::string tokenFile(const TempDir& dir, const char* name, const std::string& text) {
  const std::string path = dir.file(name);
  spit(path, text);
  ::chmod(path.c_str(), 0600);
  return path;
}

std::optional<struct stat> lstatOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

int connectUnix(const std::string& path, bool nonBlocking = false) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

bool started(Child& d) {
  waitUntil([&] { return d.err().find("listening on") != std::string::npos || !d.running(); });
  return d.running();
}

// The node's time report, its clock on ours: the offsets the rows give (in milliseconds) lie
// within a millisecond of zero.
std::string timeReport() {
  const LocalTimeNs t = SystemLocalClock().nowNs();
  const std::int64_t s = t / 1000000000;
  return frame(0xE104, le(static_cast<std::uint64_t>(s), 6) +
                           le(static_cast<std::uint64_t>(t - s * 1000000000), 4) + le(1000, 4));
}

bool isTimeReport(const ServiceFrame& f) {
  return f.bytes.size() > 3 && f.bytes[2] == 0xE1 && f.bytes[3] == 0x04;
}

} // namespace

TEST(MotlindUnderAttack, TheSocketsGroupGoesToItsOwnSocketOnlyWhateverTakesItsPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the service and a user to attack it";
  // A folder the unprivileged user may write, the service's socket in it, and a root file
  // elsewhere that the user would like in the device's group.
  const struct {
    const char* name;
    bool link; // else a socket of the user's own
  } cases[] = {{"a link to a root file", true}, {"a socket of the user's", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ::chmod(dir.path.c_str(), 0711);
    const std::string open = dir.file("open");
    ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(::chown(open.c_str(), 65534, kNogroup), 0);
    const std::string socket = open + "/s.sock", victim = dir.file("victim");
    spit(victim, "root's");
    ::chmod(victim.c_str(), 0640);
    const std::string device = dir.file("tty.gw");
    Child d(MOTLIND_PATH, {"--socket", socket, device}, dir.file("d.err"),
            {"MOTLIND_TEST_HOOKS=1"});
    ASSERT_TRUE(started(d)) << d.err();
    const int rc = RunAsNobody([&] {
      if (::unlink(socket.c_str()) != 0) return 1;
      if (c.link) return ::symlink(victim.c_str(), socket.c_str()) == 0 ? 0 : 2;
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket.c_str());
      return ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : 3;
    });
    if (rc < 0) GTEST_SKIP() << "no unprivileged user to be had here";
    ASSERT_EQ(rc, 0);
    const std::optional<struct stat> swapped = lstatOf(socket);
    ASSERT_TRUE(swapped);
    // The device appears, in a group of its own.
    Pty pty;
    ASSERT_EQ(::chown(pty.path.c_str(), static_cast<uid_t>(-1), 4242), 0);
    ASSERT_EQ(::symlink(pty.path.c_str(), device.c_str()), 0);
    const std::string refused =
        "<4>motlind: " + socket + " is no longer the service's socket; its group is left alone\n";
    // The service looks at its socket once the device is there, after it says so.
    waitUntil([&] { return d.err().find("connected to " + device) != std::string::npos; });
    waitUntil([&] { return d.err().find(refused) != std::string::npos; });
    EXPECT_EQ(lstatOf(victim)->st_gid, 0u);
    EXPECT_EQ(lstatOf(socket)->st_gid, swapped->st_gid);
    EXPECT_NE(d.err().find(refused), std::string::npos) << d.err();
    EXPECT_EQ(d.stop(), 0);
    EXPECT_EQ(slurp(victim), "root's");
  }
}

TEST(MotlindUnderAttack, TheSocketGroupOptionHoldsBeforeTheDeviceAppears) {
  TempDir dir;
  const group* g = ::getgrgid(kNogroup);
  std::vector<std::string> groups{std::to_string(kNogroup)};
  if (g) groups.emplace_back(g->gr_name);
  for (const std::string& group : groups) {
    SCOPED_TRACE(group);
    Child d(MOTLIND_PATH,
            {"--socket", dir.file("g.sock"), "--socket-group", group, dir.file("not-yet")},
            dir.file(("g-" + group + ".err").c_str()));
    ASSERT_TRUE(started(d)) << d.err();
    EXPECT_EQ(lstatOf(dir.file("g.sock"))->st_gid, kNogroup);
    // The group's users may connect already.
    const std::string socket = dir.file("g.sock");
    ::chmod(dir.path.c_str(), 0711);
    const int rc = RunAsNobody([&] {
      const int fd = connectUnix(socket);
      return fd >= 0 ? 0 : 1;
    });
    if (rc >= 0) {
      EXPECT_EQ(rc, 0);
    }
    EXPECT_EQ(d.stop(), 0);
  }
  Child bad(
      MOTLIND_PATH,
      {"--socket", dir.file("b.sock"), "--socket-group", "no-such-group-x", dir.file("not-yet")},
      dir.file("bad.err"));
  EXPECT_EQ(bad.wait(), 2);
  EXPECT_EQ(bad.err(), "motlind: no group \"no-such-group-x\"\n");
}

TEST(MotlindUnderAttack, HoldersReopeningIdleTcpConnectionsLockNoClientOut) {
  TempDir dir;
  Pty pty;
  // Four holders from four addresses, and four from one, each opening again the moment the
  // service closes it.
  const std::vector<std::vector<std::string>> holderSets = {
      {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"},
      {"127.0.0.6", "127.0.0.6", "127.0.0.6", "127.0.0.6"}};
  for (const auto& holders : holderSets) {
    SCOPED_TRACE(holders.back());
    const int port = freePort();
    Daemon d(
        dir, pty.path,
        {"--listen", std::to_string(port), "--token-file", tokenFile(dir, "token", kToken + "\n")});
    ASSERT_TRUE(d.ready()) << d.log();
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    for (const std::string& from : holders)
      threads.emplace_back([&, from] {
        while (!stop) {
          const int fd = connectTcpFrom(from, port);
          if (fd < 0) continue;
          ++opened;
          (void)readToEnd(fd);
          ::close(fd);
        }
      });
    waitUntil([&] { return opened >= 4; });
    const std::string tcp = "tcp:127.0.0.1:" + std::to_string(port);
    for (int i = 0; i < 40; ++i) {
      try {
        ServiceClient c(tcp, kToken, INT_MAX);
        EXPECT_EQ(c.proto(), 2);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "client " << i << ": " << e.what();
      }
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(d.child->stop(SIGTERM), 0);
  }
}

TEST(MotlindUnderAttack, AFloodOfRefusalsIsLoggedAtMostOnceASecondAKind) {
  TempDir dir;
  Pty pty;
  const int port = freePort();
  Daemon d(
      dir, pty.path,
      {"--listen", std::to_string(port), "--token-file", tokenFile(dir, "token", kToken + "\n")});
  ASSERT_TRUE(d.ready()) << d.log();
  std::vector<std::unique_ptr<ServiceClient>> held;
  for (int i = 0; i < 32; ++i) held.push_back(std::make_unique<ServiceClient>(d.address()));
  const std::size_t before = d.log().size();
  const auto t0 = std::chrono::steady_clock::now();
  // Each flood goes on until the log has a line that counts those before it unsaid.
  int tooMany = 0, notAuthorised = 0;
  for (int i = 0; i < 2000 || d.log().find("too many clients (", before) == std::string::npos;
       ++i) {
    const int fd = connectUnix(d.socket);
    ASSERT_GE(fd, 0);
    if (readToEnd(fd).find("too many clients") != std::string::npos) ++tooMany;
    ::close(fd);
  }
  held.pop_back();
  // Every connection from an address of its own.
  const std::string auth = "{\"cmd\":\"auth\",\"token\":\"wrong\"}\n";
  for (int i = 0; i < 2000 || d.log().find("not authorised (", before) == std::string::npos; ++i) {
    const int fd =
        connectTcpFrom("127." + std::to_string(1 + i / 62500 % 250) + "." +
                           std::to_string(1 + i / 250 % 250) + "." + std::to_string(1 + i % 250),
                       port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, auth.data(), auth.size()), static_cast<ssize_t>(auth.size()));
    if (readToEnd(fd).find("not authorised") != std::string::npos) ++notAuthorised;
    ::close(fd);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(tooMany, 2000);
  EXPECT_GE(notAuthorised, 2000);
  const std::string flood = d.log().substr(before);
  const auto bound = static_cast<std::size_t>(seconds) + 2;
  EXPECT_LE(occurrences(flood, "too many clients"), bound) << seconds << " s";
  EXPECT_LE(occurrences(flood, "not authorised"), bound) << seconds << " s";
  // Nothing else said for each of them either: one client out and that is all.
  EXPECT_LE(occurrences(flood, "\n"), 2 * bound + 1) << flood.substr(0, 2000);
  EXPECT_EQ(d.child->stop(SIGTERM), 0);
}

TEST(MotlindUnderAttack, ASecondServiceGivesUpOnAFirstThatIsStopped) {
  TempDir dir;
  Pty pty;
  Daemon first(dir, pty.path);
  ASSERT_TRUE(first.ready()) << first.log();
  ::kill(first.child->pid(), SIGSTOP);
  // Its backlog full: a further connect could only wait.
  std::vector<int> waiting;
  for (int fd; (fd = connectUnix(first.socket, true)) >= 0;) waiting.push_back(fd);
  ASSERT_EQ(errno, EAGAIN);
  Child second(MOTLIND_PATH, {"--socket", first.socket, dir.file("other-device")},
               dir.file("second.err"));
  waitUntil([&] { return !second.running(); });
  EXPECT_EQ(second.wait(), 1);
  EXPECT_EQ(second.err(),
            "<3>motlind: " + first.socket + " is in use by a process that does not answer\n");
  // Told to stop while it waits for an answer, it stops: its signals are served meanwhile. They
  // are blocked (for the service's own descriptor) just before the socket is probed.
  Child third(MOTLIND_PATH, {"--socket", first.socket, dir.file("other-device")},
              dir.file("third.err"));
  const std::string status = "/proc/" + std::to_string(third.pid()) + "/status";
  waitUntil([&] {
    const std::string text = slurp(status);
    const std::size_t at = text.find("SigBlk:\t");
    return text.empty() ||
           (at != std::string::npos &&
            (std::stoull(text.substr(at + 8, 16), nullptr, 16) & (1ull << (SIGTERM - 1))) != 0);
  });
  ::kill(third.pid(), SIGTERM);
  waitUntil([&] { return !third.running(); });
  EXPECT_EQ(third.wait(), 0) << third.err();
  EXPECT_EQ(third.err(), "<6>ended by Terminated\n");
  for (const int fd : waiting) ::close(fd);
  ::kill(first.child->pid(), SIGCONT);
  EXPECT_EQ(first.child->stop(SIGTERM), 0);
}

TEST(MotlindUnderAttack, TokenFilesMayEndTheirLineWithCrLfOnBothSides) {
  TempDir dir;
  Pty pty;
  const int port = freePort();
  const std::string crlf = tokenFile(dir, "crlf", kToken + "\r\nsecond line\r\n");
  EXPECT_EQ(ReadTokenFile(crlf), kToken);
  Daemon d(dir, pty.path, {"--listen", std::to_string(port), "--token-file", crlf});
  ASSERT_TRUE(d.ready()) << d.log();
  const std::string tcp = "tcp:127.0.0.1:" + std::to_string(port);
  ServiceClient c(tcp, kToken);
  EXPECT_EQ(c.proto(), 2);
  // mtqtool with the same file: let in, it records until told to stop.
  Child tool(MTQTOOL_PATH, {"capture", tcp, "--token-file", crlf, dir.file("out.mtq")},
             dir.file("tool.err"));
  waitUntil([&] { return occurrences(d.log(), ", authorised") >= 2 || !tool.running(); });
  EXPECT_EQ(tool.stop(SIGTERM), 0) << tool.err();
  EXPECT_EQ(d.child->stop(SIGTERM), 0);
}

TEST(MotlindUnderAttack, TcpBeyondLoopbackIsSaidToBeUnencrypted) {
  TempDir dir;
  Pty pty;
  const std::string token = tokenFile(dir, "token", kToken + "\n");
  for (const std::string host : {"127.0.0.1", "0.0.0.0"}) {
    SCOPED_TRACE(host);
    const std::string where = host + ":" + std::to_string(freePort());
    Daemon d(dir, pty.path, {"--listen", where, "--token-file", token});
    ASSERT_TRUE(d.ready()) << d.log();
    EXPECT_EQ(d.log().find("<4>TCP on " + where + " is not encrypted") != std::string::npos,
              host != "127.0.0.1")
        << d.log();
    EXPECT_EQ(d.child->stop(SIGTERM), 0);
  }
}

TEST(MotlindUnderAttack, BackAfterALossTheClockIsInStepOnlyOnReportsSinceThen) {
  TempDir dir;
  const std::string device = dir.file("tty.gw");
  auto pty = std::make_unique<Pty>();
  ASSERT_EQ(::symlink(pty->path.c_str(), device.c_str()), 0);
  Daemon d(dir, device);
  ASSERT_TRUE(d.ready()) << d.log();
  ServiceClient c(d.address());
  c.watch(0);
  // The node reports its time as the simulator does, if faster; each report is read alone.
  const auto report = [&] {
    pty->send(timeReport());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  const auto nextState = [&](int& reports) {
    for (;;) {
      std::optional<ServiceMessage> m = c.next(0);
      if (!m) return std::optional<ServiceStatus>();
      if (m->kind == ServiceMessage::Kind::Frame && isTimeReport(m->frame)) ++reports;
      if (m->kind == ServiceMessage::Kind::Status) return std::optional(m->status);
    }
  };
  int reports = 0;
  for (bool inStep = false; !inStep;) {
    report();
    while (const auto s = nextState(reports)) inStep = inStep || s->clockState == "in step";
  }
  // Unplugged, and back: the reports from before no longer count. The link goes first, as a
  // device's does: left behind, it would name a terminal number the system hands out again.
  ASSERT_EQ(::unlink(device.c_str()), 0);
  pty.reset();
  std::optional<ServiceStatus> s;
  waitUntil([&] {
    const std::optional<ServiceMessage> m = c.next(INT_MAX);
    return m && m->kind == ServiceMessage::Kind::Status && !m->status.connected;
  });
  pty = std::make_unique<Pty>();
  ASSERT_EQ(::symlink(pty->path.c_str(), dir.file("tty.new").c_str()), 0);
  ASSERT_EQ(::rename(dir.file("tty.new").c_str(), device.c_str()), 0);
  reports = 0;
  waitUntil([&] {
    const std::optional<ServiceMessage> m = c.next(INT_MAX);
    return m && m->kind == ServiceMessage::Kind::Status && (s = m->status)->connected;
  });
  EXPECT_EQ(s->clockState, "settling");
  for (bool inStep = false; !inStep;) {
    report();
    while ((s = nextState(reports))) {
      SCOPED_TRACE(reports);
      if (reports == 0) {
        EXPECT_EQ(s->clockState, "settling");
      }
      if (reports < 10) {
        EXPECT_NE(s->clockState, "in step");
      }
      inStep = s->clockState == "in step";
    }
  }
  EXPECT_GE(reports, 10);
  EXPECT_EQ(d.child->stop(SIGTERM), 0);
}
