/*
 * Checks the exact bytes that commands put on the serial port. Builder functions return the bare
 * command bytes, SendCommand wraps them in a frame, and a recording port keeps what was written
 * for comparison as hex text. The clock senders build and send in one call, and must produce the
 * same frames.
 */
#include "capture/command_frames.h"
#include "store/errors.h"
#include "test_support.h"

#include <gtest/gtest.h>

using namespace motlin;
using motlin::test::hex;

TEST(CommandFrames, EveryCommandFramedByteForByte) {
  // A frame is FE, the payload length, two command bytes, the payload and a check byte, the XOR of
  // everything after FE: 01 ^ E1 ^ 10 ^ 00 = F0 for the coordinator. Numbers go out little-endian,
  // so 1000000 (0x0F4240) becomes 40 42 0F 00.
  const struct {
    const char* name;
    std::vector<std::uint8_t> command;
    const char* frame;
  } cases[] = {
      {"coordinator", CmdSetRole(NodeRole::Coordinator), "FE 01 E1 10 00 F0"},
      {"router", CmdSetRole(NodeRole::Router), "FE 01 E1 10 01 F1"},
      {"end device", CmdSetRole(NodeRole::EndDevice), "FE 01 E1 10 02 F2"},
      {"make sink", CmdMakeSink(), "FE 01 E1 11 01 F0"},
      {"reset CC2480", CmdResetCC2480(), "FE 00 E1 FE 1F"},
      {"reset MSP430", CmdResetMSP430(), "FE 00 E1 FF 1E"},
      {"tick size", CmdTickSize(1000000), "FE 04 E1 21 40 42 0F 00 C9"},
      {"time adjust", CmdTimeAdjust(-1000), "FE 08 E1 22 18 FC FF FF FF FF FF FF 2F"},
      {"set clock", CmdSetClock(1400000000, 500000000),
       "FE 0A E1 20 00 4E 72 53 00 00 00 65 CD 1D 11"},
      {"memory dump 0200/1", CmdMemoryDump(0x0200, 1), "FE 03 E1 FD 00 02 01 1C"},
      {"memory dump 1234/64", CmdMemoryDump(0x1234, 64), "FE 03 E1 FD 34 12 40 79"},
  };
  for (const auto& c : cases) {
    test::RecordingSerial port;
    SendCommand(c.command, port);
    ASSERT_EQ(port.writes.size(), 1u) << c.name; // one write per frame
    EXPECT_EQ(hex(port.writes[0]), c.frame) << c.name;
  }
}

TEST(CommandFrames, ClockDisciplineSenders) {
  test::RecordingSerial port;
  SendTickSize(1000000, port);
  SendTimeAdjust(-1000, port);
  ASSERT_EQ(port.writes.size(), 2u);
  EXPECT_EQ(hex(port.writes[0]), "FE 04 E1 21 40 42 0F 00 C9");
  EXPECT_EQ(hex(port.writes[1]), "FE 08 E1 22 18 FC FF FF FF FF FF FF 2F");
}

TEST(CommandFrames, TooShortCommandWritesNothing) {
  // The two command bytes are the least a frame can carry, so both sizes must fail before the port
  // is touched.
  for (std::size_t n : {0u, 1u}) {
    test::RecordingSerial port;
    std::vector<std::uint8_t> cmd(n, 0xE1);
    try {
      SendCommand(cmd, port);
      FAIL() << "no error for " << n << " bytes";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "sendCommand: Invalid parameter");
    }
    EXPECT_TRUE(port.writes.empty());
  }
}
