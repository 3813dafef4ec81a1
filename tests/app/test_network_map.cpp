// The Network page's map: rings by hop count for a known tree and for the simulator's, places
// kept while nodes come, go silent or others move, a zoom that outlives refreshes, labels that
// stay inside and do not pile up, the hover tip, and the page's search field.

#include "sim_network.h"
// After the simulator's header, whose names Qt's keywords would take.
#include "app/map_search.h"
#include "summary_poster.h"
#include "window_rig.h"

#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <cmath>
#include <map>
#include <set>

using namespace motlin;
using namespace motlin::test;

namespace {

std::uint64_t uidOf(const NodeSummary& s, std::uint16_t address) {
  for (const NodeInfo* n : s.nodesInReadingOrder())
    if (n->hasShort && n->shortAddress == address) return n->uid;
  return 0;
}

// The gateway's own device: the node its local reports count for.
std::uint64_t ownDeviceOf(const NodeSummary& s) {
  for (const NodeInfo* n : s.nodesInReadingOrder())
    if (n->ownReports) return n->uid;
  return 0;
}

double radius(QPointF p) {
  return std::hypot(p.x(), p.y());
}

double angleBetween(QPointF a, QPointF b) {
  const double d = std::fabs(std::atan2(a.y(), a.x()) - std::atan2(b.y(), b.x()));
  return std::min(d, 2 * M_PI - d);
}

std::map<std::uint64_t, QPointF> placesOf(const NodeSummary& s, const NetworkMap& map) {
  std::map<std::uint64_t, QPointF> out;
  for (const NodeInfo* n : s.nodesInReadingOrder())
    if (const auto p = map.placeOf(n->uid)) out.emplace(n->uid, *p);
  return out;
}

// The smallest distance between two drawn nodes, the gateway's mark at 0,0 included.
double closest(const std::map<std::uint64_t, QPointF>& places) {
  double best = 1e9;
  for (auto a = places.begin(); a != places.end(); ++a) {
    if (a->second.isNull()) continue; // the gateway's own node
    best = std::min(best, radius(a->second));
    for (auto b = std::next(a); b != places.end(); ++b)
      if (!b->second.isNull()) best = std::min(best, radius(a->second - b->second));
  }
  return best;
}

} // namespace

class TestNetworkMap : public QObject {
  Q_OBJECT
private slots:
  void ringsFollowTheTree() {
    NodeSummary s;
    NetworkMap map(s);
    map.resize(500, 500);
    Poster p{s};
    // 0x0031 hears the gateway, but its PTP master is 0x0012: the master tree decides.
    p.report(0x00124B0000000031, 0x0031, 0x0012);
    p.heartbeat(0x0031, {0x0000, 0x0012});
    p.heartbeat(0x0001, {0x0000, 0x0011, 0x0012});
    p.heartbeat(0x0002, {0x0000, 0x0021});
    p.heartbeat(0x0011, {0x0001, 0x0111});
    p.heartbeat(0x0012, {0x0001});
    p.heartbeat(0x0021, {0x0002, 0x0012});
    p.heartbeat(0x0111, {0x0011});
    p.heartbeat(0x0000, {0x0001, 0x0002}); // the gateway's own node
    p.heartbeat(0x0777, {});               // nobody's neighbour
    map.refresh(0);
    const std::vector<std::pair<std::uint16_t, int>> expected = {
        {0x0000, 0}, {0x0001, 1}, {0x0002, 1},
        {0x0011, 2}, {0x0012, 2}, {0x0021, 2},
        {0x0111, 3}, {0x0031, 3}, {0x0777, NetworkMap::kUnknownHops}};
    for (const auto& [address, hops] : expected) {
      const std::uint64_t uid = uidOf(s, address);
      QVERIFY2(map.hopsOf(uid) == hops, qPrintable(QString::number(address, 16)));
      const double r = radius(*map.placeOf(uid));
      if (hops >= 0)
        QVERIFY2(std::fabs(r - hops) < 1e-9, qPrintable(QString::number(address, 16)));
      else
        QVERIFY(r > 3.5);
    }
    QCOMPARE(map.drawnCount(), expected.size());
    // Children sit near their parent.
    QVERIFY(angleBetween(*map.placeOf(uidOf(s, 0x0111)), *map.placeOf(uidOf(s, 0x0011))) < 0.2);
    QVERIFY(angleBetween(*map.placeOf(uidOf(s, 0x0021)), *map.placeOf(uidOf(s, 0x0002))) < 0.2);

    // 0x0111 now hangs off 0x0001: it moves to ring 2, nobody else moves.
    auto before = placesOf(s, map);
    p.heartbeat(0x0111, {0x0001});
    map.refresh(0);
    const std::uint64_t moved = uidOf(s, 0x0111);
    QCOMPARE(*map.hopsOf(moved), 2);
    QVERIFY(std::fabs(radius(*map.placeOf(moved)) - 2) < 1e-9);
    for (const auto& [uid, place] : before)
      if (uid != moved) QCOMPARE(*map.placeOf(uid), place);
    QVERIFY(closest(placesOf(s, map)) > 0.15);
  }

  void ringsOfTheSimulatorsTree() {
    // Four nodes on the gateway, four children to each parent: 4, 16, 64 and the rest. The
    // gateway's own device, heard only in its local reports, is the square in the middle.
    NodeSummary s;
    NetworkMap map(s);
    const std::int64_t now = PlaySimulator(s, 200, 20);
    map.refresh(now);
    QCOMPARE(map.drawnCount(), std::size_t(201));
    std::map<int, int> perRing;
    for (const NodeInfo* n : s.nodesInReadingOrder()) ++perRing[*map.hopsOf(n->uid)];
    QCOMPARE(perRing, (std::map<int, int>{{0, 1}, {1, 4}, {2, 16}, {3, 64}, {4, 116}}));
    QCOMPARE(*map.placeOf(ownDeviceOf(s)), QPointF(0, 0));
    QVERIFY(closest(placesOf(s, map)) > 0.15);
  }

  void placesKeptWhenNodesComeOrFallSilent() {
    NodeSummary s;
    NetworkMap map(s);
    map.resize(400, 400);
    const std::int64_t now = PlaySimulator(s, 40, 30, {5});
    map.refresh(now);
    const auto before = placesOf(s, map);
    QCOMPARE(before.size(), std::size_t(41)); // and the gateway's own device
    // Node 5 of the simulator stopped sending early on: grey, but in its place.
    int silent = 0;
    for (const auto& [uid, place] : before)
      silent += map.tipText(uid).contains(QStringLiteral("silent for"));
    QCOMPARE(silent, 1);

    // Newcomers below an existing node and out of reach; later everyone has gone silent. (A
    // heartbeat's first neighbour has an address below 0x100.)
    Poster p{s, 1'000'000, now / 1000 + 5};
    const NodeInfo* host = s.nodesInReadingOrder().back();
    QVERIFY(host->hasShort);
    p.heartbeat(0x00E1, {host->shortAddress});
    p.heartbeat(0x00E2, {0x00E1});
    p.heartbeat(0x00E3, {});
    map.refresh(now + 600'000);
    QCOMPARE(map.drawnCount(), before.size() + 3);
    // (Nodes out of reach stay outside the known rings, so they move out as the rings grow.)
    for (const auto& [uid, place] : before)
      if (map.hopsOf(uid) != NetworkMap::kUnknownHops) QCOMPARE(*map.placeOf(uid), place);
    QCOMPARE(*map.hopsOf(uidOf(s, 0x00E2)), *map.hopsOf(host->uid) + 2);
    QVERIFY(closest(placesOf(s, map)) > 0.15);
  }

  void drawsTheMostRecentlyHeardAndSaysHowManyNot() {
    NodeSummary s;
    NetworkMap map(s);
    Poster p{s};
    for (std::uint16_t a = 1; a <= NetworkMap::kMaxDrawn + 40; ++a) p.heartbeat(a, {});
    map.refresh(0);
    QCOMPARE(map.drawnCount(), NetworkMap::kMaxDrawn);
    QCOMPARE(map.leftOut(), std::size_t(40));
    QVERIFY(map.placeOf(s.nodesInReadingOrder().back()->uid).has_value());
    QVERIFY(!map.placeOf(s.nodesInReadingOrder().front()->uid).has_value());
    QVERIFY(closest(placesOf(s, map)) > 0.15);
  }

  void zoomKeptAcrossRefreshes() {
    NodeSummary s;
    NetworkMap map(s);
    map.resize(400, 400);
    const std::int64_t now = PlaySimulator(s, 20, 10);
    map.refresh(now);
    QVERIFY(map.fitted());
    const std::uint64_t uid = s.nodesInReadingOrder().front()->uid;

    // The wheel zooms around the pointer: the map point under it stays under it.
    const QPointF pointer(300, 120);
    const QPointF under = map.fromWidget(pointer);
    const double fit = map.scale();
    QWheelEvent wheel(pointer, map.mapToGlobal(pointer), {}, {0, 240}, Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&map, &wheel);
    QVERIFY(!map.fitted());
    QVERIFY(map.scale() > fit * 1.3);
    QVERIFY(radius(map.toWidget(under) - pointer) < 1e-6);
    // A drag moves the map with the pointer.
    const QPointF before = map.toWidget(*map.placeOf(uid));
    QTest::mousePress(&map, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(&map, QPoint(45, 25));
    QTest::mouseRelease(&map, Qt::LeftButton, {}, QPoint(45, 25));
    QVERIFY(radius(map.toWidget(*map.placeOf(uid)) - before - QPointF(40, 20)) < 1e-6);

    // Nodes far out arrive: the fitted scale would shrink, the chosen view stays.
    const double zoomed = map.scale();
    const QPointF shown = map.toWidget(*map.placeOf(uid));
    Poster p{s, 1'000'000, now / 1000 + 1};
    std::uint16_t parent = s.nodesInReadingOrder().back()->shortAddress;
    for (std::uint16_t a = 0x00F0; a < 0x00F6; ++a) {
      p.heartbeat(a, {parent});
      parent = a;
    }
    map.refresh(now + 2000);
    QCOMPARE(map.scale(), zoomed);
    QCOMPARE(map.toWidget(*map.placeOf(uid)), shown);

    // Home fits all again, and follows the map's size from then on.
    QTest::keyClick(&map, Qt::Key_Home);
    QVERIFY(map.fitted());
    QVERIFY(map.scale() < fit);
  }

  void labelsFitAndDoNotPileUp() {
    // Twenty nodes: every label, each wholly inside the map.
    {
      NodeSummary s;
      NetworkMap map(s);
      map.resize(600, 600);
      map.refresh(PlaySimulator(s, 20, 10));
      map.grab();
      QCOMPARE(map.drawnLabels().size(), map.drawnCount()); // the gateway's device is the square
      for (const auto& [uid, r] : map.drawnLabels())
        QVERIFY2(QRectF(map.rect()).contains(r), qPrintable(map.tipText(uid)));
    }
    // Two hundred: the selected node's and its neighbours' only, until zoomed in.
    NodeSummary s;
    NetworkMap map(s);
    map.resize(500, 500);
    map.refresh(PlaySimulator(s, 200, 20));
    map.grab();
    QVERIFY(map.drawnLabels().empty());
    const NodeInfo* chosen = s.nodesInReadingOrder().at(30);
    map.setSelected(chosen->uid);
    map.grab();
    std::set<std::uint64_t> labelled;
    for (const auto& [uid, r] : map.drawnLabels()) {
      labelled.insert(uid);
      QVERIFY(QRectF(map.rect()).contains(r));
    }
    QVERIFY(labelled.count(chosen->uid));
    std::set<std::uint64_t> expected{chosen->uid};
    const auto uidAt = [&](std::uint16_t a) { return a == 0 ? ownDeviceOf(s) : uidOf(s, a); };
    for (std::uint16_t a : chosen->neighbours) expected.insert(uidAt(a));
    expected.insert(uidAt(chosen->master));
    QCOMPARE(labelled, expected);

    map.zoomAt(map.toWidget(*map.placeOf(chosen->uid)), 8);
    map.grab();
    const auto& all = map.drawnLabels();
    QVERIFY(all.size() > expected.size());
    for (std::size_t i = 0; i < all.size(); ++i)
      for (std::size_t j = i + 1; j < all.size(); ++j)
        QVERIFY(!all[i].second.intersects(all[j].second));
  }

  void hoverTipNamesTheNode() {
    NodeSummary s;
    NetworkMap map(s);
    map.resize(400, 400);
    Poster p{s};
    p.report(0x00124B00000000A1, 0x0042, 0x0000);
    p.heartbeat(0x0042, {0x0000});
    map.refresh(RowLocalMs(p.seconds, 0) + 2000);
    const std::uint64_t uid = uidOf(s, 0x0042);
    const QString tip = map.tipText(uid);
    for (const char* line :
         {"Device: 00124B00000000A1", "Network address: 0x0042", "Hops: 1", "Last heard: 2 s ago",
          "Last readings: ", " °C, ", " V, luminance ", "PTP master: 0x0000"})
      QVERIFY2(tip.contains(QString::fromUtf8(line)), qPrintable(tip + " / " + line));
    // Pointing at it makes it the hovered node.
    QMouseEvent move(QEvent::MouseMove, map.toWidget(*map.placeOf(uid)),
                     map.mapToGlobal(map.toWidget(*map.placeOf(uid))), Qt::NoButton, {}, {});
    QApplication::sendEvent(&map, &move);
    QCOMPARE(map.hovered(), uid);
  }

  void gatewaysDeviceIsTheSquare_data() {
    QTest::addColumn<bool>("coordinatorNode"); // 0x0000 is also heard as a node of its own
    QTest::newRow("its own device only") << false;
    QTest::newRow("and the coordinator's node") << true;
  }
  void gatewaysDeviceIsTheSquare() {
    QFETCH(bool, coordinatorNode);
    NodeSummary s;
    NetworkPage page(s, nullptr);
    page.resize(1000, 600);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    Poster p{s};
    p.localReport(0x00124B00000000F0);
    p.report(0x00124B0000000011, 0x0011, 0x0000);
    p.heartbeat(0x0011, {0x0000, 0x0012});
    p.heartbeat(0x0012, {0x0011});
    p.heartbeat(0x0033, {}); // out of reach: the outer ring is in use
    if (coordinatorNode) p.heartbeat(0x0000, {0x0011});
    p.localReport(0x00124B00000000F0);
    page.refresh();
    NetworkMap& map = *page.map;
    const std::uint64_t own = ownDeviceOf(s);
    const std::uint64_t coordinator = uidOf(s, 0x0000);
    QVERIFY(own && bool(coordinator) == coordinatorNode);
    QCOMPARE(s.nodeCount(), std::size_t(coordinatorNode ? 5 : 4)); // the table keeps its rows
    QCOMPARE(page.grid->model()->rowCount(), int(s.nodeCount()));

    // Drawn once, as the square: nothing else at the middle, its label once.
    QCOMPARE(map.drawnCount(), s.nodeCount());
    for (const NodeInfo* n : s.nodesInReadingOrder()) {
      const bool gateway = n->uid == own || n->uid == coordinator;
      QCOMPARE(map.placeOf(n->uid)->isNull(), gateway);
      QCOMPARE(*map.hopsOf(n->uid) == 0, gateway);
    }
    QCOMPARE(*map.hopsOf(uidOf(s, 0x0012)), 2);
    QCOMPARE(*map.hopsOf(uidOf(s, 0x0033)), NetworkMap::kUnknownHops);
    map.grab();
    std::multiset<std::uint64_t> labelled;
    for (const auto& [uid, r] : map.drawnLabels()) labelled.insert(uid);
    QCOMPARE(labelled.size(), s.nodeCount() - (coordinatorNode ? 1 : 0));
    QCOMPARE(labelled.count(own), std::size_t(1));
    QCOMPARE(labelled.count(0), std::size_t(0));

    // Its tip: the device's figures, the coordinator's address.
    const QPointF square = map.toWidget({0, 0});
    QCOMPARE(map.nodeAt(square), own);
    const QString tip = map.tipText(own);
    for (const char* line :
         {"Device: 00124B00000000F0", "Network address: 0x0000", "Hops: 0 (gateway)",
          "Last heard: ", "Last readings: ", "PTP master: 0x0000"})
      QVERIFY2(tip.contains(QString::fromUtf8(line)), qPrintable(tip + " / " + line));
    if (coordinatorNode) QCOMPARE(map.tipText(coordinator), tip);

    // Selected from the map, its table row is; selected in the table, the square is.
    QTest::mouseClick(&map, Qt::LeftButton, {}, square.toPoint());
    QCOMPARE(map.selected(), own);
    QCOMPARE(page.grid->currentIndex().data(NodeTableModel::UidRole).toULongLong(), own);
    const auto rowOf = [&](std::uint64_t uid) {
      QAbstractItemModel& m = *page.grid->model();
      for (int r = 0; r < m.rowCount(); ++r)
        if (m.index(r, 0).data(NodeTableModel::UidRole).toULongLong() == uid) return m.index(r, 0);
      return QModelIndex();
    };
    page.grid->setCurrentIndex(rowOf(uidOf(s, 0x0011)));
    QCOMPARE(map.selected(), uidOf(s, 0x0011));
    for (const std::uint64_t uid : {own, coordinator}) {
      if (!uid) continue;
      page.grid->setCurrentIndex(rowOf(uid));
      QCOMPARE(map.selected(), uid);
      QCOMPARE(*map.placeOf(map.selected()), QPointF(0, 0));
    }
  }

  void searchText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("found"); // the node's number below; 0: none
    const auto row = [](const char* name, const char* text, int found) {
      QTest::newRow(name) << QString::fromUtf8(text) << found;
    };
    row("address with 0x, its zeros left out", "0x9E", 1);
    row("address without 0x, lower case", "9e", 1);
    row("address with its zeros", "009E", 1);
    row("address as labelled", "0x009E", 1);
    row("upper-case X", "0X9e", 1);
    row("one digit", "0", 4);
    row("an address by value before one that starts alike", "9E00", 2);
    row("no address of that value: the lowest that starts with it", "12", 3);
    row("no address of that value or start: a device's start", "00AB", 5);
    row("five digits: a device's start, the lowest", "00124", 1);
    row("a longer device start", "00124b0000abcd", 3);
    row("a whole device", "00124B0000ABCD10", 3);
    row("a whole device with 0x", "0x00124B00009E0002", 2);
    row("spaces inside and around", " 00124B 0000ABCD10 ", 3);
    row("seventeen digits", "00124B0000ABCD100", 0);
    row("five digits that start no device", "9E001", 0);
    row("not hexadecimal", "9g", 0);
    row("only 0x", "0x", 0);
    row("empty", "", 0);
  }
  void searchText() {
    QFETCH(QString, text);
    const std::vector<SearchedNode> nodes{
        {1, QStringLiteral("0x009E"), QStringLiteral("00124B00009E0001")},
        {2, QStringLiteral("0x9E00"), QStringLiteral("00124B00009E0002")},
        {3, QStringLiteral("0x1234"), QStringLiteral("00124B0000ABCD10")},
        {4, QStringLiteral("0x0000"), QString()},
        {5, QString(), QStringLiteral("00ABCDEF00000001")},
        {0, QStringLiteral("0x0012"), QStringLiteral("0012000000000000")}, // not drawn
    };
    QTEST(int(FindNode(text, nodes)), "found");
  }

  void searchFindsByPrefixAndBringsIntoView_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("address"); // -1: nothing found
    QTest::newRow("address prefix, the lowest") << "0x12" << 0x1234;
    QTest::newRow("longer prefix") << "0x129" << 0x1299;
    QTest::newRow("without 0x, any case") << "04a" << 0x04A6;
    QTest::newRow("device prefix") << "00124b0000ab" << 0x04A6;
    QTest::newRow("exact device before prefixes") << "00124B0000000011" << 0x1299;
    QTest::newRow("spaces around") << "  0x1234 " << 0x1234;
    QTest::newRow("no such node") << "7f" << -1;
  }
  void searchFindsByPrefixAndBringsIntoView() {
    QFETCH(QString, text);
    QFETCH(int, address);
    NodeSummary s;
    NetworkPage page(s, nullptr);
    page.resize(1000, 600);
    Poster p{s};
    p.report(0x00124B0000000011, 0x1299, 0x0000);
    p.report(0x00124B0000ABCDEF, 0x04A6, 0x1299);
    p.heartbeat(0x1234, {0x0000});
    p.heartbeat(0x1299, {0x0000});
    p.heartbeat(0x04A6, {0x1299});
    p.heartbeat(0x1112, {0x04A6});
    page.refresh();
    NetworkMap& map = *page.map;
    // Zoomed in on a node far from the one sought.
    map.zoomAt(map.toWidget(*map.placeOf(uidOf(s, 0x1112))), 40);
    const std::uint64_t before = uidOf(s, 0x1112);
    map.setSelected(before);

    QTest::keyClicks(page.findNode, text);
    QTest::keyClick(page.findNode, Qt::Key_Return);
    if (address < 0) {
      QCOMPARE(map.selected(), before);
      return;
    }
    const std::uint64_t uid = uidOf(s, std::uint16_t(address));
    QCOMPARE(map.selected(), uid);
    QCOMPARE(page.grid->currentIndex().data(NodeTableModel::UidRole).toULongLong(), uid);
    QVERIFY(QRectF(map.rect()).contains(map.toWidget(*map.placeOf(uid))));
    QVERIFY(!map.fitted()); // the zoom stays
    page.fitMap->click();
    QVERIFY(map.fitted());
  }
};

QObject* makeNetworkMapTest() {
  return new TestNetworkMap;
}

#include "test_network_map.moc"
