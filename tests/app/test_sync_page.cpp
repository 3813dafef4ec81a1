// The Synchronisation page: fed by live rows, its interval as mtqtool clock finds it in the same
// rows (also once the table has rolled), the state words as the clock moves, rebuilt on Open and
// emptied by New, nothing drawn while hidden, the node table's model, marking by kind, sorting and
// selection, the y range that clips a far step, the CSV export and the kept settings.

#include "app/settings.h"
#include "app/sync_page.h"
#include "store/capture_file.h"
#include "tools/mtqtool.h"
#include "window_rig.h"

#include <QAbstractItemModelTester>
#include <QCategoryAxis>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QRegularExpression>
#include <QScatterSeries>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QValueAxis>

#include <sstream>

using namespace motlin;
using namespace motlin::test;

namespace {

QByteArray timeReportFrameNs(std::int64_t nodeNs, std::uint32_t tick) {
  const std::uint64_t s = static_cast<std::uint64_t>(nodeNs / 1000000000);
  const auto ns = static_cast<std::uint32_t>(nodeNs % 1000000000);
  return frame(0xE104, le(s, 6) + le(ns, 4) + le(tick, 4));
}

QByteArray timeReportFrame(std::int64_t nodeMs, std::uint32_t tick) {
  return timeReportFrameNs(nodeMs * 1000000, tick);
}

// The gateway's own sensor report: a Local sensor report, no network address.
QByteArray localReportFrame(const Report& r) {
  return frame(0xE101, reportBytes(r));
}

QLineSeries* seriesNamed(ChartView* view, const char* name) {
  for (QAbstractSeries* s : view->chart()->series())
    if (s->objectName() == QLatin1String(name)) return qobject_cast<QLineSeries*>(s);
  return nullptr;
}

// The proxy row that shows `device`.
int rowOf(const SyncPage* page, std::uint64_t device) {
  const QAbstractItemModel* m = page->sortModel();
  const QString text = QStringLiteral("%1").arg(device, 16, 16, QLatin1Char('0')).toUpper();
  for (int row = 0; row < m->rowCount(); ++row)
    if (m->index(row, ClockNodeModel::Device).data().toString() == text) return row;
  return -1;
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
    // The newest report's interval on the clock's 10 s grid, named by the time it begins, in µs.
    const auto begins = RowTimeText((t0 + 12000) / 10000 * 10, 0);
    QVERIFY2(line.startsWith(QString::fromStdString("Interval " + *begins + " (10 s): ")),
             qPrintable(line));
    QVERIFY2(line.contains(QString::fromUtf8(", max 5000.000 \xC2\xB5s, tick ")), qPrintable(line));
    const QString path = r.dir.filePath(QStringLiteral("sync.mtq"));
    SaveCaptureFile(path.toStdString(), r.w->bdsPackets, r.w->state.intPacketId);
    const std::string text = toolOutput({"--interval", "10", path.toStdString()});
    QVERIFY2(text.find(" interval " + *begins + ": reports ") != std::string::npos, text.c_str());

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
             "50.000");
    QCOMPARE(page->nodeModel()->data(page->nodeModel()->index(1, ClockNodeModel::Address),
                                     Qt::DisplayRole),
             "0x796F");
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

  // The window's table keeps the newest 10,000 rows; the page's interval is the one the tool
  // finds in the saved rows, named alike, though the page also saw reports the table dropped.
  void pageIntervalEqualsTheToolsAfterTheTableRolled() {
    SyncRig r;
    SyncPage* page = r.w->pgSync;
    const LocalTime t0 = r.clock.t; // 09:49:05.250
    for (int i = 0; i < 5; ++i)
      QVERIFY(r.sendAt(t0 + 1000 * i, timeReportFrame(t0 + 1000 * i - 3, 1000)));
    QByteArray filler;
    for (int i = 0; i < 10000; ++i) filler += frame(0xE102, "x");
    r.clock.t = t0 + 5000;
    r.pty.send(filler);
    QTRY_VERIFY_WITH_TIMEOUT(r.w->state.intPacketId > 10005, 30000);
    // A minute on: 8 reports, with other frames between them; the full table only rolls on.
    for (int i = 0; i < 8; ++i) {
      r.clock.t = t0 + 61000 + 1000 * i;
      const std::int32_t next = r.w->state.intPacketId;
      r.pty.send(frame(0xE102, "y") + timeReportFrame(t0 + 61000 + 1000 * i - i,
                                                      1000 + static_cast<std::uint32_t>(i % 2)));
      QTRY_VERIFY_WITH_TIMEOUT(r.w->state.intPacketId >= next + 2, 5000);
    }
    QCOMPARE(page->summary().all().reports(), 13u);
    const ClockInterval* in = page->summary().currentInterval();
    QVERIFY(in);
    const std::string begins = *in->beginsText();
    QCOMPARE(begins, *RowTimeText((t0 + 61000) / 60000 * 60, 0));
    QVERIFY2(page->summaryLine().startsWith(
                 QString::fromStdString("Interval " + begins + " (60 s): 8 reports, ")),
             qPrintable(page->summaryLine()));

    const QString path = r.dir.filePath(QStringLiteral("rolled.mtq"));
    SaveCaptureFile(path.toStdString(), r.w->bdsPackets, r.w->state.intPacketId);
    const std::string json = toolOutput({"--json", path.toStdString()});
    QVERIFY2(json.find("\"summary\": {\"reports\": 8,") != std::string::npos, json.c_str());
    std::string max;
    AppendJsonInt(max, in->stats.offset.maxAbs());
    const std::string object = "{\"begins\": \"" + begins + "\", \"start\": \"" +
                               *RowTimeText(in->startUnix, in->startMs) +
                               "\", \"reports\": 8, \"offset_rms_ns\": ";
    const auto at = json.find(object);
    QVERIFY2(at != std::string::npos, json.c_str());
    QVERIFY(json.find("\"offset_max_abs_ns\": " + max + ",", at) != std::string::npos);
  }

  void stateWordsSayWhenTheyAreStale() {
    SyncRig r;
    SyncPage* page = r.w->pgSync;
    r.showPage();
    const LocalTime t0 = r.clock.t;
    for (int i = 0; i < 10; ++i)
      QVERIFY(r.sendAt(t0 + 1000 * i, timeReportFrame(t0 + 1000 * i, 1000)));
    const LocalTime last = t0 + 9000;
    r.w->updateClockStatus();
    QCOMPARE(page->stateWord(), "in step");
    r.clock.t = last + SyncPage::kStaleReportMs - 1;
    r.w->updateClockStatus();
    QCOMPARE(page->stateWord(), "in step");
    r.clock.t = last + SyncPage::kStaleReportMs;
    r.w->updateClockStatus();
    QCOMPARE(page->stateWord(), "no time report for 3 s");
    r.clock.t = last + 10999;
    r.w->updateClockStatus();
    QCOMPARE(page->stateWord(), "no time report for 10 s");
    // The page's own timer ages the word while nothing arrives.
    r.clock.t = last + 12000;
    QTRY_COMPARE_WITH_TIMEOUT(page->findChild<QLabel*>(QStringLiteral("lblSyncState"))->text(),
                              QStringLiteral("no time report for 12 s"), 5000);
    QVERIFY(r.sendAt(last + 11000, timeReportFrame(last + 11000, 1000)));
    r.w->updateClockStatus();
    QCOMPARE(page->stateWord(), "in step");
    // Disconnected, the word says what was known and until when: 09:49:05.250 + 20 s.
    r.w->actConnClose->trigger();
    r.clock.t += 60000;
    r.w->updateClockStatus();
    QCOMPARE(page->stateWord(), "not connected (in step until 09:49:25)");
    r.w->actFileNewExecute();
    QCOMPARE(page->stateWord(), "no reference");
  }

  void gatewayRowIsJudgedByTheGatewayThreshold() {
    SyncRig r;
    SyncPage* page = r.w->pgSync;
    r.showPage();
    Report gw, node;
    gw.device = 0xA;
    node.device = 0xB;
    QByteArray burst;
    for (int i = 0; i < 4; ++i) {
      gw.adjustSeconds = node.adjustSeconds = 300 + static_cast<std::uint64_t>(i);
      gw.adjust = node.adjust = i % 2 ? 50000 : -50000; // 50 µs rms
      burst += localReportFrame(gw) + reportFrame(node);
    }
    QVERIFY(r.sendAt(r.clock.t, burst, 8));
    page->refresh();
    const auto& rows = page->nodeModel()->rows();
    QCOMPARE(rows.size(), std::size_t{2});
    // Over the nodes' 10 µs, under the gateway's 1000 µs.
    QVERIFY(rows[0].gateway);
    QVERIFY(!rows[0].marked);
    QVERIFY(!rows[1].gateway);
    QVERIFY(rows[1].marked);
    QCOMPARE(page->nodeModel()->index(0, ClockNodeModel::Address).data().toString(), "gateway");
    page->speGatewayUs->setValue(20);
    page->refresh();
    QVERIFY(page->nodeModel()->rows()[0].marked);
    page->speRemoteUs->setValue(100);
    page->refresh();
    QVERIFY(!page->nodeModel()->rows()[1].marked);
  }

  void drawsTheSelectedNodeBoldAndTheWorstEight() {
    SyncRig r;
    SyncPage* page = r.w->pgSync;
    r.showPage();
    QByteArray burst;
    for (std::uint64_t d = 1; d <= 12; ++d) {
      Report n;
      n.device = d;
      n.adjust = static_cast<std::int64_t>(d) * 1000;
      burst += reportFrame(n);
    }
    QVERIFY(r.sendAt(r.clock.t, burst, 12));
    page->refresh();
    QCOMPARE(page->drawnDevices(), (std::vector<std::uint64_t>{12, 11, 10, 9, 8, 7, 6, 5}));
    const auto legendShown = [&] {
      int n = 0;
      for (QLegendMarker* m : page->nodesChart()->chart()->legend()->markers())
        n += m->isVisible() ? 1 : 0;
      return n;
    };
    QCOMPARE(legendShown(), 8);

    // Sorted by the interval's rms, the worst first; selecting the calmest draws it too, bold.
    QTableView* grid = page->grid;
    grid->sortByColumn(ClockNodeModel::IntervalRms, Qt::DescendingOrder);
    QCOMPARE(rowOf(page, 12), 0);
    QCOMPARE(rowOf(page, 1), 11);
    grid->selectRow(rowOf(page, 1));
    QCOMPARE(page->drawnDevices().size(), std::size_t{9});
    QCOMPARE(page->drawnDevices().front(), 1u);
    QCOMPARE(legendShown(), 9);
    int bold = 0;
    for (QAbstractSeries* s : page->nodesChart()->chart()->series())
      if (auto* line = qobject_cast<QLineSeries*>(s); line && line->isVisible())
        bold += line->pen().width() == 3 ? 1 : 0;
    QCOMPARE(bold, 1);
  }

  void aStepFarOutIsClippedSoTheSteadyOffsetsStayReadable() {
    SyncRig r;
    SyncPage* page = r.w->pgSync;
    r.showPage();
    const LocalTime t0 = r.clock.t;
    // The start-up step: the node 300 ms behind; then ±2 µs for 90 s.
    QVERIFY(r.sendAt(t0, timeReportFrame(t0 - 300, 1000)));
    for (int i = 1; i <= 90; ++i)
      QVERIFY(
          r.sendAt(t0 + 1000 * i,
                   timeReportFrameNs((t0 + 1000 * i) * 1000000 + (i % 2 ? 2000 : -2000), 1000)));
    page->refresh();
    QLineSeries* offsets = seriesNamed(page->gatewayChart(), "serSyncOffset");
    QVERIFY(offsets);
    auto* axis = qobject_cast<QValueAxis*>(
        page->gatewayChart()->chart()->axes(Qt::Vertical, offsets).value(0));
    QVERIFY(axis);
    QVERIFY2(axis->min() >= -50 && axis->max() <= 50,
             qPrintable(QStringLiteral("%1 to %2").arg(axis->min()).arg(axis->max())));
    QCOMPARE(offsets->at(0).y(), axis->max()); // drawn at the edge...
    QScatterSeries* clipped = nullptr;
    for (QAbstractSeries* s : page->gatewayChart()->chart()->series())
      if (s->objectName() == QLatin1String("serSyncOffsetClipped"))
        clipped = qobject_cast<QScatterSeries*>(s);
    QVERIFY(clipped);
    QCOMPARE(clipped->count(), 1); // ...with a marker
    // The time axis reads the clock.
    auto* time = qobject_cast<QCategoryAxis*>(
        page->gatewayChart()->chart()->axes(Qt::Horizontal, offsets).value(0));
    QVERIFY(time);
    QVERIFY(!time->categoriesLabels().isEmpty());
    for (const QString& label : time->categoriesLabels())
      QVERIFY2(QRegularExpression(QStringLiteral("^09:(49|50):\\d\\d$")).match(label).hasMatch(),
               qPrintable(label));
    // A zoom keeps the user's range; resetting it returns to the rule.
    page->gatewayChart()->zoomAround(QPointF(200, 100), 2.0);
    QVERIFY(page->gatewayChart()->zoomed());
    page->gatewayChart()->resetZoom();
    QVERIFY(axis->min() >= -50 && axis->max() <= 50);
  }

  void pageSettingsAreKept() {
    const QString file = QDir::temp().filePath(
        QStringLiteral("motlin-sync-settings-%1.conf").arg(QCoreApplication::applicationPid()));
    {
      Rig r;
      SyncPage* page = r.w->pgSync;
      page->speInterval->setValue(30);
      page->speRemoteUs->setValue(12.5);
      page->speGatewayUs->setValue(750);
      page->grid->sortByColumn(ClockNodeModel::AdjustRms, Qt::DescendingOrder);
      WindowSettings(file).save(*r.w);
    }
    Rig again;
    WindowSettings(file).restore(*again.w);
    QFile::remove(file);
    SyncPage* page = again.w->pgSync;
    QCOMPARE(page->speInterval->value(), 30);
    QCOMPARE(page->summary().intervalS(), 30);
    QCOMPARE(page->speRemoteUs->value(), 12.5);
    QCOMPARE(page->speGatewayUs->value(), 750.0);
    QCOMPARE(page->grid->horizontalHeader()->sortIndicatorSection(),
             int(ClockNodeModel::AdjustRms));
    QCOMPARE(page->grid->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(page->sortModel()->sortColumn(), int(ClockNodeModel::AdjustRms));
  }

  void exportWritesTheReportHistory() {
    SyncRig r;
    const LocalTime t0 = r.clock.t;
    QVERIFY(r.sendAt(t0, timeReportFrame(t0 - 2, 1000)));
    QVERIFY(QDir(r.dir.path()).mkdir(QStringLiteral("out")));
    // A name without a suffix gets ".csv"; the next export starts in the same folder.
    const QString path = r.dir.filePath(QStringLiteral("out/reports.csv"));
    r.answers << r.dir.filePath(QStringLiteral("out/reports"));
    r.w->pgSync->exportButton->click();
    QVERIFY(r.errors.isEmpty());
    QVERIFY(!QFile::exists(r.dir.filePath(QStringLiteral("out/reports"))));
    QCOMPARE(r.w->folders.exportCsv, r.dir.filePath(QStringLiteral("out")));
    QCOMPARE(r.dialogs.last().defaultSuffix, "csv");
    r.w->pgSync->exportButton->click(); // cancelled
    QCOMPARE(r.dialogs.last().folder, r.dir.filePath(QStringLiteral("out")));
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
