// The capture reader: arbitrary bytes opened as a capture file, then shown and saved again.

#include "fuzz_support.h"
#include "store/capture_file.h"
#include "store/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  motlin::fuzz::Tables& t = motlin::fuzz::Tables::shared();
  const motlin::fuzz::Tables::RestartAtEnd<motlin::fuzz::Tables> done{t};
  motlin::MemoryStream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    motlin::ReadCapture(in, t.packets, t.state.intPacketId, [&] {
      t.packets.ClearData();
      t.state.intPacketId = 1;
    });
  } catch (const motlin::Error&) {
    // Every failure is one of the program's messages; the rows read so far stay.
  }
  t.touchAll();
  motlin::MemoryStream out;
  motlin::WriteCapture(out, t.packets, t.state.intPacketId);
  return 0;
}
