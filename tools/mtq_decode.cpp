// mtqtool decode: the text log of every packet of a capture file, in table order.

#include "capture/capture_session.h"
#include "decode/show_packet.h"
#include "store/errors.h"
#include "tools/mtqtool.h"
#include "tools/reading_inputs.h"
#include "tools/tool_io.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>

namespace motlin {

namespace {

// Gathers the lines, each ended by "\n", and hands them to the stream in large pieces: a write
// per line costs more than decoding it.
class BufferedMemo final : public Memo {
public:
  explicit BufferedMemo(std::ostream& out) : out_(out), buf_(new char[kPiece]) {}
  ~BufferedMemo() override { flush(); }
  BufferedMemo(const BufferedMemo&) = delete;
  BufferedMemo& operator=(const BufferedMemo&) = delete;

  void Clear() override {}
  void Append(std::string_view line) override { put(line, '\n'); }
  // "--- <Id>", the line before each packet's text.
  void AppendHeading(std::int64_t id) {
    char text[24] = "--- ";
    const auto end = std::to_chars(text + 4, text + sizeof text, id).ptr;
    put(std::string_view(text, static_cast<std::size_t>(end - text)), '\n');
  }
  void flush() {
    if (used_ == 0) return;
    out_.write(buf_.get(), static_cast<std::streamsize>(used_));
    used_ = 0;
  }

private:
  static constexpr std::size_t kPiece = 64 * 1024;

  void put(std::string_view text, char end) {
    if (text.size() + 1 > kPiece - used_) {
      flush();
      if (text.size() + 1 > kPiece) { // longer than a piece: straight through
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        out_.put(end);
        return;
      }
    }
    std::memcpy(buf_.get() + used_, text.data(), text.size());
    used_ += text.size();
    buf_[used_++] = end;
  }

  std::ostream& out_;
  std::unique_ptr<char[]> buf_; // not zero-filled: written before it is read
  std::size_t used_ = 0;
};

} // namespace

namespace {

// Prints the packets of one capture file; gives the load error, if any, after printing the rows
// read before it.
std::optional<std::string> decodeInto(CaptureSession& s, RangeReader& reader,
                                      const std::string& path, BufferedMemo& memo) {
  std::optional<std::string> failure;
  try {
    reader.open(path);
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

int DecodeCaptureFiles(const std::vector<std::string>& inputs, std::ostream& out, std::ostream& err,
                       const TimeRange& range) {
  CaptureSession s(SystemLocalClock().now()); // one table for every file, its memory kept
  const ReadPlan plan = PlanReading(inputs, range, s.bdsPackets, err);
  int status = plan.failed ? 1 : 0;
  RangeReader reader(s, range, err);
  BufferedMemo memo(out);
  for (const std::string& path : plan.files) {
    if (auto failure = decodeInto(s, reader, path, memo)) {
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
  const auto usage = [&] {
    err << "usage: mtqtool decode [--since TIME] [--until TIME] FILE|FOLDER...\n";
    return 2;
  };
  TimeRange range;
  std::size_t first = 0;
  std::string bad;
  const RangeOption r = TakeLeadingRangeOptions(args, first, range, bad);
  if (r == RangeOption::Usage) return usage();
  if (r == RangeOption::BadTime) return ReportBadTime(err, "mtqtool decode", bad);
  if (first == args.size()) return usage();
  return DecodeCaptureFiles(
      std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(first), args.end()), out,
      err, range);
}

} // namespace motlin
