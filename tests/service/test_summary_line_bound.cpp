// A line past the longest a service sends: the service's client (the reader the window and the
// tools share) refuses it with a reason instead of holding it, and `mtqtool stats unix:` says so
// and fails. motlind never writes such a line, so a small server of the test's own does.

#include "service/protocol.h"
#include "service_harness.h"
#include "survey/summary_message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/un.h>

using namespace motlin;
using namespace motlin::test;

namespace {

// Answers each connection as a service would (VERSION, then after the first request one line),
// but its one line is `line` followed by `pad` spaces, with a line feed when `ended`. It writes
// until the client stops reading, then waits for the client to close.
class LongLineServer {
public:
  LongLineServer(const TempDir& dir, std::string line, std::size_t pad, bool ended)
      : path_(dir.file("long.sock")), line_(std::move(line)), pad_(pad), ended_(ended) {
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
  void answer(int fd) {
    const std::string version = VersionLine("test");
    if (!sendAll(fd, version.data(), version.size()) || !awaitRequest(fd)) return;
    if (!sendAll(fd, line_.data(), line_.size())) return;
    const std::string spaces(1 << 20, ' ');
    for (std::size_t left = pad_; left > 0;) {
      const std::size_t n = std::min(left, spaces.size());
      if (!sendAll(fd, spaces.data(), n)) return;
      left -= n;
    }
    if (ended_ && !sendAll(fd, "\n", 1)) return;
    // The client ends the connection; this side keeps it open until then.
    char buf[4096];
    for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, 30000) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0;) {
    }
  }
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      answer(c);
      ::close(c);
    }
  }

  std::string path_, line_;
  std::size_t pad_;
  bool ended_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

} // namespace

// At the bound the line is handed on (and found no SUMMARY by its reader); one byte more, with
// or without its line feed, or a line that never ends, and the client ends the connection
// itself, saying why, before it has held more than the bound.
TEST(SummaryLineBound, ALineLongerThanAServiceSendsIsRefused) {
  constexpr std::string_view kHead = R"({"class":"SUMMARY","v":1)";
  const std::size_t bound = kMaxSummaryMessageBytes;
  struct Case {
    const char* name;
    std::string_view head;
    std::size_t length; // of the line, head included
    bool ended;
    bool refused;
  };
  const Case cases[] = {
      {"a SUMMARY at the bound", kHead, bound, true, false},
      {"a SUMMARY one byte past it, then its line feed", kHead, bound + 1, true, true},
      {"a SUMMARY past it that never ends", kHead, 3 * bound, false, true},
      {"another line one byte past it", "x", bound + 1, true, true},
  };
  const std::string refusal = "a line longer than a service sends";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LongLineServer server(dir, std::string(c.head), c.length - c.head.size(), c.ended);

    // The reader itself.
    {
      ServiceClient client(server.address());
      ASSERT_EQ(client.proto(), kProtocolVersion);
      client.summary();
      std::size_t longest = 0;
      bool summary = false;
      // Until the client ends the connection, or it has the one line the server sends.
      while (const std::optional<ServiceMessage> m = client.next(60000)) {
        longest = std::max(longest, m->line.size());
        summary = summary || m->kind == ServiceMessage::Kind::Summary;
        if (summary) break;
      }
      EXPECT_EQ(client.closed(), c.refused);
      EXPECT_LE(longest, bound);
      if (c.refused) {
        EXPECT_EQ(client.refused(), refusal);
        EXPECT_FALSE(summary);
      } else {
        EXPECT_EQ(client.refused(), "");
        EXPECT_EQ(longest, bound);
        EXPECT_TRUE(summary);
      }
    }

    // The tool, as a user runs it: no output, a reason, status 1.
    Child tool(MTQTOOL_PATH, {"stats", server.address()}, dir.file("stats.err"));
    EXPECT_EQ(tool.wait(), 1);
    const std::string err = tool.err();
    if (c.refused) {
      EXPECT_EQ(err, "mtqtool stats: " + server.address() + ": " + refusal + "\n");
    } else {
      EXPECT_EQ(err.rfind("mtqtool stats: SUMMARY: ", 0), 0u) << err;
    }
  }
}
