// mtqtool decode: the text log of every packet of a capture file, in table order.

#include "capture/capture_session.h"
#include "decode/show_packet.h"
#include "store/errors.h"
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

namespace {

// Prints the packets of one capture file; gives the load error, if any, after printing the rows
// read before it.
std::optional<std::string> decodeInto(CaptureSession& s, const std::string& path,
                                      std::ostream& out) {
  s.bdsPackets.ClearData(); // a file refused at its header must not show the last one again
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
  return failure;
}

} // namespace

int DecodeCaptureFiles(const std::vector<std::string>& paths, std::ostream& out,
                       std::ostream& err) {
  int status = 0;
  CaptureSession s(SystemLocalClock().now()); // one table for every file, its memory kept
  for (const std::string& path : paths) {
    if (auto failure = decodeInto(s, path, out)) {
      // A damaged file (the last one of a recording cut off by a crash, say) does not hide the
      // files after it.
      err << *failure << '\n'; // the message names the file
      status = 1;
    }
  }
  return FinishOutput(out, err, "mtqtool decode", status);
}

int DecodeCaptureFile(const std::string& path, std::ostream& out, std::ostream& err) {
  return DecodeCaptureFiles({path}, out, err);
}

int RunDecode(const ToolArgs& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) {
    err << "usage: mtqtool decode FILE.mtq...\n";
    return 2;
  }
  return DecodeCaptureFiles(args, out, err);
}

} // namespace motlin
