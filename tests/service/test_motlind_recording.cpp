// motlind's recording when the disk or the folder lets it down: a full disk, a folder removed by
// hand, one it may not write, and a size limit over every run's files.

#include "service_harness.h"
#include "store/recording_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

using namespace motlin;
using namespace motlin::test;

namespace {

std::string frames(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += frame(0xE102, std::string(40, static_cast<char>(i)));
  return out;
}

// Waits for a state of the service; the harness's timeout bounds it.
template <class F> void until(F done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool logHas(const Daemon& d, const std::string& text) {
  return d.log().find(text) != std::string::npos;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

// Sends `n` frames and waits until the client has them all (they are stored by then).
void sendAndSee(const Pty& pty, ServiceClient& c, int n) {
  pty.send(frames(n));
  ASSERT_EQ(collectFrames(c, static_cast<std::size_t>(n), 100).size(), std::size_t(n));
}

// The first STATUS, in the order the service sent them, for which `holds` is true.
template <class F> ServiceStatus statusWhen(ServiceClient& c, F holds) {
  for (;;) {
    c.status();
    const std::optional<ServiceStatus> s = nextStatus(c, 1);
    if (s && holds(*s)) return *s;
    if (c.closed()) return {};
  }
}

// What the log's "recording resumed in FILE (N frames ...)" line says.
struct Resumed {
  std::string file;
  std::uint64_t frames = 0;
};
Resumed resumedIn(const std::string& log) {
  const std::string head = "recording resumed in ";
  const std::size_t at = log.find(head);
  if (at == std::string::npos) return {};
  const std::size_t open = log.find(" (", at);
  return {log.substr(at + head.size(), open - at - head.size()), std::stoull(log.substr(open + 2))};
}

} // namespace

// The disk fills up: the service says so once, keeps the frames in memory (up to what it may
// keep, counting the rest), and once there is room writes them first, in a new file.
TEST(MotlindRecording, AFullDiskIsRetriedAndWhatWaitedIsWrittenFirst) {
  const struct {
    const char* name;
    std::vector<std::string> env;
    bool counted;
  } cases[] = {
      {"everything kept", {"MOTLIND_TEST_HOOKS=1"}, false},
      {"beyond what memory keeps counted",
       {"MOTLIND_TEST_HOOKS=1", "MOTLIND_TEST_RECORD_BACKLOG=8192"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmallDisk disk(512 * 1024);
    if (!disk.ok()) GTEST_SKIP() << "no rights to mount a small file system here";
    spit(disk.file("filler"), std::string(256 * 1024, 'f'));
    TempDir dir;
    Pty pty;
    const std::string rec = disk.file("rec");
    Daemon d(dir, pty.path, {"--record", rec}, c.env);
    ASSERT_TRUE(d.ready()) << d.log();
    ServiceClient client(d.address());
    ASSERT_TRUE(watchNow(client, 0));
    int sent = 0;
    while (!logHas(d, "recording cannot write: ")) {
      sendAndSee(pty, client, 200);
      sent += 200;
    }
    const std::string log = d.log();
    EXPECT_NE(log.find("No space left on device; retrying every 200 ms\n"), std::string::npos)
        << log;
    // Frames while it cannot write: kept, or beyond the backlog counted.
    sendAndSee(pty, client, 500);
    sent += 500;
    ServiceStatus s = statusWhen(client, [](const ServiceStatus& t) { return t.recordingError; });
    EXPECT_EQ(s.recording, rec);
    ASSERT_TRUE(s.recordingError);
    EXPECT_NE(s.recordingError->find("No space left on device"), std::string::npos)
        << *s.recordingError;
    if (c.counted) {
      (void)statusWhen(client, [](const ServiceStatus& t) { return t.framesNotRecorded > 0; });
      until([&] { return logHas(d, " frames not recorded: "); });
    }
    EXPECT_EQ(count(d.log(), "recording cannot write: "), 1u) << d.log();

    std::filesystem::remove(disk.file("filler"));
    until([&] { return logHas(d, "recording resumed in " + rec + "/motlin-"); });
    const Resumed resumed = resumedIn(d.log());
    EXPECT_NE(d.log().find(" frames kept in memory written first)\n"), std::string::npos)
        << d.log();
    // At least the frames sent meanwhile, with those of the flush that failed.
    if (!c.counted) {
      EXPECT_GE(resumed.frames, 500u) << d.log();
    }
    s = statusWhen(client, [&](const ServiceStatus& t) { return t.recording == resumed.file; });
    EXPECT_FALSE(s.recordingError) << d.log();
    const std::uint64_t notRecorded = s.framesNotRecorded;
    EXPECT_EQ(notRecorded > 0, c.counted);
    sendAndSee(pty, client, 10);
    sent += 10;
    EXPECT_EQ(d.child->stop(SIGTERM), 0) << d.log();

    const std::vector<std::int64_t> ids = RecordedIds(rec);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), sent);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "a frame written twice";
    EXPECT_EQ(ids.size() + notRecorded, std::size_t(sent));
  }
}

// A disk already full at start does not stop the start: the clock is kept in step meanwhile, and
// the recording is retried like any write error.
TEST(MotlindRecording, ADiskFullAtStartIsAWriteError) {
  SmallDisk disk(64 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "no rights to mount a small file system here";
  const std::string rec = disk.file("rec");
  std::filesystem::create_directory(rec);
  {
    std::ofstream filler(disk.file("filler"), std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size()) && filler.flush()) {
    }
  }
  TempDir dir;
  Pty pty;
  Daemon d(dir, pty.path, {"--record", rec});
  ASSERT_TRUE(d.ready()) << d.log();
  ServiceClient client(d.address());
  ASSERT_TRUE(watchNow(client, 0));
  sendAndSee(pty, client, 3);
  until([&] { return logHas(d, "recording cannot write: "); });
  EXPECT_NE(d.log().find("No space left on device; retrying every 200 ms\n"), std::string::npos)
      << d.log();
  std::filesystem::remove(disk.file("filler"));
  until([&] { return logHas(d, "recording resumed in "); });
  EXPECT_EQ(d.child->stop(SIGTERM), 0) << d.log();
  EXPECT_EQ(RecordedIds(rec), (std::vector<std::int64_t>{1, 2, 3}));
}

// The recording folder removed by hand while a file is open: noticed, the folder made again and
// a new file started in it, no frame lost.
TEST(MotlindRecording, AFolderRemovedGetsANewFileAndLosesNoFrame) {
  TempDir dir;
  Pty pty;
  const std::string rec = dir.file("rec");
  Daemon d(dir, pty.path, {"--record", rec});
  ASSERT_TRUE(d.ready()) << d.log();
  ServiceClient client(d.address());
  ASSERT_TRUE(watchNow(client, 0));
  sendAndSee(pty, client, 100);
  ServiceStatus s;
  s = statusWhen(client, [&](const ServiceStatus& t) { return t.recording != rec; });
  ASSERT_TRUE(s.recording);
  const std::string first = *s.recording;
  std::filesystem::remove_all(rec);
  // Calm: the removed file is no longer named as being written.
  (void)statusWhen(client, [&](const ServiceStatus& t) { return t.recording == rec; });
  sendAndSee(pty, client, 100);
  s = statusWhen(client, [&](const ServiceStatus& t) {
    return t.recording && *t.recording != rec && *t.recording != first;
  });
  EXPECT_FALSE(s.recordingError);
  EXPECT_EQ(d.child->stop(SIGTERM), 0) << d.log();
  // Frames not yet flushed when the folder went are written again in the new file.
  const std::vector<std::int64_t> ids = RecordedIds(rec);
  ASSERT_FALSE(ids.empty());
  EXPECT_TRUE(ids.front() == 101 || ids.front() == 1) << ids.front();
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], ids.front() + std::int64_t(i));
  EXPECT_EQ(ids.back(), 200);
}

// A folder the service may not make or write fails the start, with the reason; with
// --record-optional it starts, says why it cannot write and tries again until it can.
TEST(MotlindRecording, AFolderItCannotWriteFailsTheStartUnlessOptional) {
  TempDir dir;
  Pty pty;
  spit(dir.file("plain"), "keep me");
  const struct {
    const char* name;
    std::string folder;
    std::string reason;
  } refused[] = {{"a file", dir.file("plain"), "Not a directory"},
                 {"under a file", dir.file("plain/rec"), "Not a directory"}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    Child d(MOTLIND_PATH, {"--socket", dir.file("d.sock"), "--record", c.folder, pty.path},
            dir.file((std::string(c.name) + ".err").c_str()), {"MOTLIND_TEST_HOOKS=1"});
    EXPECT_EQ(d.wait(), 1);
    EXPECT_NE(d.err().find("motlind: cannot record into " + c.folder + ": " + c.reason + "\n"),
              std::string::npos)
        << d.err();
  }
  EXPECT_EQ(slurp(dir.file("plain")), "keep me");

  SmallDisk disk(256 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "no rights to mount a small file system here";
  ASSERT_TRUE(disk.makeReadOnly());
  const std::string rec = disk.file("rec");
  {
    Child d(MOTLIND_PATH, {"--socket", dir.file("d.sock"), "--record", rec, pty.path},
            dir.file("ro.err"), {"MOTLIND_TEST_HOOKS=1"});
    EXPECT_EQ(d.wait(), 1);
    EXPECT_NE(d.err().find("motlind: cannot record into " + rec + ": Read-only file system\n"),
              std::string::npos)
        << d.err();
  }
  Daemon d(dir, pty.path, {"--record", rec, "--record-optional"});
  ASSERT_TRUE(d.ready()) << d.log();
  until([&] { return logHas(d, "recording cannot write: "); });
  const std::string reason = "Unable to create file \"" + rec + "/motlin-";
  EXPECT_NE(d.log().find("recording cannot write: " + reason), std::string::npos) << d.log();
  EXPECT_NE(d.log().find(": Read-only file system; retrying every 200 ms\n"), std::string::npos)
      << d.log();
  ServiceClient client(d.address());
  ASSERT_TRUE(watchNow(client, 0));
  const ServiceStatus s =
      statusWhen(client, [](const ServiceStatus& t) { return t.recordingError; });
  EXPECT_EQ(s.recording, rec);
  ASSERT_TRUE(s.recordingError);
  EXPECT_EQ(s.recordingError->rfind(reason, 0), 0u) << *s.recordingError;
  // Stored, so handed to the recording, before the folder can be written.
  sendAndSee(pty, client, 5);
  ASSERT_TRUE(disk.makeWritable());
  until([&] { return logHas(d, "recording resumed in " + rec + "/motlin-"); });
  EXPECT_NE(d.log().find(" (5 frames kept in memory written first)\n"), std::string::npos)
      << d.log();
  const Resumed resumed = resumedIn(d.log());
  EXPECT_EQ(resumed.frames, 5u);
  EXPECT_FALSE(statusWhen(client, [&](const ServiceStatus& t) {
                 return t.recording == resumed.file;
               }).recordingError);
  EXPECT_EQ(d.child->stop(SIGTERM), 0) << d.log();
  EXPECT_EQ(RecordedIds(rec), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
}

// The size limit counts every recording file in the folder, whichever run wrote it: a second run
// removes the first run's oldest files first, never a file of another name.
TEST(MotlindRecording, TheLimitCountsEveryRunsFiles) {
  TempDir dir;
  Pty pty;
  const std::string rec = dir.file("rec");
  std::filesystem::create_directory(rec);
  const std::string unrelated[] = {"notes.txt", "motlin-20240101T000000Z-1.mtq"};
  for (const std::string& name : unrelated) spit(rec + "/" + name, std::string(300000, 'u'));
  // Each run writes three files of 1000 frames, SIGHUP starting the next.
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"--record", rec});
    Daemon d(dir, pty.path, args);
    ASSERT_TRUE(d.ready()) << d.log();
    ServiceClient client(d.address());
    ASSERT_TRUE(watchNow(client, 0));
    for (int file = 1; file <= 3; ++file) {
      if (file > 1) {
        ::kill(d.child->pid(), SIGHUP);
        until([&] {
          return count(d.log(), "new recording file on SIGHUP") == std::size_t(file - 1);
        });
      }
      sendAndSee(pty, client, 1000);
    }
    EXPECT_EQ(d.child->stop(SIGTERM), 0) << d.log();
  };
  run({});
  const std::vector<RecordingFileName> firstRun = ListRecordingFolder(rec);
  ASSERT_EQ(firstRun.size(), 3u);
  const std::uint64_t size = std::filesystem::file_size(rec + "/" + firstRun[0].name);
  // Room for four and a half files: two of the six must go.
  const std::uint64_t limit = size * 9 / 2;
  run({"--record-limit", std::to_string(limit)});

  std::vector<std::string> left;
  std::uint64_t total = 0;
  for (const RecordingFileName& f : ListRecordingFolder(rec)) {
    left.push_back(f.name);
    total += std::filesystem::file_size(rec + "/" + f.name);
  }
  ASSERT_EQ(left.size(), 4u);
  EXPECT_EQ(left[0], firstRun[2].name) << "the oldest go first";
  EXPECT_LE(total, limit);
  for (const std::string& name : unrelated)
    EXPECT_EQ(slurp(rec + "/" + name), std::string(300000, 'u')) << name;
}
