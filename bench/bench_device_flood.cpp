// Memory under a flood of sensor reports from ever-new devices at the full line rate (921,600
// baud: about 1,060 reports of 87 bytes a second), through the window's receive path, device
// lists and choosers. Prints the resident set every 10 s; the goal is flat within 10 MB once the
// device lists are full (10,000 devices, after about 10 s).
//
//   bench_device_flood [SECONDS]   (default 300)

#include "app/main_window.h"
#include "capture/process_packet.h"
#include "window_rig.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

double rssMb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  QTemporaryDir xdg;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg.filePath(QStringLiteral("config"))));
  qputenv("XDG_STATE_HOME", QFile::encodeName(xdg.filePath(QStringLiteral("state"))));
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  FakeClock clock;
  QTemporaryDir devices;
  motlin::TfrmMain w(clock, devices.path());
  w.show();
  motlin::ClockDisciplineState discipline;
  motlin::ReceiveContext ctx{w.state, discipline, clock, nullptr, nullptr};
  constexpr int kPerSecond = 1060;
  constexpr int kTickMs = 50;
  std::uint64_t device = 0x00124B0000000000;
  QElapsedTimer t;
  t.start();
  std::int64_t sent = 0;
  int nextReport = 0;
  std::printf("%6s %10s %9s %9s\n", "s", "reports", "devices", "RSS MB");
  while (t.elapsed() < seconds * 1000LL) {
    const std::int64_t due = t.elapsed() * kPerSecond / 1000;
    std::string bytes;
    for (; sent < due; ++sent) {
      motlin::test::Report r;
      r.device = device++;
      bytes += motlin::test::reportFrame(r).toStdString();
    }
    w.state.strRxBuf += bytes;
    motlin::ProcessPacket(w.state.strRxBuf, w.bdsPackets, false, ctx);
    QCoreApplication::processEvents(QEventLoop::AllEvents, kTickMs);
    if (t.elapsed() >= nextReport * 10000LL) {
      std::printf("%6lld %10lld %9zu %9.1f\n", static_cast<long long>(t.elapsed() / 1000),
                  static_cast<long long>(sent), w.lstSensorsDevice.count() - 1, rssMb());
      std::fflush(stdout);
      ++nextReport;
    }
    QThread::msleep(kTickMs / 2);
  }
  std::printf("left out of the Sensors chooser: %llu devices\n",
              static_cast<unsigned long long>(w.lstSensorsDevice.leftOut()));
  return 0;
}
