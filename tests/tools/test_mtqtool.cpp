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
#include <sys/stat.h>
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

class MtqtoolFind : public testing::Test {
protected:
  // A capture of text-output packets, one per text, Ids from 1.
  std::string capture(const std::string& name, const std::vector<std::string>& texts) {
    std::string raw;
    for (const std::string& t : texts) raw += frame(0xE102, t);
    const std::string rawPath = dir.file((name + ".raw").c_str());
    const std::string path = dir.file((name + ".mtq").c_str());
    std::ofstream(rawPath, std::ios::binary) << raw;
    const ToolRun r = mtqtool("capture " + rawPath + " " + path, dir);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
  }

  TempDir dir;
};

TEST_F(MtqtoolFind, IdsOfMatchingPacketsWithGrepStatus) {
  const std::string a = capture("a", {"alpha one", "beta", "ALPHA two"});
  const std::string b = capture("b", {"gamma", "Alpha three"});

  struct Case {
    std::string args;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {"alpha " + a, 0, "1\n3\n"},
      // Several files as one capture, in the order given.
      {"alpha " + a + " " + b, 0, "1\n3\n2\n"},
      {"alpha " + b + " " + a, 0, "2\n1\n3\n"},
      // The header line counts too: every packet is a Text output.
      {"'text OUTPUT' " + b, 0, "1\n2\n"},
      {"delta " + a + " " + b, 1, ""},
      {"'alpha one two' " + a, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = mtqtool("find " + c.args, dir);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(MtqtoolFind, ErrorsGiveStatus2AndTheOtherFilesAreStillSearched) {
  const std::string a = capture("a", {"alpha", "beta"});
  std::ofstream(dir.file("bad.mtq"), std::ios::binary) << "not a capture";

  ToolRun r = mtqtool("find alpha " + dir.file("absent.mtq") + " " + a, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(r.err,
            dir.file("absent.mtq") + ": Unable to open file \"" + dir.file("absent.mtq") + "\"\n");

  r = mtqtool("find zeta " + a + " " + dir.file("bad.mtq"), dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, dir.file("bad.mtq") + ": Invalid file header\n");

  for (const std::string args : {"find", "find alpha"}) {
    SCOPED_TRACE(args);
    r = mtqtool(args, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "usage: mtqtool find TEXT FILE.mtq...\n");
  }
}

namespace {

// Runs mtqtool through the shell with `redirect` for its standard output; status and stderr.
ToolRun mtqtoolTo(const std::string& args, const std::string& redirect, const TempDir& dir) {
  const std::string err = dir.file("stderr");
  const int rc = std::system(
      (std::string("timeout 20 ") + MTQTOOL_PATH + " " + args + " " + redirect + " 2>" + err)
          .c_str());
  return {WEXITSTATUS(rc), "", slurp(err)};
}

std::string goodCapture(const TempDir& dir) {
  CaptureSession s(0);
  const SystemLocalClock clock;
  ReceiveContext ctx{s.state, clock, nullptr};
  s.state.strRxBuf = frame(0xE102, "hello") + frame(0x6600, "");
  ProcessPacket(s.state.strRxBuf, s.bdsPackets, false, ctx);
  const std::string path = dir.file("good.mtq");
  SaveCaptureFile(path, s.bdsPackets, s.state.intPacketId);
  return path;
}

} // namespace

// Output that never arrived is a failure: a full device, a closed standard output.
TEST(MtqtoolOutput, FailedStandardOutputGivesStatus1) {
  TempDir dir;
  const std::string good = goodCapture(dir);
  struct Case {
    std::string args;
    std::string redirect;
  };
  const Case cases[] = {{"decode " + good, ">/dev/full"},
                        {"decode " + good, ">&-"},
                        {"csv packets " + good, ">/dev/full"},
                        {"csv packets " + good, ">&-"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args + " " + c.redirect);
    const ToolRun r = mtqtoolTo(c.args, c.redirect, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Stream write error\nstandard output"), std::string::npos) << r.err;
  }
  EXPECT_EQ(mtqtoolTo("decode " + good, ">/dev/null", dir).status, 0);
}

// Capture inputs are regular files: a named pipe with no writer, a folder or a device is refused
// at once with the program's message; `capture` reads pipes, since its input is a stream.
TEST(MtqtoolInputs, OnlyRegularFilesAreCaptures) {
  TempDir dir;
  const std::string fifo = dir.file("pipe.mtq");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& input : {fifo, dir.path, std::string("/dev/zero")}) {
    for (const std::string cmd : {"decode ", "csv packets "}) {
      SCOPED_TRACE(cmd + input);
      const ToolRun r = mtqtoolTo(cmd + input, ">/dev/null", dir);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Unable to open file \"" + input + "\"\n");
    }
  }
  spit(dir.file("raw.bin"), frame(0xE102, "via a pipe"));
  const int rc = std::system(("cat " + dir.file("raw.bin") + " >" + fifo + " & timeout 20 " +
                              MTQTOOL_PATH + " capture " + fifo + " " + dir.file("p.mtq"))
                                 .c_str());
  ASSERT_EQ(WEXITSTATUS(rc), 0);
  CaptureSession s(0);
  s.open(dir.file("p.mtq"));
  EXPECT_EQ(s.bdsPackets.recordCount(), 1u);
}

TEST(MtqtoolCapture, ChunkSizeIsChecked) {
  TempDir dir;
  spit(dir.file("raw.bin"), frame(0xE102, "x"));
  for (const char* chunk : {"0", "-1", "1048577", "99999999999999999999", "12k", "", " 5"}) {
    SCOPED_TRACE(chunk);
    const ToolRun r = mtqtool(std::string("capture --chunk '") + chunk + "' " +
                                  dir.file("raw.bin") + " " + dir.file("o.mtq"),
                              dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("usage: mtqtool capture", 0), 0u) << r.err;
  }
  EXPECT_EQ(mtqtool("capture --chunk 1048576 " + dir.file("raw.bin") + " " + dir.file("o.mtq"), dir)
                .status,
            0);
}

// A stream longer than the packet table keeps the newest packets and says how many it dropped.
TEST(MtqtoolCapture, DroppedFramesAreCounted) {
  TempDir dir;
  std::string raw;
  for (int i = 0; i < 10250; ++i) raw += frame(0x6600, "");
  spit(dir.file("raw.bin"), raw);
  ToolRun r = mtqtool("capture " + dir.file("raw.bin") + " " + dir.file("o.mtq"), dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "mtqtool capture: end of input\n"
                   "mtqtool capture: 250 older frames were dropped; the capture holds the newest "
                   "10000 of 10250\n");
  spit(dir.file("raw.bin"), raw.substr(0, 5 * 10000));
  r = mtqtool("capture " + dir.file("raw.bin") + " " + dir.file("o.mtq"), dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "mtqtool capture: end of input\n");
}
