/*
 * Drives received bytes through frame parsing into the packet table and checks the rows that come
 * out. The fixture appends each piece to the receive buffer and processes it; complete frames
 * become numbered rows, while an unfinished tail stays in the buffer for the next piece. The tests
 * cover cutting the stream at odd places, recovery after noise or a bad check byte, the row cap,
 * the current row, and an error in the middle of storing. Further tests check the calculated
 * fields, the command names, the time stamp text and the local clock that supplies the stamps.
 */
#include "capture_fixture.h"

#include <gtest/gtest.h>

#include <utility>

#include <random>

using namespace motlin;
using namespace motlin::test;

namespace {

// The smallest possible frame, five bytes with an empty payload; its check byte is 00 ^ E1 ^ 02 =
// E3.
const std::string kTextFrame = unhex("FE 00 E1 02 E3");

} // namespace

TEST(ReceivePath, FrameArrivingOneByteAtATime) {
  CaptureFixture f;
  for (std::size_t i = 0; i < 4; ++i) {
    f.feed(kTextFrame.substr(i, 1));
    EXPECT_EQ(f.packets.recordCount(), 0u);
  }
  EXPECT_EQ(f.state.strRxBuf, kTextFrame.substr(0, 4));
  f.feed(kTextFrame.substr(4));
  ASSERT_EQ(f.packets.recordCount(), 1u);
  EXPECT_TRUE(f.state.strRxBuf.empty());
  EXPECT_EQ(f.field("Length"), "0");
  EXPECT_EQ(f.field("Command"), "57602"); // 0xE102
  EXPECT_EQ(f.field("cmdName"), "Text output");
  EXPECT_EQ(f.field("DataHex"), "");
}

TEST(ReceivePath, SeveralFramesInOnePieceShareTheReadsClockReading) {
  // A clock that advances by one millisecond per reading, read at full resolution: the frames of
  // one read carry its one reading, rounded to the nearest millisecond.
  struct TickingClock final : LocalClock {
    mutable LocalTimeNs t = 5000 * 1000000LL + 500000; // 5.0005 s
    LocalTime now() const override { return millisFromNs(nowNs()); }
    // Returns the old value and then advances, so a second reading within one call would show up
    // as a later stamp. The first reading, 5000.5 ms, rounds to 5001, hence second 5 and
    // millisecond 1; the next, 5001.5, rounds to 5002.
    LocalTimeNs nowNs() const override { return std::exchange(t, t + 1000000); }
  } ticking;
  CaptureFixture f;
  ReceiveContext ctx{f.state, f.discipline, ticking, nullptr};
  f.state.strRxBuf = frame(0x4180, unhex("00 01 02 03 04 05")) + kTextFrame + frame(0x6600, "");
  ProcessPacket(f.state.strRxBuf, f.packets, false, ctx);
  EXPECT_EQ(f.rows(), (std::vector<std::string>{"1 4180 00 01 02 03 04 05", "2 E102 ", "3 6600 "}));
  for (std::size_t p = 0; p < 3; ++p) {
    ActiveRowScope row(f.packets, p);
    EXPECT_EQ(f.field("TimeStampUnix"), "5");
    EXPECT_EQ(f.field("TimeStampMs"), "1");
  }
  f.state.strRxBuf = std::string(kTextFrame);
  ProcessPacket(f.state.strRxBuf, f.packets, false, ctx); // the next read, 1 ms later
  EXPECT_EQ(f.field("TimeStampMs"), "2");
}

TEST(ReceivePath, Resynchronisation) {
  const std::string good = frame(0x4683, unhex("07 00"));
  std::string badCheck = good;
  badCheck.back() ^= 1;
  // A frame hidden inside the payload of a frame with a wrong check byte.
  std::string hiding = frame(0x2603, std::string("\x01\x02", 2) + good);
  // Only the outer check byte is spoiled. The parser must give up just the outer start byte and
  // search on from there, since skipping the whole rejected frame would lose the good one inside
  // it. The outer check byte is then left over.
  hiding.back() ^= 0x55;

  // Fewer than five bytes cannot be a frame, so the parser leaves them alone even when they hold
  // no start byte: three noise bytes wait, five are dropped.
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> rows;
    std::string left;
  } cases[] = {
      {"noise before a frame", unhex("00 11 22") + good, {"1 4683 07 00"}, ""},
      {"wrong check byte", badCheck + good, {"1 4683 07 00"}, ""},
      {"frame inside a rejected frame", hiding, {"1 4683 07 00"}, hiding.substr(hiding.size() - 1)},
      {"short noise waits", unhex("00 11 22"), {}, unhex("00 11 22")},
      {"noise dropped once enough arrives", unhex("00 11 22 33 44"), {}, ""},
      {"incomplete frame waits", good.substr(0, 6), {}, good.substr(0, 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureFixture f;
    f.feed(c.bytes);
    EXPECT_EQ(f.rows(), c.rows);
    EXPECT_EQ(hex(f.state.strRxBuf), hex(c.left));
  }
}

TEST(ReceivePath, StrayStartByteHoldsUpUntilItsLengthHasArrived) {
  CaptureFixture f;
  std::string queued;
  for (int i = 0; i < 60; ++i) queued += kTextFrame; // 300 bytes of valid frames
  // FE FF claims a 255-byte payload, which makes a frame of 255 + 5 = 260 bytes. Until that many
  // have arrived the check byte cannot be tested, so the valid frames behind it wait too. Once the
  // claim fails, the search resumes and finds all 60.
  f.feed(unhex("FE FF") + queued.substr(0, 257));
  EXPECT_EQ(f.packets.recordCount(), 0u); // 259 bytes: one short of the claimed frame
  f.feed(queued.substr(257));
  EXPECT_EQ(f.packets.recordCount(), 60u);
  EXPECT_TRUE(f.state.strRxBuf.empty());
}

TEST(ReceivePath, LongPayloadKeepsFirst84Bytes) {
  CaptureFixture f;
  std::string payload;
  for (int i = 0; i < 200; ++i) payload.push_back(static_cast<char>(i));
  f.feed(frame(0xE102, payload));
  // Length keeps the size that was sent, although only 84 bytes are stored. The hex text covers
  // the stored bytes: 84 pairs and 83 spaces give 251 characters.
  EXPECT_EQ(f.field("Length"), "200");
  const auto data = f.packets.fieldByName("Data").asBytes();
  ASSERT_EQ(data.size(), 84u);
  EXPECT_EQ(data[83], 83);
  EXPECT_EQ(f.field("DataHex").size(), 251u);
}

TEST(ReceivePath, AnySplitOfAStreamGivesTheSameRows) {
  std::mt19937 rng(7);
  std::string stream;
  for (int i = 0; i < 200; ++i) {
    std::string payload(rng() % 90, '\0');
    // Payloads may contain FE. That does no harm here, because a valid frame is consumed whole and
    // its payload is never searched for a start byte.
    for (auto& c : payload) c = static_cast<char>(rng());
    stream += frame(static_cast<std::uint16_t>(rng()), payload);
    if (i % 7 == 0) stream += unhex("01 02 03"); // noise without a start byte
  }
  CaptureFixture whole;
  whole.feed(stream);
  // Anchors the reference run, as the trials below only compare against it and would also pass if
  // both sides lost the same frames.
  ASSERT_EQ(whole.packets.recordCount(), 200u);
  for (int trial = 0; trial < 20; ++trial) {
    CaptureFixture pieces;
    for (std::size_t at = 0; at < stream.size();) {
      // The first ten trials use pieces of 1 to 8 bytes, which cut inside headers; the others go
      // up to 300 and can hold several frames.
      const std::size_t n = 1 + rng() % (trial < 10 ? 8 : 300);
      pieces.feed(stream.substr(at, n));
      at += n;
    }
    EXPECT_EQ(pieces.rows(), whole.rows()) << "trial " << trial;
  }
}

TEST(ReceivePath, TableIsCappedAndIdsKeepCounting) {
  CaptureFixture f;
  std::string burst;
  for (int i = 0; i < 12000; ++i) burst += kTextFrame;
  f.feed(burst);
  EXPECT_EQ(f.packets.recordCount(), 10000u);
  f.packets.First();
  // The oldest 2000 of the 12000 rows are gone, and the Ids of the remaining rows do not shift.
  EXPECT_EQ(f.field("Id"), "2001");
  f.packets.Last();
  EXPECT_EQ(f.field("Id"), "12000");
  EXPECT_EQ(f.state.intPacketId, 12001);
}

TEST(ReceivePath, KeepPositionOnAFullTable) {
  CaptureFixture f;
  std::string burst;
  for (int i = 0; i < 10000; ++i) burst += kTextFrame;
  f.feed(burst);

  // Roll output: the newest row becomes current.
  f.feed(kTextFrame, false);
  EXPECT_EQ(f.field("Id"), "10001");

  // Kept: the user's row stays current.
  f.packets.MoveTo(500);
  // Storing a frame on a full table deletes the oldest row, so every position moves down by one.
  // Comparing the Id shows that the row itself is followed, not its index.
  const std::string watched = f.field("Id");
  f.feed(kTextFrame, true);
  EXPECT_EQ(f.field("Id"), watched);
  EXPECT_EQ(f.packets.recordCount(), 10000u);

  // Kept on the oldest row, which is deleted: the row after it becomes current.
  f.packets.First();
  const int oldest = std::stoi(f.field("Id"));
  f.feed(kTextFrame, true);
  EXPECT_EQ(f.field("Id"), std::to_string(oldest + 1));
}

TEST(ReceivePath, ErrorWhileStoringDropsTheFrameAndRestoresPosition) {
  CaptureFixture f;
  f.feed(kTextFrame + kTextFrame);
  f.packets.First();
  int posts = 0;
  f.packets.afterPost = [&](TVellBufDataset&) {
    // The hook runs after the row is posted, so the row stays in the table even though the feed
    // fails.
    if (++posts == 1) throw Error("hook failed");
  };
  EXPECT_THROW(f.feed(kTextFrame + kTextFrame, true), Error);
  EXPECT_EQ(f.field("Id"), "1");           // remembered row restored
  EXPECT_EQ(f.state.strRxBuf, kTextFrame); // the failing frame left, the next one waits
  EXPECT_FALSE(f.packets.ControlsDisabled());
  // Feeding nothing still processes the buffer, so the waiting frame is stored now: two rows from
  // before, the one whose hook threw, and this one make 4.
  f.feed("");
  EXPECT_EQ(f.packets.recordCount(), 4u);
}

TEST(PacketTable, CalculatedFields) {
  const struct {
    std::uint16_t command;
    std::string payload;
    const char* cmdHex;
    const char* cmdName;
    const char* dataHex;
  } cases[] = {
      {0x4180, unhex("00 01 02 03 04 05"), "4180", "CC2480 System Reset Indication",
       "00 01 02 03 04 05"},
      {0xE104, "", "E104", "", ""},
      {0x0001, unhex("0A 1B FF"), "0001", "", "0A 1B FF"},
      {0x660A, unhex("00"), "660A", "CC2480 App register request response", "00"},
  };
  for (const auto& c : cases) {
    CaptureFixture f;
    f.feed(frame(c.command, c.payload));
    EXPECT_EQ(f.field("cmdHex"), c.cmdHex);
    EXPECT_EQ(f.field("cmdName"), c.cmdName);
    EXPECT_EQ(f.field("DataHex"), c.dataHex);
  }
  CaptureFixture f;
  f.feed(frame(1, unhex("0A 1B FF")));
  const auto data = f.packets.fieldByName("Data").asBytes();
  // The 84-byte field is filled up with zeros behind the three payload bytes, 84 - 3 = 81.
  EXPECT_EQ(std::count(data.begin() + 3, data.end(), 0), 81);
}

TEST(PacketTable, CommandNamesTable) {
  CaptureFixture f;
  EXPECT_EQ(f.commands.recordCount(), 25u);
  f.commands.First();
  EXPECT_EQ(f.commands.fieldByName("cmdName").asString(), "CC2480 Start request");
  f.commands.Last();
  EXPECT_EQ(f.commands.fieldByName("cmdId").asInt64(), 0xE103);
}

TEST(PacketTable, TimeStampText) {
  const struct {
    std::int64_t seconds;
    int ms;
    const char* text;
  } cases[] = {
      {0, 42, "1-1-70.042"},
      {3600, 5, "1-1-70 01:00:00.005"},
      {1734169745, 250, "14-12-24 09:49:05.250"},
      {1734134400, 500, "14-12-24.500"},
      {946684799, 999, "31-12-99 23:59:59.999"},
      {951782400, 0, "29-2-00.000"},
      {-1, 0, "31-12-69 23:59:59.000"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatPacketTimeStamp(c.seconds, c.ms), c.text);
  EXPECT_EQ(FormatPacketTimeStampCsv(1734169745), "14-12-24 09:49:05");
  EXPECT_EQ(FormatPacketTimeStampCsv(1734134400), "14-12-24");

  CaptureFixture f;
  f.clock.t = 3600 * 1000 + 5;
  f.feed(kTextFrame);
  EXPECT_EQ(f.field("TimeStamp"), "1-1-70 01:00:00.005");
}

TEST(LocalClock, CountsLocalWallClockAsUtc) {
  SystemLocalClock clock;
  const std::time_t before = std::time(nullptr);
  const LocalTime t = clock.now();
  std::tm tm;
  localtime_r(&before, &tm);
  const std::int64_t expected = static_cast<std::int64_t>(before) + tm.tm_gmtoff;
  // The two clocks are read one after the other and may fall in different seconds, hence the
  // tolerance.
  EXPECT_NEAR(static_cast<double>(wholeSeconds(t)), static_cast<double>(expected), 2.0);
  EXPECT_EQ(midnightSeconds(86400 * 1000 * 3 + 5), 86400 * 3);
  // Takes milliseconds and rounds down to the start of the day, also below zero: -1 ms belongs to
  // the day starting at -86400, where plain division would give 0.
  EXPECT_EQ(midnightSeconds(-1), -86400);
}

TEST(ReceivePath, FramesBetweenNoiseAreAllRecoveredInOrder) {
  // Noise that holds no start byte can never hide or fake a frame: every frame comes through,
  // in order, and nothing else does, however the stream is cut.
  std::mt19937 rng(11);
  for (int trial = 0; trial < 30; ++trial) {
    std::string stream;
    std::vector<std::string> expected;
    const int frames = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < frames; ++i) {
      std::string noise(rng() % 12, '\0');
      for (auto& c : noise) {
        // Redraws until the byte is not FE, since a stray start byte could claim the following
        // frames as its payload.
        do c = static_cast<char>(rng());
        while (static_cast<unsigned char>(c) == 0xFE);
      }
      std::string payload(rng() % 100, '\0');
      for (auto& c : payload) c = static_cast<char>(rng());
      const auto command = static_cast<std::uint16_t>(rng());
      stream += noise + frame(command, payload);
      char cmd[5];
      std::snprintf(cmd, sizeof cmd, "%04X", command);
      expected.push_back(std::to_string(i + 1) + " " + cmd + " " +
                         hex(payload.substr(0, std::min<std::size_t>(payload.size(), 84))));
    }
    CaptureFixture f;
    for (std::size_t at = 0; at < stream.size();) {
      const std::size_t n = 1 + rng() % 40;
      f.feed(stream.substr(at, n));
      at += n;
    }
    EXPECT_EQ(f.rows(), expected) << "trial " << trial;
    // The stream ends with a frame, so no trailing noise can remain here.
    EXPECT_TRUE(f.state.strRxBuf.empty());
  }
}
