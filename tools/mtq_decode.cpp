// mtqtool decode: the text log of every packet of a capture file, in table order.

#include "decode/show_packet.h"
#include "store/errors.h"
#include "tools/capture_session.h"
#include "tools/mtqtool.h"
#include "tools/tool_io.h"

#include <exception>
#include <optional>
#include <ostream>

namespace motlin {

namespace {

// Writes each line ended by "\n" as soon as it is appended.
class StreamMemo final : public Memo {
public:
  explicit StreamMemo(std::ostream& out) : out_(out) {}
  void Clear() override {}
  void Append(std::string_view line) override {
    out_.write(line.data(), static_cast<std::streamsize>(line.size()));
    out_.put('\n');
  }

private:
  std::ostream& out_;
};

} // namespace

int DecodeCaptureFile(const std::string& path, std::ostream& out, std::ostream& err) {
  CaptureSession s(SystemLocalClock().now());
  std::optional<std::string> failure;
  try {
    s.open(path);
  } catch (const std::exception& e) {
    failure = e.what(); // the rows read before the failure are still shown
  }
  TVellBufDataset& packets = s.bdsPackets;
  StreamMemo memo(out);
  const TVellField& id = packets.fieldByName("Id");
  for (packets.First(); !packets.eof(); packets.Next()) {
    out << "--- " << id.asInt64() << '\n';
    ShowPacket(packets, memo);
  }
  if (failure) err << *failure << '\n';
  return FinishOutput(out, err, "mtqtool decode", failure ? 1 : 0);
}

int RunDecode(const ToolArgs& args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1) {
    err << "usage: mtqtool decode FILE.mtq\n";
    return 2;
  }
  return DecodeCaptureFile(args[0], out, err);
}

} // namespace motlin
