// The packet filter: a text matches within one line of a packet's text log, ignoring case.

#include "capture/module_state.h"
#include "capture/packet_table.h"
#include "decode/packet_match.h"
#include "packet_builder.h"
#include "store/vell_buf_dataset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace motlin {
namespace {

using test::StoredPacket;

std::vector<StoredPacket> Packets() {
  return {
      // 0: 0x4683 - CC2480 Send data confirm / Length: 2 / / Handle: 0x01 / Status: 0x00
      {0x4683, {1, 0}, -1, "CC2480 Send data confirm"},
      // 1: ... / Action: create bind / CommandId: 0x1234 / Destination: 0x0011223344556677
      {0x2601,
       {1, 0x34, 0x12, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00},
       -1,
       "CC2480 Bind device"},
      // 2: ... / Source: 0xABCD / Cmd: 0x0001 / Len: 3 / / Heart beat / Known neighbors: /
      //    "  0x0042 foreign index: 7"
      {0x4687,
       {0xCD, 0xAB, 0x01, 0x00, 0x03, 0x00, 0x42, 0x00, 0x07},
       -1,
       "CC2480 Receive data indication"},
      // 3: ... / Temp 23°C ok
      {0xE102,
       {'T', 'e', 'm', 'p', ' ', '2', '3', 0xC2, 0xB0, 'C', ' ', 'o', 'k'},
       -1,
       "Text output"},
      // 4: "0xE104 - " / Length: 2 / / 0A 1B
      {0xE104, {0x0A, 0x1B}},
  };
}

struct MatchCase {
  const char* needle;
  std::vector<int> matching; // indices into Packets()
};

// clang-format off
const MatchCase kCases[] = {
    {"", {0, 1, 2, 3, 4}},
    // The header line: command word and name.
    {"0x4683", {0}},
    {"SEND DATA confirm", {0}},
    {"0X2601 - cc2480 bind", {1}},
    {"e104 - ", {4}},
    // Field values: a device address, a source address in the other case, an application message.
    {"0011223344556677", {1}},
    {"destination: 0x0011", {1}},
    {"abcd", {2}},
    {"heart BEAT", {2}},
    {"foreign index: 7", {2}},
    {"Length: 2", {0, 4}},
    {"0a 1b", {4}},
    // Case folds for ASCII letters around other bytes.
    {"23°c OK", {3}},
    // Never across a line break, whether the needle holds one or not.
    {"confirmLength", {}},
    {"confirm\nLength: 2", {}},
    {"Status: 0x00\n", {}},
    {"beat known", {}},
    {"beatKnown", {}},
    {"Data confirm Length: 2 Handle: 0x01", {}},
    {"zz", {}},
    // Addresses: a network address is a whole number, a device address is found by its start.
    {"0x0042", {2}},
    {"0XABCD", {2}},
    {"0x0011", {}},
    {"0x00112233", {1}},
    {"0x0011223344556677", {1}},
};
// clang-format on

TEST(PacketMatcher, MatchesWithinOneLineIgnoringCase) {
  const std::vector<StoredPacket> packets = Packets();
  for (const MatchCase& c : kCases) {
    SCOPED_TRACE(std::string("needle \"") + c.needle + "\"");
    const PacketMatcher matcher(c.needle);
    EXPECT_EQ(matcher.empty(), std::string(c.needle).empty());
    std::vector<int> got;
    for (std::size_t i = 0; i < packets.size(); ++i)
      if (matcher.Matches(packets[i].Row())) got.push_back(static_cast<int>(i));
    EXPECT_EQ(got, c.matching);
  }
}

TEST(PacketMatcher, LineMatches) {
  EXPECT_TRUE(PacketMatcher("").LineMatches(""));
  EXPECT_TRUE(PacketMatcher("a").LineMatches("xxA"));
  EXPECT_TRUE(PacketMatcher("XY").LineMatches("xy"));
  EXPECT_FALSE(PacketMatcher("xy").LineMatches("x"));
  EXPECT_FALSE(PacketMatcher("a\nb").LineMatches("a\nb"));
  // Only ASCII letters fold: any other byte is compared as it is.
  EXPECT_FALSE(PacketMatcher("\xC3\xA4").LineMatches("\xC3\x84"));
  EXPECT_FALSE(PacketMatcher("[").LineMatches("{"));
}

// "0x" and 1 to 4 hex digits is a whole network address; "0x" and 5 to 16 digits the start of a
// device address, which has 16; anything else is plain text. The lines are as the log writes them.
TEST(PacketMatcher, AddressesAsTheLogWritesThem) {
  const char* const device = "Source of the report: 0x00124B000080AC01";
  struct Case {
    const char* needle;
    const char* line;
    bool matches;
  };
  // clang-format off
  const Case cases[] = {
      // Network addresses.
      {"0x0012", "Source: 0x0012", true},
      {"0x0012", "0x0012", true},
      {"0x0012", "  0x0012 foreign index: 3", true},
      {"0x0012", "  Master: 0x0012;", true},
      {"0x0012", "Node 0x0012g", true}, // g is no hex digit
      {"0x0012", device, false},
      {"0x0012", "Source: 0x00120", false},
      {"0x0012", "Node 0x0012ab", false},
      {"0x0012", "0x00124B000080AC01 heard 0x0012", true}, // the second one counts
      {"0X0012", "Source: 0x0012", true},
      {"0x00ab", "Source: 0x00AB", true},
      {"0x00AB", "Source: 0x00ABC", false},
      {"0x12", "Source: 0x0012", false},
      {"0x1", "  Version: 2; Type: 0x1 (Delay_Req)", true},
      {"0x1", "Flags: 0x1A00", false},
      // Device addresses by their start, 5 to 16 digits.
      {"0x00124", device, true},
      {"0x00124b", device, true},
      {"0x00124B000080AC01", device, true},
      {"0x00124b000080ac01", device, true},
      {"0x00124B000080AC0", device, true},
      {"0x00124", "Source: 0x0012", false},
      {"0x00124", "Value: 0x00124B00", false},       // eight digits: no device address
      {"0x00124B", "Value: 0x00124B000080AC0123", false}, // eighteen
      {"0x00124B000080AC01", "Value: 0x00124B000080AC012", false},
      {"0x80AC01", device, false},
      // Plain text, as ever.
      {"0x00124B000080AC011", "Value: 0x00124B000080AC0112", true}, // 17 digits
      {"0x00124B000080AC011", device, false},
      {"0x", "Source: 0x0012", true},
      {"0x", device, true},
      {"00124B", device, true},
      {"0012", device, true},
      {"x0012", device, true},
      {"0x0012 ", "0x0012 foreign", true},
      {": 0x0012", device, true},
      {"0x12g", "0x12g", true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.needle + "\" in \"" + c.line + "\"");
    EXPECT_EQ(PacketMatcher(c.needle).LineMatches(c.line), c.matches);
  }
}

class PacketMatcherTableTest : public testing::Test {
protected:
  void SetUp() override {
    SetupCommandTable(commands);
    SetupPacketTable(packets, commands, state);
    commands.Open();
    packets.Open();
    FillMDSCommands(commands);
  }

  void add(std::uint16_t command, const std::vector<std::uint8_t>& payload) {
    packets.Append();
    packets.fieldByName("Length").setInt64(static_cast<std::int64_t>(payload.size()));
    packets.fieldByName("Command").setInt64(command);
    packets.fieldByName("Data").setBytes(
        {payload.data(), std::min<std::size_t>(payload.size(), kPacketDataSize)});
    packets.Post();
  }

  std::vector<std::int64_t> matchingIds(const char* needle) {
    const PacketMatcher matcher(needle);
    std::vector<std::int64_t> ids;
    for (packets.First(); !packets.eof(); packets.Next())
      if (matcher.Matches(packets)) ids.push_back(packets.fieldByName("Id").asInt64());
    return ids;
  }

  ModuleState state;
  TVellBufDataset commands{"bdsCommands"};
  TVellBufDataset packets{"bdsPackets"};
};

TEST_F(PacketMatcherTableTest, EmptyTableMatchesOnlyEmptyText) {
  EXPECT_FALSE(PacketMatcher("0x").Matches(packets));
  EXPECT_TRUE(PacketMatcher("").Matches(packets));
}

// The table supplies the command name and the hex text that a bare row carries itself.
TEST_F(PacketMatcherTableTest, ReadsNameAndHexOfTheCurrentRow) {
  for (const StoredPacket& p : Packets())
    add(p.row.command, {p.data.begin(), p.data.begin() + p.row.length});

  EXPECT_EQ(matchingIds("send data CONFIRM"), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(matchingIds("0a 1b"), (std::vector<std::int64_t>{5}));
  EXPECT_EQ(matchingIds("abcd"), (std::vector<std::int64_t>{3}));
  EXPECT_EQ(matchingIds("cc2480"), (std::vector<std::int64_t>{1, 2, 3}));

  // A row a view asks for, without moving the cursor.
  packets.First();
  {
    const ActiveRowScope row(packets, 3);
    EXPECT_TRUE(PacketMatcher("23°C").Matches(packets));
  }
  EXPECT_EQ(packets.recNo(), 0u);
  EXPECT_FALSE(PacketMatcher("23°C").Matches(packets));
}

} // namespace
} // namespace motlin
