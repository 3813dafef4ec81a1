// The clock discipline while the window's thread is kept busy the way a user keeps it busy. For
// each scenario the node simulator runs into a connected window with a full packet table; after
// Set Clock the window is made busy for the measured seconds, then the simulator's statistics file
// says what the node's clock went through. Printed per scenario:
//   - the largest step beyond the node's true offset: over consecutive time reports, the offset
//     the next report found minus the line delivery of the one before (made -> written to the
//     line, as the simulator measured it): what an adjustment got wrong beyond the line's delay;
//   - the share of time reports answered (the window's line counters);
//   - the largest tick-size change sent, in ppm of the node's tick;
//   - the node's offset at the end, and the median |offset| over the measured reports.
//
//   bench_clock_stalls [SECONDS]   (default 30)

#include "app/error_report.h"
#include "app/main_window.h"
#include "app/packets_page.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

using namespace motlin;

namespace {

void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

struct Scenario {
  const char* name;
  double driftPpm;
  // Starts making the window busy; returns what stops it.
  std::function<std::function<void()>(TfrmMain&, const QString& dir)> start;
};

// A timer that calls `f` every `ms` on the window's thread.
std::function<void()> every(int ms, std::function<void()> f) {
  auto* t = new QTimer;
  t->setTimerType(Qt::PreciseTimer);
  QObject::connect(t, &QTimer::timeout, f);
  t->start(ms);
  return [t] { delete t; };
}

void block(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

struct Figures {
  double worstStepMs = 0, medianAbsOffsetMs = 0, lastOffsetMs = 0, answeredShare = 0;
  QString tickPpm;
  int reports = 0;
  int rows = 0; // in the packet table when the measured part began
};

Figures run(const Scenario& sc, int seconds) {
  QTemporaryDir dir;
  QProcess sim;
  sim.setProgram(QStringLiteral(NODESIM_PATH));
  sim.setArguments({"--link", dir.filePath("tty.motlin-sim"), "--stats-file",
                    dir.filePath("stats.txt"), "--quiet", "--rate", "20", "--drift-ppm",
                    QString::number(sc.driftPpm)});
  sim.start();
  sim.waitForStarted();
  for (int i = 0; i < 200 && !QFile::exists(dir.filePath("tty.motlin-sim")); ++i) spin(10);

  TfrmMain win(DefaultLocalClock(), dir.path());
  win.MessageBox = [](const QString&, const QString&) {};
  win.AskSaveCaptured = [] { return SaveAnswer::Discard; };
  win.FileDialog = [](const FileDialogSpec&) { return QString(); };
  win.show();
  win.FormActivate();
  win.cmbSerialSelect->setCurrentIndex(win.cmbSerialSelect->findText("tty.motlin-sim"));
  win.cmbBaudRate->setCurrentText(QStringLiteral("921600"));
  win.actConnOpen->trigger();
  if (!win.actConnClose->isEnabled()) {
    std::fprintf(stderr, "bench_clock_stalls: could not connect to the simulator\n");
    std::exit(1);
  }
  QElapsedTimer t;
  t.start();
  while (win.bdsPackets.recordCount() < 10000 && t.elapsed() < 30000) spin(100);
  while (win.cmbSensorsDevice->count() < 2 && t.elapsed() < 40000) spin(100);
  win.actSetClock->trigger();
  spin(3500); // a reference and two answers before the measured part
  const std::int64_t measuredFrom = DefaultLocalClock().now() * 1000000;
  const LineCounters before = win.lineCounters();
  const int rowsAtStart = int(win.bdsPackets.recordCount());
  const std::function<void()> stop = sc.start(win, dir.path());
  spin(seconds * 1000);
  stop();
  const LineCounters after = win.lineCounters();

  ::kill(static_cast<pid_t>(sim.processId()), SIGTERM);
  QElapsedTimer waited;
  waited.start();
  while (sim.state() != QProcess::NotRunning && waited.elapsed() < 5000) spin(10);
  std::map<QString, QString> stats;
  QFile f(dir.filePath("stats.txt"));
  if (f.open(QIODevice::ReadOnly))
    for (const QByteArray& line : f.readAll().split('\n'))
      if (const auto eq = line.indexOf('='); eq > 0)
        stats[QString::fromUtf8(line.left(eq))] = QString::fromUtf8(line.mid(eq + 1));

  struct Report {
    std::int64_t emittedAt, writtenAt, offsetNs;
  };
  std::vector<Report> reports;
  for (const QString& r : stats[QStringLiteral("time_reports")].split(',', Qt::SkipEmptyParts)) {
    const QStringList p = r.split(':');
    if (p.size() == 4 && p[1].toLongLong() >= measuredFrom && p[2].toLongLong() >= 0)
      reports.push_back({p[1].toLongLong(), p[2].toLongLong(), p[3].toLongLong()});
  }
  Figures out;
  out.rows = rowsAtStart;
  out.reports = int(reports.size());
  std::vector<double> absOffsets;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    absOffsets.push_back(std::abs(double(reports[i].offsetNs)) / 1e6);
    if (i == 0) continue;
    const double step = std::abs(double(reports[i].offsetNs) -
                                 double(reports[i - 1].writtenAt - reports[i - 1].emittedAt));
    out.worstStepMs = std::max(out.worstStepMs, step / 1e6);
  }
  if (!absOffsets.empty()) {
    std::nth_element(absOffsets.begin(), absOffsets.begin() + long(absOffsets.size() / 2),
                     absOffsets.end());
    out.medianAbsOffsetMs = absOffsets[absOffsets.size() / 2];
    out.lastOffsetMs = double(reports.back().offsetNs) / 1e6;
  }
  const double answered = double(after.reportsAnswered - before.reportsAnswered);
  const double stale = double(after.reportsStale - before.reportsStale);
  out.answeredShare = answered + stale > 0 ? answered / (answered + stale) : 0;
  out.tickPpm = stats[QStringLiteral("tick_size_max_change_ppm")];
  return out;
}

} // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  ErrorBox() = [](const QString&, const QString&) { return true; };
  auto nothing = [](TfrmMain&, const QString&) { return std::function<void()>([] {}); };
  auto blocks = [](TfrmMain&, const QString&) {
    auto a = every(500, [] { block(20); });
    auto b = every(2000, [] { block(200); });
    return std::function<void()>([a, b] {
      a();
      b();
    });
  };
  auto typing = [](TfrmMain& w, const QString&) {
    // Types "sensor", then clears it, one key every 300 ms.
    auto n = std::make_shared<int>(0);
    return every(300, [&w, n] {
      const QString word = QStringLiteral("sensor");
      const int k = (*n)++ % int(word.size() + 1);
      w.pgPackets->edtPacketFilter->setText(word.left(k));
    });
  };
  auto choosing = [](TfrmMain& w, const QString&) {
    auto n = std::make_shared<int>(0);
    return every(1000, [&w, n] {
      const int count = w.cmbSensorsDevice->count();
      if (count < 2) return;
      w.cmbSensorsDevice->setCurrentIndex(1 + (*n)++ % (count - 1));
      w.cmbSensorsDeviceChange();
    });
  };
  auto saving = [](TfrmMain& w, const QString& dir) {
    auto n = std::make_shared<int>(0);
    return every(2000, [&w, n, dir] {
      if ((*n)++ % 2 == 0)
        w.actFileSaveAsAccept(dir + QStringLiteral("/save.mtq"));
      else
        w.actFileExportAccept(dir + QStringLiteral("/export.csv"));
    });
  };
  const Scenario scenarios[] = {
      {"idle", 40, nothing},
      {"idle, node 2000 ppm fast", 2000, nothing},
      {"blocks of 20 ms every 0.5 s and 200 ms every 2 s", 40, blocks},
      {"the same, node 2000 ppm fast", 2000, blocks},
      {"typing a filter over 10,000 rows", 40, typing},
      {"choosing a device on Sensors over 10,000 rows", 40, choosing},
      {"Save As and Export of a full table", 40, saving},
  };
  std::printf("clock discipline under window stalls, %d s each (goal: steps within 2 ms of the\n"
              "line's delivery, at least 90 %% answered, median |offset| below 0.2 ms idle)\n",
              seconds);
  std::printf("%-50s %9s %9s %9s %10s %10s %7s %6s\n", "scenario", "step ms", "answered",
              "tick ppm", "end ms", "median ms", "reports", "rows");
  for (const Scenario& sc : scenarios) {
    const Figures f = run(sc, seconds);
    std::printf("%-50s %9.3f %8.0f%% %9s %10.3f %10.3f %7d %6d\n", sc.name, f.worstStepMs,
                f.answeredShare * 100, qPrintable(f.tickPpm), f.lastOffsetMs, f.medianAbsOffsetMs,
                f.reports, f.rows);
    std::fflush(stdout);
  }
  return 0;
}
