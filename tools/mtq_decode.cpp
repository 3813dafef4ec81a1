// mtqtool decode: the text log of every packet of a capture file, in table order.

#include "capture/capture_session.h"
#include "decode/show_packet.h"
#include "store/errors.h"
#include "tools/mtqtool.h"
#include "tools/tool_io.h"

#include <charconv>
#include <exception>
#include <optional>
#include <ostream>

namespace motlin {

namespace {

// Gathers the lines, each ended by "\n", and hands them to the stream in large pieces: a write
// per line costs more than decoding it.
class BufferedMemo final : public Memo {
public:
  explicit BufferedMemo(std::ostream& out) : out_(out) { buf_.reserve(kPiece + 4096); }
  ~BufferedMemo() override { flush(); }
  BufferedMemo(const BufferedMemo&) = delete;
  BufferedMemo& operator=(const BufferedMemo&) = delete;

  void Clear() override {}
  void Append(std::string_view line) override {
    buf_.append(line);
    buf_.push_back('\n');
    if (buf_.size() >= kPiece) flush();
  }
  // "--- <Id>", the line before each packet's text.
  void AppendHeading(std::int64_t id) {
    char text[32] = "--- ";
    const auto end = std::to_chars(text + 4, text + sizeof text - 1, id).ptr;
    *end = '\n';
    buf_.append(text, static_cast<std::size_t>(end + 1 - text));
  }
  void flush() {
    if (buf_.empty()) return;
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  }

private:
  static constexpr std::size_t kPiece = 64 * 1024;
  std::ostream& out_;
  std::string buf_;
};

} // namespace

namespace {

// Prints the packets of one capture file; gives the load error, if any, after printing the rows
// read before it.
std::optional<std::string> decodeInto(CaptureSession& s, const std::string& path,
                                      BufferedMemo& memo) {
  s.bdsPackets.ClearData(); // a file refused at its header must not show the last one again
  std::optional<std::string> failure;
  try {
    s.open(path);
  } catch (const std::exception& e) {
    failure = e.what(); // the rows read before the failure are still shown
  }
  TVellBufDataset& packets = s.bdsPackets;
  const PacketRowFields fields(packets);
  for (packets.First(); !packets.eof(); packets.Next()) {
    memo.AppendHeading(fields.id.asInt64());
    ShowPacket(fields, memo);
  }
  memo.flush(); // what a file gave goes out before its error
  return failure;
}

} // namespace

int DecodeCaptureFiles(const std::vector<std::string>& paths, std::ostream& out,
                       std::ostream& err) {
  int status = 0;
  CaptureSession s(SystemLocalClock().now()); // one table for every file, its memory kept
  BufferedMemo memo(out);
  for (const std::string& path : paths) {
    if (auto failure = decodeInto(s, path, memo)) {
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
