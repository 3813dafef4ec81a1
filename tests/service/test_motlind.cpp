// motlind itself: started by the tests on the simulator's pseudo-terminal (or one the test
// writes to), with its clients on a real Unix socket in a temporary folder.

#include "link/serial_port.h"
#include "service_harness.h"
#include "store/recording_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <map>
#include <sys/socket.h>
#include <sys/un.h>

using namespace motlin;
using namespace motlin::test;

namespace {

std::string frames(int n, std::size_t payload = 40) {
  std::string out;
  for (int i = 0; i < n; ++i) out += frame(0xE102, std::string(payload, static_cast<char>(i)));
  return out;
}

// Whether a plain connect to the socket succeeds, without reading anything.
int connectErrno(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  const int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const int err = rc == 0 ? 0 : errno;
  ::close(fd);
  return err;
}

} // namespace

TEST(Motlind, RefusesToStartWithItsMessage) {
  TempDir dir;
  Pty pty;
  const std::string longPath = dir.path + "/" + std::string(120 - dir.path.size(), 's') + ".sock";
  spit(dir.file("plain"), "keep me");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"bad name",
       {"--socket", dir.file("a.sock"), "--name", ".hidden", pty.path},
       {},
       2,
       "motlind: bad name \".hidden\"\n"},
      {"name too long",
       {"--socket", dir.file("a.sock"), "--name", std::string(65, 'n'), pty.path},
       {},
       2,
       "motlind: bad name \"" + std::string(65, 'n') + "\"\n"},
      {"socket path too long",
       {"--socket", longPath, pty.path},
       {},
       2,
       "motlind: socket path too long: " + longPath + "\n"},
      {"no runtime folder",
       {pty.path},
       {"RUNTIME_DIRECTORY=", "XDG_RUNTIME_DIR="},
       2,
       "motlind: no runtime folder; give --socket PATH\n"},
      {"not a socket",
       {"--socket", dir.file("plain"), pty.path},
       {},
       1,
       "motlind: " + dir.file("plain") + " exists and is not a socket\n"},
      {"unknown option", {"--frobnicate", pty.path}, {}, 2, "usage: motlind"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child d(MOTLIND_PATH, c.args, dir.file((std::string(c.name) + ".err").c_str()), c.env);
    EXPECT_EQ(d.wait(), c.status);
    EXPECT_NE(d.err().find(c.message), std::string::npos) << d.err();
  }
  EXPECT_EQ(slurp(dir.file("plain")), "keep me"); // never removed

  // The default place: $XDG_RUNTIME_DIR/motlin/NAME.sock, the folder private.
  const std::string runtime = dir.file("run");
  std::filesystem::create_directory(runtime);
  {
    Child d(MOTLIND_PATH, {"--name", "gw-1", pty.path}, dir.file("default.err"),
            {"RUNTIME_DIRECTORY=", "XDG_RUNTIME_DIR=" + runtime});
    ASSERT_TRUE(waitFor([&] { return d.err().find("listening on") != std::string::npos; }))
        << d.err();
    struct stat st {};
    ASSERT_EQ(::stat((runtime + "/motlin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((runtime + "/motlin/gw-1.sock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(d.stop(), 0);
  }
}

TEST(Motlind, ASecondServiceOnTheSameSocketOrDeviceIsRefused) {
  TempDir dir;
  Pty pty;
  Daemon first(dir, pty.path);
  ASSERT_TRUE(first.ready()) << first.log();
  {
    Child second(MOTLIND_PATH, {"--socket", first.socket, pty.path}, dir.file("second.err"));
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.err().find("motlind: a service already listens on " + first.socket),
              std::string::npos)
        << second.err();
  }
  {
    Child second(MOTLIND_PATH, {"--socket", dir.file("other.sock"), pty.path},
                 dir.file("third.err"));
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.err().find("Unable to open serial port \"" + pty.path + "\""),
              std::string::npos)
        << second.err();
    EXPECT_NE(::access(dir.file("other.sock").c_str(), F_OK), 0);
  }
  EXPECT_EQ(first.child->stop(SIGTERM), 0);
  EXPECT_NE(first.log().find("ended by Terminated"), std::string::npos);
  EXPECT_NE(::access(first.socket.c_str(), F_OK), 0); // removed at the end
}

TEST(Motlind, HistoryJoinsLiveFramesAndTheRecordingHoldsThemAll) {
  TempDir dir;
  Pty pty;
  Daemon d(dir, pty.path, {"--record", dir.file("rec")});
  ASSERT_TRUE(d.ready()) << d.log();
  ServiceClient early(d.address());
  EXPECT_EQ(early.release(), MOTLIN_RELEASE_VERSION);
  EXPECT_EQ(early.proto(), 2);
  ASSERT_TRUE(watchNow(early));
  // Frames keep coming while a second client joins with the history: none missed, none twice
  // at the seam.
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread writer([&] {
    while (!stop) {
      pty.send(frames(50));
      sent += 50;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  ASSERT_TRUE(waitFor([&] { return sent > 2000; }));
  ServiceClient late(d.address());
  late.watch(10000);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop = true;
  writer.join();
  const std::size_t total = static_cast<std::size_t>(sent.load());
  const auto lateFrames = collectFrames(late, total);
  const auto earlyFrames = collectFrames(early, total);
  ASSERT_EQ(lateFrames.size(), total);
  EXPECT_TRUE(consecutive(lateFrames, 1));
  ASSERT_EQ(earlyFrames.size(), total);
  EXPECT_TRUE(consecutive(earlyFrames, 1));
  for (std::size_t i = 1; i < earlyFrames.size(); ++i)
    ASSERT_LE(earlyFrames[i - 1].ns, earlyFrames[i].ns);
  EXPECT_EQ(earlyFrames.back().bytes.size(), 45u);
  // A second watch is an error, the connection stays.
  late.watch(0);
  std::optional<ServiceMessage> m;
  while ((m = late.next(5000)) && m->kind != ServiceMessage::Kind::Error) {
  }
  ASSERT_TRUE(m);
  EXPECT_EQ(m->message, "already watching");
  // HUP: a new file; TERM: the recording closed complete, every frame in it.
  ::kill(d.child->pid(), SIGHUP);
  ASSERT_TRUE(waitFor([&] { return d.log().find("new recording file") != std::string::npos; }));
  pty.send(frames(10));
  ASSERT_EQ(collectFrames(early, 10).size(), 10u);
  EXPECT_EQ(d.child->stop(SIGTERM), 0) << d.log();
  const std::vector<std::int64_t> ids = RecordedIds(dir.file("rec"));
  ASSERT_EQ(ids.size(), total + 10);
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], std::int64_t(i) + 1);
  // Two recording files beside the summaries' state.
  EXPECT_EQ(RecordingFolderPaths(dir.file("rec")).size(), 2u);
  EXPECT_EQ(filesIn(dir.file("rec")), 3u);
}

TEST(Motlind, ASlowClientIsClosedAndNobodyElseLosesAFrame) {
  TempDir dir;
  Pty pty;
  Daemon d(dir, pty.path, {"--record", dir.file("rec")});
  ASSERT_TRUE(d.ready()) << d.log();
  std::vector<std::unique_ptr<ServiceClient>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<ServiceClient>(d.address()));
    ASSERT_TRUE(watchNow(*clients.back()));
  }
  // The slow one asks for frames and then reads nothing.
  ServiceClient& slow = *clients[4];
  // About 11 MB of FRAME lines, well past the 8 MiB queue. The writer never gets more than 5,000
  // frames (about 1.3 MB) ahead of the slowest reader that reads, however loaded the machine: only
  // the one that reads nothing can fall 8 MiB behind.
  constexpr int kFrames = 20000;
  std::array<std::atomic<int>, 4> have{};
  std::array<bool, 4> inOrder{};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&, i] {
      // Straight off the socket, only the Ids looked at: four readers decoding every line would
      // be what is slow on a loaded machine, not the service.
      const int fd = clients[i]->fd();
      std::string buf;
      std::size_t at = 0;
      int next = 1;
      bool ok = true;
      char chunk[65536];
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (next <= kFrames && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buf.append(chunk, std::size_t(n));
        for (std::size_t nl; (nl = buf.find('\n', at)) != std::string::npos; at = nl + 1) {
          if (buf.compare(at, 16, "{\"class\":\"FRAME\"") != 0) continue;
          const std::size_t id = buf.find("\"id\":", at);
          ok = ok && id < nl && std::atoi(buf.c_str() + id + 5) == next;
          ++next;
        }
        buf.erase(0, at);
        at = 0;
        have[i] = next - 1;
      }
      inOrder[i] = ok;
    });
  // The slow one reads at last once it is told off: frames, then the reason, then the end.
  std::optional<ServiceMessage> last;
  std::thread slowReader([&] {
    if (!waitFor([&] { return d.log().find("too slow") != std::string::npos; }, 120)) return;
    while (const std::optional<ServiceMessage> m = slow.next(5000)) last = m;
  });
  const auto slowest = [&] {
    int n = kFrames;
    for (const auto& h : have) n = std::min(n, h.load());
    return n;
  };
  for (int sent = 0; sent < kFrames; sent += 500) {
    if (!waitFor([&] { return slowest() >= sent - 5000; }, 60)) break;
    pty.send(frames(500, 250));
  }
  for (auto& r : readers) r.join();
  slowReader.join();
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(have[i].load(), kFrames) << d.log();
    EXPECT_TRUE(inOrder[i]);
  }
  EXPECT_NE(d.log().find("too slow"), std::string::npos) << d.log();
  EXPECT_TRUE(slow.closed());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->kind, ServiceMessage::Kind::Error);
  EXPECT_EQ(last->message, "too slow");
  EXPECT_EQ(d.child->stop(SIGTERM), 0);
  EXPECT_EQ(RecordedIds(dir.file("rec")).size(), std::size_t(kFrames));
}

TEST(Motlind, BadClientsGetAnErrorOrAreClosedAndOthersAreServed) {
  TempDir dir;
  Pty pty;
  Daemon d(dir, pty.path);
  ASSERT_TRUE(d.ready()) << d.log();
  ServiceClient good(d.address());
  ASSERT_TRUE(watchNow(good));
  struct Case {
    const char* name;
    std::string bytes;
    const char* error; // the first ERROR; empty: none
    bool closed;
  };
  std::string binary;
  for (int i = 0; i < 3000; ++i) binary.push_back(static_cast<char>((i * 37) & 0xFF));
  std::string hundredBad;
  for (int i = 0; i < 100; ++i) hundredBad += "nope\n";
  const std::vector<Case> cases = {
      {"not JSON", "hello\n", "not JSON", false},
      {"unknown command", "{\"cmd\":\"fly\"}\n", "unknown command", false},
      {"bad frame", "{\"cmd\":\"send\",\"hex\":\"FE05\"}\n", "bad frame", false},
      {"wrong check byte", "{\"cmd\":\"send\",\"hex\":\"FE00000001\"}\n", "bad check byte", false},
      {"4,097 bytes", std::string(4097, ' ') + "\n", "request too long", false},
      {"70,000 bytes", std::string(70000, 'x') + "\n", "request too long", true},
      {"binary junk", binary + "\n", "not JSON", false},
      {"100 bad lines", hundredBad, "not JSON", true},
      {"a half line, then close", "{\"cmd\":\"sta", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceClient bad(d.address());
    bad.sendLine(c.bytes.substr(0, c.bytes.size() - (c.bytes.back() == '\n' ? 1 : 0)));
    if (c.bytes.back() != '\n') {
      // The client's own line feed was added; the case is a line cut off by the close instead.
    }
    std::optional<ServiceMessage> m = bad.next(5000);
    if (*c.error != '\0') {
      ASSERT_TRUE(m);
      EXPECT_EQ(m->kind, ServiceMessage::Kind::Error);
      EXPECT_EQ(m->message, c.error);
    }
    if (c.closed) {
      while (bad.next(5000)) {
      }
      EXPECT_TRUE(bad.closed());
    } else {
      bad.status();
      std::optional<ServiceStatus> s = nextStatus(bad);
      EXPECT_TRUE(s) << "still served";
    }
  }
  {
    // A half line and a close: nothing to answer, nothing held.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", d.socket.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::write(fd, "{\"cmd\":\"sta", 11), 11);
    ::close(fd);
  }
  // Silence past the idle time (shortened for tests): closed as idle.
  ServiceClient silent(d.address());
  std::optional<ServiceMessage> m = silent.next(10000);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->message, "idle");
  EXPECT_TRUE(waitFor([&] { return d.log().find("): idle") != std::string::npos; }));
  // The good client saw all of it pass and still gets its frames.
  pty.send(frames(20));
  EXPECT_EQ(collectFrames(good, 20).size(), 20u);
  EXPECT_EQ(d.child->stop(SIGTERM), 0);
}

TEST(Motlind, TooManyClientsAndAClientWithoutPermission) {
  TempDir dir;
  Pty pty;
  Daemon d(dir, pty.path);
  ASSERT_TRUE(d.ready()) << d.log();
  std::vector<std::unique_ptr<ServiceClient>> clients;
  for (int i = 0; i < 32; ++i) clients.push_back(std::make_unique<ServiceClient>(d.address()));
  try {
    ServiceClient extra(d.address());
    ADD_FAILURE() << "the 33rd client was let in";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "too many clients");
  }
  clients.pop_back();
  ASSERT_TRUE(waitFor([&] {
    try {
      ServiceClient again(d.address());
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }));
  // Someone outside the socket's owner and group may not connect.
  const std::string socket = d.socket;
  const int rc = RunAsNobody([&] { return connectErrno(socket) == EACCES ? 0 : 1; });
  if (rc < 0) GTEST_SKIP() << "cannot become nobody here";
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(d.child->stop(SIGTERM), 0);
}

TEST(Motlind, TheDeviceGoesAwayAndComesBackWithClientsAttached) {
  TempDir dir;
  auto sim = std::make_unique<Sim>(dir, std::vector<std::string>{"--rate", "20"});
  Daemon d(dir, sim->link);
  ASSERT_TRUE(d.ready()) << d.log();
  ServiceClient c(d.address());
  c.watch(0);
  const auto before = collectFrames(c, 50);
  ASSERT_EQ(before.size(), 50u);
  sim.reset(); // unplugged
  ASSERT_TRUE(waitFor([&] { return d.log().find("device lost") != std::string::npos; })) << d.log();
  ASSERT_TRUE(waitFor([&] {
    const auto s = nextStatus(c, 2);
    return s && !s->connected && s->clockState == "no reference" && !s->offsetNs;
  }));
  sim = std::make_unique<Sim>(dir, std::vector<std::string>{"--rate", "20"});
  ASSERT_TRUE(waitFor([&] { return d.log().find("device back") != std::string::npos; })) << d.log();
  const auto after = collectFrames(c, 50);
  ASSERT_EQ(after.size(), 50u);
  std::optional<ServiceStatus> s;
  ASSERT_TRUE(waitFor([&] { return (s = nextStatus(c, 2)) && s->connected; }));
  // A simulator starting on a loaded machine can be lost and found more than once; each time the
  // device comes back is one reconnect, and there was at least the one caused here.
  const std::string log = d.log();
  std::uint64_t backs = 0;
  for (auto at = log.find("device back"); at != std::string::npos;
       at = log.find("device back", at + 1))
    ++backs;
  EXPECT_GE(backs, 1u) << log;
  EXPECT_EQ(s->counters.reconnects, backs) << log;
  EXPECT_TRUE(d.child->running()); // never ended by the loss
  EXPECT_EQ(d.child->stop(SIGTERM), 0);
}

TEST(Motlind, AloneItKeepsTheNodesClockInStepAndSendsAreBounded) {
  TempDir dir;
  const std::string stats = dir.file("stats.txt");
  auto sim = std::make_unique<Sim>(
      dir, std::vector<std::string>{"--start-offset", "-3", "--stats-file", stats});
  Daemon d(dir, sim->link);
  ASSERT_TRUE(d.ready()) << d.log();
  ServiceClient c(d.address());
  c.watch(0, false);
  std::optional<ServiceStatus> s;
  ASSERT_TRUE(
      waitFor([&] { return (s = nextStatus(c, 2)) && s->counters.reportsAnswered >= 3; }, 60));
  // A client flooding sends: the queue is bounded, and the node's reports are answered as
  // before.
  const std::uint64_t staleBefore = s->counters.reportsStale;
  const std::uint64_t answeredBefore = s->counters.reportsAnswered;
  ServiceClient flood(d.address());
  // All at once, as one write: the service reads them far faster than a line can carry them.
  std::string burst;
  for (int i = 0; i < 2000; ++i)
    burst += R"({"cmd":"send","hex":"FE00210120"})"
             "\n";
  burst.pop_back();
  flood.sendLine(burst);
  // The port's thread, woken at once, usually keeps up; what it cannot take is refused. The
  // STATUS asked for after the burst comes once every send of it has been dealt with.
  flood.status();
  int busy = 0;
  for (;;) {
    const std::optional<ServiceMessage> m = flood.next(30000);
    ASSERT_TRUE(m);
    if (m->kind == ServiceMessage::Kind::Status) break;
    if (m->kind == ServiceMessage::Kind::Error && m->message == "busy") ++busy;
  }
  ASSERT_TRUE(waitFor(
      [&] {
        return (s = nextStatus(c, 2)) && s->counters.reportsAnswered >= answeredBefore + 3 &&
               s->counters.framesSent >= 2000u - static_cast<unsigned>(busy);
      },
      60));
  EXPECT_EQ(s->counters.reportsStale, staleBefore);
  sim->child->stop(SIGTERM);
  // The node started 3 s off; with nobody but the service answering it, the offset is now a
  // small part of that (1 %, room for a loaded machine's delivery delays).
  const std::string kv = slurp(stats);
  const auto at = kv.find("offset_last_ns=");
  ASSERT_NE(at, std::string::npos) << kv;
  const double last = std::stod(kv.substr(at + 15));
  EXPECT_LT(std::abs(last), 3e9 / 100) << kv;
  EXPECT_EQ(d.child->stop(SIGTERM), 0);
}

TEST(Motlind, AfterKill9TheRecordingHoldsEveryFrameAndTheSocketIsTakenOver) {
  TempDir dir;
  Pty pty;
  auto d = std::make_unique<Daemon>(dir, pty.path,
                                    std::vector<std::string>{"--record", dir.file("rec")});
  ASSERT_TRUE(d->ready()) << d->log();
  ServiceClient c(d->address());
  ASSERT_TRUE(watchNow(c));
  pty.send(frames(3000));
  ASSERT_EQ(collectFrames(c, 3000).size(), 3000u);
  // The recording flushes at least twice a second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  d->child->kill(SIGKILL);
  const std::vector<std::int64_t> ids = RecordedIds(dir.file("rec"));
  ASSERT_EQ(ids.size(), 3000u);
  EXPECT_EQ(ids.back(), 3000);
  ASSERT_EQ(connectErrno(d->socket), ECONNREFUSED); // left behind
  d = std::make_unique<Daemon>(dir, pty.path);
  ASSERT_TRUE(d->ready()) << d->log();
  ServiceClient again(d->address());
  EXPECT_EQ(d->child->stop(SIGTERM), 0);
}
