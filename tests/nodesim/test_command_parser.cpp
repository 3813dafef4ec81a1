#include "capture/command_frames.h"
#include "command_parser.h"

#include <gtest/gtest.h>

#include <string>

using namespace motlin::nodesim;

namespace {

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Frames as the program builds them.
Bytes tick(std::uint32_t t) {
  return motlin::BuildFrame(motlin::CmdTickSize(t));
}
Bytes dump(std::uint16_t a, std::uint8_t n) {
  return motlin::BuildFrame(motlin::CmdMemoryDump(a, n));
}
Bytes resetMsp() {
  return motlin::BuildFrame(motlin::CmdResetMSP430());
}

std::vector<std::uint16_t> wordsOf(CommandParser& p) {
  std::vector<std::uint16_t> words;
  while (auto c = p.next()) words.push_back(c->word);
  return words;
}

} // namespace

TEST(CommandParser, FindsCommandsAmongNoise) {
  // A frame whose check byte is wrong but which holds a 0xFE: the search goes on from there.
  Bytes corrupt = tick(1000);
  corrupt.back() ^= 0xFF;
  const Bytes hiddenInPayload = Bytes{0xFE, 0x05, 0xE1, 0x21} + resetMsp() + Bytes{0x00};
  const struct {
    const char* name;
    Bytes input;
    std::vector<std::uint16_t> words;
  } cases[] = {
      {"one command", tick(999), {0xE121}},
      {"three in one piece", tick(999) + dump(0x200, 4) + resetMsp(), {0xE121, 0xE1FD, 0xE1FF}},
      {"noise before", Bytes{0x00, 0x11, 0x22} + dump(0x200, 4), {0xE1FD}},
      {"corrupt then good", corrupt + resetMsp(), {0xE1FF}},
      {"frame inside a rejected frame", hiddenInPayload, {0xE1FF}},
      // LEN 0xFF cannot be a command: no waiting for 260 bytes before the next frame is seen.
      {"stray start byte with a huge length", Bytes{0xFE, 0xFF} + tick(1001), {0xE121}},
      {"start bytes as noise", Bytes{0xFE, 0xFE, 0xFE} + tick(1001), {0xE121}},
  };
  for (const auto& c : cases) {
    CommandParser p;
    p.feed(c.input, 0);
    EXPECT_EQ(wordsOf(p), c.words) << c.name;
    EXPECT_EQ(p.pending(), 0u) << c.name;
  }
}

TEST(CommandParser, CommandArrivingByteByByteIsDecodedOnItsLastByte) {
  const Bytes f = motlin::BuildFrame(motlin::CmdTimeAdjust(-1000));
  CommandParser p;
  for (std::size_t i = 0; i + 1 < f.size(); ++i) {
    p.feed(std::span(f).subspan(i, 1), static_cast<std::int64_t>(i));
    EXPECT_FALSE(p.next().has_value()) << "after byte " << i;
  }
  p.feed(std::span(f).last(1), 100);
  const auto c = p.next();
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->word, 0xE122);
  EXPECT_EQ(c->data, (Bytes{0x18, 0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(CommandParser, UnfinishedFrameIsGivenUpOnlyAfterSilence) {
  // A cut-off frame claims 5 data bytes; the commands that follow would be swallowed into it.
  CommandParser p;
  p.feed(Bytes{0xFE, 0x05, 0xE1}, 0);
  p.expire(CommandParser::kStaleNs / 2);
  EXPECT_EQ(p.pending(), 3u);
  p.expire(CommandParser::kStaleNs + 1);
  p.feed(resetMsp(), CommandParser::kStaleNs + 2);
  EXPECT_EQ(wordsOf(p), std::vector<std::uint16_t>{0xE1FF});
  EXPECT_EQ(p.bytesDropped(), 3u);
}

TEST(CommandParser, RandomNoiseBetweenCommandsLosesNoneOfThem) {
  // Noise without start bytes can never hide a command; noise with them may cost one now and
  // then (a false frame can pass its check), but never breaks the parser.
  for (const bool withStartBytes : {false, true}) {
    std::uint64_t x = 12345;
    auto rnd = [&x] {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      return x;
    };
    CommandParser p;
    std::size_t sent = 0;
    std::size_t found = 0;
    for (int round = 0; round < 2000; ++round) {
      Bytes chunk;
      const auto noise = rnd() % 12;
      for (std::uint64_t i = 0; i < noise; ++i) {
        auto b = static_cast<std::uint8_t>(rnd());
        if (!withStartBytes && b == 0xFE) b = 0x00;
        chunk.push_back(b);
      }
      const Bytes cmd = dump(static_cast<std::uint16_t>(rnd()), 8);
      chunk.insert(chunk.end(), cmd.begin(), cmd.end());
      ++sent;
      p.feed(chunk, round * CommandParser::kStaleNs * 2);
      while (auto c = p.next()) found += c->word == 0xE1FD ? 1 : 0;
      p.expire(round * CommandParser::kStaleNs * 2 + CommandParser::kStaleNs + 1);
    }
    if (withStartBytes) {
      EXPECT_GT(found, sent * 9 / 10);
    } else {
      EXPECT_EQ(found, sent);
    }
  }
}
