/*
 * Writes the table's current row to a memo as a short text: command code and name, length, a blank
 * line, then the data.
 */
#include "app/packet_log.h"

#include <cstdio>
#include <string>

namespace motlin {

void ShowPacketSummary(const TVellBufDataset& table, LogMemo& memo) {
  // These checks come before Clear, so the memo keeps its text when there is no packet to show.
  if (!table.active() || table.isEmpty()) return;
  const TVellField& id = table.fieldByName("Id");
  if (id.isNull()) return;
  const auto command = static_cast<unsigned>(table.fieldByName("Command").asInt64() & 0xFFFF);
  const auto length = static_cast<unsigned>(table.fieldByName("Length").asInt64() & 0xFF);
  char head[16];
  std::snprintf(head, sizeof head, "0x%04X - ", command);
  memo.Clear();
  memo.Append(head + std::string(table.fieldByName("cmdName").asStringView()));
  memo.Append("Length: " + std::to_string(length));
  memo.Append("");
  memo.Append(table.fieldByName("DataHex").displayText());
}

} // namespace motlin
