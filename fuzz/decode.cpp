// The text log: arbitrary Length, Command and Data of a stored row, through the real table.

#include "decode/show_packet.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  motlin::fuzz::Tables& t = motlin::fuzz::Tables::shared();
  const motlin::fuzz::Tables::RestartAtEnd<motlin::fuzz::Tables> done{t};
  t.packets.Append();
  t.packets.fieldByName("TimeStampUnix").setInt64(0);
  t.packets.fieldByName("TimeStampMs").setInt64(0);
  t.packets.fieldByName("Length").setInt64(data[0]);
  t.packets.fieldByName("Command").setInt64((data[1] << 8) | data[2]);
  // The rest is the stored block; bytes past it do not exist (the field keeps at most 84).
  t.packets.fieldByName("Data").setBytes({data + 3, size - 3});
  t.packets.Post();
  motlin::StringListMemo memo;
  motlin::ShowPacket(t.packets, memo);
  return 0;
}
