// The packet filter above the packet grid: live filtering of arriving packets, the counts beside
// the field, the current packet when the filter hides it, Roll output, Home and End and Copy Line
// on the filtered view, clearing, and the keys (Ctrl+F, Esc).

#include "window_rig.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

using namespace motlin;
using namespace motlin::test;

namespace {

// A connected, visible window that has received text-output packets with the given texts, Ids
// 1, 2, ... in order.
struct FilterRig : Rig {
  Pty pty;
  explicit FilterRig(const QStringList& texts) {
    link("cu.gw", pty.slavePath);
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get())) qWarning("window not exposed");
    connectTo("cu.gw");
    send(texts);
  }
  void send(const QStringList& texts) {
    const std::size_t want = rows() + std::size_t(texts.size());
    QByteArray bytes;
    for (const QString& t : texts) bytes += frame(0xE102, t.toLatin1());
    pty.send(bytes);
    if (!QTest::qWaitFor([&] { return rows() == want; })) qWarning("packets missing");
    w->dsPackets->flush();
  }
  void filter(const QString& text) const { w->pgPackets->edtPacketFilter->setText(text); }
  [[nodiscard]] int shown() const { return w->dsPackets->rowCount(); }
  [[nodiscard]] QString idAt(int row) const {
    return w->dsPackets->index(row, 0).data().toString();
  }
  [[nodiscard]] QStringList shownIds() const {
    QStringList ids;
    for (int i = 0; i < shown(); ++i) ids << idAt(i);
    return ids;
  }
  [[nodiscard]] int currentId() const { return w->bdsPackets.fieldByName("Id").asInteger(); }
  [[nodiscard]] QString currentRowId() const { return idAt(w->dbgPackets->currentIndex().row()); }
  [[nodiscard]] QString counts() const {
    const QLabel* l = w->pgPackets->lblPacketFilterCount;
    return l->isVisible() ? l->text() : QString();
  }
};

} // namespace

class TestPacketFilter : public QObject {
  Q_OBJECT
private slots:
  void showsMatchingPacketsLiveAndFollowsTheNewestMatch() {
    FilterRig r({"alpha one", "beta two", "Alpha three"});
    r.filter("ALPHA");
    QCOMPARE(r.shownIds(), QStringList({"1", "3"}));
    QCOMPARE(r.counts(), "2 of 3 packets");
    QCOMPARE(r.currentId(), 3); // Roll output: the newest packet, which matches

    // Live: only matching packets reach the grid, and Roll output follows the newest of them.
    r.send({"beta four", "alpha five", "beta six"});
    QCOMPARE(r.shownIds(), QStringList({"1", "3", "5"}));
    QCOMPARE(r.currentId(), 5);
    QCOMPARE(r.currentRowId(), "5");
    QTRY_COMPARE(r.counts(), "3 of 6 packets");
    r.w->actPacketsCopyLine->trigger();
    QVERIFY(QGuiApplication::clipboard()->text().startsWith("5\t"));

    // Roll output off: the held packet stays current while matches arrive.
    r.w->cbRollPacketList->setChecked(false);
    r.send({"alpha seven"});
    QCOMPARE(r.shownIds(), QStringList({"1", "3", "5", "7"}));
    QCOMPARE(r.currentId(), 5);
    QCOMPARE(r.currentRowId(), "5");

    // Clearing shows every packet with the same current packet, scrolled to.
    r.filter("");
    QCOMPARE(r.shown(), 7);
    QCOMPARE(r.currentId(), 5);
    QCOMPARE(r.currentRowId(), "5");
    QVERIFY(r.counts().isEmpty());
    const QRect cell = r.w->dbgPackets->visualRect(r.w->dbgPackets->currentIndex());
    QVERIFY(r.w->dbgPackets->viewport()->rect().intersects(cell));
  }

  void hiddenCurrentPacketGivesWayToTheNearestAfterIt_data() {
    QTest::addColumn<int>("current");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("hidden: the next match") << 2 << "alpha" << 3;
    QTest::newRow("hidden, none after: the last match") << 5 << "alpha" << 3;
    QTest::newRow("shown: stays") << 3 << "alpha" << 3;
    QTest::newRow("nothing matches: stays") << 2 << "gamma" << 2;
  }
  void hiddenCurrentPacketGivesWayToTheNearestAfterIt() {
    QFETCH(int, current);
    QFETCH(QString, text);
    QFETCH(int, expected);
    FilterRig r({"alpha one", "beta two", "alpha three", "beta four", "beta five"});
    r.w->cbRollPacketList->setChecked(false);
    r.w->bdsPackets.MoveTo(std::size_t(current - 1));
    r.w->ShowCurrentPacket();
    r.filter(text);
    QCOMPARE(r.currentId(), expected);
    // The text log shows the packet that is current.
    const QString words[] = {"one", "two", "three", "four", "five"};
    QVERIFY2(r.memo().contains(words[expected - 1]), qPrintable(r.memo()));
    if (r.shown() > 0) QCOMPARE(r.currentRowId(), QString::number(expected));
  }

  void homeAndEndMoveOnTheFilteredView() {
    FilterRig r({"beta one", "alpha two", "beta three", "alpha four", "beta five"});
    r.filter("alpha");
    QCOMPARE(r.currentId(), 4);
    r.w->dbgPacketsKeyUp(Qt::Key_Home);
    QCOMPARE(r.currentId(), 2);
    QCOMPARE(r.currentRowId(), "2");
    QVERIFY(r.memo().contains("two"));
    r.w->dbgPacketsKeyUp(Qt::Key_End);
    QCOMPARE(r.currentId(), 4);
    QCOMPARE(r.currentRowId(), "4");
    QVERIFY(r.memo().contains("four"));
  }

  void ctrlFFocusesTheFieldAndEscClearsIt() {
    FilterRig r({"alpha one", "beta two"});
    r.w->PageControl1->setCurrentWidget(r.w->tsSensors);
    QApplication::setActiveWindow(r.w.get());
    r.w->dbgPackets->setFocus();
    QTest::keySequence(r.w.get(), QKeySequence::Find);
    QCOMPARE(r.w->PageControl1->currentWidget(), r.w->tsPackets);
    QTRY_COMPARE(QApplication::focusWidget(), r.w->pgPackets->edtPacketFilter);
    QTest::keyClicks(r.w->pgPackets->edtPacketFilter, "beta");
    QCOMPARE(r.shownIds(), QStringList({"2"}));
    QCOMPARE(r.counts(), "1 of 2 packets");
    QTest::keyClick(r.w->pgPackets->edtPacketFilter, Qt::Key_Escape);
    QVERIFY(r.w->pgPackets->edtPacketFilter->text().isEmpty());
    QCOMPARE(r.shown(), 2);
    QVERIFY(r.counts().isEmpty());
  }
};

QObject* makePacketFilterTest() {
  return new TestPacketFilter;
}

#include "test_packet_filter.moc"
