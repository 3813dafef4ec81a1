// mtqtool capture: a recorded serial byte stream, or a serial device read live, through the
// receive path into a capture file.

#include "capture/capture_session.h"
#include "capture/line_counters.h"
#include "capture/process_packet.h"
#include "link/serial_port.h"
#include "service/service_client.h"
#include "store/capture_file.h"
#include "store/safe_file.h"
#include "tools/mtqtool.h"
#include "tools/tool_io.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace motlin {

namespace {

constexpr std::size_t kMaxChunk = 1 << 20;

int usage(std::ostream& err) {
  err << "usage: mtqtool capture [--chunk N] [--baud RATE] RAW OUT.mtq\n"
         "       mtqtool capture [--chunk N] [--baud RATE] --split RAW FOLDER\n"
         "       mtqtool capture [--split] unix:SOCKET OUT\n"
         "       mtqtool capture [--split] tcp:HOST:PORT --token-file FILE OUT\n"
         "N is the number of bytes handed to the receive path at a time, 1 to "
      << kMaxChunk
      << ".\nRATE is the line speed when RAW is a serial device (300 to 921600, default 9600).\n"
         "A service (unix:SOCKET, tcp:HOST:PORT) is recorded from as a device, from now on.\n";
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

// One of the line speeds the window offers.
bool parseBaud(const std::string& text, int& baud) {
  SerialSettings s;
  ApplySelectorTexts(s, text, "8", "None", "1");
  if (std::to_string(s.baudRate) != text) return false;
  baud = s.baudRate;
  return true;
}

volatile std::sig_atomic_t gStopSignal = 0;

void onStopSignal(int signal) {
  gStopSignal = signal;
}

// SIGINT, SIGTERM and SIGHUP end the capture normally instead of killing the tool: the handler
// only notes the signal, and the wait for input (never restarted) returns to look at it.
class StopSignals {
public:
  StopSignals() {
    gStopSignal = 0;
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &sa, &old_[i]);
  }
  ~StopSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

private:
  static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> old_{};
};

// The input: a terminal device opened as the window opens its port (raw, the line speed given,
// held exclusively), with its settings put back at the end; anything else is read as a stream.
class CaptureInput {
public:
  CaptureInput(const std::string& path, int baud) {
    struct stat st {};
    // Only a character device can be a terminal. A pipe is never opened twice: closing a first
    // reader of a pipe whose writer has already written and gone would throw its bytes away.
    if (path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
      // Only to learn what the path is and to restore a terminal's settings afterwards.
      saved_ = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (saved_ >= 0 && ::isatty(saved_) && ::tcgetattr(saved_, &settings_) == 0) {
        SerialSettings s;
        s.devicePath = path;
        s.baudRate = baud;
        try {
          port_.open(s);
        } catch (const SerialOpenError& e) {
          throw Error(std::string(e.what()) + ": " + OpenFailureReason(e.errorNumber()));
        }
        fd_ = port_.fd();
        return;
      }
      if (saved_ >= 0) ::close(saved_);
      saved_ = -1;
    }
    stream_ = OpenStreamInput(path);
    fd_ = ::fileno(stream_.get());
  }
  ~CaptureInput() {
    if (!port_.isOpen()) return;
    port_.close();
    (void)::tcsetattr(saved_, TCSANOW, &settings_);
    ::close(saved_);
  }
  CaptureInput(const CaptureInput&) = delete;
  CaptureInput& operator=(const CaptureInput&) = delete;

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] bool isDevice() const { return port_.isOpen(); }

private:
  PosixSerialPort port_;
  FilePtr stream_;
  int fd_ = -1;
  int saved_ = -1;
  termios settings_{};
};

// Why reading stopped, for standard error.
std::string endReason(int signal, bool device) {
  if (signal != 0) return std::string("ended by ") + ::strsignal(signal);
  return device ? "the device hung up" : "end of input";
}

// One line on standard error at the end. The tool answers no time report and sends nothing, so
// only what it read is counted.
void printCounters(std::ostream& err, const LineCounters& c) {
  err << "mtqtool capture: bytes " << c.bytesReceived << ", frames " << c.framesReceived
      << ", bad check " << c.badCheckFrames << ", skipped " << c.bytesSkipped << ", time reports "
      << c.timeReports << ", reconnects " << c.reconnects << "\n";
}

// Raised when a continuation file's name is taken: the files so far are complete, nothing else
// is written.
struct NameTaken {
  std::string name;
};

// A link counts too, dangling or not: a continuation never writes through a name it did not make.
bool pathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// OUT.mtq goes on in OUT-2.mtq, OUT-3.mtq ...; a name without the suffix gets the number at its
// end.
std::string continuationName(const std::string& out, unsigned number) {
  static constexpr std::string_view kSuffix = ".mtq";
  const std::size_t slash = out.rfind('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  std::string n = std::to_string(number);
  n.insert(n.begin(), '-');
  if (out.size() > base + kSuffix.size() && out.ends_with(kSuffix))
    return out.substr(0, out.size() - kSuffix.size()) + n + std::string(kSuffix);
  return out + n;
}

// Without --split, the capture file and the ones that continue it: saved again at least once a
// second while frames come, so that a complete capture is on disk whatever ends the tool. When
// the table is full, the file is finished and the next frame starts the next one; the Ids go on.
class ContinuedCapture {
public:
  ContinuedCapture(CaptureSession& s, std::string out, std::ostream& err)
      : s_(s), out_(std::move(out)), current_(out_), err_(err), savedUpTo_(s.state.intPacketId) {}

  void save() {
    SaveCaptureFile(current_, s_.bdsPackets, s_.state.intPacketId);
    savedUpTo_ = s_.state.intPacketId;
    lastSave_ = Clock::now();
  }
  // Once a second while new frames have come.
  void saveIfDue() {
    if (s_.state.intPacketId != savedUpTo_ && Clock::now() - lastSave_ >= std::chrono::seconds(1))
      save();
  }
  // Before a frame is stored into a full table.
  void next() {
    save();
    std::string name = continuationName(out_, fileNumber_ + 1);
    if (pathExists(name)) throw NameTaken{std::move(name)};
    ++fileNumber_;
    current_ = std::move(name);
    s_.bdsPackets.ClearData();
    err_ << "mtqtool capture: continuing in \"" << current_ << "\"\n";
  }

private:
  using Clock = std::chrono::steady_clock;
  CaptureSession& s_;
  const std::string out_;
  std::string current_;
  std::ostream& err_;
  unsigned fileNumber_ = 1;
  std::int32_t savedUpTo_;
  Clock::time_point lastSave_ = Clock::now();
};

// With --split every frame goes to numbered files in FOLDER as a recording writes them.
std::unique_ptr<RecordingWriter> splitRecorder(CaptureSession& s, const std::string& folder) {
  RecordingOptions o;
  o.folder = folder;
  o.sizeLimit = 0;
  o.flushInterval = std::chrono::seconds(1);
  return std::make_unique<RecordingWriter>(s.bdsPackets, o);
}

// The end: the recording closed complete, or the capture file saved with the last frames.
void finish(RecordingWriter* recorder, ContinuedCapture& file) {
  if (!recorder) return file.save();
  recorder->close();
  if (std::string e = recorder->takeError(); !e.empty()) throw Error(e);
}

// A service's frames, from now on, into the capture (or the recording with --split): each row
// stamped with the service's reading, as the window stamps its rows. Ends on a signal or when
// the service goes away. The counters are of what the tool received: the service's own are of
// its line since it opened the device, mostly before the tool joined. It sends only intact
// frames, so none fails its check; a frame that is not whole is skipped, its bytes counted.
int CaptureFromService(const std::string& address, const std::string& tokenFile,
                       const std::string& outPath, bool split, std::ostream& err) {
  SystemLocalClock clock;
  CaptureSession s(clock.now());
  std::string reason;
  LineCounters counters;
  try {
    const StopSignals signals;
    std::string token;
    if (address.rfind("tcp:", 0) == 0) token = ReadTokenFile(tokenFile);
    ServiceClient client(address, token);
    client.watch(0);
    const std::unique_ptr<RecordingWriter> recorder = split ? splitRecorder(s, outPath) : nullptr;
    ContinuedCapture file(s, outPath, err);
    std::vector<ServiceMessage> messages;
    bool open = true;
    while (open && gStopSignal == 0) {
      if (!split) file.saveIfDue();
      pollfd p{client.fd(), POLLIN, 0};
      const int ready = ::poll(&p, 1, 250);
      if (ready < 0 && errno != EINTR)
        throw Error(std::string("Stream read error: ") + std::strerror(errno));
      if (ready <= 0) continue;
      messages.clear();
      open = client.readAvailable(messages);
      for (const ServiceMessage& m : messages) {
        if (m.kind == ServiceMessage::Kind::Error) {
          err << "mtqtool capture: the service says: " << m.message << "\n";
        } else if (m.kind == ServiceMessage::Kind::Frame) {
          const std::vector<std::uint8_t>& f = m.frame.bytes;
          counters.bytesReceived += f.size();
          // Only whole frames, as the receive path cuts them.
          if (f.size() < 5 || f.size() != std::size_t{f[1]} + 5) {
            counters.bytesSkipped += f.size();
            continue;
          }
          ++counters.framesReceived;
          if (TimeReport r; ReadTimeReport(f.data(), r)) ++counters.timeReports;
          if (!split && s.bdsPackets.recordCount() >= kPacketTableCapacity) file.next();
          const std::size_t pos =
              StoreFrame(f.data(), millisFromNs(m.frame.ns), s.bdsPackets, false);
          if (recorder) recorder->add(s.bdsPackets, pos, s.state.intPacketId);
        }
      }
    }
    reason = gStopSignal != 0 ? endReason(gStopSignal, true) : "the service went away";
    finish(recorder.get(), file);
  } catch (const NameTaken& taken) {
    err << "mtqtool capture: \"" << taken.name << "\" exists; stopped\n";
    return 1;
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
  err << "mtqtool capture: " << reason << "\n";
  printCounters(err, counters);
  return 0;
}

bool isServiceAddress(const std::string& path) {
  return path.rfind("unix:", 0) == 0 || path.rfind("tcp:", 0) == 0;
}

} // namespace

int RunCapture(const std::vector<std::string>& args, std::ostream& /*out*/, std::ostream& err) {
  std::size_t chunk = 4096;
  int baud = 9600;
  bool split = false;
  std::string tokenFile;
  std::vector<std::string> files;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--split") {
      split = true;
    } else if (args[i] == "--chunk") {
      if (i + 1 >= args.size() || !parseChunk(args[++i], chunk)) return usage(err);
    } else if (args[i] == "--baud") {
      if (i + 1 >= args.size() || !parseBaud(args[++i], baud)) return usage(err);
    } else if (args[i] == "--token-file") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return usage(err);
      tokenFile = args[++i];
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2) return usage(err);
  // A service over TCP needs its token; nothing else takes one.
  if ((files[0].rfind("tcp:", 0) == 0) != !tokenFile.empty()) return usage(err);
  if (isServiceAddress(files[0]))
    return CaptureFromService(files[0], tokenFile, files[1], split, err);
  SystemLocalClock clock;
  CaptureSession s(clock.now());
  std::string reason;
  std::string readError; // the input failed: what was read is kept all the same
  LineCounters counters;
  try {
    const StopSignals signals;
    const CaptureInput in(files[0], baud);
    // No port: the discipline's frames go nowhere.
    ReceiveContext ctx{s.state, s.discipline, clock, nullptr};
    ctx.counters = &counters;
    // Split: every frame goes to numbered files as a recording writes them, instead of the
    // newest 10,000 to one file.
    const std::unique_ptr<RecordingWriter> recorder = split ? splitRecorder(s, files[1]) : nullptr;
    ctx.recorder = recorder.get();
    ContinuedCapture file(s, files[1], err);
    if (!split) ctx.onTableFull = [&] { file.next(); };
    std::vector<char> piece(chunk);
    for (;;) {
      if (gStopSignal != 0) break;
      if (!split) file.saveIfDue();
      pollfd p{in.fd(), POLLIN, 0};
      const int ready = ::poll(&p, 1, 250);
      if (ready < 0 && errno != EINTR) {
        readError = files[0] + ": " + std::strerror(errno);
        break;
      }
      if (ready <= 0) continue;
      const ssize_t n = ::read(in.fd(), piece.data(), chunk);
      if (n > 0) {
        s.state.strRxBuf.append(piece.data(), static_cast<std::size_t>(n));
        counters.bytesReceived += static_cast<std::size_t>(n);
        ProcessPacket(s.state.strRxBuf, s.bdsPackets, false, ctx);
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      // A terminal whose other side went away reads as EIO (or end of file): the capture ends
      // as at the end of a recorded stream.
      if (n < 0 && !(in.isDevice() && errno == EIO))
        readError = files[0] + ": " + std::strerror(errno);
      break;
    }
    reason = endReason(gStopSignal, in.isDevice());
    finish(recorder.get(), file);
  } catch (const NameTaken& taken) {
    err << "mtqtool capture: \"" << taken.name << "\" exists; stopped\n";
    return 1;
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
  if (!readError.empty()) {
    err << readError << "\n";
    return 1;
  }
  err << "mtqtool capture: " << reason << "\n";
  printCounters(err, counters);
  return 0;
}

} // namespace motlin
