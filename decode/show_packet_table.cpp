/*
 * Connects the packet table to the decoder: the current row is copied into fixed buffers, and
 * ShowPacketRow then works on views of those copies. Without a usable row the copy stays invalid
 * and the memo is not touched.
 */
#include "decode/show_packet.h"

#include "store/vell_buf_dataset.h"

#include <algorithm>

namespace motlin {

namespace {

std::string_view CopyText(std::string_view text, std::span<char> buffer) {
  // Longer text is cut to the buffer: 60 characters into name_ keep the first 50. The returned
  // view points into the buffer, so it lasts only as long as that does.
  const std::size_t n = std::min(text.size(), buffer.size());
  std::copy_n(text.begin(), n, buffer.begin());
  return {buffer.data(), n};
}

} // namespace

PacketRowFields::PacketRowFields(const TVellBufDataset& ds)
    : dataset(ds), id(ds.fieldByName("Id")), cmdName(ds.fieldByName("cmdName")),
      dataHex(ds.fieldByName("DataHex")), data(ds.fieldByName("Data")),
      length(ds.fieldByName("Length")), command(ds.fieldByName("Command")) {}

CurrentPacketRow::CurrentPacketRow(const TVellBufDataset& dataset) {
  // Tested before any field is looked up or read.
  if (!dataset.active() || dataset.isEmpty()) return;
  read(PacketRowFields(dataset));
}

CurrentPacketRow::CurrentPacketRow(const PacketRowFields& fields) {
  if (!fields.dataset.active() || fields.dataset.isEmpty()) return;
  read(fields);
}

void CurrentPacketRow::read(const PacketRowFields& f) {
  // A null Id also counts as no current row; valid_ stays false.
  if (f.id.isNull()) return;

  // Copies: the calculated and lookup values live in a buffer that the next field read may reuse.
  row_.cmdName = CopyText(f.cmdName.asStringView(), name_);
  row_.dataHex = CopyText(f.dataHex.asStringView(), hex_);
  const auto stored = f.data.asBytes();
  const std::size_t n = std::min(stored.size(), data_.size());
  std::copy_n(stored.begin(), n, data_.begin());
  std::fill(data_.begin() + static_cast<std::ptrdiff_t>(n), data_.end(), std::uint8_t{0});
  // All 84 stored bytes, zeros where the row holds fewer: fields past Length read what is stored.
  row_.data = std::span<const std::uint8_t>(data_.data(), data_.size());
  // The cast keeps the low eight bits.
  row_.length = static_cast<std::uint8_t>(f.length.asInt64());
  row_.command = static_cast<std::uint16_t>(f.command.asInt64());
  valid_ = true;
}

void ShowPacket(const TVellBufDataset& dataset, Memo& memo) {
  // Must outlive the call below, since the row's views point into its buffers.
  const CurrentPacketRow current(dataset);
  if (current.valid()) ShowPacketRow(current.row(), memo);
}

void ShowPacket(const PacketRowFields& fields, Memo& memo) {
  const CurrentPacketRow current(fields);
  if (current.valid()) ShowPacketRow(current.row(), memo);
}

} // namespace motlin
