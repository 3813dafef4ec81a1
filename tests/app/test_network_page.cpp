// The Network page: its node table under the model tester while nodes come, merge and go; a map
// whose nodes stay where they are when others arrive; and the page in the window, fed by live
// packets, with its selection and double click.

#include "summary_poster.h"
#include "window_rig.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

using namespace motlin;
using namespace motlin::test;

namespace {

QByteArray heartbeatFrame(std::uint16_t source, std::initializer_list<std::uint16_t> neighbours) {
  return frame(0x4687, heartbeatPayload(source, neighbours));
}

} // namespace

class TestNetworkPage : public QObject {
  Q_OBJECT
private slots:
  void modelFollowsNodesThatComeMergeAndGo() {
    NodeSummary s(6);
    NodeTableModel model(s);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSortFilterProxyModel sorted;
    sorted.setSourceModel(&model);
    sorted.setSortRole(NodeTableModel::SortRole);
    sorted.sort(NodeTableModel::Packets, Qt::DescendingOrder);
    QAbstractItemModelTester sortedTester(&sorted,
                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
    Poster p{s};
    const auto check = [&] {
      model.sync();
      QCOMPARE(std::size_t(model.rowCount()), s.nodeCount());
      for (int r = 0; r < model.rowCount(); ++r) QVERIFY(model.node(r) != nullptr);
    };
    p.heartbeat(0x0001, {0x0002});
    p.heartbeat(0x0002, {0x0001});
    p.heartbeat(0x0003, {});
    check();
    QCOMPARE(model.index(0, NodeTableModel::Short).data().toString(), QStringLiteral("0x0001"));
    QCOMPARE(model.index(0, NodeTableModel::Device).data().toString(), QStringLiteral("-"));
    // 0x0002 carries a report: its address-only row goes, its device's row comes.
    p.report(0x00124B00000000B2, 0x0002);
    check();
    QCOMPARE(model.rowCount(), 3);
    const int b = model.rowOf(s.nodesInReadingOrder()[1]->uid);
    QCOMPARE(model.index(b, NodeTableModel::Device).data().toString(),
             QStringLiteral("00124B00000000B2"));
    QCOMPARE(model.index(b, NodeTableModel::Packets).data().toString(), QStringLiteral("2"));
    // Past the cap the least recently heard go, from the middle of the rows too.
    for (std::uint16_t a = 0x10; a < 0x20; ++a) {
      p.heartbeat(a, {});
      if (a % 3 == 0) p.heartbeat(0x0001, {});
      if (a % 4 == 0) check();
    }
    check();
    QCOMPARE(model.rowCount(), 6);
    // More change than the summary keeps track of: the rows are listed afresh.
    for (int i = 0; i < 5000; ++i) p.report(0x00124B0000100000 + std::uint64_t(i), 0x4000);
    check();
    for (int r = 0; r < sorted.rowCount(); ++r)
      QVERIFY(sorted.index(r, NodeTableModel::Device).data().isValid());
    s.clear();
    check();
    QCOMPARE(model.rowCount(), 0);
  }

  void agesAndSilence() {
    NodeSummary s;
    NodeTableModel model(s);
    Poster p{s};
    for (int i = 0; i < 5; ++i) p.heartbeat(0x0007, {}); // one a second
    model.sync();
    const std::int64_t last = RowLocalMs(p.seconds, 0);
    model.setNow(last + 3000);
    QCOMPARE(model.index(0, NodeTableModel::LastHeard).data().toString(),
             QStringLiteral("3 s ago"));
    QVERIFY(!model.index(0, 0).data(Qt::ForegroundRole).isValid());
    model.setNow(last + 75'000);
    QCOMPARE(model.index(0, NodeTableModel::LastHeard).data().toString(),
             QStringLiteral("silent for 1 min 15 s"));
    QVERIFY(model.index(0, 0).data(Qt::ForegroundRole).isValid());
  }

  void agesOfAnOpenedCaptureCountFromItsLastRow() {
    NodeSummary s;
    NetworkPage page(s, nullptr);
    Poster p{s};
    p.heartbeat(0x0007, {});
    p.heartbeat(0x0008, {});
    page.refresh();
    QCOMPARE(page.model->now(), RowLocalMs(p.seconds, 0));
    QCOMPARE(page.model->index(0, NodeTableModel::LastHeard).data().toString(),
             QStringLiteral("1 s ago"));
    page.liveNow = [] { return std::optional<std::int64_t>(42); }; // connected: the clock's time
    page.refresh();
    QCOMPARE(page.model->now(), std::int64_t(42));
  }

  // A flood of new devices past the cap: every row keeps showing its node between syncs (the slot
  // of a dropped node already holds a newcomer), and a sync leaves one row per node.
  void floodLeavesNoEmptyRow() {
    NodeSummary s(50);
    NodeTableModel model(s);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    NodeSortModel sorted(&model);
    sorted.sort(NodeTableModel::LastHeard, Qt::AscendingOrder);
    QAbstractItemModelTester sortedTester(&sorted,
                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
    Poster p{s};
    std::uint64_t device = 0x00124B0000200000;
    for (int round = 0; round < 40; ++round) {
      for (int i = 0; i < 30; ++i) p.report(device++, std::uint16_t(0x4000 + i));
      for (int r = 0; r < sorted.rowCount(); ++r) {
        QVERIFY(model.node(sorted.mapToSource(sorted.index(r, 0)).row()) != nullptr);
        QVERIFY(!sorted.index(r, NodeTableModel::Device).data().toString().isEmpty());
      }
      model.setNow(RowLocalMs(p.seconds, 0));
      model.sync();
      QCOMPARE(std::size_t(model.rowCount()), s.nodeCount());
      QCOMPARE(sorted.rowCount(), model.rowCount());
    }
  }

  // Rows with equal keys keep one order, by device and then network address, whatever the
  // order the nodes came in and however often the rows are refreshed.
  void sortTies_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("expected"); // Device column, then Address for address-only
    QTest::newRow("packets, ascending") << int(NodeTableModel::Packets) << int(Qt::AscendingOrder)
                                        << QStringList{"00124B00000000A1", "00124B00000000A2",
                                                       "00124B00000000A3", "0x0003", "0x0009"};
    QTest::newRow("last heard, ascending")
        << int(NodeTableModel::LastHeard) << int(Qt::AscendingOrder)
        << QStringList{"00124B00000000A1", "00124B00000000A2", "00124B00000000A3", "0x0003",
                       "0x0009"};
    QTest::newRow("temperature, ascending: no reading first")
        << int(NodeTableModel::Temperature) << int(Qt::AscendingOrder)
        << QStringList{"0x0003", "0x0009", "00124B00000000A1", "00124B00000000A2",
                       "00124B00000000A3"};
  }
  void sortTies() {
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(QStringList, expected);
    NodeSummary s;
    NodeTableModel model(s);
    NodeSortModel sorted(&model);
    sorted.sort(column, Qt::SortOrder(order));
    // One row each, all in the same second.
    Poster p{s};
    const auto sameSecond = [&](auto post) {
      const std::int64_t at = p.seconds;
      post();
      p.seconds = at;
    };
    sameSecond([&] { p.heartbeat(0x0009, {}); });
    sameSecond([&] { p.report(0x00124B00000000A3, 0x0013); });
    sameSecond([&] { p.report(0x00124B00000000A1, 0x0011); });
    sameSecond([&] { p.heartbeat(0x0003, {}); });
    sameSecond([&] { p.report(0x00124B00000000A2, 0x0012); });
    for (int refresh = 0; refresh < 3; ++refresh) {
      model.setNow(RowLocalMs(p.seconds, 0) + 1000 * refresh);
      model.sync();
      QStringList shown;
      for (int r = 0; r < sorted.rowCount(); ++r) {
        const QString device = sorted.index(r, NodeTableModel::Device).data().toString();
        shown << (device == "-" ? sorted.index(r, NodeTableModel::Short).data().toString()
                                : device);
      }
      QCOMPARE(shown, expected);
    }
  }

  // Disconnected, ages go on counting with the computer's clock and the line part keeps the
  // closed line's counters; the filter shows alive or silent nodes; Show packets filters the
  // packets by the node's address; the table exports as shown.
  void afterDisconnect() {
    Rig rig;
    Pty pty;
    rig.link(QStringLiteral("cu.gw"), pty.slavePath);
    TfrmMain& w = *rig.w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    rig.connectTo(QStringLiteral("cu.gw"));
    QVERIFY(w.Serial->isOpen());
    w.actViewNetwork->trigger();
    pty.send(heartbeatFrame(0x0011, {0x0012}) + heartbeatFrame(0x0012, {0x0011}));
    QTRY_COMPARE(w.nodes.packets(), std::uint64_t(2));
    NetworkPage& page = *w.pgNetwork;
    page.refresh();
    QCOMPARE(page.model->rowCount(), 2);
    QCOMPARE(page.model->index(0, NodeTableModel::LastHeard).data().toString(), "0 s ago");
    QVERIFY(page.lineHealth->text().startsWith("Line: "));

    rig.clock.t = rig.clock.t + 4000; // 09:49:09.250
    w.actConnCloseExecute();
    rig.clock.t = rig.clock.t + 3000;
    page.refresh();
    QCOMPARE(page.model->index(0, NodeTableModel::LastHeard).data().toString(), "7 s ago");
    QVERIFY2(page.lineHealth->text().startsWith("Line closed at 09:49:09: "),
             qPrintable(page.lineHealth->text()));
    QVERIFY(page.lineHealth->text().contains(" 2 frames received"));
    rig.clock.t = rig.clock.t + 60000;
    page.refresh();
    QCOMPARE(page.model->index(0, NodeTableModel::LastHeard).data().toString(),
             "silent for 1 min 7 s");

    page.cmbShow->setCurrentIndex(1); // alive
    QCOMPARE(page.sorted->rowCount(), 0);
    page.cmbShow->setCurrentIndex(2); // silent
    QCOMPARE(page.sorted->rowCount(), 2);

    rig.answers << rig.dir.filePath("nodes.csv");
    page.btnExport->click();
    QFile csv(rig.dir.filePath("nodes.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = csv.readAll().split('\n');
    QCOMPARE(lines.size(), 4); // titles, two nodes, the end of the last line
    QVERIFY(lines[0].startsWith("Device,Address,Packets,"));
    QVERIFY(lines[1].startsWith("-,0x0011,1,"));

    page.grid->selectRow(1);
    page.actShowPackets->trigger();
    QCOMPARE(w.PageControl1->currentWidget(), w.tsPackets);
    QCOMPARE(w.pgPackets->edtPacketFilter->text(), "0x0012");
  }

  void pageInTheWindow() {
    Rig rig;
    Pty pty;
    rig.link(QStringLiteral("cu.gw"), pty.slavePath);
    TfrmMain& w = *rig.w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    rig.connectTo(QStringLiteral("cu.gw"));
    QVERIFY(w.Serial->isOpen());
    // The fourth page, and the View menu's entry shows it.
    QCOMPARE(w.PageControl1->indexOf(w.tsNetwork), 3);
    QCOMPARE(w.PageControl1->tabText(3), QStringLiteral("Network"));
    QVERIFY(w.miView->actions().contains(w.actViewNetwork));
    Report a;
    a.device = 0x00124B00000000A1;
    pty.send(heartbeatFrame(0x0011, {0x0000, 0x0012}) + heartbeatFrame(0x0012, {0x0011}) +
             frame(0x4687, le(0x0011, 2) + le(2, 2) + le(76, 2) + reportBytes(a)));
    QTRY_COMPARE(w.nodes.packets(), std::uint64_t(3));
    QVERIFY(!w.pageBuilt(TfrmMain::Page::Network)); // hidden: nothing done, not even built
    w.actViewNetwork->trigger();
    QCOMPARE(w.PageControl1->currentWidget(), w.tsNetwork);
    QTRY_COMPARE(w.pgNetwork->model->rowCount(), 2);
    QCOMPARE(w.pgNetwork->map->drawnCount(), std::size_t(2));

    // A click on the map selects the row; a double click shows the device on the Sensors page.
    NetworkMap* map = w.pgNetwork->map;
    const NodeInfo* nodeA = w.nodes.nodesInReadingOrder().at(0); // 0x0011, bound to A
    QCOMPARE(nodeA->device, a.device);
    QPoint at;
    for (int y = 0; y < map->height() && at.isNull(); ++y)
      for (int x = 0; x < map->width(); ++x)
        if (map->nodeAt(QPointF(x, y)) == nodeA->uid) {
          at = QPoint(x, y);
          break;
        }
    QVERIFY(!at.isNull());
    QTest::mouseClick(map, Qt::LeftButton, {}, at);
    const QModelIndex current = w.pgNetwork->grid->currentIndex();
    QCOMPARE(current.data(NodeTableModel::UidRole).toULongLong(), nodeA->uid);
    w.pgNetwork->grid->selectRow((current.row() + 1) % 2);
    QVERIFY(map->selected() != nodeA->uid);
    QTest::mouseDClick(map, Qt::LeftButton, {}, at);
    QCOMPARE(w.PageControl1->currentWidget(), w.tsSensors);
    QCOMPARE(w.cmbSensorsDevice->currentText(), QStringLiteral("00124B00000000A1"));
    QTRY_COMPARE(w.bdsSensors.recordCount(), std::size_t(1));

    // New starts the summary again.
    w.actFileNewExecute();
    QCOMPARE(w.nodes.nodeCount(), std::size_t(0));
  }
};

QObject* makeNetworkPageTest() {
  return new TestNetworkPage;
}

#include "test_network_page.moc"
