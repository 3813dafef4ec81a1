// ShowPacket over the real packet table, and `mtqtool decode` over capture files.

#include "capture/module_state.h"
#include "capture/packet_table.h"
#include "decode/show_packet.h"
#include "store/capture_file.h"
#include "tools/mtqtool.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace motlin {
namespace {

using Lines = std::vector<std::string>;

// Fixture holding a packet table wired to a command table. Rows added by tests carry only the
// command word; the name on the decoded header line comes from the command table filled in SetUp.
class PacketTableTest : public testing::Test {
protected:
  void SetUp() override {
    SetupCommandTable(commands);
    SetupPacketTable(packets, commands, state);
    commands.Open();
    packets.Open();
    FillMDSCommands(commands);
  }

  // Appends a row the way the receive path stores a frame.
  void add(std::uint16_t command, const std::vector<std::uint8_t>& payload) {
    packets.Append();
    packets.fieldByName("TimeStampUnix").setInt64(3600);
    packets.fieldByName("TimeStampMs").setInt64(5);
    packets.fieldByName("Length").setInt64(static_cast<std::int64_t>(payload.size()));
    packets.fieldByName("Command").setInt64(command);
    // Length keeps the full payload size while Data is cut to kPacketDataSize, so a 100-byte
    // payload gives a row with Length 100 and 84 stored bytes.
    packets.fieldByName("Data").setBytes(
        {payload.data(), std::min<std::size_t>(payload.size(), kPacketDataSize)});
    packets.Post();
  }

  // Members are destroyed in reverse order, so state and commands outlive packets, which is set up
  // with both.
  ModuleState state;
  TVellBufDataset commands{"bdsCommands"};
  TVellBufDataset packets{"bdsPackets"};
};

// With no current row, ShowPacket must return before it clears the memo, unlike the normal case,
// where earlier lines are replaced.
TEST_F(PacketTableTest, EmptyTableLeavesMemoAlone) {
  StringListMemo memo;
  memo.Append("kept");
  ShowPacket(packets, memo);
  EXPECT_EQ(memo.lines, Lines{"kept"});
}

TEST_F(PacketTableTest, DecodesTheCurrentRow) {
  // The six bytes map in order to the expected lines: 0 gives Power-up, 2 and 3 the transport and
  // product, 1 and 4 together "1.4", and 5 the hardware revision.
  add(0x4180, {0, 2, 3, 1, 4, 5});
  add(0xE104, {0x0A, 0x1B, 0xFF});
  std::vector<std::uint8_t> dump(100, 0xAB);
  // The first byte is the dump's status, shown as Incomplete, and differs from the 0xAB filler so
  // it can't be mistaken for data.
  dump[0] = 0x40;
  add(0xE103, dump);

  StringListMemo memo;
  packets.First();
  ShowPacket(packets, memo);
  EXPECT_EQ(memo.lines,
            (Lines{"0x4180 - CC2480 System Reset Indication", "Length: 6", "", "Power-up",
                   "TransportRev: 2", "ProductId: 3", "SW Release: 1.4", "HW Revision: 5"}));

  packets.Next();
  ShowPacket(packets, memo); // replaces every earlier line
  EXPECT_EQ(memo.lines, (Lines{"0xE104 - ", "Length: 3", "", "0A 1B FF"}));

  // 100 bytes received, 84 kept: the dump shows the 83 stored bytes after the status byte.
  packets.Last();
  ShowPacket(packets, memo);
  // Starts with the byte at index 1; the loop adds indices 2 to 83, which makes 83 in total.
  std::string data = "  Data: AB";
  for (int i = 2; i < 84; ++i) data += " AB";
  EXPECT_EQ(memo.lines, (Lines{"0xE103 - Memory dump", "Length: 100", "", "Memory dump",
                               "  Status: Incomplete", data}));
}

class MtqDecodeTest : public PacketTableTest {
protected:
  // The base SetUp must run first so the tables are open before a test adds rows. Process id and
  // test name keep the folders of parallel runs apart.
  void SetUp() override {
    PacketTableTest::SetUp();
    dir = std::filesystem::temp_directory_path() /
          ("motlin_decode_" + std::to_string(::getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Empties both streams first, so a test that calls it again sees the output of the last run
  // alone. Returns the exit code of RunDecode.
  int run(const std::string& path) {
    out.str("");
    err.str("");
    return RunDecode({path}, out, err);
  }

  std::filesystem::path dir;
  std::ostringstream out;
  std::ostringstream err;
};

TEST_F(MtqDecodeTest, EveryRowInTableOrder) {
  add(0x2602, {255});
  add(0xE102, {'2', '3', 0xC2, 0xB0, '\n'}); // a line feed must not break the log line
  add(0x4683, {5});
  const std::string path = (dir / "three.mtq").string();
  SaveCaptureFile(path, packets, state.intPacketId);

  EXPECT_EQ(run(path), 0);
  // Row 2 keeps the two-byte UTF-8 degree sign but shows the line feed as the four characters
  // \x0A. Row 3 has one byte where its command needs two, so the length message and raw hex
  // replace the decoded fields.
  EXPECT_EQ(out.str(), "--- 1\n"
                       "0x2602 - CC2480 Bind timeout\n"
                       "Length: 1\n"
                       "\n"
                       "Allow bind indefinitely.\n"
                       "--- 2\n"
                       "0xE102 - Text output\n"
                       "Length: 5\n"
                       "\n"
                       "23\u00B0\\x0A\n"
                       "--- 3\n"
                       "0x4683 - CC2480 Send data confirm\n"
                       "Length: 1\n"
                       "\n"
                       "Invalid length, expected 2, current 1\n"
                       "Data: 05\n");
  EXPECT_EQ(err.str(), "");
}

TEST_F(MtqDecodeTest, LoadErrorShowsRowsReadThenMessage) {
  add(0x2602, {0});
  add(0x2602, {1});
  add(0x2602, {2});
  const std::string path = (dir / "cut.mtq").string();
  SaveCaptureFile(path, packets, state.intPacketId);
  // Losing 20 bytes damages only the third row: the first two are still printed, and the exit code
  // is 1.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 20);

  EXPECT_EQ(run(path), 1);
  EXPECT_EQ(out.str(), "--- 1\n0x2602 - CC2480 Bind timeout\nLength: 1\n\nDisallow bind\n"
                       "--- 2\n0x2602 - CC2480 Bind timeout\nLength: 1\n\nAllow bind for 1s.\n");
  EXPECT_EQ(err.str(), path + ": Stream read error\n"); // a single file is named too
}

TEST_F(MtqDecodeTest, MissingFileAndUsage) {
  EXPECT_EQ(run((dir / "none.mtq").string()), 1);
  EXPECT_EQ(out.str(), "");
  EXPECT_NE(err.str().find("none.mtq"), std::string::npos);

  std::ostringstream o;
  std::ostringstream e;
  // Called directly because run() always passes a path. Missing arguments return 2, distinct from
  // the 1 returned for a file that can't be loaded.
  EXPECT_EQ(RunDecode({}, o, e), 2);
  EXPECT_EQ(e.str(), "usage: mtqtool decode [--since TIME] [--until TIME] FILE|FOLDER...\n");
}

} // namespace
} // namespace motlin
