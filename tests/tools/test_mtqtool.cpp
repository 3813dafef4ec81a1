// mtqtool run as a user runs it: a separate process, files in and out.

#include "capture/process_packet.h"
#include "store/capture_file.h"
#include "test_support.h"
#include "tools/capture_session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace motlin;
using namespace motlin::test;

namespace {

ToolRun mtqtool(const std::string& args, const TempDir& dir) {
  return runTool(MTQTOOL_PATH, args, dir);
}

} // namespace

TEST(MtqtoolCapture, RawStreamBecomesTheSameRowsInAnyPieceSize) {
  TempDir dir;
  std::string raw = unhex("00 11");
  for (int i = 0; i < 300; ++i)
    raw += frame(0xE102, std::string(static_cast<std::size_t>(i % 90), 'x'));
  std::ofstream(dir.file("raw.bin"), std::ios::binary) << raw;

  for (const char* chunk : {"1", "7", "4096"}) {
    SCOPED_TRACE(chunk);
    const ToolRun r = mtqtool(std::string("capture --chunk ") + chunk + " " + dir.file("raw.bin") +
                                  " " + dir.file("out.mtq"),
                              dir);
    ASSERT_EQ(r.status, 0) << r.err;
    CaptureSession s(0);
    s.open(dir.file("out.mtq"));
    EXPECT_EQ(s.bdsPackets.recordCount(), 300u);
    EXPECT_EQ(s.state.intPacketId, 301);
    s.bdsPackets.Last();
    EXPECT_EQ(s.bdsPackets.fieldByName("Length").asInt64(), 299 % 90);
  }
}

TEST(MtqtoolCapture, ErrorsGoToStandardErrorWithStatus1) {
  TempDir dir;
  ToolRun r = mtqtool("capture " + dir.file("absent.bin") + " " + dir.file("o.mtq"), dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Unable to open file \"" + dir.file("absent.bin") + "\"\n");
  r = mtqtool("capture", dir);
  EXPECT_EQ(r.status, 2);
}

TEST(MtqtoolCapture, SplitWritesEveryFrameIntoNumberedCaptures) {
  TempDir dir;
  std::string raw;
  for (int i = 0; i < 25000; ++i) raw += frame(0xE102, std::to_string(i));
  std::ofstream(dir.file("raw.bin"), std::ios::binary) << raw;
  const std::string folder = dir.file("split");
  const ToolRun r = mtqtool("capture --split " + dir.file("raw.bin") + " " + folder, dir);
  ASSERT_EQ(r.status, 0) << r.err;

  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);
  const std::size_t sizes[] = {10000, 10000, 5000};
  std::int32_t id = 0;
  for (std::size_t k = 0; k < names.size(); ++k) {
    SCOPED_TRACE(names[k]);
    // motlin-YYYYMMDDTHHMMSSZ-nnnnnn.mtq, numbered from 1
    EXPECT_EQ(names[k].size(), std::string("motlin-20241214T094905Z-000001.mtq").size());
    EXPECT_EQ(names[k].substr(0, 7), "motlin-");
    EXPECT_EQ(names[k].substr(22), "Z-00000" + std::to_string(k + 1) + ".mtq");
    CaptureSession s(0);
    s.open(folder + "/" + names[k]);
    ASSERT_EQ(s.bdsPackets.recordCount(), sizes[k]);
    for (s.bdsPackets.First(); !s.bdsPackets.eof(); s.bdsPackets.Next()) {
      ASSERT_EQ(s.bdsPackets.fieldByName("Id").asInteger(), ++id);
      ASSERT_EQ(std::string(s.bdsPackets.fieldByName("Data").asStringView().substr(
                    0, std::to_string(id - 1).size())),
                std::to_string(id - 1));
    }
    EXPECT_EQ(s.state.intPacketId, id + 1);
  }
  EXPECT_EQ(id, 25000);
}

TEST(MtqtoolCapture, SplitIntoAFolderThatCannotBeMadeFails) {
  TempDir dir;
  spit(dir.file("plain"), "a file, not a folder");
  spit(dir.file("raw.bin"), frame(0xE102, "x"));
  const ToolRun r =
      mtqtool("capture --split " + dir.file("raw.bin") + " " + dir.file("plain") + "/sub", dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Unable to create file \"" + dir.file("plain") + "/sub/motlin-", 0), 0u)
      << r.err;
}

TEST(MtqtoolDecode, SeveralFilesDecodeInTurnAndADamagedOneDoesNotStopTheRest) {
  TempDir dir;
  std::string raw;
  for (int i = 0; i < 30; ++i) raw += frame(0xE102, "line " + std::to_string(i));
  spit(dir.file("raw.bin"), raw);
  ASSERT_EQ(mtqtool("capture " + dir.file("raw.bin") + " " + dir.file("a.mtq"), dir).status, 0);
  ASSERT_EQ(mtqtool("capture " + dir.file("raw.bin") + " " + dir.file("b.mtq"), dir).status, 0);
  const std::string whole = slurp(dir.file("a.mtq"));
  spit(dir.file("cut.mtq"), whole.substr(0, 94 + 121 * 7 + 30));

  const ToolRun a = mtqtool("decode " + dir.file("a.mtq"), dir);
  const ToolRun cut = mtqtool("decode " + dir.file("cut.mtq"), dir);
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(cut.status, 1);
  ToolRun r = mtqtool("decode " + dir.file("a.mtq") + " " + dir.file("b.mtq"), dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, a.out + a.out);
  r = mtqtool("decode " + dir.file("a.mtq") + " " + dir.file("cut.mtq") + " " + dir.file("b.mtq"),
              dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, a.out + cut.out + a.out);
  EXPECT_EQ(r.err, dir.file("cut.mtq") + ": Stream read error\n");
}
