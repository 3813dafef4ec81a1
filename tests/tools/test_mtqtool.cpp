// mtqtool run as a user runs it: a separate process, files in and out.

#include "capture/process_packet.h"
#include "store/capture_file.h"
#include "test_support.h"
#include "tools/capture_session.h"

#include <gtest/gtest.h>

#include <cstdio>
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
