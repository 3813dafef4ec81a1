// The reading of a recording folder at start: files read on two threads and posted in file order
// to both summaries must give what one pass over the files in order gives, whatever the files hold.

#include "bench/sim_captures.h"
#include "capture/capture_session.h"
#include "service/folder_reading.h"
#include "store/recording_folder.h"
#include "survey/summary_message.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <unistd.h>

using namespace motlin;
using namespace motlin::test;

namespace {

// The files share one time stamp, so the number alone tells them apart; padded to six digits, it
// sorts the same as text and as a number.
constexpr const char* kNames = "/motlin-20270101T000000Z-%06d.mtq";

// The summaries of one pass over the folder's files in order, each row posted to both.
std::string OnePass(const std::string& dir, std::uint64_t& frames) {
  NodeSummary nodes(kSummaryNodeCap);
  ClockSummary clock(kDefaultClockIntervalS);
  CaptureSession s(0);
  frames = 0;
  for (const RecordingFileName& f : ListRecordingFolder(dir)) {
    // Emptied before each open, so that when open throws at a damaged header, the loop below
    // cannot post the previous file's rows a second time. Rows loaded before the throw still
    // count.
    s.bdsPackets.ClearData();
    try {
      s.open(dir + "/" + f.name);
    } catch (const std::exception&) {
    }
    const SummaryFieldRefs nodeFields(s.bdsPackets);
    const ClockRowFields clockFields(s.bdsPackets);
    for (s.bdsPackets.First(); !s.bdsPackets.eof(); s.bdsPackets.Next()) {
      nodes.post(nodeFields.row());
      clock.post(clockFields);
    }
    frames += s.bdsPackets.recordCount();
  }
  // The summaries are compared as message text; Read passes the same 0 as last argument, so that
  // cannot make the two differ.
  return WriteSummaryMessage(nodes, clock, 0);
}

// Checks the condition again on each wake-up, or after 10 ms without one, for at most 6,000
// rounds: about a minute. Giving up is silent, so callers must check the outcome themselves.
void WaitUntil(const FolderReading& r, const std::function<bool()>& done) {
  pollfd p{r.wakeFd(), POLLIN, 0};
  for (int i = 0; i < 6000 && !done(); ++i) ::poll(&p, 1, 10);
}

std::string Read(FolderReading& r) {
  WaitUntil(r, [&] { return r.done(); });
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning a
  // string cannot do.
  EXPECT_TRUE(r.done());
  const FolderReading::Result result = r.take();
  return WriteSummaryMessage(*result.nodes, *result.clock, 0);
}

// Keeps the given share of the bytes from the start: 0.6 of 1,000 leaves 600, and 0 leaves an
// empty file.
void CutFile(const std::string& path, double keep) {
  const auto size = std::filesystem::file_size(path);
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(static_cast<double>(size) * keep));
}

// Opened for reading and writing, the file is not truncated: only its first 13 bytes change, and
// the rows after them stay.
void OverwriteHeader(const std::string& path) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.write("not a capture", 13);
}

// One case: an empty damage function leaves the files as written, and what becomes part of the
// test's name, so it must be unique and hold no spaces.
struct Folder {
  const char* what;
  int files;
  std::size_t rows;
  std::function<void(const std::vector<std::string>&)> damage;
};

class FolderReadingCases : public ::testing::TestWithParam<Folder> {};

TEST_P(FolderReadingCases, EqualsOnePassOverTheFilesInOrder) {
  const Folder& c = GetParam();
  TempDir dir;
  const auto paths = bench::writeCaptures(dir.path, c.files, c.rows, kNames);
  if (c.damage) c.damage(paths);
  std::uint64_t frames = 0;
  const std::string want = OnePass(dir.path, frames);
  // Without any frames, two empty summaries would match and prove nothing.
  ASSERT_GT(frames, 0u);

  FolderReading reading;
  reading.start(dir.path, ListRecordingFolder(dir.path), kDefaultClockIntervalS, false);
  EXPECT_EQ(Read(reading), want);
  EXPECT_EQ(reading.frames(), frames);
  // Files that are damaged or empty count as read too.
  EXPECT_EQ(reading.filesRead(), static_cast<std::uint64_t>(c.files));
  EXPECT_EQ(reading.filesToRead(), static_cast<std::uint64_t>(c.files));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderReadingCases,
    ::testing::Values(
        Folder{"OneFile", 1, 3000, {}},
        // More files than are ever in flight, an odd number so one reader has the last alone.
        Folder{"ManyFiles", 11, 1500, {}},
        Folder{"ACutOffFileInTheMiddle", 6, 2000,
               [](const std::vector<std::string>& p) { CutFile(p[2], 0.6); }},
        Folder{"ADamagedHeaderAndAnEmptyFile", 6, 2000,
               [](const std::vector<std::string>& p) {
                 // The second and fifth of six files, so that intact ones come before and after
                 // each.
                 OverwriteHeader(p[1]);
                 CutFile(p[4], 0);
               }},
        Folder{"TheLastFileCutOff", 5, 2000,
               [](const std::vector<std::string>& p) { CutFile(p.back(), 0.3); }}),
    [](const ::testing::TestParamInfo<Folder>& i) { return std::string(i.param.what); });

TEST(FolderReading, SteppedItReadsOneFileAStepAndKeepsTheRestFromTheLimit) {
  TempDir dir;
  bench::writeCaptures(dir.path, 5, 1000, kNames);
  std::uint64_t frames = 0;
  const std::string want = OnePass(dir.path, frames);
  const std::vector<RecordingFileName> files = ListRecordingFolder(dir.path);

  FolderReading reading;
  reading.start(dir.path, files, kDefaultClockIntervalS, true);
  // In round 3, two files are read and files[2] must stay; after the step three are read and it
  // may go.
  for (std::uint64_t step = 1; step <= files.size(); ++step) {
    ::usleep(20'000); // unstepped, nothing more would be read meanwhile
    EXPECT_EQ(reading.filesRead(), step - 1);
    EXPECT_FALSE(reading.mayRemove(files[step - 1]));
    reading.step();
    WaitUntil(reading, [&] { return reading.filesRead() == step; });
    ASSERT_EQ(reading.filesRead(), step);
    EXPECT_TRUE(reading.mayRemove(files[step - 1]));
    // After the last step the reading may finish at any moment, so done() is left to Read, which
    // waits for it.
    if (step < files.size()) EXPECT_FALSE(reading.done());
  }
  EXPECT_EQ(Read(reading), want);
  EXPECT_EQ(reading.frames(), frames);
}

TEST(FolderReading, StoppedHalfWayItEndsWithoutWaitingForSteps) {
  TempDir dir;
  bench::writeCaptures(dir.path, 4, 500, kNames);
  FolderReading reading;
  reading.start(dir.path, ListRecordingFolder(dir.path), kDefaultClockIntervalS, true);
  reading.step();
  WaitUntil(reading, [&] { return reading.filesRead() == 1; });
  reading.stop(); // a stepped reader waits for the next step, its posters for the next file
  // Three of the four files are still unread, so stopping must not pass for finishing.
  EXPECT_FALSE(reading.done());
  EXPECT_EQ(reading.filesRead(), 1u);
}

} // namespace
