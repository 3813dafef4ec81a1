// The service's summaries of its whole recording: `mtqtool stats|clock` over its socket print what
// they print over the recording's files, and a client that joins with "summary" is handed them
// with an exact seam to the frames that follow.

#include "capture/capture_session.h"
#include "capture/process_packet.h"
#include "mosquitto_rig.h"
#include "service/clients.h"
#include "service_harness.h"
#include "sim_state.h"
#include "store/capture_file.h"
#include "store/recording_folder.h"
#include "survey/clock_json.h"
#include "survey/stats_report.h"
#include "survey/summary_message.h"
#include "tools/mtqtool.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>

using namespace motlin;
using namespace motlin::test;

namespace {

using ToolFn = int (*)(const ToolArgs&, std::ostream&, std::ostream&);

struct Printed {
  int status;
  std::string out, err;
};

Printed run(ToolFn tool, ToolArgs args) {
  std::ostringstream out, err;
  const int status = tool(args, out, err);
  return {status, out.str(), err.str()};
}

ToolArgs with(ToolArgs head, const std::vector<std::string>& files) {
  head.insert(head.end(), files.begin(), files.end());
  return head;
}

std::string frameOf(std::uint16_t command, int i) {
  return frame(command, std::to_string(i) + std::string(20, static_cast<char>(i)));
}

// What a client makes of a SUMMARY and the FRAME lines after it: the FRAME lines the message
// already covers are skipped, every later one is stored and posted as the window posts it.
struct ClientSummaries {
  SummaryMessage m;
  CaptureSession s{0};
  SummaryFieldRefs nodeFields{s.bdsPackets};
  ClockRowFields clockFields{s.bdsPackets};
  std::uint64_t skip = 0;

  explicit ClientSummaries(const std::string& line)
      : m(ReadSummaryMessage(line)), skip(m.history) {}
  // A later SUMMARY takes the place of what the client had.
  void replace(const std::string& line) {
    m = ReadSummaryMessage(line);
    skip = m.history;
  }
  void frame(const ServiceFrame& f) {
    if (skip > 0) {
      --skip;
      return;
    }
    s.state.intPacketId = f.id; // the rows keep the service's Ids
    StoreFrame(f.bytes.data(), millisFromNs(f.ns), s.bdsPackets, false);
    m.nodes.post(nodeFields.row());
    m.clock.post(clockFields);
  }
  [[nodiscard]] std::string stats() const {
    std::string out;
    AppendStatsJson(out, m.nodes);
    return out;
  }
};

std::string statsOf(const std::string& folder) {
  const Printed p = run(RunStats, with({"--json"}, RecordingFolderPaths(folder)));
  EXPECT_EQ(p.status, 0) << p.err;
  return p.out;
}

} // namespace

// The simulator's nodes through the service: stats and clock over its socket, as JSON and as
// text, equal the tools over its recording, on the service's interval: 60 s, or --mqtt-interval.
TEST(MotlindSummary, StatsAndClockOverTheSocketEqualTheToolsOverTheRecording) {
  struct Case {
    const char* name;
    bool mqtt;
    std::int64_t intervalS;
  };
  const Case cases[] = {{"plain", false, 60}, {"mqtt", true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::unique_ptr<MosquittoBroker> broker;
    const std::string rec = dir.file("rec");
    std::vector<std::string> extra{"--record", rec, "--record-limit", "0"};
    if (c.mqtt) {
      broker = std::make_unique<MosquittoBroker>();
      extra.insert(extra.end(),
                   {"--mqtt", broker->url(), "--mqtt-interval", std::to_string(c.intervalS)});
    }
    Sim sim(dir, {"--nodes", "12", "--duration", "4", "--rate", "5"});
    Daemon d(dir, sim.link, extra);
    ASSERT_TRUE(d.ready()) << d.log();
    // Once the simulator has gone the service stores nothing more.
    ASSERT_TRUE(waitFor([&] { return !sim.child->running(); }, 60));
    ASSERT_TRUE(waitFor([&] { return d.log().find("device lost") != std::string::npos; }))
        << d.log();
    const std::string interval = std::to_string(c.intervalS);
    const Printed stats = run(RunStats, {"--json", d.address()});
    const Printed table = run(RunStats, {d.address()});
    const Printed clock = run(RunClock, {"--json", d.address()});
    const Printed clockText = run(RunClock, {"--interval", interval, d.address()});
    const Printed other = run(RunClock, {"--interval", "7", d.address()});
    for (const Printed* p : {&stats, &table, &clock, &clockText}) EXPECT_EQ(p->status, 0) << p->err;
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.err, "mtqtool clock: the service groups by " + interval + " s\n");
    ASSERT_EQ(d.child->stop(), 0) << d.log();

    const std::vector<std::string> files = RecordingFolderPaths(rec);
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(stats.out, statsOf(rec));
    EXPECT_EQ(table.out, run(RunStats, files).out);
    EXPECT_EQ(clock.out, run(RunClock, with({"--json", "--interval", interval}, files)).out);
    EXPECT_EQ(clockText.out, run(RunClock, with({"--interval", interval}, files)).out);
    EXPECT_NE(stats.out.find("\"sensor_reports\""), std::string::npos);
  }
}

// A client that joins late with "summary": the SUMMARY covers every frame stored before it,
// names how many of the FRAME lines that follow it already holds, and with the frames after
// those the client's summaries equal the tools over the recording, every frame counted once:
// joined with or without history, more history than stored, right after a new file.
TEST(MotlindSummary, AJoinWithSummaryCountsEveryFrameOnce) {
  struct Case {
    const char* name;
    int history;
    bool newFileFirst; // SIGHUP just before the join
    bool frames;
  };
  const Case cases[] = {
      {"no history", 0, false, true},
      {"some history", 25, false, true},
      {"history past what is stored", 10000, false, true},
      {"at a file change", 25, true, true},
      {"summary and status only", 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Pty pty;
    const std::string rec = dir.file("rec");
    Daemon d(dir, pty.path, {"--record", rec, "--record-limit", "0"});
    ASSERT_TRUE(d.ready()) << d.log();
    ServiceClient probe(d.address());
    ASSERT_TRUE(watchNow(probe));
    constexpr int kBefore = 300, kAfter = 200;
    std::string bytes;
    for (int i = 0; i < kBefore; ++i) bytes += frameOf(i % 3 == 0 ? 0xE102 : 0x4687, i);
    pty.send(bytes);
    ASSERT_EQ(collectFrames(probe, kBefore).size(), std::size_t{kBefore});
    if (c.newFileFirst) {
      ::kill(d.child->pid(), SIGHUP);
      ASSERT_TRUE(waitFor([&] { return d.log().find("new recording file") != std::string::npos; }));
    }

    ServiceClient late(d.address());
    ASSERT_EQ(late.proto(), 2);
    late.watch(c.history, c.frames, true);
    std::optional<ServiceMessage> first = late.next(10000);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->kind, ServiceMessage::Kind::Summary) << first->line.substr(0, 200);
    ClientSummaries mine(first->line);
    const std::uint64_t history = c.frames ? std::min(c.history, kBefore) : 0;
    EXPECT_EQ(mine.m.history, history);
    EXPECT_EQ(mine.m.nodes.packets(), std::uint64_t{kBefore});
    EXPECT_EQ(mine.m.intervalS, 60);
    // The covered history, then STATUS, then live frames.
    std::vector<ServiceFrame> covered = collectFrames(late, history);
    ASSERT_EQ(covered.size(), history);
    if (history > 0) {
      EXPECT_EQ(covered.back().id, kBefore);
    }
    for (const ServiceFrame& f : covered) mine.frame(f);
    const std::optional<ServiceMessage> status = late.next(10000);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind, ServiceMessage::Kind::Status);
    // Until the reading at start is done nobody has more than the service itself.
    EXPECT_FALSE(status->status.summaryReading);

    bytes.clear();
    for (int i = kBefore; i < kBefore + kAfter; ++i) bytes += frameOf(0x4687, i);
    pty.send(bytes);
    ASSERT_EQ(collectFrames(probe, kAfter).size(), std::size_t{kAfter});
    if (c.frames) {
      const std::vector<ServiceFrame> live = collectFrames(late, kAfter);
      ASSERT_EQ(live.size(), std::size_t{kAfter});
      EXPECT_EQ(live.front().id, kBefore + 1);
      for (const ServiceFrame& f : live) mine.frame(f);
      EXPECT_EQ(mine.m.nodes.packets(), std::uint64_t{kBefore + kAfter});
    }
    ASSERT_EQ(d.child->stop(), 0) << d.log();
    if (c.frames) {
      EXPECT_EQ(mine.stats(), statsOf(rec));
    }
  }
}

// {"cmd":"summary"} answers one SUMMARY and nothing else.
TEST(MotlindSummary, TheSummaryRequestAnswersOneLine) {
  TempDir dir;
  Pty pty;
  Daemon d(dir, pty.path);
  ASSERT_TRUE(d.ready()) << d.log();
  ServiceClient probe(d.address());
  ASSERT_TRUE(watchNow(probe));
  pty.send(frameOf(0xE102, 1) + frameOf(0x4687, 2));
  ASSERT_EQ(collectFrames(probe, 2).size(), 2u);
  ServiceClient c(d.address());
  c.summary();
  c.status();
  const std::optional<ServiceMessage> m = c.next(10000);
  ASSERT_TRUE(m);
  ASSERT_EQ(m->kind, ServiceMessage::Kind::Summary);
  const SummaryMessage got = ReadSummaryMessage(m->line);
  EXPECT_EQ(got.history, 0u);
  EXPECT_EQ(got.nodes.packets(), 2u);
  // The next line is the answer to the status request: no FRAME came in between.
  const std::optional<ServiceMessage> next = c.next(10000);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->kind, ServiceMessage::Kind::Status);
}

// Ids go on across restarts: the first frame after one takes the next packet number the newest
// recording file stores, so one folder is one Id sequence; a number no Id may take, or a newest
// file without a header, starts at 1 again.
TEST(MotlindSummary, IdsGoOnFromTheNewestRecordingFile) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> newestSays; // none: the service's own file is the newest
    bool header = true;
    std::int32_t firstId;
  };
  constexpr int kFirstRun = 120;
  const Case cases[] = {
      {"its own recording", std::nullopt, true, kFirstRun + 1},
      {"a later file says 5000", 5000u, true, 5000},
      {"0", 0u, true, 1},
      {"past 2147483647", 2147483648u, true, 1},
      {"the largest Id", 2147483647u, true, 2147483647},
      {"no header", 77u, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Pty pty;
    const std::string rec = dir.file("rec");
    const auto runOnce = [&](int from, int n) -> std::int32_t {
      Daemon d(dir, pty.path, {"--record", rec, "--record-limit", "0"});
      EXPECT_TRUE(d.ready()) << d.log();
      ServiceClient probe(d.address());
      EXPECT_TRUE(watchNow(probe));
      std::string bytes;
      for (int i = from; i < from + n; ++i) bytes += frameOf(0x4687, i);
      pty.send(bytes);
      const std::vector<ServiceFrame> got = collectFrames(probe, static_cast<std::size_t>(n));
      EXPECT_EQ(got.size(), static_cast<std::size_t>(n));
      // After 2147483647 the Ids start again at 1.
      if (got.size() > 1) {
        const std::int32_t second = got[0].id == 2147483647 ? 1 : got[0].id + 1;
        EXPECT_TRUE(consecutive({got.begin() + 1, got.end()}, second));
      }
      EXPECT_EQ(d.child->stop(), 0) << d.log();
      return got.empty() ? 0 : got.front().id;
    };
    EXPECT_EQ(runOnce(0, kFirstRun), 1);
    if (c.newestSays) {
      std::string header = CaptureHeader(0);
      for (int i = 0; i < 4; ++i)
        header[kCaptureNextIdOffset + static_cast<std::size_t>(i)] =
            static_cast<char>(*c.newestSays >> (8 * i));
      spit(rec + "/motlin-29991231T000000Z-000001.mtq", c.header ? header : header.substr(0, 10));
    }
    EXPECT_EQ(runOnce(kFirstRun, 40), c.firstId);
    if (!c.newestSays) {
      std::vector<std::int64_t> want(kFirstRun + 40);
      std::iota(want.begin(), want.end(), 1);
      EXPECT_EQ(RecordedIds(rec), want);
    }
  }
}

namespace {

std::optional<ServiceStatus> statusOf(const Daemon& d) {
  ServiceClient c(d.address());
  c.status();
  return nextStatus(c);
}

void sendNumbered(const Pty& pty, ServiceClient& probe, int from, int n) {
  std::string bytes;
  for (int i = from; i < from + n; ++i) bytes += frameOf(i % 4 == 0 ? 0xE102 : 0x4687, i);
  pty.send(bytes);
  ASSERT_EQ(collectFrames(probe, static_cast<std::size_t>(n)).size(), static_cast<std::size_t>(n));
}

std::vector<std::string> copyFiles(const std::string& from, const std::string& to) {
  std::filesystem::create_directories(to);
  for (const std::string& f : RecordingFolderPaths(from))
    std::filesystem::copy_file(f, to + "/" + std::filesystem::path(f).filename().string());
  return RecordingFolderPaths(to);
}

} // namespace

// A restart on the same folder: the service answers at once, reads the files the state does not
// cover on a thread (stepped here by SIGUSR2), says so in STATUS, and once done its summaries and
// a late client's equal the tools over the whole recording; a file removed later stays counted.
TEST(MotlindSummary, ARestartReadsTheFolderAndKeepsTheWholePicture) {
  TempDir dir;
  const std::string rec = dir.file("rec");
  constexpr int kFiles = 3;
  std::int32_t lastId = 0;
  {
    Sim sim(dir, {"--nodes", "12", "--rate", "5"});
    Daemon d(dir, sim.link, {"--record", rec, "--record-limit", "0"});
    ASSERT_TRUE(d.ready()) << d.log();
    ServiceClient probe(d.address());
    ASSERT_TRUE(watchNow(probe));
    for (int f = 1; f <= kFiles; ++f) {
      const std::vector<ServiceFrame> got = collectFrames(probe, 300);
      ASSERT_EQ(got.size(), 300u);
      if (f < kFiles) {
        ::kill(d.child->pid(), SIGHUP);
        ASSERT_TRUE(waitFor([&] { return RecordingFolderPaths(rec).size() == std::size_t(f + 1); }))
            << d.log();
      }
    }
    ASSERT_EQ(d.child->stop(), 0) << d.log();
    sim.child->stop();
    lastId = static_cast<std::int32_t>(RecordedIds(rec).back());
  }
  ASSERT_EQ(RecordingFolderPaths(rec).size(), std::size_t{kFiles});
  // Without its state the service reads every file again.
  std::string firstLog;
  for (const auto& e : std::filesystem::directory_iterator(dir.file("")))
    if (e.path().extension() == ".err") firstLog += slurp(e.path().string());
  ASSERT_TRUE(std::filesystem::remove(rec + "/motlin-summary.json")) << firstLog;

  Pty pty;
  {
    Daemon d(dir, pty.path, {"--record", rec, "--record-limit", "0"});
    ASSERT_TRUE(d.ready()) << d.log();
    ServiceClient probe(d.address());
    ASSERT_TRUE(watchNow(probe));
    std::optional<ServiceStatus> s = statusOf(d);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->summaryReading);
    EXPECT_EQ(s->summaryOf, std::uint64_t{kFiles});
    // Frames are served while the folder waits; they go on from the recording's last Id.
    sendNumbered(pty, probe, 0, 50);
    const std::vector<std::string> before = RecordingFolderPaths(rec);
    // A client that joins now gets the frames since the start, then the whole picture.
    ServiceClient late(d.address());
    late.watch(0, true, true);
    std::optional<ServiceMessage> first = late.next(10000);
    ASSERT_TRUE(first && first->kind == ServiceMessage::Kind::Summary);
    ClientSummaries mine(first->line);
    EXPECT_EQ(mine.m.nodes.packets(), 50u);
    EXPECT_EQ(mine.m.nodes.firstRow().id, lastId + 1);

    std::uint64_t frames = 0;
    for (int step = 1; step <= kFiles; ++step) {
      SCOPED_TRACE(step);
      const Printed stats = run(RunStats, {"--json", d.address()});
      EXPECT_EQ(stats.status, 0);
      EXPECT_EQ(stats.err, "mtqtool stats: the service is still reading its recording (" +
                               std::to_string(step - 1) + " of " + std::to_string(kFiles) +
                               " files)\n");
      EXPECT_NE(stats.out.find("\"packets\": 50,"), std::string::npos) << stats.out.substr(0, 80);
      ::kill(d.child->pid(), SIGUSR2);
      ASSERT_TRUE(waitFor([&] {
        s = statusOf(d);
        return s && (s->summaryFiles == std::uint64_t(step) || !s->summaryReading);
      })) << d.log();
      EXPECT_EQ(s->summaryFiles, std::uint64_t(step));
      frames = s->summaryFrames;
    }
    ASSERT_TRUE(waitFor([&] {
      s = statusOf(d);
      return s && !s->summaryReading;
    }));
    EXPECT_EQ(s->summaryFrames, frames);
    // The files held every frame before this run's (whose rows reach the disk a moment later).
    EXPECT_TRUE(waitFor([&] { return RecordedIds(rec).size() == frames + 50; }));
    // The second SUMMARY replaces the client's: the frames since the start are in it.
    std::optional<ServiceMessage> second;
    while ((second = late.next(10000)) && second->kind != ServiceMessage::Kind::Summary) {
      if (second->kind == ServiceMessage::Kind::Frame) mine.frame(second->frame);
    }
    ASSERT_TRUE(second);
    mine.replace(second->line);
    EXPECT_EQ(mine.m.history, 0u);
    sendNumbered(pty, probe, 50, 70);
    for (const ServiceFrame& f : collectFrames(late, 70)) mine.frame(f);
    const Printed stats = run(RunStats, {"--json", d.address()});
    EXPECT_EQ(stats.err, "");
    ASSERT_EQ(d.child->stop(), 0) << d.log();
    EXPECT_EQ(stats.out, statsOf(rec));
    EXPECT_EQ(mine.stats(), statsOf(rec));
    EXPECT_NE(d.log().find("summary: no state"), std::string::npos) << d.log();
  }

  // The state of the clean stop covers everything: a restart reads nothing, and the oldest file,
  // removed meanwhile, stays counted.
  const std::vector<std::string> all = copyFiles(rec, dir.file("all"));
  std::filesystem::remove(RecordingFolderPaths(rec).front());
  Daemon d(dir, pty.path, {"--record", rec, "--record-limit", "0"});
  ASSERT_TRUE(d.ready()) << d.log();
  ASSERT_TRUE(waitFor([&] {
    const std::optional<ServiceStatus> s = statusOf(d);
    return s && !s->summaryReading;
  }));
  const std::optional<ServiceStatus> s = statusOf(d);
  EXPECT_EQ(s->summaryOf, 0u);
  const Printed stats = run(RunStats, {"--json", d.address()});
  const Printed clock = run(RunClock, {"--json", d.address()});
  EXPECT_EQ(stats.out, run(RunStats, with({"--json"}, all)).out);
  // The reports over the socket are those the service keeps: here all of them.
  EXPECT_EQ(clock.out, run(RunClock, with({"--json"}, all)).out);
}

// The node's time reports are answered while the folder is still being read: the reading waits
// here for a step that only comes once the service has answered three.
TEST(MotlindSummary, TimeReportsAreAnsweredWhileTheFolderIsRead) {
  TempDir dir;
  const std::string rec = dir.file("rec");
  {
    Pty pty;
    Daemon d(dir, pty.path, {"--record", rec});
    ASSERT_TRUE(d.ready()) << d.log();
    ServiceClient probe(d.address());
    ASSERT_TRUE(watchNow(probe));
    sendNumbered(pty, probe, 0, 20);
    ASSERT_EQ(d.child->stop(), 0) << d.log();
  }
  ASSERT_TRUE(std::filesystem::remove(rec + "/motlin-summary.json"));
  Sim sim(dir);
  Daemon d(dir, sim.link, {"--record", rec});
  ASSERT_TRUE(d.ready()) << d.log();
  ServiceClient c(d.address());
  c.watch(0, false);
  std::optional<ServiceStatus> s;
  ASSERT_TRUE(
      waitFor([&] { return (s = nextStatus(c, 2)) && s->counters.reportsAnswered >= 3; }, 60));
  EXPECT_TRUE(s->summaryReading);
  EXPECT_EQ(s->summaryFiles, 0u);
  ::kill(d.child->pid(), SIGUSR2);
  ASSERT_TRUE(waitFor([&] { return (s = nextStatus(c, 2)) && !s->summaryReading; }));
  EXPECT_EQ(s->summaryFrames, 20u);
}

// A run that was killed: its state names the last file it completed, and the file it was writing,
// cut off, counts after a restart up to its last complete row.
TEST(MotlindSummary, AfterAKillTheFileBeingWrittenIsReadAgain) {
  TempDir dir;
  const std::string rec = dir.file("rec");
  Pty pty;
  {
    Daemon d(dir, pty.path, {"--record", rec});
    ASSERT_TRUE(d.ready()) << d.log();
    ServiceClient probe(d.address());
    ASSERT_TRUE(watchNow(probe));
    sendNumbered(pty, probe, 0, 100);
    ::kill(d.child->pid(), SIGHUP);
    ASSERT_TRUE(waitFor([&] { return d.log().find("new recording file") != std::string::npos; }));
    sendNumbered(pty, probe, 100, 60);
    ASSERT_TRUE(waitFor([&] { return RecordedIds(rec).size() == 160u; }));
    d.child->kill(SIGKILL);
  }
  ASSERT_EQ(RecordingFolderPaths(rec).size(), 2u);
  Daemon d(dir, pty.path, {"--record", rec});
  ASSERT_TRUE(d.ready()) << d.log();
  std::optional<ServiceStatus> s;
  ASSERT_TRUE(waitFor([&] { return (s = statusOf(d)) && s->summaryOf == 1u; })) << d.log();
  ::kill(d.child->pid(), SIGUSR2);
  ASSERT_TRUE(waitFor([&] { return (s = statusOf(d)) && !s->summaryReading; })) << d.log();
  EXPECT_EQ(s->summaryFrames, 60u);
  const Printed stats = run(RunStats, {"--json", d.address()});
  EXPECT_EQ(stats.out, statsOf(rec));
  EXPECT_NE(d.log().find("summary: state read"), std::string::npos) << d.log();
}

// A SUMMARY larger than a client's 8 MiB is not held against it: frames that come while it is
// still on its way leave the client open, and all of them follow it.
TEST(MotlindSummary, ALargeSummaryIsNotHeldAgainstTheQueue) {
  TempDir dir;
  const std::string rec = dir.file("rec");
  std::filesystem::create_directories(rec);
  std::uint64_t stateFrames = 0;
  // 20 s of 200 nodes already fill the summaries' caps to about 14 MB; making more costs only time.
  const std::string state = SimSummaryState(20, 200, 100, stateFrames);
  ASSERT_GT(state.size(), kClientQueueBytes);
  spit(rec + "/motlin-summary.json", state);
  Pty pty;
  Daemon d(dir, pty.path, {"--record", rec});
  ASSERT_TRUE(d.ready()) << d.log();
  ASSERT_TRUE(waitFor([&] {
    const std::optional<ServiceStatus> s = statusOf(d);
    return s && !s->summaryReading;
  }));
  ServiceClient probe(d.address());
  ASSERT_TRUE(watchNow(probe));
  ServiceClient late(d.address());
  late.watch(0, true, true);
  // The late client reads nothing until every frame is stored. Its watch may be taken after
  // some of them: those are in its SUMMARY, and every one of the 3000 is counted once.
  sendNumbered(pty, probe, 0, 3000);
  std::uint64_t frames = 0, covered = 0;
  bool summary = false;
  for (std::optional<ServiceMessage> m;
       (!summary || covered + frames < 3000) && (m = late.next(10000));) {
    ASSERT_NE(m->kind, ServiceMessage::Kind::Error) << m->message;
    if (m->kind == ServiceMessage::Kind::Summary) {
      ASSERT_FALSE(summary) << "a second SUMMARY";
      summary = true;
      const std::uint64_t packets = ReadSummaryMessage(m->line).nodes.packets();
      ASSERT_GE(packets, stateFrames);
      covered = packets - stateFrames;
    }
    if (m->kind == ServiceMessage::Kind::Frame) ++frames;
  }
  EXPECT_TRUE(summary);
  EXPECT_EQ(covered + frames, 3000u);
}

namespace {

// Where a late join with "summary" falls against the recording: its frames of this run before
// the join, the frame after which the recording goes on in a new file, and whether the service
// is still reading the folder an earlier run left (stepped here by SIGUSR2).
struct SeamCase {
  const char* name;
  int history;
  int changeAfter; // frames of this run stored before the new file; -1: none
  bool reading;
};

// A run of the service on `rec` fed numbered frames on `pty`, a new file once `changeAfter` of
// them are stored.
struct SeamRun {
  const Pty& pty;
  Daemon& d;
  ServiceClient& probe;
  int changeAfter;
  int sent = 0;

  void newFile() {
    const std::size_t before = occurrences(d.log(), "new recording file");
    ::kill(d.child->pid(), SIGHUP);
    ASSERT_TRUE(waitFor([&] { return occurrences(d.log(), "new recording file") > before; }))
        << d.log();
  }
  void sendTo(int to) {
    while (sent < to) {
      if (sent == changeAfter) newFile();
      const int upTo = changeAfter > sent && changeAfter < to ? changeAfter : to;
      sendNumbered(pty, probe, sent, upTo - sent);
      sent = upTo;
    }
    if (sent == changeAfter && to == changeAfter) newFile();
  }
};

} // namespace

// A late join at each seam: before, at and after a file change, with the history across one, and
// while the folder is still read at start, where a second SUMMARY (history 0) replaces the first.
// At the join, once the second SUMMARY is in, and after more frames, the client's summaries equal
// the tools over the recording then, every frame counted once.
TEST(MotlindSummary, AJoinAtEachSeamEqualsTheToolsThere) {
  constexpr int kBefore = 200, kDuring = 30, kAfter = 150, kEarlierPerFile = 120;
  const SeamCase cases[] = {
      {"before a file change", 25, kBefore + 40, false},
      {"at a file change", 25, kBefore, false},
      {"history across a file change", 25, kBefore - 10, false},
      {"after a file change", 25, 60, false},
      {"during the reading", 25, -1, true},
      {"during the reading, no history", 0, -1, true},
      {"during the reading, across a file change", 25, kBefore + 10, true},
  };
  for (const SeamCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Pty pty;
    const std::string rec = dir.file("rec");
    const std::vector<std::string> args{"--record", rec, "--record-limit", "0"};
    std::vector<std::string> earlierFiles;
    int earlier = 0;
    if (c.reading) {
      Daemon first(dir, pty.path, args);
      ASSERT_TRUE(first.ready()) << first.log();
      ServiceClient probe(first.address());
      ASSERT_TRUE(watchNow(probe));
      SeamRun r{pty, first, probe, kEarlierPerFile};
      r.sendTo(2 * kEarlierPerFile);
      ASSERT_EQ(first.child->stop(), 0) << first.log();
      earlier = r.sent;
      earlierFiles = RecordingFolderPaths(rec);
      ASSERT_EQ(earlierFiles.size(), 2u);
      // Without its state the service reads both files again, one step at a time.
      ASSERT_TRUE(std::filesystem::remove(rec + "/motlin-summary.json"));
    }
    // The recording's frames and, as a user runs them, the tools over its files of this run.
    const auto recorded = [&](int frames) {
      EXPECT_TRUE(waitFor([&] { return RecordedIds(rec).size() == std::size_t(frames); }));
    };
    const auto toolsOverThisRun = [&] {
      std::vector<std::string> mine;
      for (const std::string& f : RecordingFolderPaths(rec))
        if (std::find(earlierFiles.begin(), earlierFiles.end(), f) == earlierFiles.end())
          mine.push_back(f);
      return run(RunStats, with({"--json"}, mine)).out;
    };

    Daemon d(dir, pty.path, args);
    ASSERT_TRUE(d.ready()) << d.log();
    ServiceClient probe(d.address());
    ASSERT_TRUE(watchNow(probe));
    SeamRun r{pty, d, probe, c.changeAfter};
    r.sendTo(kBefore);

    ServiceClient late(d.address());
    late.watch(c.history, true, true);
    const std::optional<ServiceMessage> first = late.next(10000);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->kind, ServiceMessage::Kind::Summary) << first->line.substr(0, 200);
    ClientSummaries mine(first->line);
    // While the folder is read, the first covers the frames since the start.
    EXPECT_EQ(mine.m.nodes.packets(), std::uint64_t{kBefore});
    EXPECT_EQ(mine.m.history, std::uint64_t(c.history));
    const std::vector<ServiceFrame> covered = collectFrames(late, mine.m.history);
    ASSERT_EQ(covered.size(), mine.m.history);
    if (!covered.empty()) {
      EXPECT_EQ(covered.back().id, earlier + kBefore);
    }
    for (const ServiceFrame& f : covered) mine.frame(f);
    const std::optional<ServiceStatus> status = nextStatus(late);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->summaryReading, c.reading);
    recorded(earlier + kBefore);
    EXPECT_EQ(mine.stats(), toolsOverThisRun());

    std::int32_t nextId = earlier + kBefore + 1;
    const auto takeLive = [&](std::size_t n) {
      const std::vector<ServiceFrame> live = collectFrames(late, n);
      ASSERT_EQ(live.size(), n);
      EXPECT_EQ(live.front().id, nextId);
      EXPECT_TRUE(consecutive(live, nextId));
      nextId += static_cast<std::int32_t>(n);
      for (const ServiceFrame& f : live) mine.frame(f);
    };
    if (c.reading) {
      // Frames stored while the folder is read go to the first summaries, then the reading ends.
      r.sendTo(kBefore + kDuring);
      takeLive(kDuring);
      for (std::uint64_t step = 1; step <= earlierFiles.size(); ++step) {
        ::kill(d.child->pid(), SIGUSR2);
        ASSERT_TRUE(waitFor([&] {
          const std::optional<ServiceStatus> s = statusOf(d);
          return s && (s->summaryFiles >= step || !s->summaryReading);
        })) << d.log();
      }
      const std::optional<ServiceMessage> second = late.next(10000);
      ASSERT_TRUE(second);
      ASSERT_EQ(second->kind, ServiceMessage::Kind::Summary) << second->line.substr(0, 200);
      mine.replace(second->line);
      EXPECT_EQ(mine.m.history, 0u);
      EXPECT_EQ(mine.m.nodes.packets(), std::uint64_t(earlier + r.sent));
      recorded(earlier + r.sent);
      EXPECT_EQ(mine.stats(), statsOf(rec));
    }

    const int live = r.sent;
    r.sendTo(live + kAfter);
    takeLive(kAfter);
    EXPECT_EQ(mine.m.nodes.packets(), std::uint64_t(earlier + r.sent));
    ASSERT_EQ(d.child->stop(), 0) << d.log();
    EXPECT_EQ(mine.stats(), statsOf(rec));
    // The file change happened where the case put it.
    EXPECT_EQ(RecordingFolderPaths(rec).size(), earlierFiles.size() + (c.changeAfter >= 0 ? 2 : 1));
  }
}

namespace {

// A zone whose summer time (one hour ahead) ends `utcS` (a time of day in the current year): the
// hour before that instant is read again after it.
std::string ZoneEndingSummerTimeAt(std::int64_t utcS) {
  const auto t = static_cast<std::time_t>(utcS + 3600); // the end is said in summer time
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char zone[96];
  std::snprintf(zone, sizeof zone, "XST0XDT-1,%d/-100,%d/%02d:%02d:%02d", tm.tm_yday, tm.tm_yday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return zone;
}

std::int64_t UtcOfRowText(const std::string& text) {
  std::tm tm{};
  if (!::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) return 0;
  return static_cast<std::int64_t>(::timegm(&tm));
}

} // namespace

// The MQTT bridge across a restart on a recorded folder: while the folder is read it publishes no
// node (the broker keeps the last run's), and what it publishes once the reading is done equals
// the tools over the recording. The rows of this run come in across the end of summer time, so
// their "last seen" is right only if the offsets they were received at follow them into the
// summaries that take the place of the run's own.
TEST(MotlindSummary, TheBridgePublishesTheWholeRecordingOnceTheReadingIsDone) {
  using Json = nlohmann::json;
  TempDir dir;
  MosquittoBroker broker;
  const std::string rec = dir.file("rec");
  const std::vector<std::string> args{"--record", rec,     "--record-limit", "0",
                                      "--mqtt",   broker.url(), "--mqtt-id", "gw",
                                      "--mqtt-interval", "1"};
  const std::vector<std::string> sim{"--nodes", "6", "--rate", "5"};
  std::int64_t lastIdBefore = 0;
  {
    Sim s(dir, sim);
    Daemon d(dir, s.link, args, {"MOTLIND_TEST_HOOKS=1", "TZ=UTC0"});
    ASSERT_TRUE(d.ready()) << d.log();
    ServiceClient probe(d.address());
    ASSERT_TRUE(watchNow(probe));
    // More rows than the next run stores: a reception left at its old place would be found
    // at another row's.
    ASSERT_EQ(collectFrames(probe, 1000).size(), 1000u);
    ::kill(d.child->pid(), SIGHUP);
    ASSERT_EQ(collectFrames(probe, 1000).size(), 1000u);
    ASSERT_EQ(d.child->stop(), 0) << d.log();
    lastIdBefore = RecordedIds(rec).back();
  }
  ASSERT_EQ(RecordingFolderPaths(rec).size(), 2u);
  ASSERT_TRUE(std::filesystem::remove(rec + "/motlin-summary.json"));
  // What the broker holds of the last run: each device's node topic.
  Subscriber sub(broker.port(), "motlin/gw/node/#");
  std::set<std::string> devices;
  ASSERT_TRUE(WaitFor([&] {
    for (const Subscriber::Message& m : sub.messages())
      if (std::count(m.topic.begin(), m.topic.end(), '/') == 3) devices.insert(m.topic);
    return devices.size() >= 6;
  })) << devices.size();

  // Two nodes fall silent before summer time ends, the others go on after it.
  const std::int64_t changeAt = static_cast<std::int64_t>(std::time(nullptr)) + 6;
  std::vector<std::string> silent = sim;
  silent.insert(silent.end(), {"--duration", "9", "--silent", "2,4@3-1000"});
  Sim s(dir, silent);
  Daemon d(dir, s.link, args, {"MOTLIND_TEST_HOOKS=1", "TZ=" + ZoneEndingSummerTimeAt(changeAt)});
  ASSERT_TRUE(d.ready()) << d.log();
  ASSERT_TRUE(waitFor([&] { return !s.child->running(); }, 60));
  ASSERT_TRUE(waitFor([&] { return d.log().find("device lost") != std::string::npos; }))
      << d.log();
  std::optional<ServiceStatus> status = statusOf(d);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->summaryReading);
  EXPECT_EQ(status->summaryOf, 2u);
  // Seconds of frames while the folder waits, and nothing published for the nodes but what the
  // broker held.
  const std::vector<Subscriber::Message> during = sub.messages();
  for (const Subscriber::Message& m : during) EXPECT_TRUE(m.retained) << m.topic << " " << m.payload;
  // One file a step: a signal sent before the last was taken would be one with it.
  for (std::uint64_t step = 1; step <= 2; ++step) {
    ::kill(d.child->pid(), SIGUSR2);
    ASSERT_TRUE(waitFor([&] {
      return (status = statusOf(d)) && (status->summaryFiles >= step || !status->summaryReading);
    })) << d.log();
  }
  ASSERT_TRUE(waitFor([&] { return (status = statusOf(d)) && !status->summaryReading; }));
  // The first payloads after the reading; no frame came since.
  std::map<std::string, std::string> after;
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<Subscriber::Message> all = sub.messages();
    for (std::size_t i = during.size(); i < all.size(); ++i)
      if (!all[i].retained) after.try_emplace(all[i].topic, all[i].payload);
    return std::all_of(devices.begin(), devices.end(), [&](const std::string& t) {
      return after.count(t) && after.count(t + "/last_seen");
    });
  })) << d.log();
  ASSERT_EQ(d.child->stop(), 0) << d.log();

  const std::vector<std::string> files = copyFiles(rec, dir.file("copy"));
  const Json stats = Json::parse(run(RunStats, with({"--json"}, files)).out);
  std::set<std::string> published;
  std::size_t beforeChange = 0;
  for (const Json& node : stats["nodes"]) {
    if (node["device"].is_null()) continue;
    const std::string topic = "motlin/gw/node/" + node["device"].get<std::string>();
    published.insert(topic);
    SCOPED_TRACE(topic);
    ASSERT_TRUE(after.count(topic));
    EXPECT_EQ(Json::parse(after[topic]), node);
    // Every node was heard in this run; those heard last before the end of summer time were an
    // hour ahead then.
    EXPECT_GT(node["last_id"].get<std::int64_t>(), lastIdBefore);
    const std::string heard = node["last_heard"].get<std::string>();
    const bool summer = UtcOfRowText(heard) > changeAt + 1800;
    beforeChange += summer;
    EXPECT_EQ(after[topic + "/last_seen"], heard + (summer ? "+01:00" : "+00:00"));
  }
  EXPECT_EQ(published, devices);
  EXPECT_EQ(beforeChange, 2u);
  const auto packets = stats["packets"].get<std::int64_t>();
  EXPECT_GT(lastIdBefore, packets - lastIdBefore);
}
