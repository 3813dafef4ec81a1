// Which files of a folder are a recording, and in which order they are read.

#include "store/errors.h"
#include "store/recording_folder.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

using namespace motlin;
using namespace motlin::test;

TEST(RecordingFolder, NamesThatAreAndAreNotRecordingFiles) {
  struct Case {
    const char* name;
    bool is;
    const char* runStart;
    std::uint64_t number;
  };
  // An accepted name has a number of at least six digits: 000001 reads as 1, and the seven digits
  // of 1234567 are fine. The run's start is kept without its Z. Several of the refused names
  // differ from an accepted one in a single place, so each pins one part of the pattern.
  const Case cases[] = {
      {"motlin-20270103T020000Z-000001.mtq", true, "20270103T020000", 1},
      {"motlin-20270103T020000Z-1234567.mtq", true, "20270103T020000", 1234567},
      {"motlin-20270103T020000Z-00001.mtq", false, "", 0},  // five digits
      {"motlin-20270103T020000-000001.mtq", false, "", 0},  // no Z
      {"motlin-20270103T020000Z-000001.MTQ", false, "", 0}, // suffix's case
      {"motlin-2027010XT020000Z-000001.mtq", false, "", 0},
      {"motlin-20270103T020000Z-00000a.mtq", false, "", 0},
      {"xmotlin-20270103T020000Z-000001.mtq", false, "", 0},
      {"motlin-20270103T020000Z-000001.mtq.tmp", false, "", 0},
      {"motlin-summary.json", false, "", 0},
      {"capture.mtq", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingFileName f;
    ASSERT_EQ(ParseRecordingFileName(c.name, f), c.is);
    // The parsed fields are checked for accepted names only.
    if (!c.is) continue;
    EXPECT_EQ(f.runStart, c.runStart);
    EXPECT_EQ(f.number, c.number);
    EXPECT_EQ(f.name, c.name);
  }
}

TEST(RecordingFolder, ListsByRunStartThenNumberAndLeavesOtherFilesOut) {
  TempDir dir;
  // Given out of order on purpose. As text 1000000 would come before 999999, so the numbers must
  // be compared by value.
  const char* names[] = {
      "motlin-20270103T020000Z-1000000.mtq", "motlin-20270103T020000Z-999999.mtq",
      "motlin-20270102T230000Z-000002.mtq",  "motlin-20270103T020000Z-000010.mtq",
      "motlin-20270102T230000Z-000001.mtq",  "other.mtq",
      "motlin-summary.json",
  };
  for (const char* n : names) std::ofstream(dir.path + "/" + n) << "x";
  ::mkdir((dir.path + "/motlin-20270101T000000Z-000001.mtq").c_str(), 0700);
  // The folder made above has a valid recording name with the earliest start. It would head this
  // list if names alone decided, but only files count.
  const std::vector<std::string> want = {
      dir.path + "/motlin-20270102T230000Z-000001.mtq",
      dir.path + "/motlin-20270102T230000Z-000002.mtq",
      dir.path + "/motlin-20270103T020000Z-000010.mtq",
      dir.path + "/motlin-20270103T020000Z-999999.mtq",
      dir.path + "/motlin-20270103T020000Z-1000000.mtq",
  };
  EXPECT_EQ(RecordingFolderPaths(dir.path), want);
  EXPECT_TRUE(IsFolder(dir.path));
  // This path exists, so the answer is false because it is a file and not because nothing is
  // there.
  EXPECT_FALSE(IsFolder(want[0]));
}

TEST(RecordingFolder, AFolderThatCannotBeListedNamesItselfAndTheReason) {
  TempDir dir;
  // Never created, so opening it fails with the system's "no such file" error.
  const std::string missing = dir.path + "/gone";
  try {
    (void)ListRecordingFolder(missing);
    // Without this the test would pass if nothing were thrown.
    FAIL() << "no error";
  } catch (const Error& e) {
    // The whole message is compared, so both the quoted path and the system's reason after the
    // colon must be there.
    EXPECT_EQ(std::string(e.what()),
              "Unable to open folder \"" + missing + "\": No such file or directory");
  }
}
