// End to end: the window connected to the node simulator over a real pseudo-terminal.

#include "app/error_report.h"
#include "app/main_window.h"

#include <QAction>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <map>

using namespace motlin;

namespace {

// The simulator in a process of its own, its port linked into the test's device folder.
class Simulator {
public:
  Simulator(const QString& folder, const QStringList& extra) : folder_(folder) {
    proc_.setProgram(QStringLiteral(NODESIM_PATH));
    proc_.setArguments(QStringList{"--link", folder + "/tty.motlin-sim", "--stats-file",
                                   folder + "/stats.txt", "--quiet", "--seed", "5"} +
                       extra);
    proc_.start();
    proc_.waitForStarted();
    for (int i = 0; i < 200 && !QFile::exists(folder + "/tty.motlin-sim"); ++i) QTest::qWait(10);
  }
  ~Simulator() { stop(); }

  // Ends the simulator and returns its statistics.
  std::map<QString, QString> stop() {
    if (proc_.state() != QProcess::NotRunning) {
      // The simulator sends what is still on the line before it leaves; the window keeps
      // reading meanwhile, so the event loop runs while the test waits.
      ::kill(static_cast<pid_t>(proc_.processId()), SIGTERM);
      QElapsedTimer waited;
      waited.start();
      while (proc_.state() != QProcess::NotRunning && waited.elapsed() < 5000) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
      }
    }
    std::map<QString, QString> stats;
    QFile f(folder_ + "/stats.txt");
    if (f.open(QIODevice::ReadOnly))
      for (const QByteArray& line : f.readAll().split('\n'))
        if (const auto eq = line.indexOf('='); eq > 0)
          stats[QString::fromUtf8(line.left(eq))] = QString::fromUtf8(line.mid(eq + 1));
    return stats;
  }

private:
  QString folder_;
  QProcess proc_;
};

// Runs the event loop for `ms` as the program's own loop does. (QTest::qWait sleeps between its
// rounds of events, which would delay every arrival by up to 10 ms and spoil the clock figures.)
void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

bool waitFor(const std::function<bool()>& ok, int ms) {
  QElapsedTimer t;
  t.start();
  while (!ok()) {
    if (t.elapsed() > ms) return false;
    spin(20);
  }
  return true;
}

struct Session {
  QTemporaryDir dir;
  QStringList errors;
  std::unique_ptr<Simulator> sim;
  std::unique_ptr<TfrmMain> win;

  explicit Session(const QStringList& simArgs = {}) {
    ErrorBox() = [this](const QString&, const QString& text) {
      errors << text;
      return true;
    };
    sim = std::make_unique<Simulator>(dir.path(), simArgs);
    win = std::make_unique<TfrmMain>(DefaultLocalClock(), dir.path());
    win->MessageBox = [this](const QString&, const QString& text) { errors << text; };
    win->AskSaveCaptured = [] { return SaveAnswer::Discard; };
    win->FormActivate();
  }

  bool connect() {
    const int i = win->cmbSerialSelect->findText(QStringLiteral("tty.motlin-sim"));
    if (i < 0) return false;
    win->cmbSerialSelect->setCurrentIndex(i);
    win->cmbBaudRate->setCurrentText(QStringLiteral("921600"));
    win->actConnOpen->trigger();
    return win->actConnClose->isEnabled();
  }
};

} // namespace

class EndToEnd : public QObject {
  Q_OBJECT
private slots:
  void packetsFlowAndDecode() {
    Session s;
    QVERIFY(s.connect());
    QVERIFY(waitFor([&] { return s.win->bdsPackets.recordCount() >= 10; }, 10000));
    s.win->bdsPackets.First();
    s.win->ShowCurrentPacket();
    const QString log = s.win->mmoTextRcv->toPlainText();
    QVERIFY2(log.startsWith(QStringLiteral("0x4180 - CC2480 System Reset Indication\nLength: 6")),
             qPrintable(log));
    QVERIFY(s.errors.isEmpty());
  }

  // The node keeps still until Set Clock, so every frame it sends reaches the window: the rows
  // are exactly what it sent, numbered without a gap.
  void noFrameLost() {
    Session s({"--hold", "--rate", "20"});
    QVERIFY(s.connect());
    s.win->actSetClock->trigger();
    spin(4000);
    const auto stats = s.sim->stop();
    spin(300); // the last bytes in flight
    const auto sent = stats.at(QStringLiteral("frames_sent_total")).toULongLong();
    QVERIFY(sent > 100);
    QCOMPARE(static_cast<qulonglong>(s.win->bdsPackets.recordCount()), sent);
    auto& id = s.win->bdsPackets.fieldByName("Id");
    s.win->bdsPackets.First();
    for (std::int64_t expected = 1; !s.win->bdsPackets.eof(); ++expected, s.win->bdsPackets.Next())
      QCOMPARE(id.asInt64(), expected);
  }

  // After Set Clock every time report is answered and the node's clock stays near the
  // computer's. The simulator samples the offset at each report. Two things keep it from zero:
  // the time a report takes from the node to the program's clock reading, and the millisecond
  // resolution of that reading, which makes a one-second interval uncertain by up to a
  // millisecond; with the node's 1000 ns tick the computed tick size then flips to 999 or 1001
  // now and then, a 1000 ppm step for one second. Typical medians are 0.1-0.3 ms; the bound is
  // 2 ms, and builds that run much slower (sanitizers) get more through
  // MOTLIN_E2E_CLOCK_LIMIT_NS.
  void clockDisciplineBringsTheNodeIn() {
    Session s;
    QVERIFY(s.connect());
    s.win->actSetClock->trigger();
    spin(6500); // several time reports, each answered
    auto stats = s.sim->stop();
    std::vector<double> recent;
    for (const QString& v : stats[QStringLiteral("offset_recent_ns")].split(','))
      if (!v.isEmpty()) recent.push_back(std::abs(v.toDouble()));
    QVERIFY(recent.size() >= 5);
    std::sort(recent.begin(), recent.end());
    const double median = recent[recent.size() / 2];
    const double limit = qEnvironmentVariableIsSet("MOTLIN_E2E_CLOCK_LIMIT_NS")
                             ? qEnvironmentVariable("MOTLIN_E2E_CLOCK_LIMIT_NS").toDouble()
                             : 2e6;
    qInfo("node clock offset after the discipline: median of the last five samples %.0f ns"
          " (samples %s ns); tick sizes %s, adjustments %s",
          median, qPrintable(stats[QStringLiteral("offset_recent_ns")]),
          qPrintable(stats[QStringLiteral("cmd_tick_size")]),
          qPrintable(stats[QStringLiteral("cmd_time_adjust")]));
    QVERIFY(stats[QStringLiteral("cmd_time_adjust")].toInt() >= 3);
    QVERIFY2(median < limit, qPrintable(QString::number(median)));
  }

  void memoryDumpRoundTrip() {
    Session s;
    QVERIFY(s.connect());
    s.win->mkeDumpAddress->setText(QStringLiteral("0x1234"));
    s.win->speDumpSize->setValue(4);
    s.win->actMemoryDump->trigger();
    auto& cmd = s.win->bdsPackets.fieldByName("Command");
    QVERIFY(waitFor(
        [&] {
          for (std::size_t p = 0; p < s.win->bdsPackets.recordCount(); ++p) {
            ActiveRowScope row(s.win->bdsPackets, p);
            if (cmd.asInt64() == 0xE103) {
              s.win->bdsPackets.MoveTo(p);
              return true;
            }
          }
          return false;
        },
        5000));
    s.win->ShowCurrentPacket();
    const QString log = s.win->mmoTextRcv->toPlainText();
    QVERIFY2(log.contains(QStringLiteral("Memory dump\n  Status: OK\n  Data: ")), qPrintable(log));
  }
};

QTEST_MAIN(EndToEnd)
#include "test_e2e.moc"
