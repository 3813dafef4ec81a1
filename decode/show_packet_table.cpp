#include "decode/show_packet.h"

#include "store/vell_buf_dataset.h"

#include <algorithm>

namespace motlin {

namespace {

std::string_view CopyText(std::string_view text, std::span<char> buffer) {
  const std::size_t n = std::min(text.size(), buffer.size());
  std::copy_n(text.begin(), n, buffer.begin());
  return {buffer.data(), n};
}

} // namespace

CurrentPacketRow::CurrentPacketRow(const TVellBufDataset& dataset) {
  if (!dataset.active() || dataset.isEmpty()) return;
  if (dataset.fieldByName("Id").isNull()) return;

  // Copies: the calculated and lookup values live in a buffer that the next field read may reuse.
  row_.cmdName = CopyText(dataset.fieldByName("cmdName").asStringView(), name_);
  row_.dataHex = CopyText(dataset.fieldByName("DataHex").asStringView(), hex_);
  const auto stored = dataset.fieldByName("Data").asBytes();
  const std::size_t n = std::min(stored.size(), data_.size());
  std::copy_n(stored.begin(), n, data_.begin());
  // All 84 stored bytes, zeros where the row holds fewer: fields past Length read what is stored.
  row_.data = std::span<const std::uint8_t>(data_.data(), data_.size());
  row_.length = static_cast<std::uint8_t>(dataset.fieldByName("Length").asInt64());
  row_.command = static_cast<std::uint16_t>(dataset.fieldByName("Command").asInt64());
  valid_ = true;
}

void ShowPacket(const TVellBufDataset& dataset, Memo& memo) {
  const CurrentPacketRow current(dataset);
  if (current.valid()) ShowPacketRow(current.row(), memo);
}

} // namespace motlin
