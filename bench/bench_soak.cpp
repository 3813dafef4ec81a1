// Soak: the node simulator at its full rate (50 nodes, --rate 100) into a connected window whose
// Sensors and PTP Timings pages both show a device, for a long run. Prints memory every minute and
// its growth from minute 5 to the end (goal: under 1 MB), frames lost, the longest event-loop stall
// and the window's CPU time per second. Every packet is also recorded (unless --no-record), and
// the files are read back at the end: every packet in them, Ids in order.
//
//   bench_soak [SECONDS] [--no-record]   (default 3600)

#include "app/error_report.h"
#include "app/main_window.h"
#include "app/recording_control.h"
#include "capture/packet_table.h"
#include "capture_rows.h"
#include "store/capture_file.h"
#include "temp_home.h" // settings and state in folders of this run

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <map>
#include <string>
#include <sys/resource.h>

using namespace motlin;

namespace {

long residentKiB() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return -1;
}

double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

} // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int seconds = 3600;
  bool record = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--no-record")
      record = false;
    else if (a != "--record")
      seconds = std::atoi(argv[i]);
  }
  QTemporaryDir dir;
  QTemporaryDir recordDir;
  QStringList boxes;
  ErrorBox() = [&](const QString&, const QString& text) {
    boxes << text;
    return true;
  };

  QProcess sim;
  sim.setProgram(QStringLiteral(NODESIM_PATH));
  sim.setArguments({"--link", dir.filePath("tty.motlin-sim"), "--stats-file",
                    dir.filePath("stats.txt"), "--quiet", "--hold", "--rate", "100", "--nodes",
                    "50"});
  sim.start();
  sim.waitForStarted();
  for (int i = 0; i < 200 && !QFile::exists(dir.filePath("tty.motlin-sim")); ++i) spin(10);

  TfrmMain win(DefaultLocalClock(), dir.path());
  win.MessageBox = [&](const QString&, const QString& text) { boxes << text; };
  win.AskSaveCaptured = [] { return SaveAnswer::Discard; };
  win.show();
  if (record) win.StartRecording(recordDir.path(), kDefaultRecordingLimit);
  win.FormActivate();
  win.cmbSerialSelect->setCurrentIndex(win.cmbSerialSelect->findText("tty.motlin-sim"));
  win.cmbBaudRate->setCurrentText(QStringLiteral("921600"));
  win.actConnOpen->trigger();
  if (!win.actConnClose->isEnabled()) {
    std::fprintf(stderr, "bench_soak: could not connect to the simulator\n");
    return 1;
  }
  win.actSetClock->trigger(); // the simulator starts talking now

  // Choose the first remote device on both pages, as a user would.
  QElapsedTimer t;
  t.start();
  while (win.cmbSensorsDevice->count() < 2 && t.elapsed() < 10000) spin(20);
  win.cmbSensorsDevice->setCurrentIndex(1);
  win.cmbSensorsDeviceChange();
  win.cmbPTPTimingDevice->setCurrentIndex(1);
  win.cmbPTPTimingDeviceChange();

  // The lateness of a 10 ms timer is the longest the event loop was kept from its work.
  qint64 longestStall = 0;
  QElapsedTimer tick;
  tick.start();
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout,
                   [&] { longestStall = std::max(longestStall, tick.restart() - 10); });

  spin(5000); // tables and caches fill before memory is first read
  const long rssStart = residentKiB();
  const double cpuStart = cpuSeconds();
  QElapsedTimer run;
  run.start();
  probe.start(10);
  tick.restart();
  long rssPeak = rssStart;
  long rssMinute5 = -1;
  int minute = 0;
  std::printf("soak: minute 0: %ld KiB\n", rssStart);
  std::fflush(stdout);
  while (run.elapsed() < qint64(seconds) * 1000) {
    spin(1000);
    const long rss = residentKiB();
    rssPeak = std::max(rssPeak, rss);
    if (run.elapsed() >= qint64(minute + 1) * 60000) {
      ++minute;
      if (minute == 5) rssMinute5 = rss;
      std::printf("soak: minute %d: %ld KiB, %lld frames\n", minute, rss,
                  static_cast<long long>(win.state.intPacketId - 1));
      std::fflush(stdout);
    }
  }
  probe.stop();
  const double cpuPerSecond = (cpuSeconds() - cpuStart) / (double(run.elapsed()) / 1000.0);
  const long rssEnd = residentKiB();

  // The simulator sends what is still on the line before it leaves; the window keeps reading
  // meanwhile, so the event loop runs while it waits.
  ::kill(static_cast<pid_t>(sim.processId()), SIGTERM);
  QElapsedTimer waited;
  waited.start();
  while (sim.state() != QProcess::NotRunning && waited.elapsed() < 5000) spin(10);
  spin(500);
  std::map<QString, QString> stats;
  QFile f(dir.filePath("stats.txt"));
  if (f.open(QIODevice::ReadOnly))
    for (const QByteArray& line : f.readAll().split('\n'))
      if (const auto eq = line.indexOf('='); eq > 0)
        stats[QString::fromUtf8(line.left(eq))] = QString::fromUtf8(line.mid(eq + 1));
  const long long sent = stats[QStringLiteral("frames_sent_total")].toLongLong();
  const long long received = win.state.intPacketId - 1;
  win.Recording->stop();

  std::printf("soak: %d s at full line rate, both pages showing device %s\n", seconds,
              qPrintable(win.cmbSensorsDevice->currentText()));
  std::printf("  frames sent %lld, received %lld, lost %lld (%.0f frames/s)\n", sent, received,
              sent - received, double(received) / (run.elapsed() / 1000.0 + 5.5));
  std::printf("  packet rows %zu, sensor rows %zu, PTP rows %zu\n", win.bdsPackets.recordCount(),
              win.bdsSensors.recordCount(), win.bdsPTPTiming.recordCount());
  std::printf("  memory: %ld KiB at start, %ld KiB at end, %ld KiB at most\n", rssStart, rssEnd,
              rssPeak);
  if (rssMinute5 >= 0)
    std::printf("  growth from minute 5 to the end: %ld KiB (goal: under 1024)\n",
                rssEnd - rssMinute5);
  std::printf("  longest stall of a 10 ms timer: %lld ms\n", static_cast<long long>(longestStall));
  std::printf("  window CPU: %.1f%% of one core\n", cpuPerSecond * 100.0);
  if (record) {
    const auto [recorded, inOrder] =
        test::CheckRecordedIds(recordDir.path().toStdString(), "motlin-", "bench_soak");
    std::printf("  recorded %lld packets (%lld not recorded), Ids %s\n", recorded,
                received - recorded, inOrder ? "1, 2, 3, ... in order" : "OUT OF ORDER");
  }
  // The absolute figures of the clock discipline belong here, not in a test: on a loaded machine
  // they grow with the delivery time of the reports.
  std::printf("  node clock offset at the end: %s ns; last five reports: %s ns; largest in the\n"
              "  last minute: %s ns; largest tick size change sent: %s ppm\n",
              qPrintable(stats[QStringLiteral("offset_last_ns")]),
              qPrintable(stats[QStringLiteral("offset_recent_ns")]),
              qPrintable(stats[QStringLiteral("offset_max_abs_last_minute_ns")]),
              qPrintable(stats[QStringLiteral("tick_size_max_change_ppm")]));
  std::printf("  messages: %lld (none expected: the window waits for the device to return)\n",
              static_cast<long long>(boxes.size()));
  return 0;
}
