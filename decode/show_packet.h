#pragma once
// The packet text log: decodes one stored packet into readable lines.

#include "decode/memo.h"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace motlin {

class TVellBufDataset;
class TVellField;

// The packet table's fields the decoder reads, looked up once for a walk over many rows.
struct PacketRowFields {
  explicit PacketRowFields(const TVellBufDataset& dataset);
  const TVellBufDataset& dataset;
  const TVellField &id, &cmdName, &dataHex, &data, &length, &command;
};

// The fields of a packet row that the decoder reads.
struct PacketRow {
  std::uint8_t length = 0;            // the frame's length byte
  std::uint16_t command = 0;          // command word
  std::string_view cmdName;           // empty when the word has no name
  std::span<const std::uint8_t> data; // the stored data field (84 bytes, zero-padded)
  std::string_view dataHex;           // hex text of the first min(length, 84) data bytes
};

// The decoder's fields of the packet table's current row, copied out of the table so that later
// field reads cannot change them, into buffers of the table's field sizes (no heap memory).
class CurrentPacketRow {
public:
  explicit CurrentPacketRow(const TVellBufDataset& dataset);
  explicit CurrentPacketRow(const PacketRowFields& fields);
  CurrentPacketRow(const CurrentPacketRow&) = delete;
  CurrentPacketRow& operator=(const CurrentPacketRow&) = delete;

  // False when the table has no current row.
  [[nodiscard]] bool valid() const { return valid_; }
  [[nodiscard]] const PacketRow& row() const { return row_; }

private:
  void read(const PacketRowFields& fields);

  // Filled as they are read, not zero-filled first: a tool makes one for every row.
  std::array<std::uint8_t, 84> data_;
  std::array<char, 50> name_;
  std::array<char, 252> hex_;
  PacketRow row_;
  bool valid_ = false;
};

// Decodes the current row of the packet table into `memo`, replacing its text. With no current
// row the memo is left as it is.
void ShowPacket(const TVellBufDataset& dataset, Memo& memo);
void ShowPacket(const PacketRowFields& fields, Memo& memo);

// The same for a row given by its fields. `data` is every stored byte of the row (84 in the
// packet table); fields and lists may be read anywhere in it, never past its end.
void ShowPacketRow(const PacketRow& row, Memo& memo);

// When `expected` differs from `current`, appends the two lines that report it and returns true.
bool ShowInvalidLenPacket(std::uint8_t expected, std::uint8_t current, std::string_view dataHex,
                          Memo& memo);

// `dataHex` from 1-based character position `pos` to its end; empty past the end.
[[nodiscard]] std::string_view DataHexFrom(std::string_view dataHex, std::size_t pos);

} // namespace motlin
