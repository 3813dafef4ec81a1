// First runs bench_window_peers: the program itself, as its users start it, beside gtkterm on the
// same feed, each under an Xvfb of its own, with a plain pty reader as the floor (BENCH_NO_PEERS
// skips it, BENCH_PEERS_ONLY runs only it; a profiled case or the Network page skip it too).
// Then feeds a connected, visible main window of its own through a pseudo-terminal.
// First the window's cost, Packets page on screen, without the stall probe (its 10 ms timer
// would be a cost of its own): CPU of the process (less the feeding thread) and paints of the
// packet grid per second, min / median / max over a few rounds, at 2,000 frames/s of mixed
// traffic (7 of 8 frames five or seven bytes, 1 of 8 a 76-byte sensor report from one of three
// devices, none chosen), at the line's worst case (921600 baud of five-byte frames: 18,432
// frames per second), and connected with nothing arriving (also counting the timer events the
// window gets: there should be none).
// Then with the probe: the line rate and as fast as the window keeps up, printing what it
// ingested and its longest event-loop stall, and the line rate once more while recording
// every packet to disk; then the measurement pages: one device chosen on
// both pages, the same frame rate with every tenth frame a 76-byte sensor report of that device,
// once with the Sensors page on screen and once with the PTP Timings page.
// BENCH_CPU_ONLY runs only the first part, BENCH_NO_CPU skips it;
// BENCH_CPU_CASE=mixed|line|idle|sync (sync: 200 nodes and time reports with the Synchronisation
// page shown) picks one case of it (for a profiler), BENCH_SECONDS and BENCH_ROUNDS set its length.
// BENCH_SERVICE=MOTLIND runs that service on the pseudo-terminal (921600 baud) and connects the
// window to it instead, so the same figures compare the window on a service with the window on
// the device (the service's own CPU is not counted).
// BENCH_NETWORK_ONLY measures the Network page instead: 200 nodes at 2,000 mixed frames/s, and
// a flood of 100,000 new devices (its longest stall).

#include "app/error_report.h"
#include "app/main_window.h"
#include "app/recording_control.h"
#include "temp_home.h" // settings and state in folders of this run

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QLineSeries>
#include <QProcess>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using motlin::MeasureChart;

namespace {

double seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double processCpu() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

// Five-byte frames (no payload), the densest the line can carry, in chunks of 184 frames.
std::vector<std::vector<char>> frames(std::size_t count) {
  std::vector<char> out;
  out.reserve(count * 5);
  for (std::size_t i = 0; i < count; ++i) {
    const char cmd1 = char(i & 0x7F);
    out.insert(out.end(), {char(0xFE), 0, char(0x46), cmd1, char(0x46 ^ cmd1)});
  }
  return {out};
}

void putLE(std::vector<char>& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

// Device whose reports the measurement pages show.
constexpr std::uint64_t kDevice = 0x00124B000BE1C4A0;

// A 76-byte sensor report from a remote node, as the gateway hands it on (receive data
// indication), with readings that move so the charts draw curves.
void appendReport(std::vector<char>& out, std::size_t n, std::uint64_t device = kDevice) {
  std::vector<char> payload;
  putLE(payload, 0x796F, 2);
  putLE(payload, 2, 2);  // application command: sensor report
  putLE(payload, 76, 2); // report length
  putLE(payload, device, 8);
  const std::uint64_t seconds = 1000 + n / 100;
  const std::uint32_t nanos = std::uint32_t(n % 100) * 10000000u;
  const double phase = double(n) * 0.01;
  const auto temp = std::uint16_t(720 + 20 * std::sin(phase));
  const auto volt = std::uint16_t(1000 + 30 * std::cos(phase * 0.7));
  const auto lum = std::uint16_t(2000 + 1500 * std::sin(phase * 0.3));
  for (std::uint16_t raw : {temp, volt, lum}) {
    putLE(payload, raw, 2);
    putLE(payload, seconds, 6);
    putLE(payload, nanos, 4);
  }
  putLE(payload, 0x0000, 2);                                               // PTP master
  putLE(payload, std::uint64_t(40000 + 15000 * std::sin(phase * 0.5)), 8); // path delay
  putLE(payload, std::uint64_t(std::int64_t(3000 * std::cos(phase))), 8);  // last adjust
  putLE(payload, seconds, 6);
  putLE(payload, nanos, 4);
  putLE(payload, 1000, 4); // tick size
  std::uint8_t fcs = std::uint8_t(payload.size()) ^ 0x46 ^ 0x87;
  for (char c : payload) fcs ^= std::uint8_t(c);
  out.insert(out.end(), {char(0xFE), char(payload.size()), char(0x46), char(0x87)});
  out.insert(out.end(), payload.begin(), payload.end());
  out.push_back(char(fcs));
}

// Chunks of 180 frames, every tenth a sensor report, covering `reports` reports.
std::vector<std::vector<char>> mixedFrames(std::size_t reports) {
  std::vector<std::vector<char>> chunks;
  std::size_t n = 0;
  while (n < reports) {
    std::vector<char> chunk;
    for (int i = 0; i < 180; ++i) {
      if (i % 10 == 9) {
        appendReport(chunk, n++);
      } else {
        const char cmd1 = char(i & 0x7F);
        chunk.insert(chunk.end(), {char(0xFE), 0, char(0x46), cmd1, char(0x46 ^ cmd1)});
      }
    }
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// Chunks of 180 local sensor reports cut to their device address (13-byte frames), each from a
// device never seen before: `devices` distinct devices in all.
std::vector<std::vector<char>> newDeviceFrames(std::size_t devices) {
  std::vector<std::vector<char>> chunks;
  for (std::size_t n = 0; n < devices;) {
    std::vector<char> chunk;
    for (int i = 0; i < 180 && n < devices; ++i, ++n) {
      std::vector<char> payload;
      putLE(payload, 0x00BB000000000000ull + n, 8);
      std::uint8_t fcs = std::uint8_t(payload.size()) ^ 0xE1 ^ 0x01;
      for (char c : payload) fcs ^= std::uint8_t(c);
      chunk.insert(chunk.end(), {char(0xFE), char(payload.size()), char(0xE1), char(0x01)});
      chunk.insert(chunk.end(), payload.begin(), payload.end());
      chunk.push_back(char(fcs));
    }
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// Groups of 8 frames: five-byte and seven-byte frames (alternating), the eighth a sensor report
// from one of three devices in turn.
std::vector<std::vector<char>> mixed2000Frames() {
  constexpr std::uint64_t devices[] = {kDevice, 0x00124B000BE1C4A1, 0x00124B000BE1C4A2};
  std::vector<std::vector<char>> chunks;
  for (std::size_t n = 0; n < 300; ++n) {
    std::vector<char> chunk;
    for (int i = 0; i < 7; ++i) {
      const char cmd1 = char((n * 7 + std::size_t(i)) & 0x7F);
      if (i % 2 == 0) {
        chunk.insert(chunk.end(), {char(0xFE), 0, char(0x46), cmd1, char(0x46 ^ cmd1)});
      } else {
        const char a = char(n & 0xFF), b = char(i);
        chunk.insert(chunk.end(),
                     {char(0xFE), 2, char(0x46), cmd1, a, b, char(2 ^ 0x46 ^ cmd1 ^ a ^ b)});
      }
    }
    appendReport(chunk, n, devices[n % 3]);
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// The Network page's traffic: groups of 8 frames, five short ones and, from one of 200 nodes in
// turn, a heartbeat with four neighbours, a 76-byte report and a PTP message.
std::vector<std::vector<char>> networkFrames() {
  const auto indication = [](std::vector<char>& out, std::uint16_t src, std::uint16_t app,
                             const std::vector<char>& body) {
    std::vector<char> payload;
    putLE(payload, src, 2);
    putLE(payload, app, 2);
    putLE(payload, body.size(), 2);
    std::copy(body.begin(), body.end(), std::back_inserter(payload));
    std::uint8_t fcs = std::uint8_t(payload.size()) ^ 0x46 ^ 0x87;
    for (char c : payload) fcs ^= std::uint8_t(c);
    out.insert(out.end(), {char(0xFE), char(payload.size()), char(0x46), char(0x87)});
    out.insert(out.end(), payload.begin(), payload.end());
    out.push_back(char(fcs));
  };
  std::vector<std::vector<char>> chunks;
  for (std::size_t n = 0; n < 600; ++n) {
    std::vector<char> chunk;
    for (int i = 0; i < 5; ++i) {
      const char cmd1 = char((n * 5 + std::size_t(i)) & 0x7F);
      chunk.insert(chunk.end(), {char(0xFE), 0, char(0x46), cmd1, char(0x46 ^ cmd1)});
    }
    const auto node = std::uint16_t(n % 200);
    std::vector<char> list;
    for (int k = 1; k <= 4; ++k) {
      putLE(list, 0x0100 + (node + k * 7) % 200, 2);
      putLE(list, std::uint64_t(k), 1);
    }
    indication(chunk, 0x0100 + node, 1, list);
    std::vector<char> report;
    appendReport(report, n, 0x00124B0000010000 + node); // a whole frame: keep its payload
    indication(chunk, 0x0100 + node, 2,
               std::vector<char>(report.begin() + 4 + 6, report.end() - 1));
    indication(chunk, 0x0100 + node, 3, std::vector<char>(44, 1));
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// Local sensor reports (44 bytes) of `devices` devices never heard before, 180 to a chunk.
std::vector<std::vector<char>> floodFrames(std::size_t devices) {
  std::vector<std::vector<char>> chunks;
  for (std::size_t n = 0; n < devices;) {
    std::vector<char> chunk;
    for (int i = 0; i < 180 && n < devices; ++i, ++n) {
      std::vector<char> payload;
      putLE(payload, 0x00CC000000000000ull + n, 8);
      payload.resize(44, char(1));
      std::uint8_t fcs = std::uint8_t(payload.size()) ^ 0xE1 ^ 0x01;
      for (char c : payload) fcs ^= std::uint8_t(c);
      chunk.insert(chunk.end(), {char(0xFE), char(payload.size()), char(0xE1), char(0x01)});
      chunk.insert(chunk.end(), payload.begin(), payload.end());
      chunk.push_back(char(fcs));
    }
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// The Synchronisation page's traffic: as mixed2000Frames, the reports from 200 nodes, and about
// one gateway time report a second in place of a short frame.
std::vector<std::vector<char>> sync2000Frames() {
  std::vector<std::vector<char>> chunks(300);
  for (std::size_t n = 0; n < chunks.size(); ++n) {
    std::vector<char>& chunk = chunks[n];
    chunk.clear();
    for (int i = 0; i < 7; ++i) {
      const char cmd1 = char((n * 7 + std::size_t(i)) & 0x7F);
      if (i == 0 && n % 150 == 0) {
        std::vector<char> payload;
        putLE(payload, 1700000000 + n, 6);
        putLE(payload, 500000000, 4);
        putLE(payload, 1000, 4);
        std::uint8_t fcs = std::uint8_t(payload.size()) ^ 0xE1 ^ 0x04;
        for (char c : payload) fcs ^= std::uint8_t(c);
        chunk.insert(chunk.end(), {char(0xFE), char(payload.size()), char(0xE1), char(0x04)});
        chunk.insert(chunk.end(), payload.begin(), payload.end());
        chunk.push_back(char(fcs));
      } else {
        chunk.insert(chunk.end(), {char(0xFE), 0, char(0x46), cmd1, char(0x46 ^ cmd1)});
      }
    }
    appendReport(chunk, n, 0x00124B000BE1C400 + n % 200);
  }
  return chunks;
}

struct Feeder {
  int master;
  std::vector<std::vector<char>> chunks; // sent in turn, `framesPerChunk` frames each
  long long framesPerChunk;
  std::atomic<bool> stop{false};
  std::atomic<long long> sent{0};
  std::atomic<long long> bytes{0};
  clockid_t cpuClock{};

  void writeAll(const char* p, std::size_t n) {
    while (n > 0 && !stop) {
      const ssize_t w = ::write(master, p, n);
      if (w > 0) {
        p += w;
        n -= std::size_t(w);
        bytes += w;
      } else {
        pollfd pf{master, POLLOUT, 0};
        ::poll(&pf, 1, 5);
      }
    }
  }
  // framesPerSecond 0: as fast as the pty takes them.
  void run(double framesPerSecond) {
    pthread_getcpuclockid(pthread_self(), &cpuClock);
    const auto start = std::chrono::steady_clock::now();
    std::size_t next = 0;
    while (!stop) {
      if (framesPerSecond > 0) {
        const double due =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() *
            framesPerSecond;
        if (double(sent) >= due) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          continue;
        }
      }
      const auto& chunk = chunks[next];
      next = (next + 1) % chunks.size();
      writeAll(chunk.data(), chunk.size());
      sent += framesPerChunk;
    }
  }
};

struct Phase {
  double wall, framesIn, maxStallMs, maxBusyMs, cpuPerSecond;
  long long framesSent, bytesSent;
};

// Counts events of a kind delivered to one object, or to any object when `target` is null.
struct EventCounter : QObject {
  EventCounter(QObject* target, QEvent::Type type) : target_(target), type_(type) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~EventCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == type_ && (!target_ || watched == target_)) ++count;
    return false;
  }
  long long count = 0;

private:
  QObject* target_;
  QEvent::Type type_;
};

void runLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

struct CpuRound {
  double cpuPercent, gridPaintsPerSecond, timerEventsPerSecond, framesInPerSecond;
};

// One round without the stall probe: `chunks` at `rate` frames/s, or nothing at rate 0.
CpuRound cpuRound(motlin::TfrmMain& w, int master, double rate, int ms,
                  std::vector<std::vector<char>> chunks, long long framesPerChunk) {
  Feeder feeder{master, std::move(chunks), framesPerChunk};
  const std::int32_t idBefore = w.state.intPacketId;
  EventCounter paints(w.dbgPackets->viewport(), QEvent::Paint);
  EventCounter timers(nullptr, QEvent::Timer);
  std::thread t;
  if (rate > 0) t = std::thread([&] { feeder.run(rate); });
  const double cpu0 = processCpu();
  QElapsedTimer wall;
  wall.start();
  // The end of the round is the one timer of the bench's own; its event is not counted.
  runLoop(ms);
  const double elapsed = double(wall.nsecsElapsed()) * 1e-9;
  const double cpu = processCpu() - cpu0;
  const double feederCpu = rate > 0 ? seconds(feeder.cpuClock) : 0.0;
  feeder.stop = true;
  if (t.joinable()) t.join();
  CpuRound r{};
  r.cpuPercent = (cpu - feederCpu) / elapsed * 100.0;
  r.gridPaintsPerSecond = double(paints.count) / elapsed;
  r.timerEventsPerSecond = double(std::max(0LL, timers.count - 1)) / elapsed;
  r.framesInPerSecond = double(w.state.intPacketId - idBefore) / elapsed;
  runLoop(300); // lets the rest in
  return r;
}

void printRounds(const char* name, std::vector<CpuRound> rounds) {
  auto column = [&](double CpuRound::*m) {
    std::vector<double> v;
    for (const auto& r : rounds) v.push_back(r.*m);
    std::sort(v.begin(), v.end());
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f / %.2f / %.2f", v.front(), v[v.size() / 2], v.back());
    return std::string(buf);
  };
  std::printf("%-24s window CPU %% of a core %s; grid paints/s %s; timer events/s %s; "
              "ingested frames/s %s (min / median / max of %zu)\n",
              name, column(&CpuRound::cpuPercent).c_str(),
              column(&CpuRound::gridPaintsPerSecond).c_str(),
              column(&CpuRound::timerEventsPerSecond).c_str(),
              column(&CpuRound::framesInPerSecond).c_str(), rounds.size());
  std::fflush(stdout);
}

Phase runPhase(motlin::TfrmMain& w, int master, double rate, int ms,
               std::vector<std::vector<char>> chunks = {}, long long framesPerChunk = 0) {
  if (chunks.empty()) {
    chunks = frames(rate > 0 ? 184 : 2048);
    framesPerChunk = rate > 0 ? 184 : 2048;
  }
  Feeder feeder{master, std::move(chunks), framesPerChunk};
  const std::int32_t idBefore = w.state.intPacketId;
  double maxLate = 0;
  double maxBusy = 0;
  double lastCpu = seconds(CLOCK_THREAD_CPUTIME_ID);
  QElapsedTimer wallClock;
  wallClock.start();
  QElapsedTimer tick;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(10);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const double late = double(tick.nsecsElapsed()) * 1e-6 - 10.0;
    maxLate = std::max(maxLate, late);
    // The UI thread's own CPU time in the interval: tells the window's work from preemption
    // by other processes on a shared machine.
    const double cpuNow = seconds(CLOCK_THREAD_CPUTIME_ID);
    maxBusy = std::max(maxBusy, (cpuNow - lastCpu) * 1000.0);
    lastCpu = cpuNow;
    if (late > 20 && qEnvironmentVariableIsSet("BENCH_TRACE"))
      std::fprintf(stderr, "late %.1f ms at %.3f s\n", late, double(wallClock.elapsed()) / 1000);
    tick.restart();
  });
  std::thread t([&] { feeder.run(rate); });
  const double cpu0 = processCpu();
  QElapsedTimer wall;
  wall.start();
  tick.start();
  probe.start();
  {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  }
  probe.stop();
  const double elapsed = double(wall.nsecsElapsed()) * 1e-9;
  const double cpu = processCpu() - cpu0;
  const double feederCpu = seconds(feeder.cpuClock);
  feeder.stop = true;
  t.join();
  Phase p{};
  p.wall = elapsed;
  p.framesIn = double(w.state.intPacketId - idBefore);
  p.maxStallMs = maxLate;
  p.maxBusyMs = maxBusy;
  p.cpuPerSecond = (cpu - feederCpu) / elapsed;
  p.framesSent = feeder.sent;
  p.bytesSent = feeder.bytes;
  // Let the rest in before the next phase.
  QEventLoop settle;
  QTimer::singleShot(300, &settle, &QEventLoop::quit);
  settle.exec();
  return p;
}

void print(const char* name, const Phase& p) {
  std::printf("%-22s sent %8lld frames (%.0f kB/s), ingested %8.0f frames/s over %.1f s\n"
              "%-22s longest stall of a 10 ms timer %6.1f ms (UI thread busy at most %5.1f ms "
              "of it), window CPU %5.1f%% of a core\n",
              name, p.framesSent, double(p.bytesSent) / p.wall / 1000.0, p.framesIn / p.wall,
              p.wall, "", p.maxStallMs, p.maxBusyMs, p.cpuPerSecond * 100.0);
}

} // namespace

int main(int argc, char** argv) {
  // First the program as its users start it, beside gtkterm on the same feed.
  const bool peersOnly = qEnvironmentVariableIsSet("BENCH_PEERS_ONLY");
  if (peersOnly || !(qEnvironmentVariableIsSet("BENCH_NO_PEERS") ||
                     qEnvironmentVariableIsSet("BENCH_CPU_CASE") ||
                     qEnvironmentVariableIsSet("BENCH_NETWORK_ONLY"))) {
    std::fflush(stdout);
    const int rc = std::system(WINDOW_PEERS_PATH);
    if (peersOnly) return WIFEXITED(rc) ? WEXITSTATUS(rc) : 1;
  }
  QApplication app(argc, argv);
  QTemporaryDir dir;
  int master = -1, slave = -1;
  char name[256] = {};
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  QFile::link(QString::fromLocal8Bit(name), dir.filePath("cu.bench"));

  motlin::ErrorBox() = [](const QString&, const QString& text) {
    std::fprintf(stderr, "error report: %s\n", qPrintable(text));
    return true;
  };
  motlin::TfrmMain w(motlin::DefaultLocalClock(), dir.path());
  w.MessageBox = [](const QString&, const QString& text) {
    std::fprintf(stderr, "message: %s\n", qPrintable(text));
  };
  if (!qEnvironmentVariableIsSet("BENCH_HIDDEN")) w.show();
  QProcess service;
  const QString motlind = qEnvironmentVariable("BENCH_SERVICE");
  const QString socket = dir.filePath("bench.sock");
  if (!motlind.isEmpty()) {
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(motlind, {"--baud", "921600", "--socket", socket, QString::fromLocal8Bit(name)});
    for (int i = 0; i < 500 && !QFile::exists(socket); ++i) QThread::msleep(10);
    w.choosePort("unix:" + socket.toStdString());
  } else {
    w.actEnumerateSerial->trigger();
    w.cmbSerialSelect->setCurrentIndex(0);
  }
  w.cmbBaudRate->setCurrentText("921600");
  w.actConnOpen->trigger();
  if (!w.Serial->isOpen()) {
    std::fprintf(stderr, "could not connect to %s\n", name);
    return 1;
  }

  if (qEnvironmentVariableIsSet("BENCH_NETWORK_ONLY")) {
    // The Network page on screen: 200 nodes at 2,000 mixed frames/s, then 100,000 new devices.
    w.PageControl1->setCurrentWidget(w.tsNetwork);
    std::vector<CpuRound> r;
    for (int i = 0; i < 3; ++i) r.push_back(cpuRound(w, master, 2000.0, 10000, networkFrames(), 8));
    printRounds("Network page, 200 nodes", r);
    std::printf("%-24s table rows %d, map draws %zu nodes\n", "", w.pgNetwork->model->rowCount(),
                w.pgNetwork->map->drawnCount());
    constexpr std::size_t kDevices = 100000;
    constexpr double kRate = 20000.0;
    print(
        "Network page, 100,000 new devices",
        runPhase(w, master, kRate, int(kDevices / kRate * 1000) + 300, floodFrames(kDevices), 180));
    QApplication::processEvents();
    std::printf("%-22s nodes %zu (cap %zu, %llu dropped), table rows %d, map draws %zu, leaves "
                "out %zu\n",
                "", w.nodes.nodeCount(), w.nodes.maxNodes(),
                static_cast<unsigned long long>(w.nodes.droppedNodes()),
                w.pgNetwork->model->rowCount(), w.pgNetwork->map->drawnCount(),
                w.pgNetwork->map->leftOut());
    return 0;
  }
  if (!qEnvironmentVariableIsSet("BENCH_NO_CPU")) {
    const QByteArray only = qgetenv("BENCH_CPU_CASE");
    int ms = 1000 * qEnvironmentVariableIntValue("BENCH_SECONDS");
    if (ms <= 0) ms = 10000;
    int rounds = qEnvironmentVariableIntValue("BENCH_ROUNDS");
    if (rounds <= 0) rounds = 3;
    struct Case {
      const char *key, *name;
      double rate;
      std::vector<std::vector<char>> chunks;
      long long framesPerChunk;
    };
    const Case cases[] = {
        {"mixed", "2000/s mixed", 2000.0, mixed2000Frames(), 8},
        {"line", "line rate (18432/s)", 18432.0, frames(184), 184},
        {"idle", "connected, idle", 0.0, {}, 0},
        {"mixedfilter", "2000/s mixed, filtered", 2000.0, mixed2000Frames(), 8},
        {"sync", "2000/s, 200 nodes, Sync", 2000.0, sync2000Frames(), 8},
    };
    for (const Case& c : cases) {
      if (!only.isEmpty() && only != c.key) continue;
      const bool filtered = std::string_view(c.key) == "mixedfilter";
      if (filtered) w.pgPackets->edtPacketFilter->setText(QStringLiteral("C4A1"));
      const bool sync = std::string_view(c.key) == "sync"; // the Synchronisation page shown
      if (sync) w.PageControl1->setCurrentWidget(w.tsSync);
      std::vector<CpuRound> r;
      for (int i = 0; i < rounds; ++i)
        r.push_back(cpuRound(w, master, c.rate, ms, c.chunks, c.framesPerChunk));
      printRounds(c.name, r);
      if (filtered) w.pgPackets->edtPacketFilter->clear();
      if (sync) {
        std::printf("%-24s page redrawn %llu times; %zu nodes\n", "",
                    static_cast<unsigned long long>(w.pgSync->redraws()), w.clocks.nodeCount());
        w.PageControl1->setCurrentWidget(w.tsPackets);
      }
    }
    if (qEnvironmentVariableIsSet("BENCH_CPU_ONLY") || !only.isEmpty()) return 0;
  }

  const Phase plain = runPhase(w, master, 18432.0, 5000);
  print("line rate (18432/s)", plain);
  {
    // The same with every packet recorded to disk: the writer thread's CPU counts as the
    // window's, and the UI thread must not wait for the disk.
    QTemporaryDir recordDir;
    w.StartRecording(recordDir.path(), motlin::kDefaultRecordingLimit);
    const std::uint64_t before = w.Recording->writer()->packets();
    const Phase rec = runPhase(w, master, 18432.0, 5000);
    const std::uint64_t recorded = w.Recording->writer()->packets() - before;
    w.Recording->stop();
    print("line rate, recording", rec);
    std::printf("%-22s recording added %.1f%% of a core; %llu packets recorded into %lld files\n",
                "", (rec.cpuPerSecond - plain.cpuPerSecond) * 100.0,
                static_cast<unsigned long long>(recorded),
                static_cast<long long>(QDir(recordDir.path()).entryList(QDir::Files).size()));
  }
  if (!qEnvironmentVariableIsSet("BENCH_LINE_ONLY"))
    print("as fast as it keeps up", runPhase(w, master, 0.0, 3000));
  std::printf("packet table holds %zu rows; grid shows %d\n", w.bdsPackets.recordCount(),
              w.dsPackets->rowCount());

  // A filter over the full table (typed at once), then the line rate with it set.
  {
    QElapsedTimer typed;
    typed.start();
    w.pgPackets->edtPacketFilter->setText(QStringLiteral("Cmd"));
    std::printf("%-22s filtering %zu packets took %.1f ms\n", "filter set",
                w.bdsPackets.recordCount(), double(typed.nsecsElapsed()) * 1e-6);
    print("line rate, filter set", runPhase(w, master, 18432.0, 5000));
    std::printf("%-22s grid shows %d of %zu packets\n", "", w.dsPackets->rowCount(),
                w.bdsPackets.recordCount());
    w.pgPackets->edtPacketFilter->clear();
  }

  if (!qEnvironmentVariableIsSet("BENCH_NO_PAGES")) {
    // One report lists the device; the user then chooses it on both pages.
    auto first = mixedFrames(1);
    ::write(master, first[0].data(), first[0].size());
    QEventLoop wait;
    QTimer::singleShot(200, &wait, &QEventLoop::quit);
    wait.exec();
    for (QComboBox* c : {w.cmbSensorsDevice, w.cmbPTPTimingDevice}) {
      const int i = c->findText(QStringLiteral("00124B000BE1C4A0"));
      if (i < 0) {
        std::fprintf(stderr, "device not listed\n");
        return 1;
      }
      c->setCurrentIndex(i);
      emit c->activated(i);
    }
    const auto chunks = mixedFrames(18432 / 10 * 6);
    for (QWidget* page : {w.tsPackets, w.tsSensors, w.tsPTP}) {
      w.PageControl1->setCurrentWidget(page);
      MeasureChart& chart = page == w.tsPTP ? *w.dcsPTPTiming : *w.dcsSensors;
      const auto rebuilds = chart.rebuilds();
      print(page == w.tsSensors ? "Sensors page, reports"
            : page == w.tsPTP   ? "PTP page, reports"
                                : "Packets page, reports",
            runPhase(w, master, 18432.0, 5000, chunks, 180));
      if (page == w.tsPackets)
        std::printf("%-22s (no chart on screen) sensor rows %zu, PTP rows %zu\n", "",
                    w.bdsSensors.recordCount(), w.bdsPTPTiming.recordCount());
      else
        std::printf("%-22s chart redrawn %llu times, %lld points per series; sensor rows %zu, "
                    "PTP rows %zu\n",
                    "", static_cast<unsigned long long>(chart.rebuilds() - rebuilds),
                    static_cast<long long>(chart.series(0)->count()), w.bdsSensors.recordCount(),
                    w.bdsPTPTiming.recordCount());
    }
  }
  if (!qEnvironmentVariableIsSet("BENCH_NO_DEVICES")) {
    // A node reporting from 100,000 addresses at the full line rate (921600 baud of 13-byte
    // frames): every frame lists a new device on both pages.
    constexpr std::size_t kDevices = 100000;
    constexpr double kRate = 921600.0 / 10.0 / 13.0;
    w.PageControl1->setCurrentWidget(w.tsSensors);
    const int listedBefore = w.cmbSensorsDevice->count();
    print("100,000 new devices", runPhase(w, master, kRate, int(kDevices / kRate * 1000) + 200,
                                          newDeviceFrames(kDevices), 180));
    std::printf("%-22s choosers list %d and %d devices (%d new)\n", "",
                w.cmbSensorsDevice->count() - 1, w.cmbPTPTimingDevice->count() - 1,
                w.cmbSensorsDevice->count() - listedBefore);
    QElapsedTimer t;
    t.start();
    w.cmbSensorsDevice->showPopup();
    QApplication::processEvents();
    const double openMs = double(t.nsecsElapsed()) * 1e-6;
    w.cmbSensorsDevice->hidePopup();
    t.restart();
    const int last = w.cmbSensorsDevice->count() - 1;
    w.cmbSensorsDevice->setCurrentIndex(last);
    emit w.cmbSensorsDevice->activated(last);
    QApplication::processEvents();
    std::printf("%-22s opening the Sensors chooser %.1f ms; choosing its last device %.1f ms\n", "",
                openMs, double(t.nsecsElapsed()) * 1e-6);
  }
  ::close(slave);
  ::close(master);
  return 0;
}
