// Continuous recording through the receive path: numbered files that are ordinary captures, the
// state on disk after a kill, a full disk and the size limit.

#include "capture_fixture.h"
#include "store/capture_file.h"
#include "store/recording_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <sys/wait.h>

using namespace motlin;
using namespace motlin::test;

namespace {

constexpr std::time_t kStart = 1734169745; // 2024-12-14 09:49:05 UTC

std::string payload(int i) {
  return "row " + std::to_string(i);
}

struct Opened {
  std::vector<std::int32_t> ids;
  std::int32_t next = 0;
  std::string error; // empty: read without fault
};

Opened openCapture(const std::string& path) {
  CaptureFixture f;
  Opened o;
  try {
    OpenCaptureFile(path, f.packets, f.state.intPacketId, [&] {
      f.packets.ClearData();
      f.state.intPacketId = 1;
    });
  } catch (const std::exception& e) {
    o.error = e.what();
  }
  for (std::size_t p = 0; p < f.packets.recordCount(); ++p) {
    ActiveRowScope row(f.packets, p);
    o.ids.push_back(f.packets.fieldByName("Id").asInteger());
  }
  o.next = f.state.intPacketId;
  return o;
}

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

RecordingOptions options(const std::string& dir, std::size_t perFile = 10) {
  RecordingOptions o;
  o.folder = dir;
  o.packetsPerFile = perFile;
  o.startTime = kStart;
  return o;
}

// What the file holds once it has `rows` rows (the writer works on its own thread), or after 10 s.
Opened waitForRows(const std::string& path, std::size_t rows) {
  Opened seen;
  for (int waited = 0; waited < 10000 && seen.ids.size() < rows; waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = openCapture(path);
  }
  return seen;
}

// Feeds rows 1 to 3 and expects the first file to become a complete capture of them (the writer
// works on its own thread); gives the file's path.
std::string feedThreeAndWaitForThem(CaptureFixture& f, const TempDir& dir) {
  for (int i = 1; i <= 3; ++i) f.feed(frame(0xE102, payload(i)));
  const std::string first = dir.file("motlin-20241214T094905Z-000001.mtq");
  const Opened seen = waitForRows(first, 3);
  EXPECT_EQ(seen.error, "");
  EXPECT_EQ(seen.ids, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(seen.next, 4);
  return first;
}

} // namespace

TEST(Recording, FilesAreNumberedCapturesAsSaveWritesThem) {
  TempDir dir;
  CaptureFixture f;
  RecordingWriter rec(f.packets, options(dir.path));
  f.ctx.recorder = &rec;
  for (int i = 1; i <= 25; ++i) f.feed(frame(0xE102, payload(i)));
  rec.sync();
  ASSERT_EQ(filesIn(dir.path), (std::vector<std::string>{"motlin-20241214T094905Z-000001.mtq",
                                                         "motlin-20241214T094905Z-000002.mtq",
                                                         "motlin-20241214T094905Z-000003.mtq"}));
  const struct {
    const char* name;
    std::int32_t first, last, next;
  } cases[] = {{"motlin-20241214T094905Z-000001.mtq", 1, 10, 11},
               {"motlin-20241214T094905Z-000002.mtq", 11, 20, 21},
               {"motlin-20241214T094905Z-000003.mtq", 21, 25, 26}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Opened o = openCapture(dir.file(c.name));
    EXPECT_EQ(o.error, "");
    ASSERT_EQ(o.ids.size(), std::size_t(c.last - c.first + 1));
    EXPECT_EQ(o.ids.front(), c.first);
    EXPECT_EQ(o.ids.back(), c.last);
    EXPECT_EQ(o.next, c.next);
  }
  // The unfinished last file is byte for byte what Save writes for the same rows.
  CaptureFixture same;
  same.state.intPacketId = 21;
  for (int i = 21; i <= 25; ++i) same.feed(frame(0xE102, payload(i)));
  SaveCaptureFile(dir.file("saved.mtq"), same.packets, same.state.intPacketId);
  EXPECT_EQ(hex(slurp(dir.file("motlin-20241214T094905Z-000003.mtq"))),
            hex(slurp(dir.file("saved.mtq"))));
}

TEST(Recording, FlushesByItselfAndRollsOnRequest) {
  TempDir dir;
  CaptureFixture f;
  RecordingOptions o = options(dir.path, 10000);
  o.flushInterval = std::chrono::milliseconds(20);
  RecordingWriter rec(f.packets, o);
  f.ctx.recorder = &rec;
  // No sync: the writer must bring the rows to the file by itself.
  const std::string first = feedThreeAndWaitForThem(f, dir);

  // A new capture restarts the Ids, so it goes on in a new file.
  rec.roll();
  f.packets.ClearData();
  f.state.intPacketId = 1;
  for (int i = 1; i <= 2; ++i) f.feed(frame(0xE102, payload(i)));
  rec.close();
  EXPECT_EQ(openCapture(first).ids, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(openCapture(dir.file("motlin-20241214T094905Z-000002.mtq")).ids,
            (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(rec.packets(), 5u);
  EXPECT_EQ(rec.takeError(), "");
}

// Rows that amount to the wake size go to the file without waiting for the interval (so the
// buffers stay small at any rate); they are complete captures before any sync.
TEST(Recording, RowsGoToTheFileOnceTheyFillTheWakeSize) {
  TempDir dir;
  CaptureFixture f;
  RecordingOptions o = options(dir.path, 10000);
  o.flushInterval = std::chrono::hours(1);
  o.wakeBytes = 1;
  RecordingWriter rec(f.packets, o);
  f.ctx.recorder = &rec;
  // No sync: the writer must bring the rows to the file by itself.
  const std::string first = feedThreeAndWaitForThem(f, dir);
  // More rows after them, then the end: one capture of all of them.
  for (int i = 4; i <= 5; ++i) f.feed(frame(0xE102, payload(i)));
  rec.sync();
  EXPECT_EQ(openCapture(first).ids, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
  rec.close();
  EXPECT_EQ(openCapture(first).ids, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(rec.takeError(), "");
}

// A row handed in after the end reaches no file, and the writer says so: the caller then keeps it
// in a recovery capture instead of counting it as recorded.
TEST(Recording, ARowAfterCloseIsAFailure) {
  TempDir dir;
  CaptureFixture f;
  RecordingWriter rec(f.packets, options(dir.path));
  f.ctx.recorder = &rec;
  f.feed(frame(0xE102, payload(1)));
  rec.close();
  EXPECT_FALSE(rec.failed());
  f.feed(frame(0xE102, payload(2)));
  EXPECT_TRUE(rec.failed());
  EXPECT_EQ(rec.takeError(), "Stream write error\n" + dir.path + ": the recording has ended");
  EXPECT_EQ(openCapture(dir.file("motlin-20241214T094905Z-000001.mtq")).ids,
            (std::vector<std::int32_t>{1}));
}

TEST(Recording, SizeLimitRemovesTheOldestFiles) {
  TempDir dir;
  CaptureFixture f;
  RecordingOptions o = options(dir.path, 10);
  const std::uint64_t fileSize = 94 + 121 * 10;
  o.sizeLimit = 3 * fileSize;
  RecordingWriter rec(f.packets, o);
  f.ctx.recorder = &rec;
  for (int i = 1; i <= 75; ++i) {
    f.feed(frame(0xE102, payload(i)));
    if (i % 7 == 0) rec.sync();
  }
  rec.close();
  // Files 1 to 7 are full; 8 holds five rows. The newest that fit the limit stay.
  EXPECT_EQ(filesIn(dir.path), (std::vector<std::string>{"motlin-20241214T094905Z-000006.mtq",
                                                         "motlin-20241214T094905Z-000007.mtq",
                                                         "motlin-20241214T094905Z-000008.mtq"}));
  // What the writer lists is what is on disk, by full path, the newest last.
  EXPECT_EQ(rec.files(),
            (std::vector<std::string>{dir.file("motlin-20241214T094905Z-000006.mtq"),
                                      dir.file("motlin-20241214T094905Z-000007.mtq"),
                                      dir.file("motlin-20241214T094905Z-000008.mtq")}));
  EXPECT_EQ(rec.currentFile(), dir.file("motlin-20241214T094905Z-000008.mtq"));
  EXPECT_EQ(openCapture(dir.file("motlin-20241214T094905Z-000006.mtq")).ids.front(), 51);
  EXPECT_EQ(openCapture(dir.file("motlin-20241214T094905Z-000008.mtq")).ids.back(), 75);
}

TEST(Recording, NamesTakenByAnEarlierRecordingAreSkipped) {
  TempDir dir;
  spit(dir.file("motlin-20241214T094905Z-000001.mtq"), "someone else's");
  CaptureFixture f;
  RecordingWriter rec(f.packets, options(dir.path));
  EXPECT_EQ(rec.currentFile(), "");
  f.ctx.recorder = &rec;
  f.feed(frame(0xE102, "x"));
  rec.close();
  EXPECT_EQ(slurp(dir.file("motlin-20241214T094905Z-000001.mtq")), "someone else's");
  EXPECT_EQ(rec.currentFile(), dir.file("motlin-20241214T094905Z-000002.mtq"));
  EXPECT_EQ(openCapture(dir.file("motlin-20241214T094905Z-000002.mtq")).ids,
            (std::vector<std::int32_t>{1}));
}

// A recording process killed at an arbitrary moment: every file opens, fully or with the read
// error after its complete rows, and every row synced before the kill is there.
TEST(Recording, KillLeavesEverySyncedRowReadable) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    CaptureFixture f;
    RecordingOptions o = options(dir.path, 1000);
    o.flushInterval = std::chrono::milliseconds(5);
    RecordingWriter rec(f.packets, o);
    f.ctx.recorder = &rec;
    for (std::int32_t i = 1;; ++i) {
      f.feed(frame(0xE102, payload(i)));
      if (i % 250 == 0) {
        rec.sync();
        if (::write(fds[1], &i, sizeof i) != sizeof i) ::_exit(1);
      }
    }
  }
  ::close(fds[1]);
  std::int32_t synced = 0;
  while (synced < 4000 && ::read(fds[0], &synced, sizeof synced) == sizeof synced) {
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (std::int32_t more; ::read(fds[0], &more, sizeof more) == sizeof more;) synced = more;
  ::close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_GE(synced, 4000);

  std::vector<std::int32_t> ids;
  for (const auto& name : filesIn(dir.path)) {
    SCOPED_TRACE(name);
    const Opened o = openCapture(dir.file(name.c_str()));
    EXPECT_TRUE(o.error.empty() || o.error == "Stream read error") << o.error;
    ids.insert(ids.end(), o.ids.begin(), o.ids.end());
  }
  ASSERT_GE(ids.size(), std::size_t(synced));
  for (std::size_t k = 0; k < ids.size(); ++k) ASSERT_EQ(ids[k], std::int32_t(k + 1));
}

// The disk fills up: the recording stops with one message and every earlier flush stays readable.
TEST(Recording, FullDiskStopsWithOneMessageAndKeepsWhatWasWritten) {
  SmallDisk disk(256 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "no rights to mount a small file system here";
  CaptureFixture f;
  RecordingOptions o = options(disk.dir.path, 1000);
  o.sizeLimit = 0;
  RecordingWriter rec(f.packets, o);
  f.ctx.recorder = &rec;
  std::int32_t synced = 0;
  for (std::int32_t i = 1; i <= 20000 && !rec.failed(); ++i) {
    f.feed(frame(0xE102, payload(i)));
    if (i % 100 == 0) {
      rec.sync();
      if (!rec.failed()) synced = i;
    }
  }
  ASSERT_TRUE(rec.failed());
  const std::string message = rec.takeError();
  EXPECT_NE(message, "");
  EXPECT_TRUE(message.rfind("Stream write error\n", 0) == 0 ||
              message.rfind("Unable to create file", 0) == 0)
      << message;
  EXPECT_EQ(rec.takeError(), "") << "the error is reported once";
  // Rows after the failure are dropped, not piled up.
  f.feed(frame(0xE102, "late"));
  rec.close();

  std::vector<std::int32_t> ids;
  for (const auto& name : filesIn(disk.dir.path)) {
    SCOPED_TRACE(name);
    const Opened opened = openCapture(disk.file(name.c_str()));
    EXPECT_EQ(opened.error, "");
    ids.insert(ids.end(), opened.ids.begin(), opened.ids.end());
  }
  ASSERT_GE(ids.size(), std::size_t(synced));
  ASSERT_GT(synced, 0);
  for (std::size_t k = 0; k < ids.size(); ++k) ASSERT_EQ(ids[k], std::int32_t(k + 1));
}
