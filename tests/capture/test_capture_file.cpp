#include "capture_fixture.h"
#include "store/capture_file.h"

#include <gtest/gtest.h>

#include <cstring>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace motlin;
using namespace motlin::test;

namespace {

// Opens `path` into the fixture as File Open does; returns the error message, empty on success.
std::string openInto(CaptureFixture& f, const std::string& path, bool* newRan = nullptr) {
  try {
    OpenCaptureFile(path, f.packets, f.state.intPacketId, [&] {
      if (newRan) *newRan = true;
      f.packets.ClearData();
      f.state.intPacketId = 1;
    });
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

} // namespace

TEST(CaptureFile, EmptyCaptureIs94Bytes) {
  TempDir dir;
  CaptureFixture f;
  SaveCaptureFile(dir.file("e.mtq"), f.packets, f.state.intPacketId);
  const std::string b = slurp(dir.file("e.mtq"));
  ASSERT_EQ(b.size(), 94u);
  EXPECT_EQ(hex(b.substr(0, 16)), "04 00 00 00 4D 4F 54 4C 00 00 03 00 01 00 00 00");
  EXPECT_EQ(static_cast<unsigned char>(b.back()), 0x03);
}

TEST(CaptureFile, ThreePacketsSaveAndReopen) {
  TempDir dir;
  CaptureFixture f;
  f.state.intPacketId = 5;
  f.feed(frame(0x4180, unhex("00 01 02 03 04 05")) + frame(0xE102, "hi") + frame(0x6600, ""));
  ASSERT_EQ(f.state.intPacketId, 8);
  SaveCaptureFile(dir.file("three.mtq"), f.packets, f.state.intPacketId);
  EXPECT_EQ(slurp(dir.file("three.mtq")).size(), 457u);

  CaptureFixture g;
  g.feed(frame(0x6600, "")); // replaced by the opened capture
  bool newRan = false;
  EXPECT_EQ(openInto(g, dir.file("three.mtq"), &newRan), "");
  EXPECT_TRUE(newRan);
  EXPECT_EQ(g.rows(), f.rows());
  EXPECT_EQ(g.state.intPacketId, 8);
  g.feed(frame(0x6600, ""));
  EXPECT_EQ(g.field("Id"), "8");
  EXPECT_TRUE(g.packets.fieldByName("Id").readOnly());
}

TEST(CaptureFile, BadHeadersLeaveTheCaptureAlone) {
  TempDir dir;
  CaptureFixture saved;
  SaveCaptureFile(dir.file("ok.mtq"), saved.packets, 1);
  const std::string good = slurp(dir.file("ok.mtq"));
  std::string major1 = good, minor7 = good, badSig = good;
  major1[8] = 1;
  minor7[10] = 7;
  badSig[7] = 'X';
  const struct {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"signature length 5", unhex("05 00 00 00") + good.substr(4), "Invalid file header"},
      {"other signature", badSig, "Invalid file header"},
      {"major version 1", major1, "File version doesn't match program version"},
      {"minor version 7", minor7, ""},
      {"empty file", "", "Stream read error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    spit(dir.file("c.mtq"), c.bytes);
    CaptureFixture f;
    f.feed(frame(0x6600, ""));
    bool newRan = false;
    // A read error names the file it is about.
    EXPECT_EQ(openInto(f, dir.file("c.mtq"), &newRan),
              *c.message ? dir.file("c.mtq") + ": " + c.message : "");
    EXPECT_EQ(newRan, *c.message == 0);
    EXPECT_EQ(f.packets.recordCount(), *c.message ? 1u : 0u);
  }
  CaptureFixture f;
  EXPECT_EQ(openInto(f, dir.file("missing.mtq")),
            "Unable to open file \"" + dir.file("missing.mtq") + "\": No such file or directory");
}

TEST(CaptureFile, CutAtEveryOffsetKeepsWhatWasComplete) {
  TempDir dir;
  CaptureFixture saved;
  for (int i = 0; i < 3; ++i) saved.feed(frame(0xE102, std::string(1, static_cast<char>('a' + i))));
  SaveCaptureFile(dir.file("full.mtq"), saved.packets, saved.state.intPacketId);
  const std::string full = slurp(dir.file("full.mtq"));
  for (std::size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE(cut);
    spit(dir.file("cut.mtq"), full.substr(0, cut));
    CaptureFixture f;
    const std::string msg = openInto(f, dir.file("cut.mtq"));
    const std::string at = dir.file("cut.mtq") + ": ";
    EXPECT_TRUE(msg == at + "Stream read error" || msg == at + "Invalid Format") << msg;
    const std::size_t rowsComplete = cut < 16 + 77 ? 0 : (cut - 16 - 77) / 121;
    EXPECT_EQ(f.packets.recordCount(), std::min<std::size_t>(rowsComplete, 3));
    // The stored counter is taken once it has been read, also when the rows fail.
    EXPECT_EQ(f.state.intPacketId, cut >= 16 ? 4 : (cut >= 12 ? 1 : 1));
  }
}

TEST(CaptureFile, FailedSaveLeavesThePreviousFile) {
  TempDir dir;
  const std::string path = dir.file("keep.mtq");
  CaptureFixture small;
  SaveCaptureFile(path, small.packets, 1);
  const std::string before = slurp(path);

  CaptureFixture big;
  for (int i = 0; i < 50; ++i) big.feed(frame(0xE102, "0123456789"));
  // A disk that fills up after 1000 bytes, in a child so the limit stays there.
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    try {
      SaveCaptureFile(path, big.packets, big.state.intPacketId);
    } catch (const Error& e) {
      ::_exit(std::string(e.what()).rfind("Stream write error\n" + path + ": ", 0) == 0 ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(path), before);
  // No temporary file is left behind.
  EXPECT_EQ(std::system(("test $(ls -A '" + dir.path + "' | wc -l) -eq 1").c_str()), 0);

  try {
    SaveCaptureFile(dir.file("no/such/folder.mtq"), big.packets, 1);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to create file \"" + dir.file("no/such/folder.mtq") +
                                         "\": No such file or directory");
  }
}

TEST(CaptureFile, DamagedFilesGiveOneOfTheProgramsMessages) {
  TempDir dir;
  CaptureFixture saved;
  for (int i = 0; i < 20; ++i)
    saved.feed(frame(static_cast<std::uint16_t>(0xE100 + i % 4),
                     std::string(static_cast<std::size_t>(i * 4), 'q')));
  SaveCaptureFile(dir.file("good.mtq"), saved.packets, saved.state.intPacketId);
  const std::string good = slurp(dir.file("good.mtq"));
  const std::set<std::string> messages = {"",
                                          "Invalid file header",
                                          "File version doesn't match program version",
                                          "Incompatible file version",
                                          "Invalid Format",
                                          "Stream read error"};
  std::mt19937 rng(3);
  for (int trial = 0; trial < 200; ++trial) {
    std::string bad = good;
    for (std::size_t k = 0; k < bad.size() / 50; ++k) // about 2% of the bytes
      bad[rng() % bad.size()] ^= static_cast<char>(1 + rng() % 255);
    spit(dir.file("bad.mtq"), bad);
    CaptureFixture f;
    std::string msg = openInto(f, dir.file("bad.mtq"));
    if (!msg.empty()) {
      const std::string at = dir.file("bad.mtq") + ": ";
      EXPECT_EQ(msg.rfind(at, 0), 0u) << msg;
      msg.erase(0, at.size());
    }
    EXPECT_TRUE(messages.count(msg)) << msg;
    EXPECT_LE(f.packets.recordCount(), 20u);
  }
  // Huge sizes in the value-size words: the reader trusts only its own field sizes for integers
  // and reads exactly the stated size for the payload block, so a huge size ends in a read error.
  std::string huge = good;
  const std::size_t dataSize = 16 + 77 + 1 + 7 + 11 + 5 + 5 + 5 + 1; // first row's Data size word
  huge[dataSize] = '\xFF';
  huge[dataSize + 1] = '\xFF';
  spit(dir.file("huge.mtq"), huge);
  CaptureFixture f;
  EXPECT_EQ(openInto(f, dir.file("huge.mtq")), dir.file("huge.mtq") + ": Stream read error");
  // A signature length that claims gigabytes is refused without reading on.
  spit(dir.file("sig.mtq"), unhex("FF FF FF 7F") + good.substr(4));
  EXPECT_EQ(openInto(f, dir.file("sig.mtq")), dir.file("sig.mtq") + ": Invalid file header");
}

TEST(CaptureFile, FullDiskAndReadOnlyFolderKeepThePreviousCapture) {
  SmallDisk disk(64 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "no rights to mount a small file system here";
  const std::string path = disk.file("capture.mtq");
  CaptureFixture small;
  small.feed(frame(0xE102, "kept"));
  SaveCaptureFile(path, small.packets, small.state.intPacketId);
  const std::string before = slurp(path);

  CaptureFixture big; // about 1.2 MB, far more than the disk holds
  for (int i = 0; i < 10000; ++i) big.feed(frame(0xE102, "0123456789"));
  try {
    SaveCaptureFile(path, big.packets, big.state.intPacketId);
    FAIL() << "the full disk went unnoticed";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "Stream write error\n" + path + ": No space left on device");
  }
  EXPECT_EQ(slurp(path), before);
  EXPECT_EQ(disk.dir.entries(), 1u); // no temporary file left behind

  ASSERT_TRUE(disk.makeReadOnly());
  try {
    SaveCaptureFile(path, small.packets, small.state.intPacketId);
    FAIL() << "a read-only folder went unnoticed";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Unable to create file \"" + path + "\": " + std::strerror(EROFS));
  }
  EXPECT_EQ(slurp(path), before);
}

// Ids out of file order (backwards, repeated): the rows come out sorted by Id, equal Ids in file
// order, whether the file is whole or cut; a stored next number that is not above the highest Id
// continues after it, so new packets never repeat one.
TEST(CaptureFile, RowsOutOfOrderAreSortedOnceAndTheCounterPassesThem) {
  TempDir dir;
  CaptureFixture f;
  for (char c = 'a'; c <= 'f'; ++c) f.feed(frame(0xE102, std::string(1, c)));
  SaveCaptureFile(dir.file("s.mtq"), f.packets, f.state.intPacketId);
  std::string bytes = slurp(dir.file("s.mtq"));
  const std::size_t firstRow = 93, rowSize = 121;
  const int ids[] = {5, 2, 5, 1, 9, 2};
  for (std::size_t k = 0; k < 6; ++k) bytes.replace(firstRow + rowSize * k + 4, 4, le(ids[k], 4));
  bytes.replace(12, 4, le(4, 4)); // stored next packet number below the highest Id

  struct Case {
    const char* name;
    std::size_t size;
    std::vector<std::string> rows;
    std::int32_t next;
  };
  const Case cases[] = {
      {"whole",
       bytes.size(),
       {"1 E102 64", "2 E102 62", "2 E102 66", "5 E102 61", "5 E102 63", "9 E102 65"},
       10},
      {"cut in the last row",
       firstRow + rowSize * 5 + 30,
       {"1 E102 64", "2 E102 62", "5 E102 61", "5 E102 63", "9 E102 65"},
       10},
      {"cut after three rows", firstRow + rowSize * 3, {"2 E102 62", "5 E102 61", "5 E102 63"}, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spit(dir.file("o.mtq"), bytes.substr(0, c.size));
    CaptureFixture g;
    (void)openInto(g, dir.file("o.mtq"));
    EXPECT_EQ(g.rows(), c.rows);
    EXPECT_EQ(g.state.intPacketId, c.next);
    EXPECT_EQ(g.packets.recNo(), g.packets.recordCount() - 1);
    g.feed(frame(0x6600, ""));
    g.packets.Last();
    EXPECT_EQ(g.field("Id"), std::to_string(c.next));
  }
  // A stored number above every Id is kept as it is.
  bytes.replace(12, 4, le(40, 4));
  spit(dir.file("o.mtq"), bytes);
  CaptureFixture g;
  EXPECT_EQ(openInto(g, dir.file("o.mtq")), "");
  EXPECT_EQ(g.state.intPacketId, 40);
}
