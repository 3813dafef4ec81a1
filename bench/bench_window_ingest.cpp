// Feeds a connected, visible main window through a pseudo-terminal, first at the worst case of
// the line (921600 baud of five-byte frames: 18,432 frames per second), then as fast as the
// window keeps up, and prints what it ingested, its longest event-loop stall and its CPU use.

#include "app/error_report.h"
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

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

// Five-byte frames (no payload), the densest the line can carry.
std::vector<char> frames(std::size_t count) {
  std::vector<char> out;
  out.reserve(count * 5);
  for (std::size_t i = 0; i < count; ++i) {
    const char cmd1 = char(i & 0x7F);
    out.insert(out.end(), {char(0xFE), 0, char(0x46), cmd1, char(0x46 ^ cmd1)});
  }
  return out;
}

struct Feeder {
  int master;
  std::atomic<bool> stop{false};
  std::atomic<long long> sent{0};
  clockid_t cpuClock{};

  void writeAll(const char* p, std::size_t n) {
    while (n > 0 && !stop) {
      const ssize_t w = ::write(master, p, n);
      if (w > 0) {
        p += w;
        n -= std::size_t(w);
      } else {
        pollfd pf{master, POLLOUT, 0};
        ::poll(&pf, 1, 5);
      }
    }
  }
  // framesPerSecond 0: as fast as the pty takes them.
  void run(double framesPerSecond) {
    pthread_getcpuclockid(pthread_self(), &cpuClock);
    const auto chunk = frames(framesPerSecond > 0 ? 184 : 2048);
    const auto start = std::chrono::steady_clock::now();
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
      writeAll(chunk.data(), chunk.size());
      sent += static_cast<long long>(chunk.size() / 5);
    }
  }
};

struct Phase {
  double wall, framesIn, maxStallMs, maxBusyMs, cpuPerSecond;
  long long framesSent;
};

Phase runPhase(motlin::TfrmMain& w, int master, double rate, int ms) {
  Feeder feeder{master};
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
  // Let the rest in before the next phase.
  QEventLoop settle;
  QTimer::singleShot(300, &settle, &QEventLoop::quit);
  settle.exec();
  return p;
}

void print(const char* name, const Phase& p) {
  std::printf("%-22s sent %8lld frames, ingested %8.0f frames/s over %.1f s\n"
              "%-22s longest stall of a 10 ms timer %6.1f ms (UI thread busy at most %5.1f ms "
              "of it), window CPU %5.1f%% of a core\n",
              name, p.framesSent, p.framesIn / p.wall, p.wall, "", p.maxStallMs, p.maxBusyMs,
              p.cpuPerSecond * 100.0);
}

} // namespace

int main(int argc, char** argv) {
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
  w.actEnumerateSerial->trigger();
  w.cmbSerialSelect->setCurrentIndex(0);
  w.cmbBaudRate->setCurrentText("921600");
  w.actConnOpen->trigger();
  if (!w.Serial->isOpen()) {
    std::fprintf(stderr, "could not connect to %s\n", name);
    return 1;
  }

  print("line rate (18432/s)", runPhase(w, master, 18432.0, 5000));
  if (!qEnvironmentVariableIsSet("BENCH_LINE_ONLY"))
    print("as fast as it keeps up", runPhase(w, master, 0.0, 3000));
  std::printf("packet table holds %zu rows; grid shows %d\n", w.bdsPackets.recordCount(),
              w.dsPackets->rowCount());
  ::close(slave);
  ::close(master);
  return 0;
}
