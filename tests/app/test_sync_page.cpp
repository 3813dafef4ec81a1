// The Synchronisation page: fed by live rows, its summary line as mtqtool clock prints the same
// rows, the state word, rebuilt on Open and emptied by New, nothing drawn while hidden, the node
// table's model and marking, and the CSV export.

#include "app/sync_page.h"
#include "store/capture_file.h"
#include "tools/mtqtool.h"
#include "window_rig.h"

#include <QAbstractItemModelTester>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLineSeries>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <sstream>

using namespace motlin;
using namespace motlin::test;

namespace {

QByteArray timeReportFrame(std::int64_t nodeMs, std::uint32_t tick) {
  const std::uint64_t s = static_cast<std::uint64_t>(nodeMs / 1000);
  const auto ns = static_cast<std::uint32_t>((nodeMs % 1000) * 1000000);
  return frame(0xE104, le(s, 6) + le(ns, 4) + le(tick, 4));
}

// A connected window whose clock the test moves before each frame it sends.
struct SyncRig : Rig {
  Pty pty;
  SyncRig() {
    link("cu.gw", pty.slavePath);
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get())) qWarning("window not exposed");
    connectTo("cu.gw");
  }
  // Sends `bytes` with the computer's clock at `at` and waits until the window stored them.
  bool sendAt(LocalTime at, const QByteArray& bytes, std::size_t frames = 1) {
    clock.t = at;
    const std::size_t before = rows();
    pty.send(bytes);
    return QTest::qWaitFor([&] { return rows() >= before + frames; }, 5000);
  }
  void showPage() const {
    w->PageControl1->setCurrentWidget(w->tsSync);
    QCoreApplication::processEvents();
  }
};

std::string toolOutput(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = RunClock(args, out, err);
  if (status != 0) qWarning("mtqtool clock: %s", err.str().c_str());
  return out.str();
}

class TestSyncPage : public QObject {
  Q_OBJECT
private slots:
  void init() { QCoreApplication::processEvents(); }

  void summaryLineIsTheToolsIntervalAndStateWordFollowsTheOffsets() {
    SyncRig r;
    SyncPage* page = r.w->pgSync;
    QCOMPARE(r.w->PageControl1->tabText(r.w->PageControl1->indexOf(r.w->tsSync)),
             "Synchronisation");
    QCOMPARE(page->stateWord(), "no reference");
    const LocalTime t0 = r.clock.t;
    // 12 reports a second apart, the node's clock on the computer's; with 10 s intervals they
    // span two.
    for (int i = 0; i < 12; ++i)
      QVERIFY(r.sendAt(t0 + 1000 * i, timeReportFrame(t0 + 1000 * i, 1000 + i % 3)));
    r.w->updateClockStatus();
    QCOMPARE(page->stateWord(), "in step");
    // One report 5 ms off: more than 1 ms.
    QVERIFY(r.sendAt(t0 + 12000, timeReportFrame(t0 + 12000 - 5, 1000)));
    r.w->updateClockStatus();
    QCOMPARE(page->stateWord(), "settling");

    page->setIntervalS(10, r.w->bdsPackets);
    const QString line = page->summaryLine();
    // The newest report's interval on the clock's 10 s grid, named by the time it begins.
    const auto begins = RowTimeText((t0 + 12000) / 10000 * 10, 0);
    QVERIFY2(line.contains(QString::fromStdString(" interval " + *begins + ": reports ")),
             qPrintable(line));
    const QString path = r.dir.filePath(QStringLiteral("sync.mtq"));
    SaveCaptureFile(path.toStdString(), r.w->bdsPackets, r.w->state.intPacketId);
    const std::string text = toolOutput({"--interval", "10", path.toStdString()});
    QVERIFY2(text.find(line.toStdString() + "\n") != std::string::npos, text.c_str());

    // New empties the page; Open gives it the same rows again.
    r.w->actFileNewExecute();
    QCOMPARE(page->summaryLine(), "No time report");
    QCOMPARE(page->summary().all().reports(), 0u);
    r.w->actFileOpenAccept(path);
    QCOMPARE(page->summaryLine(), line);
    QCOMPARE(page->summary().all().reports(), 13u);
  }

  void drawsOnlyWhileShownAndAtMostFourTimesASecond() {
    SyncRig r;
    SyncPage* page = r.w->pgSync;
    const LocalTime t0 = r.clock.t;
    const std::uint64_t hidden = page->redraws();
    for (int i = 0; i < 5; ++i)
      QVERIFY(r.sendAt(t0 + 1000 * i, timeReportFrame(t0 + 1000 * i, 1000)));
    QTest::qWait(3 * SyncPage::kRefreshMs);
    QCOMPARE(page->redraws(), hidden);
    r.showPage();
    QCOMPARE(page->redraws(), hidden + 1);
    QLineSeries* offsets = nullptr;
    for (QAbstractSeries* s : page->gatewayChart()->chart()->series())
      if (s->objectName() == QStringLiteral("serSyncOffset"))
        offsets = qobject_cast<QLineSeries*>(s);
    QVERIFY(offsets);
    QCOMPARE(offsets->count(), 5);

    // A burst of reports while shown: the redraws follow the timer, not the rows.
    QElapsedTimer clock;
    clock.start();
    const std::uint64_t before = page->redraws();
    for (int i = 5; i < 40; ++i)
      QVERIFY(r.sendAt(t0 + 1000 * i, timeReportFrame(t0 + 1000 * i, 1000)));
    QTRY_COMPARE(offsets->count(), 40);
    const auto allowed = static_cast<std::uint64_t>(clock.elapsed() / SyncPage::kRefreshMs + 2);
    QVERIFY2(page->redraws() - before <= allowed, qPrintable(QStringLiteral("%1 redraws in %2 ms")
                                                                 .arg(page->redraws() - before)
                                                                 .arg(clock.elapsed())));
  }

  void nodeTableMarksNodesOverTheThreshold() {
    SyncRig r;
    SyncPage* page = r.w->pgSync;
    QAbstractItemModelTester tester(page->nodeModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    r.showPage();
    Report calm, wild;
    calm.device = 0xA;
    wild.device = 0xB;
    QByteArray burst;
    for (int i = 0; i < 4; ++i) {
      calm.adjustSeconds = wild.adjustSeconds = 200 + static_cast<std::uint64_t>(i);
      calm.adjust = i % 2 ? 500 : -500;     // 0.5 µs rms
      wild.adjust = i % 2 ? 50000 : -50000; // 50 µs rms
      burst += reportFrame(calm) + reportFrame(wild);
    }
    QVERIFY(r.sendAt(r.clock.t, burst, 8));
    page->refresh();
    const auto& rows = page->nodeModel()->rows();
    QCOMPARE(rows.size(), std::size_t{2});
    QCOMPARE(rows[0].adjustments, 4u);
    QVERIFY(!rows[0].marked);
    QVERIFY(rows[1].marked);
    QCOMPARE(page->nodeModel()->data(page->nodeModel()->index(1, ClockNodeModel::Device),
                                     Qt::DisplayRole),
             "000000000000000B");
    QCOMPARE(page->nodeModel()->data(page->nodeModel()->index(1, ClockNodeModel::AdjustMax),
                                     Qt::DisplayRole),
             "50000");
    // A higher threshold takes the mark away.
    page->speRemoteUs->setValue(100);
    page->refresh();
    QVERIFY(!page->nodeModel()->rows()[1].marked);
    // A third node joins at the end.
    Report third;
    third.device = 0xC;
    QVERIFY(r.sendAt(r.clock.t, reportFrame(third)));
    page->refresh();
    QCOMPARE(page->nodeModel()->rowCount(), 3);
  }

  void exportWritesTheReportHistory() {
    SyncRig r;
    const LocalTime t0 = r.clock.t;
    QVERIFY(r.sendAt(t0, timeReportFrame(t0 - 2, 1000)));
    const QString path = r.dir.filePath(QStringLiteral("reports.csv"));
    r.answers << path;
    r.w->pgSync->exportButton->click();
    QVERIFY(r.errors.isEmpty());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY2(text.startsWith("Id,Time,Node ns,Offset ns,Tick ns\n1,2024-12-14T09:49:05.250,"),
             text.constData());
    QVERIFY2(text.endsWith(",2000000,1000"), text.constData());
  }
};

} // namespace

QObject* makeSyncPageTest() {
  return new TestSyncPage;
}

#include "test_sync_page.moc"
