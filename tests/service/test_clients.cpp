// The clients of motlind: mtqtool capture records from the service as from a device, with the
// service's readings as the rows' stamps, going on in further files past 10,000 frames, and ends
// with status 0 on a signal.

#include "capture_rows.h"
#include "service_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

using namespace motlin;
using namespace motlin::test;

namespace {

// A row as the files hold it: its stamp, its frame's data and length.
using Row = std::tuple<std::int64_t, std::int64_t, std::string, std::int64_t>;

std::vector<Row> rowsOf(const std::vector<std::string>& files) {
  std::vector<Row> rows;
  ForEachCaptureRow(files, [&](const TVellBufDataset& packets) {
    rows.emplace_back(packets.fieldByName("TimeStampUnix").asInt64(),
                      packets.fieldByName("TimeStampMs").asInt64(),
                      packets.fieldByName("Data").asString(),
                      packets.fieldByName("Length").asInt64());
  });
  return rows;
}

// The rows so far of files that are still being written: a file caught mid-write counts as none.
std::vector<Row> rowsSoFar(const std::vector<std::string>& files) {
  try {
    return rowsOf(files);
  } catch (const std::exception&) {
    return {};
  }
}

std::string numbered(int from, int n) {
  std::string out;
  for (int i = from; i < from + n; ++i)
    out += frame(0xE102, std::to_string(i) + std::string(30, static_cast<char>(i)));
  return out;
}

} // namespace

TEST(ServiceClients, MtqtoolCaptureHoldsTheServicesFramesWithItsStampsAndEndsOnTerm) {
  TempDir dir;
  Pty pty;
  Daemon d(dir, pty.path, {"--record", dir.file("rec")});
  ASSERT_TRUE(d.ready()) << d.log();
  // Frames before the tool connects are not its business: it records from now on.
  pty.send(numbered(0, 20));
  {
    ServiceClient probe(d.address());
    probe.watch(0);
    // STATUS comes to watchers only: then the watch is in force. The service has taken the
    // early frames once the watcher sees a later one.
    ASSERT_TRUE(nextStatus(probe));
    pty.send(numbered(20, 1));
    ASSERT_EQ(collectFrames(probe, 1).size(), 1u);
  }
  Child tool(MTQTOOL_PATH, {"capture", d.address(), dir.file("out.mtq")}, dir.file("tool.err"));
  // The watch follows the connection at once, but nothing outside the tool can see it arrive:
  // frames go until the tool's file shows them.
  int sent = 21;
  ASSERT_TRUE(waitFor([&] {
    pty.send(numbered(sent, 10));
    sent += 10;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    struct stat st {};
    return ::stat(dir.file("out.mtq").c_str(), &st) == 0 && !rowsOf({dir.file("out.mtq")}).empty();
  }));
  // More than one file holds: the tool goes on in out-2.mtq, as from a device. The node's time
  // reports among them are counted by the tool itself.
  constexpr int kTimeReports = 3;
  pty.send(numbered(sent, 10100));
  sent += 10100;
  for (int i = 0; i < kTimeReports; ++i)
    pty.send(frame(0xE104, le(1400000000 + i, 6) + le(0, 4) + le(1000, 4)));
  sent += kTimeReports;
  // Every frame sent has reached the service's clients once a new watcher sees one more.
  {
    ServiceClient probe(d.address());
    probe.watch(0);
    ASSERT_TRUE(nextStatus(probe));
    pty.send(numbered(sent, 1));
    ++sent;
    ASSERT_EQ(collectFrames(probe, 1).size(), 1u);
  }
  // The tool has them all once its second file, saved once a second, ends with the last one.
  // (the recording too is saved once a second).
  ASSERT_TRUE(waitFor([&] {
    return rowsSoFar(CaptureFilesIn(dir.file("rec"))).size() == static_cast<std::size_t>(sent);
  })) << d.log();
  const std::string last = std::get<2>(rowsOf(CaptureFilesIn(dir.file("rec"))).back());
  ASSERT_TRUE(waitFor([&] {
    struct stat st {};
    if (::stat(dir.file("out-2.mtq").c_str(), &st) != 0) return false;
    const std::vector<Row> rows = rowsSoFar({dir.file("out-2.mtq")});
    return !rows.empty() && std::get<2>(rows.back()) == last;
  })) << tool.err();
  EXPECT_EQ(tool.stop(SIGTERM), 0) << tool.err();
  EXPECT_NE(tool.err().find("mtqtool capture: continuing in \"" + dir.file("out-2.mtq") + "\"\n"),
            std::string::npos)
      << tool.err();
  EXPECT_NE(tool.err().find("mtqtool capture: ended by Terminated\n"), std::string::npos)
      << tool.err();
  EXPECT_EQ(d.child->stop(SIGTERM), 0) << d.log();

  // The tool's rows are a run of the recording's, from the first frame after it joined to the
  // last one sent, with the same stamps.
  const std::vector<Row> got = rowsOf({dir.file("out.mtq"), dir.file("out-2.mtq")});
  const std::vector<Row> recorded = rowsOf(CaptureFilesIn(dir.file("rec")));
  ASSERT_EQ(recorded.size(), static_cast<std::size_t>(sent));
  ASSERT_FALSE(got.empty());
  const auto first = std::find(recorded.begin(), recorded.end(), got.front());
  ASSERT_NE(first, recorded.end());
  EXPECT_GT(first - recorded.begin(), 20); // nothing from before it joined
  EXPECT_EQ(std::vector<Row>(first, recorded.end()), got);
  // The counters are of what the tool received, not of the service's line since it began.
  std::size_t bytes = 0;
  for (const Row& r : got) bytes += static_cast<std::size_t>(std::get<3>(r)) + 5;
  EXPECT_NE(tool.err().find("mtqtool capture: bytes " + std::to_string(bytes) + ", frames " +
                            std::to_string(got.size()) + ", bad check 0, skipped 0, time reports " +
                            std::to_string(kTimeReports) + ", reconnects 0\n"),
            std::string::npos)
      << tool.err();
}

TEST(ServiceClients, MtqtoolCaptureUsage) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{"capture", "tcp:127.0.0.1:1", dir.file("o.mtq")}, 2},                  // no token
      {{"capture", "--token-file", dir.file("t"), "-", dir.file("o.mtq")}, 2}, // not TCP
      {{"capture", "unix:" + dir.file("none.sock"), dir.file("o.mtq")}, 1},    // no service
  };
  for (const Case& c : cases) {
    Child tool(MTQTOOL_PATH, c.args, dir.file("usage.err"));
    EXPECT_EQ(tool.wait(), c.status) << c.args[1] << ": " << tool.err();
  }
  EXPECT_NE(slurp(dir.file("usage.err")).find("none.sock: No such file or directory"),
            std::string::npos);
}
