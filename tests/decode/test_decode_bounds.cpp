// Random packets: the decoder never reads outside the 84 stored bytes (run under the sanitizer
// build to catch it), never writes a line with a break or a control character, and never
// depends on anything past those 84 bytes.

#include "decode/app_messages.h"
#include "decode/ptp_report.h"
#include "decode/sensor_report.h"
#include "decode/show_packet.h"
#include "packet_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

namespace motlin {
namespace {

const std::uint16_t kWords[] = {0x2600, 0x2601, 0x2602, 0x2603, 0x2604, 0x2605, 0x2606,
                                0x260A, 0x4180, 0x4680, 0x4681, 0x4682, 0x4683, 0x4687,
                                0x6600, 0x6602, 0x6603, 0x6604, 0x6605, 0x6606, 0x660A,
                                0xE100, 0xE101, 0xE102, 0xE103, 0xE104};

bool LineIsClean(const std::string& line) {
  for (unsigned char c : line)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

TEST(DecodeBounds, RandomPacketsStayInsideStoredData) {
  std::mt19937 rng(20241214);
  auto byte = [&] { return static_cast<std::uint8_t>(rng() & 0xFF); };
  for (int iter = 0; iter < 30000; ++iter) {
    const std::uint8_t length = byte();
    const std::uint16_t command =
        (rng() % 8 == 0) ? static_cast<std::uint16_t>(rng()) : kWords[rng() % std::size(kWords)];

    // Exactly 84 bytes on the heap, so the sanitizer sees any read past them.
    std::vector<std::uint8_t> data(84);
    for (auto& b : data) b = byte();
    // Steer the application command and lengths into the decoders often.
    if (rng() % 2 == 0) {
      data[2] = static_cast<std::uint8_t>(1 + rng() % 3);
      data[3] = 0;
      const std::uint8_t appLen = static_cast<std::uint8_t>(
          std::array<int, 6>{0, 34, 44, 76, 200, 255}[rng() % 6] + static_cast<int>(rng() % 2));
      data[4] = appLen;
      data[5] = static_cast<std::uint8_t>(rng() % 3 == 0 ? byte() : 0);
      data[7] = rng() % 2 == 0 ? 0 : appLen;
    }
    const std::size_t stored = std::min<std::size_t>(length, 84);
    const std::string hex = test::HexOf(data.data(), stored);

    PacketRow row;
    row.length = length;
    row.command = command;
    row.cmdName = "name";
    row.data = data;
    row.dataHex = hex;
    StringListMemo memo;
    ShowPacketRow(row, memo);
    ASSERT_GE(memo.lines.size(), 3u);
    for (const std::string& line : memo.lines) ASSERT_TRUE(LineIsClean(line)) << line;

    // The same 84 bytes followed by anything else decode the same: nothing past them is read.
    std::vector<std::uint8_t> longer = data;
    for (int i = 0; i < 300; ++i) longer.push_back(byte());
    row.data = std::span<const std::uint8_t>(longer).first(84);
    StringListMemo again;
    ShowPacketRow(row, again);
    ASSERT_EQ(memo.lines, again.lines) << "command " << command << " length " << int(length);
  }
}

// The sub-decoders on views shorter than anything they expect.
TEST(DecodeBounds, SubDecodersOnShortViews) {
  std::mt19937 rng(7);
  for (std::size_t n = 0; n <= 80; ++n) {
    auto bytes = std::make_unique<std::uint8_t[]>(n + 1); // never empty, so data() is valid
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(rng());
    bytes[0] = static_cast<std::uint8_t>(n % 16);
    const ByteView v(std::span<const std::uint8_t>(bytes.get(), n));
    StringListMemo memo;
    ShowPTPReport(v, memo);
    ShowSensorReport(v, 76, memo);
    ShowHeartbeat(v, 255, memo);
    ShowAppPayload(AppCarrier::SendDataRequest, v, "", memo);
    ShowAppPayload(AppCarrier::ReceiveDataIndication, v, "", memo);
    ShowMemoryDump(v, 255, "", memo);
    ShowTextOutput(v, memo);
    EXPECT_FALSE(memo.lines.empty());
  }
}

TEST(DecodeBounds, ByteViewReadsPastEndAsZero) {
  const std::uint8_t b[] = {0x11, 0x22, 0x33};
  const ByteView v(b);
  EXPECT_EQ(v.u16(1), 0x3322);
  EXPECT_EQ(v.u16(2), 0x0033);
  EXPECT_EQ(v.u32(0), 0x00332211u);
  EXPECT_EQ(v.u64(3), 0u);
  EXPECT_EQ(v.u8(SIZE_MAX), 0);
  EXPECT_EQ(v.u16(SIZE_MAX), 0); // no wrap-around to the first byte
  EXPECT_EQ(v.from(2).u8(0), 0x33);
  EXPECT_TRUE(v.from(3).empty());
  EXPECT_TRUE(v.from(100).empty());
}

} // namespace
} // namespace motlin
