// The map's layout on its own, with no widget: the hop count each node gets from the master tree
// and the neighbour lists, its ring, and whether a refresh reports a change worth a repaint.

#include "summary_poster.h"

#include "app/map_layout.h"

#include <QTest>

#include <cmath>
#include <vector>

using namespace motlin;
using namespace motlin::test;

namespace {

// A heartbeat from `source` hearing `heard`, or, with a master, a report naming it.
struct Heard {
  std::uint16_t source;
  std::vector<std::uint16_t> heard;
  std::optional<std::uint16_t> master;
};
using Story = std::vector<Heard>;
using Hops = std::vector<std::pair<std::uint16_t, int>>;

void tell(Poster& p, const Story& story) {
  for (const Heard& h : story) {
    if (h.master) p.report(0x00124B0000000000 | h.source, h.source, *h.master);
    if (h.heard.empty() && h.master) continue;
    // The poster takes a heartbeat's neighbours as a braced list; a table row holds a vector.
    QByteArray entries;
    for (const std::uint16_t n : h.heard) entries += le(n, 2) + le(0, 1);
    p.post(0x4687, le(h.source, 2) + le(1, 2) + le(std::uint64_t(entries.size()), 2) + entries);
  }
}

std::uint64_t uidOf(const NodeSummary& s, std::uint16_t address) {
  for (const NodeInfo* n : s.nodesInReadingOrder())
    if (n->hasShort && n->shortAddress == address) return n->uid;
  return 0;
}

} // namespace

Q_DECLARE_METATYPE(Story)
Q_DECLARE_METATYPE(Hops)

class TestMapLayout : public QObject {
  Q_OBJECT
private slots:
  void hopsAndRings_data() {
    QTest::addColumn<Story>("story");
    QTest::addColumn<Hops>("hops");
    QTest::newRow("neighbour lists")
        << Story{{0x0001, {0x0000}, {}}, {0x0002, {0x0001}, {}}} << Hops{{0x0001, 1}, {0x0002, 2}};
    QTest::newRow("master before neighbours") << Story{{0x0001, {0x0000}, {}},
                                                       {0x0012, {0x0001}, {}},
                                                       {0x0031, {0x0000, 0x0012}, {}},
                                                       {0x0031, {}, 0x0012}}
                                              << Hops{{0x0001, 1}, {0x0012, 2}, {0x0031, 3}};
    QTest::newRow("unheard master: neighbours decide")
        << Story{{0x0001, {0x0000}, {}}, {0x0031, {0x0001}, {}}, {0x0031, {}, 0x0999}}
        << Hops{{0x0001, 1}, {0x0031, 2}};
    QTest::newRow("unreached") << Story{{0x0001, {0x0000}, {}}, {0x0777, {}, {}}}
                               << Hops{{0x0001, 1}, {0x0777, MapLayout::kUnknownHops}};
    QTest::newRow("coordinator's node")
        << Story{{0x0000, {0x0001}, {}}, {0x0001, {0x0000}, {}}} << Hops{{0x0000, 0}, {0x0001, 1}};
  }
  void hopsAndRings() {
    QFETCH(Story, story);
    QFETCH(Hops, hops);
    NodeSummary s;
    MapLayout layout(s);
    Poster p{s};
    tell(p, story);
    QVERIFY(layout.refresh(0));
    int deepest = 0;
    for (const auto& [address, h] : hops) deepest = std::max(deepest, h);
    for (const auto& [address, h] : hops) {
      const std::uint64_t uid = uidOf(s, address);
      const QByteArray name = QByteArray::number(address, 16);
      QVERIFY2(layout.hopsOf(uid) == h, name.constData());
      const double r = std::hypot(layout.placeOf(uid)->x(), layout.placeOf(uid)->y());
      if (h >= 0)
        QVERIFY2(std::fabs(r - h) < 1e-9, name.constData());
      else
        QVERIFY2(r > deepest + 0.5, name.constData());
    }
    // Nothing new: nothing to repaint; one more node: a change.
    QVERIFY(!layout.refresh(0));
    tell(p, {{0x0005, {0x0000}, {}}});
    QVERIFY(layout.refresh(0));
    QCOMPARE(layout.hopsOf(uidOf(s, 0x0005)), 1);
  }
};

QObject* makeMapLayoutTest() {
  return new TestMapLayout;
}

#include "test_map_layout.moc"
