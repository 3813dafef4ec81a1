// mtqtool capture: a recorded serial byte stream through the receive path into a capture file.

#include "capture/process_packet.h"
#include "store/capture_file.h"
#include "tools/capture_session.h"
#include "tools/mtqtool.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <vector>

namespace motlin {

int RunCapture(const std::vector<std::string>& args, std::ostream& /*out*/, std::ostream& err) {
  std::size_t chunk = 4096;
  bool split = false;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--split") {
      split = true;
    } else if (args[i] == "--chunk" && i + 1 < args.size()) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(args[++i].c_str(), &end, 10);
      if (!end || *end || v == 0) {
        err << "mtqtool capture: --chunk takes a positive number of bytes\n";
        return 2;
      }
      chunk = v;
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2) {
    err << "usage: mtqtool capture [--chunk N] RAW OUT.mtq\n"
           "       mtqtool capture [--chunk N] --split RAW FOLDER\n";
    return 2;
  }
  SystemLocalClock clock;
  CaptureSession s(clock.now());
  try {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(
        files[0] == "-" ? stdin : std::fopen(files[0].c_str(), "rb"),
        files[0] == "-" ? +[](std::FILE*) { return 0; } : &std::fclose);
    if (!in) throw Error("Unable to open file \"" + files[0] + "\"");
    ReceiveContext ctx{s.state, clock, nullptr}; // no port: the discipline's frames go nowhere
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
  return 0;
}

} // namespace motlin
