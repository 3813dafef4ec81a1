#include "decode/show_packet.h"

#include "store/vell_buf_dataset.h"

#include <algorithm>
#include <array>
#include <string>

namespace motlin {

void ShowPacket(const TVellBufDataset& dataset, Memo& memo) {
  if (!dataset.active() || dataset.isEmpty()) return;
  if (dataset.fieldByName("Id").isNull()) return;

  // Copies: the calculated and lookup values live in a buffer that the next field read may reuse.
  const std::string cmdName(dataset.fieldByName("cmdName").asStringView());
  const std::string dataHex(dataset.fieldByName("DataHex").asStringView());
  const auto stored = dataset.fieldByName("Data").asBytes();
  std::array<std::uint8_t, 84> data{};
  const std::size_t n = std::min(stored.size(), data.size());
  std::copy_n(stored.begin(), n, data.begin());

  PacketRow row;
  row.length = static_cast<std::uint8_t>(dataset.fieldByName("Length").asInt64());
  row.command = static_cast<std::uint16_t>(dataset.fieldByName("Command").asInt64());
  row.cmdName = cmdName;
  row.data = data; // all 84 stored bytes, zeros where the row holds fewer
  row.dataHex = dataHex;
  ShowPacketRow(row, memo);
}

} // namespace motlin
