// End to end: the window connected to the node simulator over a real pseudo-terminal.

#include "temp_home.h" // settings and state in folders of this run
#include "app/error_report.h"
#include "app/main_window.h"
#include "app/recording_control.h"
#include "recorded_ids.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <map>
#include <thread>
#include <unordered_map>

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

// What the simulator recorded of the clock discipline, matched with the rows the window stored.
struct ClockRecord {
  struct Report {
    std::int64_t nodeNs, emittedAt, writtenAt, offsetNs;
    bool delivered = false;      // stored by the window, with:
    std::int64_t deliveryNs = 0; // made by the node -> time stamp of its row (ms, so it can
                                 // come out up to 1 ms below zero)
  };
  std::vector<Report> reports;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ticks; // value sent, tick it replaced
  std::vector<std::int64_t> adjusts;

  ClockRecord(std::map<QString, QString>& stats, TVellBufDataset& packets) {
    for (const QString& t : stats[QStringLiteral("tick_size_cmds")].split(',', Qt::SkipEmptyParts))
      ticks.emplace_back(t.section('/', 0, 0).toUInt(), t.section('/', 1, 1).toUInt());
    for (const QString& a :
         stats[QStringLiteral("time_adjust_cmds_ns")].split(',', Qt::SkipEmptyParts))
      adjusts.push_back(a.toLongLong());
    // Time stamps of the stored time reports by the node time they carry.
    std::unordered_map<std::int64_t, std::int64_t> stampMs;
    auto& cmd = packets.fieldByName("Command");
    auto& data = packets.fieldByName("Data");
    auto& secsField = packets.fieldByName("TimeStampUnix");
    auto& ms = packets.fieldByName("TimeStampMs");
    for (std::size_t p = 0; p < packets.recordCount(); ++p) {
      ActiveRowScope row(packets, p);
      const auto d = data.asBytes();
      if (cmd.asInt64() != 0xE104 || d.size() < 10) continue;
      std::int64_t secs = 0, nanos = 0;
      for (int i = 5; i >= 0; --i) secs = secs * 256 + d[static_cast<std::size_t>(i)];
      for (int i = 9; i >= 6; --i) nanos = nanos * 256 + d[static_cast<std::size_t>(i)];
      stampMs[secs * 1000000000 + nanos] = secsField.asInt64() * 1000 + ms.asInt64();
    }
    for (const QString& r : stats[QStringLiteral("time_reports")].split(',', Qt::SkipEmptyParts)) {
      const QStringList f = r.split(':');
      if (f.size() != 4) continue;
      Report rep{f[0].toLongLong(), f[1].toLongLong(), f[2].toLongLong(), f[3].toLongLong()};
      if (const auto it = stampMs.find(rep.nodeNs); it != stampMs.end() && rep.writtenAt >= 0) {
        rep.delivered = true;
        // From the moment the node read its clock for the report: a simulator held up between
        // making a report and writing it (a loaded machine) delays it just as the line would.
        rep.deliveryNs = it->second * 1000000 - rep.emittedAt;
      }
      reports.push_back(rep);
    }
  }

  // Largest change of tick size the node was sent, relative to the tick it had.
  [[nodiscard]] double largestTickChangePpm() const {
    double worst = 0;
    for (const auto& [value, before] : ticks)
      worst = std::max(worst, std::abs(double(value) - before) / std::max(1u, before) * 1e6);
    return worst;
  }
  [[nodiscard]] bool ticksWithinOnePercent() const {
    return std::all_of(ticks.begin(), ticks.end(), [](const auto& t) {
      return std::abs(std::int64_t(t.first) - std::int64_t(t.second)) <=
             std::max<std::int64_t>(1, t.second / 100);
    });
  }

  // The offset the discipline leaves is the delivery time of the report it answered plus the
  // millisecond resolution of the clock reading; anything the machine's load adds shows up in
  // the delivery times themselves. So over the last five reports the offset each one found must
  // match the delivery of the one before within 2 ms plus twice the spread of the deliveries
  // that shaped it: the report before (its adjustment) and the pair before that (its tick size,
  // whose error from one late reading is taken back one report later).
  bool offsetFollowsDelivery(QString& why) const {
    std::vector<const Report*> last;
    for (auto it = reports.rbegin(); it != reports.rend() && last.size() < 7; ++it)
      if (it->delivered) last.insert(last.begin(), &*it);
    return offsetFollowsDelivery(last, why);
  }
  // The same over every delivered report from the `from`th on.
  bool offsetFollowsDeliveryFrom(std::size_t from, QString& why) const {
    std::vector<const Report*> after;
    for (std::size_t i = from; i < reports.size(); ++i)
      if (reports[i].delivered) after.push_back(&reports[i]);
    return offsetFollowsDelivery(after, why);
  }
  bool offsetFollowsDelivery(const std::vector<const Report*>& last, QString& why) const {
    if (last.size() < 7) {
      why = QStringLiteral("only %1 delivered time reports").arg(last.size());
      return false;
    }
    std::int64_t lo = INT64_MAX, hi = INT64_MIN;
    for (const Report* r : last) {
      lo = std::min(lo, r->deliveryNs);
      hi = std::max(hi, r->deliveryNs);
    }
    const double bound = 2e6 + 2.0 * double(hi - lo);
    bool ok = true;
    why = QStringLiteral("bound %1 ns; offset/delivery before, ns:").arg(bound, 0, 'f', 0);
    for (std::size_t i = 2; i < last.size(); ++i) {
      const double diff = std::abs(double(last[i]->offsetNs) - double(last[i - 1]->deliveryNs));
      why += QStringLiteral(" %1/%2").arg(last[i]->offsetNs).arg(last[i - 1]->deliveryNs);
      ok = ok && diff <= bound;
    }
    return ok;
  }

  void print(const char* scenario) const {
    QString offsets, deliveries;
    for (const Report& r : reports) {
      offsets += QString::number(double(r.offsetNs) / 1e6, 'f', 3) + QLatin1Char(' ');
      deliveries += r.delivered ? QString::number(double(r.deliveryNs) / 1e6, 'f', 3) + ' '
                                : QStringLiteral("- ");
    }
    QString ticksText;
    for (const auto& [value, before] : ticks)
      ticksText += QStringLiteral("%1/%2 ").arg(value).arg(before);
    QString adjustText;
    for (const std::int64_t a : adjusts)
      adjustText += QString::number(double(a) / 1e6, 'f', 3) + ' ';
    qInfo("%s: largest tick change sent %.0f ppm; offset after the last report %.3f ms\n"
          "  ticks sent/replaced: %s\n  adjustments ms: %s\n  report offsets ms: %s\n"
          "  report deliveries ms: %s",
          scenario, largestTickChangePpm(),
          reports.empty() ? 0.0 : double(reports.back().offsetNs) / 1e6, qPrintable(ticksText),
          qPrintable(adjustText), qPrintable(offsets), qPrintable(deliveries));
  }
};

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

  // Stops the simulator, reads what it recorded and checks the discipline's commands and result.
  void checkClock(const char* scenario) {
    // The window reports the device gone once the simulator leaves; nothing before that.
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
    const QString status = win->StatusFields1->text(StatusFields::Field::Clock);
    QVERIFY2(status.startsWith(QStringLiteral("Clock: ")) &&
                 status.contains(QStringLiteral("tick")),
             qPrintable(status));
    auto stats = sim->stop();
    spin(300); // the last bytes in flight
    const ClockRecord rec(stats, win->bdsPackets);
    rec.print(scenario);
    QVERIFY2(rec.ticksWithinOnePercent(), "a tick size more than 1 % off the node's was sent");
    QString why;
    QVERIFY2(rec.offsetFollowsDelivery(why), qPrintable(why));
    qInfo("%s: %s", scenario, qPrintable(why));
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
    // The node keeps what it says until the port is opened, however long a loaded machine takes
    // to get the window there, so the first row is its reset indication.
    Session s({"--backlog", "60"});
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
  // computer's, as near as the time a report takes to reach the program allows.
  void clockDisciplineBringsTheNodeIn() {
    Session s;
    QVERIFY(s.connect());
    s.win->actSetClock->trigger();
    spin(7500); // several time reports, each answered
    s.checkClock("after Set Clock");
  }

  // Output the node made while nobody had the port open arrives in one piece on Connect; none
  // of it may steer the node's clock.
  void backlogAtConnect() {
    Session s({"--backlog", "8"});
    spin(9000);
    // As `motlin --port` does at start.
    s.win->ConnectAtStart((s.dir.path() + QStringLiteral("/tty.motlin-sim")).toStdString(), 921600);
    QVERIFY(s.win->actConnClose->isEnabled());
    spin(9000);
    s.checkClock("backlog of 8 s at Connect");
  }

  // The window's thread blocked for 10 s: the reports that waited meanwhile are read late.
  void blockedWindowThread() {
    Session s;
    QVERIFY(s.connect());
    spin(7000);
    QTimer::singleShot(0, [] {
      std::this_thread::sleep_for(std::chrono::seconds(qEnvironmentVariableIntValue("STALL_S")));
    });
    spin(50); // returns after the block
    spin(9000);
    s.checkClock("10 s block of the window's thread");
  }

  // Disconnect, 5 s, Connect: the node kept talking meanwhile.
  void reconnectAfterFiveSeconds() {
    Session s({"--backlog", "30"});
    QVERIFY(s.connect());
    spin(7000);
    s.win->actConnClose->trigger();
    spin(5000);
    s.win->actConnOpen->trigger();
    QVERIFY(s.win->actConnClose->isEnabled());
    spin(9000);
    s.checkClock("Disconnect, 5 s, Connect");
  }

  // The window's thread blocked for 5, 10, 20, 28 and 300 ms, each time just before a time report
  // arrives: the port's thread reads the report when it comes and answers it at once, so every
  // report is answered and every adjustment matches the node's true offset.
  void windowBlockedJustBeforeATimeReport() {
    Session s;
    QVERIFY(s.connect());
    s.win->actSetClock->trigger();
    spin(3500); // a reference and two answered reports
    auto& cmd = s.win->bdsPackets.fieldByName("Command");
    auto& secs = s.win->bdsPackets.fieldByName("TimeStampUnix");
    auto& ms = s.win->bdsPackets.fieldByName("TimeStampMs");
    // When the newest stored time report was read (computer time, ms).
    auto lastReportAt = [&]() -> std::int64_t {
      for (std::size_t p = s.win->bdsPackets.recordCount(); p-- > 0;) {
        ActiveRowScope row(s.win->bdsPackets, p);
        if (cmd.asInt64() == 0xE104) return secs.asInt64() * 1000 + ms.asInt64();
      }
      return -1;
    };
    std::size_t reportsBefore = 0;
    for (std::size_t p = 0; p < s.win->bdsPackets.recordCount(); ++p) {
      ActiveRowScope row(s.win->bdsPackets, p);
      if (cmd.asInt64() == 0xE104) ++reportsBefore;
    }
    const LineCounters before = s.win->lineCounters();
    for (const int blockMs : {5, 10, 20, 28, 300}) {
      const std::int64_t last = lastReportAt();
      QVERIFY(last > 0);
      // The node reports once a second; block from 1 ms before the next one is due.
      std::int64_t startIn = last + 1000 - 1 - DefaultLocalClock().now();
      while (startIn < 20) startIn += 1000; // that one is (nearly) here: the one after it
      QTimer::singleShot(int(startIn), Qt::PreciseTimer, [blockMs] {
        std::this_thread::sleep_for(std::chrono::milliseconds(blockMs));
      });
      spin(int(startIn) + blockMs + 500); // the block, then the report stored
      QVERIFY(lastReportAt() > last);
    }
    spin(2500); // more reports show the last adjustments' results
    const LineCounters after = s.win->lineCounters();
    QCOMPARE(after.reportsStale, before.reportsStale);
    QVERIFY(after.reportsAnswered >= before.reportsAnswered + 5);
    auto stats = s.sim->stop();
    spin(300);
    const ClockRecord rec(stats, s.win->bdsPackets);
    rec.print("window blocked just before time reports");
    QVERIFY2(rec.ticksWithinOnePercent(), "a tick size more than 1 % off the node's was sent");
    QString why;
    // From the last report before the first block (answered; the next one's offset shows it).
    QVERIFY2(rec.offsetFollowsDeliveryFrom(reportsBefore - 1, why), qPrintable(why));
    qInfo("blocked window: %s", qPrintable(why));
  }

  // Ten seconds of a blocked window's thread at full line rate, with a recording running: the
  // frames wait for the window and are then stored, every one, in order.
  void tenSecondStallAtFullLineRate() {
    Session s({"--hold", "--rate", "1000"});
    QTemporaryDir rec;
    s.win->StartRecording(rec.path(), kDefaultRecordingLimit);
    QVERIFY(s.connect());
    s.win->actSetClock->trigger(); // the simulator starts talking now
    spin(1000);
    std::size_t waitingAfterStall = 0;
    QTimer::singleShot(0, [&] {
      std::this_thread::sleep_for(std::chrono::seconds(10));
      waitingAfterStall = s.win->Serial->reader().queue().waitingFrames();
    });
    spin(50);                           // returns after the block
    QVERIFY(waitingAfterStall > 10000); // the line kept coming meanwhile
    spin(2000);
    const auto stats = s.sim->stop();
    spin(300);
    s.win->actConnClose->trigger();
    QCOMPARE(s.win->Serial->reader().queue().waitingFrames(), std::size_t(0));
    QCOMPARE(s.win->Serial->reader().queue().dropped(), std::uint64_t(0));
    s.win->Recording->stop();

    // Every frame the port's thread cut is a row; the simulator's own count can run a few
    // kilobytes ahead, since closing its terminal at exit drops what the terminal still holds.
    const LineCounters n = s.win->lineCounters();
    const auto sent = static_cast<std::int64_t>(n.framesReceived);
    QVERIFY(sent > 15000);
    QCOMPARE(n.badCheckFrames, 0u);
    QCOMPARE(n.bytesSkipped, 0u);
    QVERIFY2(stats.at(QStringLiteral("bytes_sent_total")).toULongLong() - n.bytesReceived <= 8192,
             qPrintable(stats.at(QStringLiteral("bytes_sent_total"))));
    // The recording holds every frame, Ids 1..sent without a gap.
    const std::vector<std::int64_t> ids = RecordedIds(rec.path());
    QCOMPARE(std::int64_t(ids.size()), sent);
    for (std::size_t k = 0; k < ids.size(); ++k) QCOMPARE(ids[k], std::int64_t(k + 1));
    // The table holds the newest 10,000.
    QCOMPARE(s.win->bdsPackets.recordCount(), std::size_t(10000));
    s.win->bdsPackets.First();
    QCOMPARE(std::int64_t(s.win->bdsPackets.fieldByName("Id").asInt64()), sent - 9999);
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
