// Continuous recording through the receive path: numbered files that are ordinary captures, the
// state on disk after a kill, a full disk, a folder taken away and the size limit.

#include "capture_fixture.h"
#include "store/capture_file.h"
#include "store/recording_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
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

// Waits for a state of the writer's thread; the harness's timeout bounds it.
template <class F> void waitUntil(F done) {
  while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Every row in the folder's files, in name order.
std::vector<std::int32_t> idsIn(const std::string& dir) {
  std::vector<std::int32_t> ids;
  for (const auto& name : filesIn(dir)) {
    const Opened o = openCapture(dir + "/" + name);
    EXPECT_EQ(o.error, "") << name;
    ids.insert(ids.end(), o.ids.begin(), o.ids.end());
  }
  return ids;
}

std::vector<std::int32_t> range(std::int32_t first, std::int32_t last) {
  std::vector<std::int32_t> v;
  for (std::int32_t i = first; i <= last; ++i) v.push_back(i);
  return v;
}

// What a retrying writer tells, as it tells it.
struct Events {
  std::mutex m;
  std::vector<RecordingEvent> seen;
  void attach(RecordingOptions& o) {
    o.onEvent = [this](const RecordingEvent& e) {
      const std::lock_guard lock(m);
      seen.push_back(e);
    };
  }
  std::vector<RecordingEvent> all() {
    const std::lock_guard lock(m);
    return seen;
  }
};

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
    const std::string path = dir.file(name.c_str());
    const Opened o = openCapture(path);
    // The file being written when the writer was killed may end inside a row.
    EXPECT_TRUE(o.error.empty() || o.error == path + ": Stream read error") << o.error;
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

// The limit covers every recording file in the folder, whichever run wrote it, oldest first by
// name; other files are never touched, and a file the hook keeps keeps every newer one.
TEST(Recording, SizeLimitCountsEveryRunsFilesInTheFolder) {
  const std::uint64_t full = 94 + 121 * 10, part = 94 + 121 * 5;
  const struct {
    const char* name;
    std::uint64_t limit;
    bool hookKeepsEarlierRun;
    std::vector<std::string> left;
  } cases[] = {
      {"the oldest go first",
       4 * full,
       false,
       {"motlin-20241213T094905Z-000004.mtq", "motlin-20241214T094905Z-000001.mtq",
        "motlin-20241214T094905Z-000002.mtq", "motlin-20241214T094905Z-000003.mtq"}},
      {"the hook keeps them",
       4 * full,
       true,
       {"motlin-20241213T094905Z-000001.mtq", "motlin-20241213T094905Z-000002.mtq",
        "motlin-20241213T094905Z-000003.mtq", "motlin-20241213T094905Z-000004.mtq",
        "motlin-20241214T094905Z-000001.mtq", "motlin-20241214T094905Z-000002.mtq",
        "motlin-20241214T094905Z-000003.mtq"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string unrelated[] = {"notes.txt", "motlin-20241214T094905Z-1.mtq"};
    for (const std::string& name : unrelated) spit(dir.path + "/" + name, std::string(5000, 'u'));
    // An earlier run, a day before, without a limit: three full files and one of five rows.
    {
      CaptureFixture f;
      RecordingOptions o = options(dir.path, 10);
      o.startTime = kStart - 86400;
      o.sizeLimit = 0;
      RecordingWriter rec(f.packets, o);
      f.ctx.recorder = &rec;
      for (int i = 1; i <= 35; ++i) f.feed(frame(0xE102, payload(i)));
    }
    CaptureFixture f;
    RecordingOptions o = options(dir.path, 10);
    o.sizeLimit = c.limit;
    if (c.hookKeepsEarlierRun)
      o.mayRemove = [](const RecordingFileName& n) { return n.runStart != "20241213T094905"; };
    RecordingWriter rec(f.packets, o);
    f.ctx.recorder = &rec;
    for (int i = 1; i <= 25; ++i) {
      f.feed(frame(0xE102, payload(i)));
      if (i % 5 == 0) rec.sync();
    }
    rec.close();
    std::vector<std::string> left;
    std::uint64_t total = 0;
    for (const RecordingFileName& n : ListRecordingFolder(dir.path)) {
      left.push_back(n.name);
      total += std::filesystem::file_size(dir.path + "/" + n.name);
    }
    EXPECT_EQ(left, c.left);
    if (c.hookKeepsEarlierRun) {
      EXPECT_EQ(total, 5 * full + 2 * part);
    } else {
      EXPECT_EQ(total, 2 * full + 2 * part);
      EXPECT_LE(total, c.limit);
    }
    for (const std::string& name : unrelated)
      EXPECT_EQ(slurp(dir.path + "/" + name), std::string(5000, 'u')) << name;
    std::vector<std::string> listed;
    for (const std::string& n : c.left) listed.push_back(dir.path + "/" + n);
    EXPECT_EQ(rec.files(), listed);
  }
}

// A folder removed, or replaced by another, while a file is open: the next flush notices, and the
// rows go on in a new file in the folder as it is now, none lost; while nothing comes, no file is
// named as being written.
TEST(Recording, AFolderTakenAwayGetsANewFileAndLosesNoRow) {
  const struct {
    const char* name;
    bool replace; // moved away and a new one made; else removed
    bool calm;    // nothing comes until the writer has noticed
  } cases[] = {{"removed, then rows", false, false},
               {"removed while calm", false, true},
               {"replaced, then rows", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string folder = dir.file("rec");
    CaptureFixture f;
    RecordingOptions o = options(folder, 1000);
    o.flushInterval = std::chrono::milliseconds(10);
    RecordingWriter rec(f.packets, o);
    f.ctx.recorder = &rec;
    for (int i = 1; i <= 3; ++i) f.feed(frame(0xE102, payload(i)));
    rec.sync();
    const std::string first = rec.openFile();
    ASSERT_EQ(first, folder + "/motlin-20241214T094905Z-000001.mtq");
    if (c.replace) {
      std::filesystem::rename(folder, dir.file("old"));
      std::filesystem::create_directory(folder);
    } else {
      std::filesystem::remove_all(folder);
    }
    if (c.calm) waitUntil([&] { return rec.openFile().empty(); });
    for (int i = 4; i <= 8; ++i) f.feed(frame(0xE102, payload(i)));
    rec.sync();
    EXPECT_EQ(rec.openFile(), folder + "/motlin-20241214T094905Z-000002.mtq");
    rec.close();
    EXPECT_FALSE(rec.failed()) << rec.takeError();
    EXPECT_EQ(idsIn(folder), range(4, 8));
    if (c.replace) {
      const std::vector<std::int32_t> old = idsIn(dir.file("old"));
      ASSERT_GE(old.size(), 3u);
      EXPECT_EQ(std::vector<std::int32_t>(old.begin(), old.begin() + 3), range(1, 3));
    }
  }
}

// A retrying writer on a disk that fills up: it says so once, keeps the rows (up to its backlog,
// counting the rest) and, once there is room, writes them first in a new file.
TEST(Recording, FullDiskKeepsTheRowsAndWritesThemOnceThereIsRoom) {
  const struct {
    const char* name;
    std::size_t backlog;
  } cases[] = {{"all kept", std::size_t{64} << 20}, {"beyond the backlog counted", 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmallDisk disk(256 * 1024);
    if (!disk.ok()) GTEST_SKIP() << "no rights to mount a small file system here";
    spit(disk.file("filler"), std::string(128 * 1024, 'f'));
    CaptureFixture f;
    RecordingOptions o = options(disk.dir.path, 1000);
    o.sizeLimit = 0;
    o.flushInterval = std::chrono::milliseconds(10);
    o.retryInterval = std::chrono::milliseconds(10);
    o.backlogBytes = c.backlog;
    Events events;
    events.attach(o);
    RecordingWriter rec(f.packets, o);
    f.ctx.recorder = &rec;
    std::int32_t fed = 0;
    while (rec.writeError().empty()) {
      f.feed(frame(0xE102, payload(++fed)));
      if (fed % 50 == 0) rec.sync();
    }
    const std::string reason = rec.writeError();
    EXPECT_TRUE(reason.rfind("Stream write error\n", 0) == 0 ||
                reason.rfind("Unable to create file", 0) == 0)
        << reason;
    EXPECT_NE(reason.find("No space left on device"), std::string::npos) << reason;
    for (int k = 0; k < 300; ++k) f.feed(frame(0xE102, payload(++fed)));
    rec.sync();
    EXPECT_FALSE(rec.failed());
    std::filesystem::remove(disk.file("filler"));
    waitUntil([&] { return rec.writeError().empty(); });
    for (int k = 0; k < 10; ++k) f.feed(frame(0xE102, payload(++fed)));
    rec.close();
    std::filesystem::remove(disk.file("filler"));

    const std::vector<RecordingEvent> seen = events.all();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].kind, RecordingEvent::Kind::CannotWrite);
    EXPECT_EQ(seen[0].text, reason);
    EXPECT_EQ(seen[1].kind, RecordingEvent::Kind::Resumed);
    EXPECT_EQ(seen[1].text.rfind(disk.dir.path + "/motlin-20241214T094905Z-", 0), 0u)
        << seen[1].text;
    const std::vector<std::int32_t> ids = idsIn(disk.dir.path);
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.back(), fed);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "a row written twice";
    EXPECT_EQ(ids.size() + rec.notRecorded(), std::size_t(fed));
    if (c.backlog > 1000000) {
      EXPECT_EQ(rec.notRecorded(), 0u);
      EXPECT_GE(seen[1].frames, 300u);
    } else {
      EXPECT_GT(rec.notRecorded(), 0u);
      EXPECT_LE(seen[1].frames * 121, c.backlog + 1000 * 121);
    }
  }
}

// A retrying writer whose folder cannot take files from the start says why at once, keeps what
// comes and writes it once the folder can.
TEST(Recording, AReadOnlyFolderIsRetriedUntilItCanBeWritten) {
  SmallDisk disk(256 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "no rights to mount a small file system here";
  ASSERT_TRUE(disk.makeReadOnly());
  CaptureFixture f;
  RecordingOptions o = options(disk.dir.path, 1000);
  o.retryInterval = std::chrono::milliseconds(10);
  Events events;
  events.attach(o);
  RecordingWriter rec(f.packets, o);
  f.ctx.recorder = &rec;
  waitUntil([&] { return !rec.writeError().empty(); });
  EXPECT_EQ(rec.writeError(), "Unable to create file \"" + disk.dir.path +
                                  "/motlin-20241214T094905Z-000001.mtq\": Read-only file system");
  EXPECT_EQ(rec.openFile(), "");
  for (int i = 1; i <= 5; ++i) f.feed(frame(0xE102, payload(i)));
  rec.sync();
  ASSERT_TRUE(disk.makeWritable());
  waitUntil([&] { return rec.writeError().empty(); });
  EXPECT_EQ(rec.openFile(), disk.dir.path + "/motlin-20241214T094905Z-000001.mtq");
  rec.close();
  EXPECT_EQ(idsIn(disk.dir.path), range(1, 5));
  const std::vector<RecordingEvent> seen = events.all();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].kind, RecordingEvent::Kind::Resumed);
  EXPECT_EQ(seen[1].frames, 5u);
  EXPECT_EQ(rec.notRecorded(), 0u);
}
