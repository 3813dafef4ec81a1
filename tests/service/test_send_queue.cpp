// A client's send queue: bytes go out in order however the socket takes them, its blocks go back
// as they are sent, and a client cut off as too slow gets the rest of its line and nothing after.

#include "service/send_queue.h"

#include <gtest/gtest.h>

#include <string>

using namespace motlin;

namespace {

constexpr std::size_t kBlock = SendQueue::kBlockBytes;

// Sends at most `chunk` bytes a write until `limit` bytes went out or nothing waits.
std::string drain(SendQueue& q, std::size_t chunk, std::size_t limit = std::string::npos) {
  std::string out;
  while (!q.empty() && out.size() < limit) {
    const std::string_view h = q.head();
    EXPECT_FALSE(h.empty());
    const std::size_t n = std::min({h.size(), chunk, limit - out.size()});
    out.append(h.substr(0, n));
    q.sent(n);
  }
  return out;
}

std::string lines(std::size_t count, std::size_t width) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = std::to_string(i);
    line.resize(width - 1, '.');
    s += line + '\n';
  }
  return s;
}

} // namespace

TEST(SendQueue, BytesGoOutInOrderWhateverTheSocketTakes) {
  struct Case {
    std::size_t appendBytes; // each append
    std::size_t appends;
    std::size_t sendBytes; // what the socket takes per write
  };
  const Case cases[] = {
      {1, 100, 1},
      {97, 2000, 4093},              // lines across block edges, writes not block-sized
      {kBlock, 5, kBlock},           // whole blocks
      {kBlock + 1, 3, 7},            // appends larger than a block
      {3 * kBlock + 5, 2, 1u << 20}, // one write takes all a block has
  };
  for (const Case& c : cases) {
    SendQueue q;
    std::string expected;
    std::size_t sentSoFar = 0;
    std::string got;
    for (std::size_t i = 0; i < c.appends; ++i) {
      std::string bytes(c.appendBytes, static_cast<char>('a' + i % 26));
      bytes.back() = static_cast<char>('0' + i % 10);
      q.append(bytes);
      expected += bytes;
      // Half of what waits goes out between appends, so sending and adding interleave.
      const std::string part = drain(q, c.sendBytes, q.size() / 2);
      got += part;
      sentSoFar += part.size();
      EXPECT_EQ(q.size(), expected.size() - sentSoFar);
    }
    got += drain(q, c.sendBytes);
    EXPECT_EQ(got, expected) << c.appendBytes << " x " << c.appends;
    EXPECT_TRUE(q.empty());
    EXPECT_TRUE(q.head().empty());
  }
}

TEST(SendQueue, WhatItHoldsFollowsWhatWaitsNow) {
  SendQueue q;
  const std::string burst = lines(40000, 100); // 4 MB: a watcher stopped for a while
  q.append(burst);
  EXPECT_GE(q.heldBytes(), burst.size());
  EXPECT_LE(q.heldBytes(), burst.size() + 2 * kBlock);

  // Caught up to a few lines: only the blocks they are in, and one spare, stay.
  drain(q, 65536, burst.size() - 300);
  EXPECT_EQ(q.size(), 300u);
  EXPECT_LE(q.heldBytes(), 3 * kBlock);
  EXPECT_EQ(drain(q, 1000), burst.substr(burst.size() - 300));
  EXPECT_LE(q.heldBytes(), kBlock);

  // A steady trickle afterwards never takes more than the block it is in and the spare.
  for (int i = 0; i < 10000; ++i) {
    q.append(lines(3, 90));
    drain(q, 200);
    ASSERT_LE(q.heldBytes(), 2 * kBlock);
  }
}

TEST(SendQueue, TooSlowKeepsOnlyTheRestOfTheLinePartlySent) {
  const std::string text = lines(1000, 100); // lines of 100 bytes, across several blocks
  struct Case {
    const char* what;
    std::size_t sentBefore;
    std::string kept; // what goes out after the cut
  };
  const Case cases[] = {
      {"nothing sent yet", 0, ""},
      {"sent to a line's end", 500, ""},
      {"sent within a line", 1234, text.substr(1234, 1300 - 1234)},
      {"the line's rest across a block edge", kBlock - 10,
       text.substr(kBlock - 10, (kBlock / 100 + 1) * 100 - (kBlock - 10))},
      {"sent all but the line feed", 99, "\n"},
  };
  for (const Case& c : cases) {
    SendQueue q;
    q.append(text);
    ASSERT_EQ(drain(q, 333, c.sentBefore), text.substr(0, c.sentBefore)) << c.what;
    EXPECT_EQ(q.lineOpen(), !c.kept.empty()) << c.what;
    q.keepOpenLineOnly();
    EXPECT_EQ(q.size(), c.kept.size()) << c.what;
    q.append("ERROR\n");
    EXPECT_EQ(drain(q, 333), c.kept + "ERROR\n") << c.what;
    EXPECT_LE(q.heldBytes(), kBlock) << c.what;
  }
}
