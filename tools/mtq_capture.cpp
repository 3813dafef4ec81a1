// mtqtool capture: a recorded serial byte stream through the receive path into a capture file.

#include "capture/process_packet.h"
#include "store/capture_file.h"
#include "tools/capture_session.h"
#include "tools/mtqtool.h"
#include "tools/tool_io.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace motlin {

namespace {

constexpr std::size_t kMaxChunk = 1 << 20;

// One line on standard error at the end, as the window's line counters read.
void printCounters(std::ostream& err, const LineCounters& c) {
  err << "mtqtool capture: bytes " << c.bytesReceived << ", frames " << c.framesReceived
      << ", bad check " << c.badCheckFrames << ", skipped " << c.bytesSkipped
      << ", reports answered " << c.reportsAnswered << ", stale " << c.reportsStale
      << ", frames sent " << c.framesSent << ", reconnects " << c.reconnects << "\n";
}

int usage(std::ostream& err) {
  err << "usage: mtqtool capture [--chunk N] RAW OUT.mtq\n"
         "       mtqtool capture [--chunk N] --split RAW FOLDER\n"
         "N is the number of bytes handed to the receive path at a time, 1 to "
      << kMaxChunk << ".\n";
  return 2;
}

// Digits only, within 1..kMaxChunk: a sign, a space or a suffix is a usage error.
bool parseChunk(const std::string& text, std::size_t& chunk) {
  std::size_t v = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end || v < 1 || v > kMaxChunk) return false;
  chunk = v;
  return true;
}

} // namespace

int RunCapture(const std::vector<std::string>& args, std::ostream& /*out*/, std::ostream& err) {
  std::size_t chunk = 4096;
  bool split = false;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--split") {
      split = true;
    } else if (args[i] == "--chunk") {
      if (i + 1 >= args.size() || !parseChunk(args[++i], chunk)) return usage(err);
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2) return usage(err);
  SystemLocalClock clock;
  CaptureSession s(clock.now());
  LineCounters counters;
  try {
    const FilePtr in = OpenStreamInput(files[0]);
    // No port: the discipline's frames go nowhere.
    ReceiveContext ctx{s.state, s.discipline, clock, nullptr};
    ctx.counters = &counters;
    // Split: every frame goes to numbered files as a recording writes them, instead of the
    // newest 10,000 to one file.
    std::unique_ptr<RecordingWriter> recorder;
    if (split) {
      RecordingOptions o;
      o.folder = files[1];
      o.sizeLimit = 0;
      o.flushInterval = std::chrono::seconds(1);
      recorder = std::make_unique<RecordingWriter>(s.bdsPackets, o);
      ctx.recorder = recorder.get();
    }
    std::vector<char> piece(chunk);
    std::size_t n;
    while ((n = std::fread(piece.data(), 1, chunk, in.get())) > 0) {
      s.state.strRxBuf.append(piece.data(), n);
      counters.bytesReceived += n;
      ProcessPacket(s.state.strRxBuf, s.bdsPackets, false, ctx);
    }
    if (std::ferror(in.get())) throw Error("Stream read error");
    if (recorder) {
      recorder->close();
      if (std::string e = recorder->takeError(); !e.empty()) throw Error(e);
    } else {
      SaveCaptureFile(files[1], s.bdsPackets, s.state.intPacketId);
    }
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
  if (split) { // every frame went to the files
    printCounters(err, counters);
    return 0;
  }
  // The packet table keeps only the newest packets, as the window does; say what that cost.
  const std::int64_t received = static_cast<std::int64_t>(s.state.intPacketId) - 1;
  const std::int64_t dropped = received - static_cast<std::int64_t>(s.bdsPackets.recordCount());
  if (dropped > 0)
    err << "mtqtool capture: " << dropped << " older frames were dropped; the capture holds the "
        << "newest " << s.bdsPackets.recordCount() << " of " << received << "\n";
  printCounters(err, counters);
  return 0;
}

} // namespace motlin
