// mtqtool run as a user runs it: a separate process, files in and out.

#include "capture/capture_session.h"
#include "capture/process_packet.h"
#include "store/capture_file.h"
#include "test_support.h"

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

// The tests feed files from a temporary folder to the built program through this helper, then
// check the exit status and the two output streams apart. Where the written file matters, they
// reopen it in this process with CaptureSession, so the tool's writing and the library's reading
// have to agree. Arguments go in as one line, so a search text with a space in it must carry its
// own quotes.
ToolRun mtqtool(const std::string& args, const TempDir& dir) {
  return runTool(MTQTOOL_PATH, args, dir);
}

} // namespace

// The two leading bytes belong to no frame and must be passed over. Payload lengths run from 0 to
// 89 and start again, so empty payloads are covered too.
TEST(MtqtoolCapture, RawStreamBecomesTheSameRowsInAnyPieceSize) {
  TempDir dir;
  std::string raw = unhex("00 11");
  for (int i = 0; i < 300; ++i)
    raw += frame(0xE102, std::string(static_cast<std::size_t>(i % 90), 'x'));
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // tool opens the file.
  std::ofstream(dir.file("raw.bin"), std::ios::binary) << raw;

  // With 1, no frame arrives whole; with 7, the cuts fall at shifting places inside frames; with
  // 4096, one read can hold many frames. All three runs write the same out.mtq, so a run that
  // added to the old file instead of replacing it would give more than 300 rows.
  for (const char* chunk : {"1", "7", "4096"}) {
    SCOPED_TRACE(chunk);
    const ToolRun r = mtqtool(std::string("capture --chunk ") + chunk + " " + dir.file("raw.bin") +
                                  " " + dir.file("out.mtq"),
                              dir);
    ASSERT_EQ(r.status, 0) << r.err;
    CaptureSession s(0);
    s.open(dir.file("out.mtq"));
    EXPECT_EQ(s.bdsPackets.recordCount(), 300u);
    // After opening, the counter holds the Id the next packet would get: 300 rows numbered from 1
    // leave 301.
    EXPECT_EQ(s.state.intPacketId, 301);
    s.bdsPackets.Last();
    // The last row comes from i = 299, and 299 % 90 = 29 bytes of payload.
    EXPECT_EQ(s.bdsPackets.fieldByName("Length").asInt64(), 299 % 90);
  }
}

// The line's counters end the run: every byte read is in a frame, skipped or left unfinished.
TEST(MtqtoolCapture, PrintsTheLineCountersAtTheEnd) {
  TempDir dir;
  // The length 6 is given because the text holds zero bytes; without it the string would end at
  // the first of them and the payload would be short.
  const std::string report =
      frame(0xE104, std::string("\x00\x01\x00\x00\x00\x00", 6) + std::string(8, '\0'));
  std::string bad = frame(0xE102, "zz");
  // Flipping one bit of the last byte spoils only the check; the length and the body stay right,
  // so the frame is refused for its check byte alone.
  bad.back() = static_cast<char>(bad.back() ^ 1);
  // 2 bytes of noise, a good frame, a frame with a wrong check byte (7 bytes skipped), two time
  // reports in one piece (both stale: they came together), half a frame.
  const std::string raw = unhex("00 11") + frame(0xE102, "ok") + bad + report + report +
                          frame(0xE102, "unfinished").substr(0, 6);
  std::ofstream(dir.file("raw.bin"), std::ios::binary) << raw;
  const ToolRun r = mtqtool("capture " + dir.file("raw.bin") + " " + dir.file("o.mtq"), dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // Frames 3 are the "ok" text and both time reports. Skipped 9 is 2 bytes of noise plus the 7 of
  // the bad frame. The 6 bytes of the unfinished frame are in the byte total but not among the
  // skipped ones.
  EXPECT_EQ(r.err, "mtqtool capture: end of input\n"
                   "mtqtool capture: bytes " +
                       std::to_string(raw.size()) +
                       ", frames 3, bad check 1, skipped 9, time reports 2, reconnects 0\n");
}

// A file that cannot be opened or created gives status 1 with the system's reason; a command line
// with its arguments missing gives status 2.
TEST(MtqtoolCapture, ErrorsGoToStandardErrorWithStatus1) {
  TempDir dir;
  ToolRun r = mtqtool("capture " + dir.file("absent.bin") + " " + dir.file("o.mtq"), dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Unable to open file \"" + dir.file("absent.bin") + "\": No such file or directory\n");
  r = mtqtool("capture", dir);
  EXPECT_EQ(r.status, 2);
  // A link to a folder that does not exist: the file, and the system's reason.
  ASSERT_EQ(::symlink("no/such/folder/o.mtq", dir.file("dangling").c_str()), 0);
  // The input is a good one here, so the failure can come only from the output. The message must
  // name the link as it was given, not the place it points to.
  spit(dir.file("raw.bin"), frame(0xE102, "x"));
  r = mtqtool("capture " + dir.file("raw.bin") + " " + dir.file("dangling"), dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Unable to create file \"" + dir.file("dangling") + "\": No such file or directory\n");
}

TEST(MtqtoolCapture, SplitWritesEveryFrameIntoNumberedCaptures) {
  TempDir dir;
  std::string raw;
  // Each payload is the frame's own index as text, so a lost, doubled or swapped frame shows up
  // when the rows are compared with their Ids.
  for (int i = 0; i < 25000; ++i) raw += frame(0xE102, std::to_string(i));
  std::ofstream(dir.file("raw.bin"), std::ios::binary) << raw;
  const std::string folder = dir.file("split");
  const ToolRun r = mtqtool("capture --split " + dir.file("raw.bin") + " " + folder, dir);
  ASSERT_EQ(r.status, 0) << r.err;

  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  // A directory iterator promises no order. The names have a fixed width, with the time before the
  // zero-padded number, so sorting them as text puts them in the order they were written.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 3u);
  const std::size_t sizes[] = {10000, 10000, 5000};
  // Runs on across the files and is never reset, which checks that the Ids continue from one
  // capture to the next: the second file must start at 10001.
  std::int32_t id = 0;
  for (std::size_t k = 0; k < names.size(); ++k) {
    SCOPED_TRACE(names[k]);
    // motlin-YYYYMMDDTHHMMSSZ-nnnnnn.mtq, numbered from 1
    EXPECT_EQ(names[k].size(), std::string("motlin-20241214T094905Z-000001.mtq").size());
    EXPECT_EQ(names[k].substr(0, 7), "motlin-");
    // "motlin-" is 7 characters and the date and time take 15 more, so index 22 is the Z. The five
    // fixed zeros fit only while there are fewer than ten files.
    EXPECT_EQ(names[k].substr(22), "Z-00000" + std::to_string(k + 1) + ".mtq");
    CaptureSession s(0);
    s.open(folder + "/" + names[k]);
    ASSERT_EQ(s.bdsPackets.recordCount(), sizes[k]);
    for (s.bdsPackets.First(); !s.bdsPackets.eof(); s.bdsPackets.Next()) {
      ASSERT_EQ(s.bdsPackets.fieldByName("Id").asInteger(), ++id);
      // The packet with Id n carries the text n - 1. Only as many characters as that text has are
      // compared, so whatever follows them in the field is not checked.
      ASSERT_EQ(std::string(s.bdsPackets.fieldByName("Data").asStringView().substr(
                    0, std::to_string(id - 1).size())),
                std::to_string(id - 1));
    }
    EXPECT_EQ(s.state.intPacketId, id + 1);
  }
  EXPECT_EQ(id, 25000);
}

// A plain file stands where the parent folder would have to be, so "sub" cannot be created below
// it.
TEST(MtqtoolCapture, SplitIntoAFolderThatCannotBeMadeFails) {
  TempDir dir;
  spit(dir.file("plain"), "a file, not a folder");
  spit(dir.file("raw.bin"), frame(0xE102, "x"));
  const ToolRun r =
      mtqtool("capture --split " + dir.file("raw.bin") + " " + dir.file("plain") + "/sub", dir);
  EXPECT_EQ(r.status, 1);
  // Only the start of the message is compared, since the rest of the file name depends on the time
  // of the run.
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
  // Keeps the first 94 + 847 + 30 = 971 bytes. The file still opens as a capture, and reading
  // fails part of the way through its rows.
  spit(dir.file("cut.mtq"), whole.substr(0, 94 + 121 * 7 + 30));

  // The files decoded one at a time give the expected pieces for the joined runs below. Even the
  // damaged file has an output of its own to compare with.
  const ToolRun a = mtqtool("decode " + dir.file("a.mtq"), dir);
  const ToolRun cut = mtqtool("decode " + dir.file("cut.mtq"), dir);
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(cut.status, 1);
  ToolRun r = mtqtool("decode " + dir.file("a.mtq") + " " + dir.file("b.mtq"), dir);
  EXPECT_EQ(r.status, 0) << r.err;
  // b.mtq was made from the same raw bytes, so a.out stands for its output as well. This would
  // fail if decode printed file names or anything else that differs between the two captures.
  EXPECT_EQ(r.out, a.out + a.out);
  r = mtqtool("decode " + dir.file("a.mtq") + " " + dir.file("cut.mtq") + " " + dir.file("b.mtq"),
              dir);
  // The good file after the damaged one does not clear the failure: its rows are printed, and the
  // status stays 1.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, a.out + cut.out + a.out);
  EXPECT_EQ(r.err, dir.file("cut.mtq") + ": Stream read error\n");
}

// GoogleTest builds a new fixture for each test, so the folder starts out empty and names such as
// "a" can be used again from test to test.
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
    // EXPECT rather than ASSERT, because an ASSERT returns without a value and cannot be used in a
    // function that returns a string.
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
  // Ids start again at 1 in each file: "a" matches at 1 and 3, "b" at 2, so the printed order
  // follows the order of the arguments and not the size of the Ids. Letter case is ignored. In the
  // last case each word occurs somewhere in "a", but no single packet holds the whole phrase.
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

// Every device address of the radio's maker begins 0x00124B: a network address is found only
// as a whole number, a device address by its start.
TEST_F(MtqtoolFind, AddressesAreFoundWhole) {
  // The payload is the sender's address, a kind (1 for a heartbeat, 2 for a report), the length of
  // what follows, then the body. Here the body is 3 bytes: the neighbour's address and one more
  // byte.
  const auto beat = [](std::uint16_t from, std::uint16_t neighbour) {
    return frame(0x4687, le(from, 2) + le(1, 2) + le(3, 2) + le(neighbour, 2) + '\x02');
  };
  // A report with a declared body of 44 bytes. The 8-byte device address comes first and 36 zero
  // bytes fill the rest, so the length field stays true.
  std::string report = le(0x0034, 2) + le(2, 2) + le(44, 2) + le(0x00124B0000000034ull, 8);
  report += std::string(44 - 8, '\0');
  std::ofstream(dir.file("net.raw"), std::ios::binary)
      << beat(0x0012, 0x0034) + frame(0x4687, report) + beat(0x0034, 0x0012);
  ASSERT_EQ(mtqtool("capture " + dir.file("net.raw") + " " + dir.file("net.mtq"), dir).status, 0);

  const struct {
    const char* text;
    const char* ids;
  } cases[] = {
      {"0x0012", "1\n3\n"}, // its own heartbeat and the one naming it
      {"0x00124b", "2\n"},
      {"'Source: 0x0012'", "1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ToolRun r = mtqtool(std::string("find ") + c.text + " " + dir.file("net.mtq"), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.ids);
  }
}

// As with grep, an error outweighs the result of the search: the status is 2 both when another
// file matched and when nothing did.
TEST_F(MtqtoolFind, ErrorsGiveStatus2AndTheOtherFilesAreStillSearched) {
  const std::string a = capture("a", {"alpha", "beta"});
  std::ofstream(dir.file("bad.mtq"), std::ios::binary) << "not a capture";

  ToolRun r = mtqtool("find alpha " + dir.file("absent.mtq") + " " + a, dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(r.err,
            "Unable to open file \"" + dir.file("absent.mtq") + "\": No such file or directory\n");

  r = mtqtool("find zeta " + a + " " + dir.file("bad.mtq"), dir);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, dir.file("bad.mtq") + ": Invalid file header\n");

  // In the second case "alpha" is taken as the text to look for, which leaves no file to search,
  // so it too is a usage error.
  for (const std::string args : {"find", "find alpha"}) {
    SCOPED_TRACE(args);
    r = mtqtool(args, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "usage: mtqtool find [--since TIME] [--until TIME] TEXT FILE|FOLDER...\n");
  }
}

namespace {

// Runs mtqtool through the shell with `redirect` for its standard output; status and stderr.
ToolRun mtqtoolTo(const std::string& args, const std::string& redirect, const TempDir& dir) {
  // Standard output goes wherever `redirect` sends it, so `out` comes back empty and only stderr
  // is read from a file. A tool that hangs is ended by `timeout` after 20 seconds and then gives a
  // status none of the tests expect. Paths are put into the command unquoted, so they must hold no
  // spaces.
  const std::string err = dir.file("stderr");
  const int rc = std::system(
      (std::string("timeout 20 ") + MTQTOOL_PATH + " " + args + " " + redirect + " 2>" + err)
          .c_str());
  return {WEXITSTATUS(rc), "", slurp(err)};
}

std::string goodCapture(const TempDir& dir) {
  CaptureSession s(0);
  const SystemLocalClock clock;
  ReceiveContext ctx{s.state, s.discipline, clock, nullptr};
  s.state.strRxBuf = frame(0xE102, "hello") + frame(0x6600, "");
  // Has to run before the save: it turns the buffered frames into rows and moves on the Id
  // counter, and both are written to the file.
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
  // /dev/full can be opened but fails on writing, while >&- starts the tool with no standard
  // output at all. Both commands must notice either case.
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
  // The same capture decodes well to /dev/null, which shows that the failures above come from the
  // output and not from the file.
  EXPECT_EQ(mtqtoolTo("decode " + good, ">/dev/null", dir).status, 0);
}

// Capture inputs are regular files: a named pipe with no writer, a folder or a device is refused
// at once with the program's message; `capture` reads pipes, since its input is a stream.
TEST(MtqtoolInputs, OnlyRegularFilesAreCaptures) {
  TempDir dir;
  const std::string fifo = dir.file("pipe.mtq");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A folder is read as a recording: a link in it named as a recording file but leading to a
  // folder is refused as that file.
  const std::string folder = dir.file("rec");
  const std::string linked = folder + "/motlin-20270103T020000Z-000001.mtq";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::symlink(dir.path.c_str(), linked.c_str()), 0);
  // `refused` is the path the message must name. It differs from `input` for the folder, where the
  // fault lies with the link found inside it.
  const struct {
    std::string input, refused;
    const char* reason;
  } cases[] = {{fifo, fifo, "Not a regular file"},
               {folder, linked, "Is a directory"},
               {"/dev/zero", "/dev/zero", "Not a regular file"}};
  for (const auto& [input, refused, reason] : cases) {
    for (const std::string cmd : {"decode ", "csv packets "}) {
      SCOPED_TRACE(cmd + input);
      // Opening a pipe for reading normally waits for a writer. If the tool did that here, the
      // time limit would end it and the status would not be 1.
      const ToolRun r = mtqtoolTo(cmd + input, ">/dev/null", dir);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Unable to open file \"" + refused + "\": " + reason + "\n");
    }
  }
  spit(dir.file("raw.bin"), frame(0xE102, "via a pipe"));
  // The writer runs in the background because opening the pipe waits until the other end is open
  // too. The tool runs in the foreground, so the status returned is its own.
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
  // Values just outside the range 1 to 1048576, a number too large for 64 bits, trailing letters,
  // an empty value and a leading space, which many number parsers would skip. The quotes keep the
  // last two as real arguments.
  for (const char* chunk : {"0", "-1", "1048577", "99999999999999999999", "12k", "", " 5"}) {
    SCOPED_TRACE(chunk);
    const ToolRun r = mtqtool(std::string("capture --chunk '") + chunk + "' " +
                                  dir.file("raw.bin") + " " + dir.file("o.mtq"),
                              dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("usage: mtqtool capture", 0), 0u) << r.err;
  }
  // The upper limit itself is allowed.
  EXPECT_EQ(mtqtool("capture --chunk 1048576 " + dir.file("raw.bin") + " " + dir.file("o.mtq"), dir)
                .status,
            0);
}

// A stream longer than the packet table goes on in further files, each complete on its own, with
// the Ids going on; the files read back as one capture.
TEST(MtqtoolCapture, EveryFrameIsKeptInContinuationFiles) {
  TempDir dir;
  std::string raw;
  for (int i = 0; i < 35000; ++i) raw += frame(0xE102, std::to_string(i));
  spit(dir.file("raw.bin"), raw);
  const std::string bytes = std::to_string(raw.size());
  struct Case {
    const char* out;
    std::vector<std::string> more;
  };
  // The number goes before the extension, or at the end of a name without one. It starts at 2, the
  // file named on the command line being the first.
  for (const Case& c : {Case{"o.mtq", {"o-2.mtq", "o-3.mtq", "o-4.mtq"}},
                        Case{"plain", {"plain-2", "plain-3", "plain-4"}}}) {
    SCOPED_TRACE(c.out);
    const ToolRun r = mtqtool("capture " + dir.file("raw.bin") + " " + dir.file(c.out), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want;
    for (const std::string& m : c.more)
      want += "mtqtool capture: continuing in \"" + dir.file(m.c_str()) + "\"\n";
    want += "mtqtool capture: end of input\n"
            "mtqtool capture: bytes " +
            bytes + ", frames 35000, bad check 0, skipped 0, time reports 0, reconnects 0\n";
    EXPECT_EQ(r.err, want);
    std::vector<std::string> names{c.out};
    names.insert(names.end(), c.more.begin(), c.more.end());
    // 35000 frames at 10000 to a table fill three files and leave 5000 for the fourth.
    const std::size_t sizes[] = {10000, 10000, 10000, 5000};
    std::int32_t id = 0;
    for (std::size_t k = 0; k < names.size(); ++k) {
      SCOPED_TRACE(names[k]);
      CaptureSession s(0);
      s.open(dir.file(names[k].c_str()));
      ASSERT_EQ(s.bdsPackets.recordCount(), sizes[k]);
      for (s.bdsPackets.First(); !s.bdsPackets.eof(); s.bdsPackets.Next()) {
        ASSERT_EQ(s.bdsPackets.fieldByName("Id").asInteger(), ++id);
        const std::string text = std::to_string(id - 1);
        ASSERT_EQ(s.bdsPackets.fieldByName("Data").asStringView().substr(0, text.size()), text);
      }
      EXPECT_EQ(s.state.intPacketId, id + 1);
    }
    EXPECT_EQ(id, 35000);
  }
  std::string files;
  for (const char* n : {"o.mtq", "o-2.mtq", "o-3.mtq", "o-4.mtq"}) files += " " + dir.file(n);
  const ToolRun found = mtqtool("find 9999" + files, dir);
  // Below 35000 only 9999, 19999 and 29999 contain "9999", and each Id is one higher than its
  // text. They are the last rows of the first three files, so this also checks the rows next to
  // each change of file.
  EXPECT_EQ(found.out, "10000\n20000\n30000\n") << found.err;

  // Exactly one table's worth makes one file: no file is ever empty.
  spit(dir.file("raw.bin"), raw.substr(0, raw.find(frame(0xE102, "10000"))));
  // The input now ends just before the frame with the text "10000", so it holds the texts 0 to
  // 9999, which is 10000 frames.
  ToolRun r = mtqtool("capture " + dir.file("raw.bin") + " " + dir.file("one.mtq"), dir);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("continuing"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("one-2.mtq")));

  // A continuation name already taken stops the tool; the files so far stay complete and the
  // other file is untouched.
  spit(dir.file("raw.bin"), raw);
  spit(dir.file("t-3.mtq"), "someone else's");
  r = mtqtool("capture " + dir.file("raw.bin") + " " + dir.file("t.mtq"), dir);
  EXPECT_EQ(r.status, 1);
  // Neither the end-of-input line nor the counters appear, because the run stops before the input
  // is used up.
  EXPECT_EQ(r.err, "mtqtool capture: continuing in \"" + dir.file("t-2.mtq") +
                       "\"\n"
                       "mtqtool capture: \"" +
                       dir.file("t-3.mtq") + "\" exists; stopped\n");
  EXPECT_EQ(slurp(dir.file("t-3.mtq")), "someone else's");
  for (const char* n : {"t.mtq", "t-2.mtq"}) {
    CaptureSession s(0);
    s.open(dir.file(n));
    EXPECT_EQ(s.bdsPackets.recordCount(), 10000u) << n;
  }
}

TEST(MtqtoolStats, SeveralFilesAreOneCaptureAndADamagedOneStillCounts) {
  TempDir dir;
  // A heartbeat of 0x0005 and a text line; then, in the next file, a report that binds 0x0005 to
  // its device and an empty heartbeat.
  const std::string beat = le(0x0005, 2) + le(1, 2) + le(3, 2) + le(0x0001, 2) + '\x02';
  std::string report = le(0x0005, 2) + le(2, 2) + le(44, 2) + le(0x00124B0000000005ull, 8);
  report += std::string(44 - 8, '\0');
  // A heartbeat whose length is 0, so it names no neighbour.
  const std::string empty = le(0x0005, 2) + le(1, 2) + le(0, 2);
  spit(dir.file("a.raw"), frame(0x4687, beat) + frame(0xE102, "hello"));
  std::string rawB = frame(0x4687, report) + frame(0x4687, empty);
  for (int i = 0; i < 20; ++i) rawB += frame(0xE102, "line " + std::to_string(i));
  spit(dir.file("b.raw"), rawB);
  ASSERT_EQ(mtqtool("capture " + dir.file("a.raw") + " " + dir.file("a.mtq"), dir).status, 0);
  ASSERT_EQ(mtqtool("capture " + dir.file("b.raw") + " " + dir.file("b.mtq"), dir).status, 0);
  // Keeps 94 + 121 + 30 = 245 bytes, from which one row can still be read: the report that binds
  // 0x0005 to its device.
  spit(dir.file("cut.mtq"), slurp(dir.file("b.mtq")).substr(0, 94 + 121 * 1 + 30));

  ToolRun r = mtqtool("stats --json " + dir.file("a.mtq") + " " + dir.file("b.mtq"), dir);
  ASSERT_EQ(r.status, 0) << r.err;
  // Two packets in the first file and 22 in the second: the report, the empty heartbeat and 20
  // lines.
  EXPECT_NE(r.out.find("{\"packets\": 24, \"first_time\": \""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"command\": \"4687\", \"name\": \"CC2480 Receive data indication\", "
                       "\"packets\": 3},\n  {\"command\": \"E102\", \"name\": \"Text output\", "
                       "\"packets\": 21}\n ]"),
            std::string::npos)
      << r.out;
  // The heartbeat in the first file comes before the report that names the device, yet it is
  // counted for that node. Ids start again in each file, so last_id 2 is the empty heartbeat's Id
  // in the second file.
  EXPECT_NE(r.out.find("\"nodes\": [\n  {\"device\": \"00124B0000000005\", \"short\": \"0x0005\", "
                       "\"packets\": 3, \"sensor_reports\": 1, \"heartbeats\": 2, "
                       "\"ptp_messages\": 0, \"first_id\": 1, \"last_id\": 2, "),
            std::string::npos)
      << r.out;
  EXPECT_NE(
      r.out.find("\"temperature\": -277.746479, \"voltage\": 0, \"luminance\": 0, "
                 "\"master\": null, \"path_delay_ns\": null, \"last_adjust_ns\": null, "
                 "\"tick_ns\": null, \"neighbors\": [], \"silences\": {\"count\": 0, "
                 "\"total_ms\": 0, \"longest_ms\": 0, \"silent\": false, \"last\": []}}\n ]}\n"),
      std::string::npos)
      << r.out;

  // The damaged file gives what was read before its fault, then the next file goes on.
  r = mtqtool("stats --json " + dir.file("a.mtq") + " " + dir.file("cut.mtq") + " " +
                  dir.file("a.mtq"),
              dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, dir.file("cut.mtq") + ": Stream read error\n");
  // 2 + 1 + 2: the first file, the one row readable from the cut file, and the first file again.
  EXPECT_NE(r.out.find("{\"packets\": 5,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"packets\": 3, \"sensor_reports\": 1, \"heartbeats\": 2,"),
            std::string::npos)
      << r.out;

  // A file that is no capture at all adds nothing, and repeats nothing of the one before.
  spit(dir.file("junk.mtq"), "not a capture");
  r = mtqtool("stats --json " + dir.file("b.mtq") + " " + dir.file("junk.mtq"), dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, dir.file("junk.mtq") + ": Invalid file header\n");
  // Just the 22 packets of b.mtq; if its rows were counted again for the junk file, this would be
  // 44.
  EXPECT_NE(r.out.find("{\"packets\": 22,"), std::string::npos) << r.out;

  r = mtqtool("stats " + dir.file("b.mtq"), dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("00124B0000000005 0x0005        2       1     1     0"), std::string::npos)
      << r.out;
  for (const char* bad : {"stats", "stats --json", "stats --csv " /* unknown option */}) {
    SCOPED_TRACE(bad);
    // The trailing space in the third case marks that a file name is to be added, so the unknown
    // option is the only thing wrong with that line.
    r = mtqtool(std::string(bad) + (std::string(bad).back() == ' ' ? dir.file("a.mtq") : ""), dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(
        r.err.find("usage: mtqtool stats [--json] [--since TIME] [--until TIME] FILE|FOLDER..."),
        std::string::npos);
  }
}

// Asked for, the usage and the version are the answer (standard output, status 0); a wrong
// command line still gets the usage on standard error with status 2.
TEST(MtqtoolOptions, HelpAndVersionGoToStandardOutput) {
  TempDir dir;
  struct Case {
    const char* args;
    int status;
    // Tells which stream must hold the text; the other one must be empty.
    bool toOut;
    const char* starts;
  };
  const Case cases[] = {
      {"--help", 0, true, "usage: mtqtool COMMAND"},
      {"-h", 0, true, "usage: mtqtool COMMAND"},
      {"--version", 0, true, "mtqtool " MOTLIN_RELEASE_VERSION "\n"},
      {"", 2, false, "usage: mtqtool COMMAND"},
      {"--bogus", 2, false, "usage: mtqtool COMMAND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ToolRun r = mtqtool(c.args, dir);
    EXPECT_EQ(r.status, c.status);
    const std::string& text = c.toOut ? r.out : r.err;
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
    EXPECT_TRUE((c.toOut ? r.err : r.out).empty());
  }
  EXPECT_NE(mtqtool("--help", dir).out.find("--version"), std::string::npos);
}
