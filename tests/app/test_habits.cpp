// The window as a person works in it: keys that leave the grid and switch pages, the text log's
// caption and keyboard, selecting and copying several rows, the columns, Go to packet, the time
// formats, the status fields, the settings kept between runs and the captures named at start.

#include "app/measure_page.h"
#include "app/network_page.h"
#include "app/path_text.h"
#include "app/recording_control.h"
#include "app/settings.h"
#include "app/status_fields.h"
#include "app/sync_page.h"
#include "app/time_format.h"
#include "capture/packet_table.h"
#include "capture/process_packet.h"
#include "measure/device_views.h"
#include "store/capture_file.h"
#include "store/recording_writer.h"
#include "window_rig.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLineSeries>
#include <QMenu>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolTip>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace motlin;
using namespace motlin::test;

namespace {

constexpr LocalTime kStart = 1734169745250; // 14-12-24 09:49:05.250

// A connected, visible window that received text-output packets 1, 2, ... a quarter of a second
// apart by its clock, starting at kStart.
struct HabitRig : Rig {
  Pty pty;
  explicit HabitRig(int packets = 0) {
    link("cu.gw", pty.slavePath);
    w->resize(1000, 700);
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get())) qWarning("window not exposed");
    connectTo("cu.gw");
    clock.t = kStart;
    send(packets);
  }
  // One frame at a time, so that each gets its own time.
  void send(int count, const QByteArray& text = "text") {
    for (int i = 0; i < count; ++i) {
      const std::size_t want = rows() + 1;
      pty.send(frame(0xE102, text));
      if (!QTest::qWaitFor([&] { return rows() == want; })) qWarning("packet missing");
      clock.t += 250;
    }
    w->dsPackets->flush();
  }
  [[nodiscard]] QTableView* grid() const { return w->dbgPackets; }
  [[nodiscard]] QRect rowRect(int row) const {
    return grid()->visualRect(w->dsPackets->index(row, 0));
  }
  void click(int row, Qt::KeyboardModifiers mods = {}) const {
    QTest::mouseClick(grid()->viewport(), Qt::LeftButton, mods, rowRect(row).center());
  }
  [[nodiscard]] QString caption() const { return w->pgPackets->lblPacketCaption->text(); }
  [[nodiscard]] int currentId() const { return w->bdsPackets.fieldByName("Id").asInteger(); }
  [[nodiscard]] QString cell(int row, int column) const {
    return w->dsPackets->index(row, column).data().toString();
  }
};

QString packetLine(int id) {
  return QStringLiteral("%1\t4\tE102\tText output\t74 65 78 74").arg(id);
}

// GridDelegate's style options as it hands them to the style.
struct DelegateProbe : GridDelegate {
  using GridDelegate::GridDelegate;
  QStyleOptionViewItem options(const QModelIndex& index, QStyle::State state) const {
    QStyleOptionViewItem o;
    o.state = state;
    o.rect = QRect(0, 0, 300, 16);
    initStyleOption(&o, index);
    return o;
  }
};

using Page = TfrmMain::Page;
constexpr Page kLazyPages[] = {Page::Sensors, Page::PTPTiming, Page::Network, Page::Sync};

QWidget* tabOf(const TfrmMain& w, Page p) {
  switch (p) {
  case Page::Sensors:
    return w.tsSensors;
  case Page::PTPTiming:
    return w.tsPTP;
  case Page::Network:
    return w.tsNetwork;
  case Page::Sync:
    return w.tsSync;
  }
  return nullptr;
}

// Every cell a model shows, row by row.
QStringList cells(const QAbstractItemModel* m) {
  QStringList out;
  for (int r = 0; r < m->rowCount(); ++r) {
    QStringList row;
    for (int c = 0; c < m->columnCount(); ++c) row << m->index(r, c).data().toString();
    out << row.join(QLatin1Char('|'));
  }
  return out;
}

// What a built page shows: its lists, grid rows, current row and chart points.
QStringList shownOn(TfrmMain& w, Page p) {
  QStringList out;
  switch (p) {
  case Page::Sensors:
  case Page::PTPTiming: {
    MeasurePage& m = p == Page::Sensors ? *w.pgSensors : *w.pgPTPTiming;
    QStringList items;
    for (int i = 0; i < m.chooser->count(); ++i) items << m.chooser->itemText(i);
    out << items.join(QLatin1Char(',')) << QString::number(m.chooser->currentIndex())
        << QString::number(m.grid->currentIndex().row()) << cells(m.model);
    for (std::size_t i = 0; i < (p == Page::Sensors ? 3u : 2u); ++i)
      out << QString::number(m.chart()->series(i)->count());
    break;
  }
  case Page::Network:
    out << cells(w.pgNetwork->grid->model())
        << QString::number(qulonglong(w.pgNetwork->map->drawnCount()));
    break;
  case Page::Sync:
    out << w.pgSync->stateWord() << w.pgSync->summaryLine() << cells(w.pgSync->sortModel());
    break;
  }
  return out;
}

// A time report of the gateway: its clock in ns and tick size.
QByteArray timeReport(std::int64_t nodeNs, std::uint32_t tick) {
  return frame(0xE104, le(std::uint64_t(nodeNs / 1000000000), 6) +
                           le(std::uint64_t(nodeNs % 1000000000), 4) + le(tick, 4));
}

} // namespace

class TestHabits : public QObject {
  Q_OBJECT
private slots:
  // Page keys work from every control, the grid included, and wrap round however many pages
  // there are; Tab leaves the grid without moving its row.
  void keys_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("page"); // -1: the last page
    const int ctrl = int(Qt::ControlModifier);
    const int ctrlShift = int(Qt::ControlModifier | Qt::ShiftModifier);
    QTest::newRow("Ctrl+Tab in the grid") << "dbgPackets" << int(Qt::Key_Tab) << ctrl << 1;
    QTest::newRow("Ctrl+PgDn in the grid") << "dbgPackets" << int(Qt::Key_PageDown) << ctrl << 1;
    QTest::newRow("Ctrl+PgUp in the grid") << "dbgPackets" << int(Qt::Key_PageUp) << ctrl << -1;
    QTest::newRow("Ctrl+Shift+Tab in the grid")
        << "dbgPackets" << int(Qt::Key_Backtab) << ctrlShift << -1;
    QTest::newRow("Ctrl+Shift+Tab in the text log")
        << "mmoTextRcv" << int(Qt::Key_Tab) << ctrlShift << -1;
    QTest::newRow("Ctrl+PgDn in the text log")
        << "mmoTextRcv" << int(Qt::Key_PageDown) << ctrl << 1;
    QTest::newRow("Ctrl+Tab in the text log") << "mmoTextRcv" << int(Qt::Key_Tab) << ctrl << 1;
    QTest::newRow("Ctrl+Tab in the filter") << "edtPacketFilter" << int(Qt::Key_Tab) << ctrl << 1;
    QTest::newRow("Ctrl+PgDn in the port list")
        << "cmbSerialSelect" << int(Qt::Key_PageDown) << ctrl << 1;
  }
  void keys() {
    QFETCH(QString, from);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, page);
    HabitRig r(5);
    auto* widget = r.w->findChild<QWidget*>(from);
    QVERIFY(widget);
    r.click(2);
    widget->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), widget);
    QTest::keyClick(widget, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    const int n = r.w->PageControl1->count();
    QCOMPARE(r.w->PageControl1->currentIndex(), page < 0 ? n - 1 : page);
    QCOMPARE(r.currentId(), 3); // no key moved the grid on the way
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageUp, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown, Qt::ControlModifier);
    QCOMPARE(r.w->PageControl1->currentIndex(), page < 0 ? n - 1 : page);
  }

  void tabLeavesTheGridAndReachesTheTextLog() {
    HabitRig r(5);
    r.click(1);
    const int scroll = r.grid()->horizontalScrollBar()->value();
    QTRY_COMPARE(QApplication::focusWidget(), r.grid());
    QTest::keyClick(r.grid(), Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != r.grid());
    QCOMPARE(r.currentId(), 2);
    QCOMPARE(r.grid()->horizontalScrollBar()->value(), scroll);
    // On with Tab: the text log comes next.
    for (int i = 0; i < 10 && QApplication::focusWidget() != r.w->mmoTextRcv; ++i)
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), r.w->mmoTextRcv);

    // Ctrl+L from anywhere, another page included.
    r.w->PageControl1->setCurrentIndex(1);
    r.w->cmbBaudRate->setFocus();
    QTest::keyClick(r.w->cmbBaudRate, Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(r.w->PageControl1->currentWidget(), r.w->tsPackets);
    QTRY_COMPARE(QApplication::focusWidget(), r.w->mmoTextRcv);
    // Its lines are selected and copied with the keys.
    QTest::keyClick(r.w->mmoTextRcv, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(r.w->mmoTextRcv, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(r.w->mmoTextRcv, Qt::Key_C, Qt::ControlModifier);
    const QString first = r.w->mmoTextRcv->toPlainText().section('\n', 0, 0);
    QVERIFY(!first.isEmpty());
    QCOMPARE(QGuiApplication::clipboard()->text().section(QChar(0x2029), 0, 0).trimmed(),
             first.trimmed());
  }

  // The caption names the packet the log shows; the log's lines are the decoding alone.
  void captionNamesTheDecodedPacket() {
    HabitRig r(4);
    // Rolling, the newest packet is highlighted and decoded.
    QCOMPARE(r.caption(),
             QString::fromUtf8("Packet 4 \u00B7 14-12-24 09:49:06.000 \u00B7 4 bytes"));
    QVERIFY(r.w->mmoTextRcv->toPlainText().startsWith(QStringLiteral("0xE102 - Text output")));
    r.click(1);
    QCOMPARE(r.caption(),
             QString::fromUtf8("Packet 2 \u00B7 14-12-24 09:49:05.500 \u00B7 4 bytes"));
    QVERIFY(!r.w->mmoTextRcv->toPlainText().contains(QStringLiteral("Packet 2")));
    // New packets with Roll output off leave caption and log alone.
    r.send(2);
    QCOMPARE(r.caption(),
             QString::fromUtf8("Packet 2 \u00B7 14-12-24 09:49:05.500 \u00B7 4 bytes"));
    // End decodes the newest, and the caption says so.
    QTest::keyClick(r.grid(), Qt::Key_End);
    QTRY_VERIFY(r.caption().startsWith(QStringLiteral("Packet 6 ")));
    r.w->actFileNew->trigger();
    QCOMPARE(r.caption(), QString());
  }

  // Whatever makes a row current without the user (rolling along with new rows, the current row
  // dropping out of a full table), the caption names the highlighted row and the text log shows
  // it; with no row highlighted the caption says nothing. Rows are posted by the test in steps,
  // each shown before the next.
  void captionFollowsTheHighlightedRowWhileRowsArrive() {
    Rig r;
    TfrmMain& w = *r.w;
    w.resize(1000, 700);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTableView* grid = w.dbgPackets;
    int next = 1;
    const auto post = [&](int count) {
      for (int i = 0; i < count; ++i, ++next) {
        const QByteArray f = frame(0xE102, "p" + QByteArray::number(next));
        StoreFrame(reinterpret_cast<const std::uint8_t*>(f.constData()), kStart + next,
                   w.bdsPackets, !w.cbRollPacketList->isChecked());
      }
      w.dsPackets->flush();
      QCoreApplication::processEvents();
    };
    const auto highlighted = [&] {
      return grid->model()->index(grid->currentIndex().row(), 0).data().toString();
    };
    const auto captionNamesTheHighlightedRow = [&] {
      const QString id = highlighted();
      const QString caption = w.pgPackets->lblPacketCaption->text();
      const bool logged = w.mmoTextRcv->toPlainText().contains(QStringLiteral("p%1\n").arg(id)) ||
                          w.mmoTextRcv->toPlainText().endsWith(QStringLiteral("p") + id);
      if (!caption.startsWith(QStringLiteral("Packet %1 ").arg(id)) || !logged)
        qWarning("highlighted %s, caption \"%s\"", qPrintable(id), qPrintable(caption));
      return caption.startsWith(QStringLiteral("Packet %1 ").arg(id)) && logged;
    };
    const auto onlyTheHighlightedRowSelected = [&] {
      const QModelIndexList rows = grid->selectionModel()->selectedRows();
      return rows.size() == 1 && rows.first().row() == grid->currentIndex().row();
    };

    QVERIFY(w.cbRollPacketList->isChecked());
    post(3);
    QCOMPARE(highlighted(), "3");
    QVERIFY(captionNamesTheHighlightedRow());
    for (int step = 0; step < 5; ++step) {
      post(7);
      QCOMPARE(highlighted(), QString::number(next - 1));
      QVERIFY(captionNamesTheHighlightedRow());
      QVERIFY(onlyTheHighlightedRowSelected());
    }
    // A full table: the oldest rows drop out as new ones come.
    post(int(kPacketTableCapacity));
    for (int step = 0; step < 3; ++step) {
      post(250);
      QCOMPARE(r.rows(), kPacketTableCapacity);
      QVERIFY(captionNamesTheHighlightedRow());
      QVERIFY(onlyTheHighlightedRowSelected());
    }
    // Not rolling, on the oldest row: it drops out, and the next one is highlighted and named.
    w.cbRollPacketList->setChecked(false);
    QTest::keyClick(grid, Qt::Key_Home);
    QCOMPARE(grid->currentIndex().row(), 0);
    const QString oldest = highlighted();
    QVERIFY(captionNamesTheHighlightedRow());
    post(1);
    QVERIFY(highlighted() != oldest);
    QVERIFY(captionNamesTheHighlightedRow());
    // A filter that hides every row highlights none: the caption names none.
    w.pgPackets->edtPacketFilter->setText(QStringLiteral("nothing like this"));
    QCoreApplication::processEvents();
    QVERIFY(!grid->currentIndex().isValid());
    QCOMPARE(w.pgPackets->lblPacketCaption->text(), QString());
    // Every row shown again: the current one is highlighted and named again.
    w.pgPackets->edtPacketFilter->clear();
    QCoreApplication::processEvents();
    QVERIFY(grid->currentIndex().isValid());
    QVERIFY(captionNamesTheHighlightedRow());
  }

  // Shift and Ctrl select several rows; the current row (last clicked) is the decoded one; Ctrl+C
  // and Copy Line copy every selected row in Copy Line's form.
  // Copy and Copy Line give Copy Line's fields whatever form the grid shows the times in.
  void copyKeepsItsFieldsInEveryTimeFormat_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("secondTime"); // the second row's time as the grid shows it
    QTest::newRow("captured") << int(TimeFormat::Captured) << "14-12-24 09:49:05.500";
    QTest::newRow("iso") << int(TimeFormat::Iso) << "2024-12-14T09:49:05.500";
    QTest::newRow("since the first") << int(TimeFormat::SinceFirst) << "0.250";
    QTest::newRow("since the previous") << int(TimeFormat::SincePrevious) << "0.250";
  }
  void copyKeepsItsFieldsInEveryTimeFormat() {
    QFETCH(int, format);
    HabitRig r(3);
    r.w->SetTimeFormat(TimeFormat(format));
    QTEST(r.cell(1, 1), "secondTime");
    r.click(0);
    r.click(2, Qt::ShiftModifier);
    const QString expected = QStringList{packetLine(1), packetLine(2), packetLine(3)}.join('\n');
    QGuiApplication::clipboard()->clear();
    r.grid()->setFocus();
    QTest::keyClick(r.grid(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    QGuiApplication::clipboard()->clear();
    r.w->actPacketsCopyLine->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
  }

  void severalRowsAreSelectedAndCopied() {
    HabitRig r(6);
    r.click(1);
    r.click(3, Qt::ShiftModifier);
    QCOMPARE(r.currentId(), 4);
    QVERIFY(r.caption().startsWith(QStringLiteral("Packet 4 ")));
    QCOMPARE(r.grid()->selectionModel()->selectedRows().size(), 3);
    r.click(5, Qt::ControlModifier);
    r.click(2, Qt::ControlModifier); // taken out again
    QCOMPARE(r.currentId(), 3);

    const QString expected = QStringList{packetLine(2), packetLine(4), packetLine(6)}.join('\n');
    QGuiApplication::clipboard()->clear();
    r.grid()->setFocus();
    QTest::keyClick(r.grid(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    QGuiApplication::clipboard()->clear();
    r.w->actPacketsCopyLine->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    // A right click on a selected row keeps the selection for Copy Line.
    QTableView* grid = r.grid();
    QTest::mousePress(grid->viewport(), Qt::RightButton, {},
                      grid->visualRect(grid->model()->index(3, 1)).center());
    QCOMPARE(grid->selectionModel()->selectedRows().size(), 3);
    QGuiApplication::clipboard()->clear();
    r.w->actPacketsCopyLine->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), expected);
    // The menu shows the shortcut.
    QCOMPARE(r.w->actPacketsCopyLine->shortcut(), QKeySequence(QKeySequence::Copy));

    // A measurement grid copies its shown columns.
    QVERIFY(r.w->dbgSensors->selectionMode() == QAbstractItemView::ExtendedSelection);
  }

  // The last column takes the room left; the header's menu hides and shows columns (never the
  // last one shown); a double click on an edge fits the column to the rows on screen once.
  void columns() {
    HabitRig r(3);
    QHeaderView* hh = r.grid()->horizontalHeader();
    QVERIFY(hh->stretchLastSection());
    const int dataHex = 5;
    QCOMPARE(hh->sectionViewportPosition(dataHex) + hh->sectionSize(dataHex),
             r.grid()->viewport()->width());
    QVERIFY(hh->sectionSize(dataHex) > 160);

    auto* binding = r.w->pgPackets->bindPackets;
    QMenu* m = binding->columnMenu();
    QCOMPARE(m->actions().size(), 6);
    QCOMPARE(m->actions()[3]->text(), "Cmd");
    m->actions()[3]->trigger();
    QVERIFY(hh->isSectionHidden(3));
    // Copy Line's form does not depend on what is shown.
    r.click(0);
    r.w->actPacketsCopyLine->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), packetLine(1));
    m = binding->columnMenu();
    QVERIFY(!m->actions()[3]->isChecked());
    m->actions()[3]->trigger();
    QVERIFY(!hh->isSectionHidden(3));
    QVERIFY(hh->sectionSize(3) > 10);
    for (int c = 0; c < 5; ++c) hh->hideSection(c);
    m = binding->columnMenu();
    QVERIFY(!m->actions()[5]->isEnabled()); // the one column left stays
    for (int c = 0; c < 5; ++c) hh->showSection(c);

    // Fit: from the rows on screen and the title, and the mode stays interactive.
    hh->resizeSection(4, 30);
    emit hh->sectionHandleDoubleClicked(4);
    const QFontMetrics fm(r.grid()->font());
    QVERIFY(hh->sectionSize(4) >= fm.horizontalAdvance(QStringLiteral("Text output")));
    QVERIFY(hh->sectionSize(4) < fm.horizontalAdvance(QStringLiteral("Text output")) + 40);
    for (int c = 0; c < hh->count(); ++c)
      QCOMPARE(hh->sectionResizeMode(c), QHeaderView::Interactive);
  }

  // The clicked cell is drawn as the rest of its row: the style is never told it has focus.
  void currentCellIsFlat() {
    HabitRig r(1);
    DelegateProbe probe;
    const QModelIndex i = r.w->dsPackets->index(0, 2);
    const QStyleOptionViewItem o =
        probe.options(i, QStyle::State_HasFocus | QStyle::State_Selected | QStyle::State_Enabled);
    QVERIFY(!(o.state & QStyle::State_HasFocus));
    QVERIFY(o.state & QStyle::State_Selected);
  }

  void clearingTheFilterShowsTheCurrentPacket() {
    HabitRig r(200);
    r.w->cbRollPacketList->setChecked(false);
    r.w->pgPackets->edtPacketFilter->setText(QStringLiteral("no such text"));
    r.w->pgPackets->edtPacketFilter->setText(QStringLiteral("text"));
    QVERIFY(r.w->pgPackets->goToPacket(150));
    r.w->pgPackets->edtPacketFilter->setFocus();
    QTest::keyClick(r.w->pgPackets->edtPacketFilter, Qt::Key_Escape);
    QCOMPARE(r.w->pgPackets->edtPacketFilter->text(), QString());
    QCOMPARE(r.currentId(), 150);
    const QModelIndex current = r.grid()->currentIndex();
    QCOMPARE(r.cell(current.row(), 0), "150");
    QVERIFY(r.grid()->selectionModel()->isRowSelected(current.row(), {}));
    QVERIFY(r.grid()->viewport()->rect().contains(r.rowRect(current.row())));
  }

  void goToPacket_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<bool>("found");
    QTest::newRow("shown") << "" << qint64(7) << true;
    QTest::newRow("hidden by the filter") << "nothing matches" << qint64(3) << true;
    QTest::newRow("not in the table") << "" << qint64(99) << false;
    QTest::newRow("negative") << "" << qint64(-1) << false;
  }
  void goToPacket() {
    QFETCH(QString, filter);
    QFETCH(qint64, id);
    QFETCH(bool, found);
    HabitRig r(60);
    r.w->pgPackets->edtPacketFilter->setText(filter);
    r.w->AskPacketId = [id] { return std::optional<std::int64_t>(id); };
    r.w->PageControl1->setCurrentIndex(2);
    r.grid()->setFocus();
    QTest::keyClick(r.grid(), Qt::Key_G, Qt::ControlModifier);
    QCOMPARE(r.w->PageControl1->currentWidget(), r.w->tsPackets);
    if (!found) {
      QCOMPARE(r.w->StatusBar1->currentMessage(),
               QStringLiteral("No packet with Id %1 in the table").arg(id));
      QCOMPARE(r.currentId(), 60);
      return;
    }
    QCOMPARE(r.currentId(), int(id));
    QVERIFY(!r.w->cbRollPacketList->isChecked());
    QCOMPARE(r.cell(r.grid()->currentIndex().row(), 0), QString::number(id));
    QVERIFY(r.grid()->viewport()->rect().contains(r.rowRect(r.grid()->currentIndex().row())));
    QVERIFY(r.caption().startsWith(QStringLiteral("Packet %1 ").arg(id)));
    r.send(1); // stays put
    QCOMPARE(r.currentId(), int(id));
  }

  // Each format in the grid and the caption; CSV export keeps its own form.
  void timeFormats_data() {
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("second"); // packet 2's time
    QTest::addColumn<QString>("third");
    QTest::newRow("as captured") << int(TimeFormat::Captured) << "14-12-24 09:49:05.500"
                                 << "14-12-24 09:49:05.750";
    QTest::newRow("ISO") << int(TimeFormat::Iso) << "2024-12-14T09:49:05.500"
                         << "2024-12-14T09:49:05.750";
    QTest::newRow("since first") << int(TimeFormat::SinceFirst) << "0.250"
                                 << "0.500";
    QTest::newRow("since previous") << int(TimeFormat::SincePrevious) << "0.250"
                                    << "0.250";
  }
  void timeFormats() {
    QFETCH(int, format);
    QFETCH(QString, second);
    QFETCH(QString, third);
    HabitRig r(3);
    r.w->actTimeFormat[std::size_t(format)]->trigger();
    QVERIFY(r.w->actTimeFormat[std::size_t(format)]->isChecked());
    QCOMPARE(r.cell(1, 1), second);
    QCOMPARE(r.cell(2, 1), third);
    // The column shows the whole text.
    QVERIFY(r.grid()->horizontalHeader()->sectionSize(1) >
            r.grid()->fontMetrics().horizontalAdvance(second) + 8);
    r.click(1);
    QCOMPARE(r.caption(), QString::fromUtf8("Packet 2 \u00B7 %1 \u00B7 4 bytes").arg(second));

    r.answers << r.dir.filePath("p.csv");
    r.w->actFileExport->trigger();
    QFile csv(r.dir.filePath("p.csv"));
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QVERIFY(csv.readAll().contains("14-12-24 09:49:05"));

    // New starts another capture: its first packet is the new reference.
    r.w->actFileNew->trigger();
    r.connectTo("cu.gw");
    r.clock.t = kStart + 60000;
    r.send(2);
    if (format == int(TimeFormat::SinceFirst)) {
      QCOMPARE(r.cell(0, 1), "0.000");
      QCOMPARE(r.cell(1, 1), "0.250");
    }
  }

  // The reference of "since the first packet" outlives the first packet's row.
  void sinceFirstKeepsItsReferenceWhenTheFirstRowGoes() {
    ModuleState state;
    state.reset(kStart);
    TVellBufDataset commands{"bdsCommands"}, packets{"bdsPackets"};
    SetupCommandTable(commands);
    SetupPacketTable(packets, commands, state);
    commands.Open();
    packets.Open();
    PacketTimeText text(packets);
    text.setFormat(TimeFormat::SinceFirst);
    auto add = [&](LocalTime t) {
      packets.Append();
      packets.fieldByName("TimeStampUnix").setInt64(t / 1000);
      packets.fieldByName("TimeStampMs").setInt64(t % 1000);
      packets.fieldByName("Length").setInt64(0);
      packets.fieldByName("Command").setInt64(0xE102);
      packets.Post();
    };
    add(kStart);
    add(kStart + 1500);
    packets.First();
    packets.Delete(); // as the row cap drops the oldest
    add(kStart + 4000);
    auto at = [&](std::size_t pos) {
      ActiveRowScope row(packets, pos);
      return text.text(packets, pos);
    };
    QCOMPARE(at(0), "1.500");
    QCOMPARE(at(1), "4.000");
    text.setFormat(TimeFormat::SincePrevious);
    QCOMPARE(at(0), QString()); // its predecessor is gone
    QCOMPARE(at(1), "2.500");
    text.setFormat(TimeFormat::SinceFirst);
    packets.ClearData();
    text.captureRestarted();
    add(kStart + 9000);
    add(kStart + 8000); // a clock that went back
    QCOMPARE(at(0), "0.000");
    QCOMPARE(at(1), "-1.000");
  }

  // A field too narrow for its text ends in the middle with "…", keeps the whole text for its
  // tool tip, and the fields keep their order.
  void statusFieldsElide() {
    Rig r;
    r.w->resize(400, 500);
    r.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(r.w.get()));
    const QString path =
        QStringLiteral("Connected: /home/user/recordings/gateway/by-id/usb-FTDI_0001-if00 - "
                       "115200 8N1");
    r.w->StatusPanel->setText(path);
    r.w->StatusFields1->setText(StatusFields::Field::Clock, QStringLiteral("Clock: +0.4 ms"));
    r.w->StatusFields1->setText(StatusFields::Field::Recording,
                                QStringLiteral("Recording: /home/user/a/long/folder (12345 "
                                               "packets)"));
    QTRY_VERIFY(r.w->StatusPanel->width() <
                r.w->StatusPanel->fontMetrics().horizontalAdvance(path));
    auto* panel = qobject_cast<ElidedLabel*>(r.w->StatusPanel);
    QVERIFY(panel);
    QVERIFY(panel->shownText().contains(QChar(0x2026)));
    QVERIFY2(panel->shownText().startsWith(QStringLiteral("Conn")),
             qPrintable(panel->shownText() + " " + QString::number(panel->width())));
    QCOMPARE(panel->text(), path);
    QHelpEvent tip(QEvent::ToolTip, QPoint(2, 2), panel->mapToGlobal(QPoint(2, 2)));
    QApplication::sendEvent(panel, &tip);
    QTRY_COMPARE(QToolTip::text(), path);
    QToolTip::hideText();
    // In order, left to right: connection, clock, recording.
    QLabel* clockField = r.w->StatusFields1->label(StatusFields::Field::Clock);
    QVERIFY(panel->x() < clockField->x());
    QVERIFY(clockField->x() < r.w->StatusRecording->x());
    QVERIFY(r.w->StatusRecording->geometry().right() <= r.w->StatusBar1->width());
  }

  // A field's least width (its first letters and "…") follows its font, however often the bar
  // asks and whether the font is its own or its parent's.
  void elidedFieldLeastWidthFollowsTheFont() {
    QWidget parent;
    auto* field = new ElidedLabel(QStringLiteral("Connected: /dev/ttyUSB0 - 115200 8N1"), &parent);
    const auto leastFor = [](const QFont& f) {
      return QFontMetrics(f).horizontalAdvance(QStringLiteral("Conn\u2026"));
    };
    const int small = field->minimumSizeHint().width();
    QCOMPARE(field->minimumSizeHint().width(), small);
    QFont big = field->font();
    big.setPixelSize(40);
    field->setFont(big);
    QCOMPARE(field->minimumSizeHint().width() - small, leastFor(big) - leastFor(parent.font()));
    field->setFont(QFont()); // back to what the parent gives
    QFont huge = parent.font();
    huge.setPixelSize(60);
    parent.setFont(huge);
    QCOMPARE(field->minimumSizeHint().width() - small, leastFor(huge) - leastFor(QFont()));
  }

  // Paths are bytes: names that are not UTF-8 reach the system unchanged, whether they come from
  // the command line or the settings, and are shown with \xHH for those bytes.
  void pathsThatAreNotUtf8_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("--record") << "record";
    QTest::newRow("--port") << "port";
    QTest::newRow("a capture to open") << "open";
    QTest::newRow("recording folder in the settings") << "settings";
  }
  void pathsThatAreNotUtf8() {
    QFETCH(QString, what);
    Rig r;
    Pty pty;
    const std::string base = r.dir.path().toStdString();
    const std::string odd = "rec_\xff\xfe";
    const std::string oddPath = base + "/" + odd;
    const QString shown = r.dir.path() + "/rec_\\xff\\xfe";
    if (what == "record") {
      r.w->StartRecording(oddPath, kDefaultRecordingLimit);
      QVERIFY(r.w->Recording->active());
      QCOMPARE(r.w->Recording->folder(), shown);
      r.link("cu.gw", pty.slavePath);
      r.connectTo("cu.gw");
      pty.send(frame(0xE102, "a") + frame(0xE102, "b"));
      QTRY_COMPARE(r.rows(), std::size_t(2));
      r.w->Recording->stop();
      std::size_t files = 0;
      for (const auto& e : std::filesystem::directory_iterator(oddPath)) {
        QVERIFY(e.path().filename().string().starts_with("motlin-"));
        ++files;
      }
      QCOMPARE(files, std::size_t(1));
      QVERIFY(!std::filesystem::exists(base + "/rec_\xef\xbf\xbd\xef\xbf\xbd"));
    } else if (what == "port") {
      QVERIFY(::symlink(pty.slavePath.c_str(), oddPath.c_str()) == 0);
      r.w->ConnectAtStart(oddPath, 0);
      QVERIFY(r.w->Serial->isOpen());
      QCOMPARE(r.w->Serial->settings.devicePath, oddPath);
      QVERIFY2(r.w->StatusPanel->text().startsWith("Connected: " + shown),
               qPrintable(r.w->StatusPanel->text()));
      pty.send(frame(0xE102, "a"));
      QTRY_COMPARE(r.rows(), std::size_t(1));
    } else if (what == "open") {
      r.link("cu.gw", pty.slavePath);
      r.connectTo("cu.gw");
      pty.send(frame(0xE102, "a") + frame(0xE102, "b") + frame(0xE102, "c"));
      QTRY_COMPARE(r.rows(), std::size_t(3));
      SaveCaptureFile(oddPath, r.w->bdsPackets, r.w->state.intPacketId);
      r.w->actConnClose->trigger();
      r.w->actFileNew->trigger();
      QCOMPARE(r.rows(), std::size_t(0));
      r.w->OpenAtStart(std::vector<std::string>{oddPath});
      QCOMPARE(r.errors.size(), 0);
      QCOMPARE(r.rows(), std::size_t(3));
      QCOMPARE(r.w->state.CurrentFileName, oddPath);
      // A damaged one is named as it is, the odd bytes as \xHH.
      std::ofstream(oddPath, std::ios::binary) << "not a capture";
      r.w->OpenAtStart(std::vector<std::string>{oddPath});
      QCOMPARE(r.errors.size(), 1);
      QVERIFY2(r.errors[0].text.startsWith(shown + ": Invalid file header"),
               qPrintable(r.errors[0].text));
    } else {
      const QString file = r.dir.filePath(QStringLiteral("motlin.conf"));
      r.w->setRecordChoice(oddPath, 1u << 20);
      WindowSettings(file).save(*r.w);
      Rig again;
      (void)WindowSettings(file).restore(*again.w);
      QCOMPARE(again.w->recordFolder(), oddPath);
      // A UTF-8 name stays readable text in the file.
      again.w->setRecordChoice(base + "/r\xc3\xa9"
                                      "c",
                               1u << 20);
      WindowSettings(file).save(*again.w);
      QCOMPARE(QSettings(file, QSettings::IniFormat).value("record/folder").toString(),
               r.dir.path() + QStringLiteral("/r\u00e9c"));
    }
  }

  void pathText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << QByteArray("/tmp/a.mtq") << "/tmp/a.mtq";
    QTest::newRow("UTF-8") << QByteArray("/tmp/r\xc3\xa9"
                                         "c")
                           << QStringLiteral("/tmp/r\u00e9c");
    QTest::newRow("two bad bytes") << QByteArray("rec_\xff\xfe") << "rec_\\xff\\xfe";
    QTest::newRow("cut sequence") << QByteArray("a\xc3") << "a\\xc3";
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << "\\xc0\\xaf";
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << "\\xed\\xa0\\x80";
  }
  void pathText() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(PathText(bytes.toStdString()), text);
  }

  // What a run leaves, the next run finds; the command line comes on top (main.cpp applies it
  // after restoring).
  void settingsRoundTrip() {
    QTemporaryDir home;
    const QString file = home.filePath(QStringLiteral("motlin/motlin.conf"));
    QTemporaryDir recordings;
    HabitRig first(3);
    {
      HabitRig& r = first;
      r.w->resize(900, 640);
      r.w->splPackets->setSizes({200, 300});
      QHeaderView* hh = r.w->dbgPackets->horizontalHeader();
      hh->resizeSection(4, 300);
      hh->moveSection(4, 1);
      hh->hideSection(2);
      r.w->dbgSensors->horizontalHeader()->resizeSection(1, 222);
      r.w->pgNetwork->splitter->setSizes({200, 600});
      r.w->pgNetwork->grid->horizontalHeader()->resizeSection(0, 210);
      r.w->pgNetwork->grid->sortByColumn(NodeTableModel::LastHeard, Qt::DescendingOrder);
      r.w->actConnClose->trigger();
      r.w->cmbBaudRate->setCurrentText(QStringLiteral("115200"));
      r.w->cmbParity->setCurrentText(QStringLiteral("Odd"));
      r.w->cmbStopBits->setCurrentText(QStringLiteral("2"));
      r.w->actConnReconnect->setChecked(false);
      r.w->actViewConnPanel->trigger();
      r.w->setRecordChoice(recordings.path().toStdString(), 5u << 20);
      r.w->folders = {QStringLiteral("/tmp/open"), QStringLiteral("/tmp/save"),
                      QStringLiteral("/tmp/export"), QStringLiteral("/tmp/recordings")};
      r.w->actTimeFormat[std::size_t(TimeFormat::Iso)]->trigger();
      WindowSettings(file).save(*r.w);
    }
    QVERIFY(QFile::exists(file));
    Rig r; // its own device folder: the port saved lives in the first window's
    QVERIFY(!r.w->isVisible());
    QVERIFY(WindowSettings(file).restore(*r.w));
    r.w->show();
    QCOMPARE(r.w->size(), QSize(900, 640));
    // The splitter's share as left (the layout may move it by a few pixels).
    QVERIFY2(qAbs(r.w->splPackets->sizes().value(0) - 200) <= 15,
             qPrintable(QString::number(r.w->splPackets->sizes().value(0))));
    QHeaderView* hh = r.w->dbgPackets->horizontalHeader();
    QCOMPARE(hh->sectionSize(4), 300);
    QCOMPARE(hh->visualIndex(4), 1);
    QVERIFY(hh->isSectionHidden(2));
    QVERIFY(hh->stretchLastSection());
    QCOMPARE(r.w->dbgSensors->horizontalHeader()->sectionSize(1), 222);
    QCOMPARE(r.w->pgNetwork->grid->horizontalHeader()->sectionSize(0), 210);
    QCOMPARE(r.w->pgNetwork->sorted->sortColumn(), int(NodeTableModel::LastHeard));
    QCOMPARE(r.w->pgNetwork->sorted->sortOrder(), Qt::DescendingOrder);
    r.w->actViewNetwork->trigger();
    const QList<int> network = r.w->pgNetwork->splitter->sizes(); // left as 1 : 3, not 3 : 2
    QVERIFY2(network.value(0) < network.value(1),
             qPrintable(QString("%1 %2").arg(network.value(0)).arg(network.value(1))));
    // Chosen, not connected.
    QCOMPARE(r.w->cmbSerialSelect->currentText(), first.dir.filePath("cu.gw"));
    QVERIFY(!r.w->Serial->isOpen());
    QVERIFY(r.w->actConnOpen->isEnabled());
    QCOMPARE(r.w->cmbBaudRate->currentText(), "115200");
    QCOMPARE(r.w->cmbParity->currentText(), "Odd");
    QCOMPARE(r.w->cmbStopBits->currentText(), "2");
    QVERIFY(!r.w->actConnReconnect->isChecked());
    QVERIFY(!r.w->actViewConnPanel->isChecked());
    QVERIFY(!r.w->pnlConnSetup->isVisible());
    QCOMPARE(r.w->recordFolder(), recordings.path().toStdString());
    QCOMPARE(r.w->recordLimit(), std::uint64_t(5u << 20));
    QCOMPARE(r.w->folders.open, "/tmp/open");
    QCOMPARE(r.w->folders.save, "/tmp/save");
    QCOMPARE(r.w->folders.exportCsv, "/tmp/export");
    QCOMPARE(r.w->folders.recording, "/tmp/recordings");
    QVERIFY(r.w->actTimeFormat[std::size_t(TimeFormat::Iso)]->isChecked());
    QCOMPARE(r.w->pgPackets->timeFormat(), TimeFormat::Iso);

    // The dialogs start in their folders.
    r.w->actFileOpen->trigger();
    QCOMPARE(r.dialogs.last().folder, "/tmp/open");
    r.w->actFileExport->trigger();
    QCOMPARE(r.dialogs.last().folder, "/tmp/export");
  }

  // Damaged, foreign or half-foreign files: ignored where wrong, never fatal; saving replaces
  // them.
  // Only Packets is built with the window; each other page when it is first shown, by whichever
  // way the user goes there, and nothing else with it.
  void pagesAreBuiltWhenFirstShown_data() {
    QTest::addColumn<int>("key"); // pressed `times` with Ctrl; 0: the View entry instead
    QTest::addColumn<int>("times");
    QTest::addColumn<QString>("entry"); // the View menu's action
    QTest::addColumn<QList<int>>("built");
    const auto pages = [](std::initializer_list<Page> ps) {
      QList<int> out;
      for (Page p : ps) out << int(p);
      return out;
    };
    QTest::newRow("Ctrl+Tab") << int(Qt::Key_Tab) << 1 << QString() << pages({Page::Sensors});
    QTest::newRow("Ctrl+PgDn twice")
        << int(Qt::Key_PageDown) << 2 << QString() << pages({Page::Sensors, Page::PTPTiming});
    QTest::newRow("Ctrl+PgUp") << int(Qt::Key_PageUp) << 1 << QString() << pages({Page::Sync});
    QTest::newRow("View, Network") << 0 << 0 << "actViewNetwork" << pages({Page::Network});
    QTest::newRow("View, Synchronisation") << 0 << 0 << "actViewSync" << pages({Page::Sync});
  }
  void pagesAreBuiltWhenFirstShown() {
    QFETCH(int, key);
    QFETCH(int, times);
    QFETCH(QString, entry);
    QFETCH(QList<int>, built);
    HabitRig r(3);
    QTest::qWait(50); // past the first paint and what waits for it
    for (Page p : kLazyPages) QVERIFY(!r.w->pageBuilt(p));
    if (key != 0) {
      for (int i = 0; i < times; ++i) QTest::keyClick(r.grid(), Qt::Key(key), Qt::ControlModifier);
    } else {
      r.w->findChild<QAction*>(entry)->trigger();
    }
    for (Page p : kLazyPages)
      QVERIFY2(r.w->pageBuilt(p) == built.contains(int(p)), qPrintable(QString::number(int(p))));
    // The page fills its tab at once, laid out.
    QWidget* tab = r.w->PageControl1->currentWidget();
    QCOMPARE(tab, tabOf(*r.w, Page(built.last())));
    QWidget* page = tab->layout()->itemAt(0)->widget();
    QVERIFY(page && page->isVisible());
    QCOMPARE(page->geometry(), tab->rect());
  }

  // A page first shown after packets arrived shows what it shows when it was there from the start.
  void pageBuiltLateShowsWhatItWouldHave_data() {
    QTest::addColumn<int>("page");
    QTest::newRow("Sensors") << int(Page::Sensors);
    QTest::newRow("PTP Timings") << int(Page::PTPTiming);
    QTest::newRow("Network") << int(Page::Network);
    QTest::newRow("Synchronisation") << int(Page::Sync);
  }
  void pageBuiltLateShowsWhatItWouldHave() {
    QFETCH(int, page);
    const Page p = Page(page);
    HabitRig early, late;
    early.w->buildPage(p);
    QVERIFY(!late.w->pageBuilt(p));
    // Readings of two nodes and the gateway's time reports, the same at the same times in both.
    std::vector<QByteArray> frames;
    for (int i = 0; i < 6; ++i) {
      Report a;
      a.device = 0x00124B00000000A1 + std::uint64_t(i % 2);
      a.seconds = 100 + std::uint64_t(i);
      a.adjust = -1500 + 100 * i;
      a.adjustSeconds = 200 + std::uint64_t(i);
      frames.push_back(reportFrame(a));
      frames.push_back(timeReport((kStart + 250 * i) * 1000000LL - 2000 * i, 1000));
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (i == 4)
        // A node chosen on both measurement pages, as its chooser does (the list is the page's
        // state; the page need not exist).
        for (HabitRig* r : {&early, &late}) {
          TfrmMain& w = *r->w;
          w.lstSensorsDevice.setItemIndex(w.lstSensorsDevice.indexOf("00124B00000000A1"));
          CopyPacketsToGraphSensors(w.bdsPackets, w.bdsSensors, w.lstSensorsDevice);
          w.lstPTPTimingDevice.setItemIndex(w.lstPTPTimingDevice.indexOf("00124B00000000A1"));
          CopyPacketsToGraphPTP(w.bdsPackets, w.bdsPTPTiming, w.lstPTPTimingDevice);
        }
      const QByteArray& f = frames[i];
      const std::size_t want = early.rows() + 1;
      early.pty.send(f);
      late.pty.send(f);
      QVERIFY(QTest::qWaitFor([&] { return early.rows() == want && late.rows() == want; }));
      early.clock.t = late.clock.t += 250;
    }
    QVERIFY(!late.w->pageBuilt(p));
    for (HabitRig* r : {&early, &late}) r->w->PageControl1->setCurrentWidget(tabOf(*r->w, p));
    QVERIFY(late.w->pageBuilt(p));
    if (p == Page::Sensors || p == Page::PTPTiming) // the chosen node's three readings drawn
      QTRY_COMPARE(
          (p == Page::Sensors ? early.w->dcsSensors : early.w->dcsPTPTiming)->series(0)->count(),
          3);
    QTRY_COMPARE(shownOn(*late.w, p), shownOn(*early.w, p));
    // Something to compare: both nodes listed, the chosen one's readings in the grid.
    const QString shown = shownOn(*late.w, p).join(QLatin1Char('/'));
    QVERIFY2(shown.contains(QStringLiteral("00124B00000000A2")), qPrintable(shown));
    if (p == Page::Sensors || p == Page::PTPTiming)
      QVERIFY2(shown.contains(QStringLiteral("|00124B00000000A1|")), qPrintable(shown));
  }

  // A page never shown keeps what the settings file had for it, unchanged, through a run that
  // saves; once built, it gets those settings.
  void settingsOfPagesNeverShownAreKept() {
    QTemporaryDir home;
    const QString first = home.filePath(QStringLiteral("first.conf"));
    const QString second = home.filePath(QStringLiteral("second.conf"));
    {
      Rig r;
      r.w->dbgSensors->horizontalHeader()->resizeSection(1, 222);
      QVERIFY(r.w->chtSensors); // the chart above the grid, built with its page's first show
      r.w->splSensors->setSizes({120, 380});
      r.w->dbgPTPTiming->horizontalHeader()->resizeSection(2, 190);
      r.w->pgNetwork->splitter->setSizes({200, 600});
      r.w->pgNetwork->grid->sortByColumn(NodeTableModel::LastHeard, Qt::DescendingOrder);
      SyncPage& sync = *r.w->pgSync;
      sync.speInterval->setValue(30);
      sync.speRemoteUs->setValue(12.5);
      sync.speGatewayUs->setValue(750);
      sync.grid->sortByColumn(ClockNodeModel::AdjustRms, Qt::DescendingOrder);
      WindowSettings(first).save(*r.w);
    }
    const QStringList keys{"splitters/sensors",    "columns/sensors",         "splitters/ptp",
                           "columns/ptp",          "splitters/network",       "columns/network",
                           "splitters/sync",       "splitters/syncCharts",    "columns/sync",
                           "sync/nodeThresholdUs", "sync/gatewayThresholdUs", "sync/interval"};
    {
      Rig r;
      WindowSettings(first).restore(*r.w);
      r.w->show();
      QVERIFY(QTest::qWaitForWindowExposed(r.w.get()));
      QCOMPARE(r.w->clocks.intervalS(), 30); // the summary's, page or not
      WindowSettings(second).save(*r.w);
      for (Page p : kLazyPages) QVERIFY(!r.w->pageBuilt(p));
    }
    const QSettings a(first, QSettings::IniFormat), b(second, QSettings::IniFormat);
    for (const QString& key : keys) {
      QVERIFY2(a.contains(key), qPrintable(key));
      QVERIFY2(b.value(key) == a.value(key), qPrintable(key));
    }
    // Built later, each page takes them.
    Rig r;
    WindowSettings(second).restore(*r.w);
    r.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(r.w.get()));
    QCOMPARE(r.w->dbgSensors->horizontalHeader()->sectionSize(1), 222);
    QCOMPARE(r.w->dbgPTPTiming->horizontalHeader()->sectionSize(2), 190);
    r.w->PageControl1->setCurrentWidget(r.w->tsSensors);
    const QList<int> sensors = r.w->splSensors->sizes(); // the chart left smaller than the grid
    QVERIFY2(sensors.value(0) < sensors.value(1),
             qPrintable(QString("%1 %2").arg(sensors.value(0)).arg(sensors.value(1))));
    r.w->actViewNetwork->trigger();
    QCOMPARE(r.w->pgNetwork->sorted->sortColumn(), int(NodeTableModel::LastHeard));
    const QList<int> network = r.w->pgNetwork->splitter->sizes();
    QVERIFY(network.value(0) < network.value(1));
    r.w->actViewSync->trigger();
    QCOMPARE(r.w->pgSync->speInterval->value(), 30);
    QCOMPARE(r.w->pgSync->speRemoteUs->value(), 12.5);
    QCOMPARE(r.w->pgSync->speGatewayUs->value(), 750.0);
    QCOMPARE(r.w->pgSync->sortModel()->sortColumn(), int(ClockNodeModel::AdjustRms));
    QVERIFY(r.w->pageSettings.isEmpty()); // all handed to the pages
  }

  void badSettingsAreIgnored_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("binary garbage") << QByteArray("\x00\xff\xfe[[[\x01=\x02\n\x7f", 12);
    QTest::newRow("not ours") << QByteArray("[General]\nfoo=bar\n[window]\ngeometry=12\n");
    QTest::newRow("wrong kinds") << QByteArray(
        "[General]\nformat=1\n[window]\ngeometry=hello\nstate=@ByteArray(xx)\n"
        "connectionPanel=maybe\n[columns]\npackets=@ByteArray(nonsense)\n"
        "[splitters]\npackets=@ByteArray(\\0\\0\\0\\xff)\n[port]\nbaud=12345\n"
        "parity=Sideways\nreconnect=2\ndevice=relative/path\n[record]\nlimit=-5\n"
        "[view]\ntimeFormat=sundial\n");
    QTest::newRow("empty") << QByteArray();
  }
  void badSettingsAreIgnored() {
    QFETCH(QByteArray, content);
    QTemporaryDir home;
    const QString file = home.filePath(QStringLiteral("motlin.conf"));
    {
      QFile f(file);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(content);
    }
    Rig r;
    QHeaderView* hh = r.w->dbgPackets->horizontalHeader();
    const QByteArray columns = hh->saveState();
    QVERIFY(!WindowSettings(file).restore(*r.w));
    QCOMPARE(hh->saveState(), columns);
    QCOMPARE(hh->count(), 6);
    for (int c = 0; c < 6; ++c) QVERIFY(!hh->isSectionHidden(c));
    QCOMPARE(r.w->cmbBaudRate->currentText(), "9600");
    QCOMPARE(r.w->cmbParity->currentText(), "None");
    QVERIFY(r.w->actConnReconnect->isChecked());
    QVERIFY(r.w->actViewConnPanel->isChecked());
    QCOMPARE(r.w->pgPackets->timeFormat(), TimeFormat::Captured);
    QCOMPARE(r.w->recordLimit(), std::uint64_t(0));

    // The next save writes a good file over it.
    r.w->cmbBaudRate->setCurrentText(QStringLiteral("57600"));
    WindowSettings(file).save(*r.w);
    Rig again;
    WindowSettings(file).restore(*again.w);
    QCOMPARE(again.w->cmbBaudRate->currentText(), "57600");
  }

  // The program itself: settings in $XDG_CONFIG_HOME/motlin, written at exit; --no-settings
  // neither reads nor writes them.
  void programKeepsSettingsUnlessTold_data() {
    QTest::addColumn<bool>("noSettings");
    QTest::newRow("settings") << false;
    QTest::newRow("--no-settings") << true;
  }
  void programKeepsSettingsUnlessTold() {
    QFETCH(bool, noSettings);
    QTemporaryDir config;
    QTemporaryDir recordings;
    Pty pty;
    const QString conf = config.filePath(QStringLiteral("motlin/motlin.conf"));
    QVERIFY(QDir().mkpath(config.filePath(QStringLiteral("motlin"))));
    {
      QSettings seed(conf, QSettings::IniFormat);
      seed.setValue(QStringLiteral("format"), 1);
      seed.setValue(QStringLiteral("port/baud"), QStringLiteral("300"));
      seed.setValue(QStringLiteral("view/timeFormat"), QStringLiteral("iso"));
    }
    const QByteArray seeded = [&] {
      QFile f(conf);
      f.open(QIODevice::ReadOnly);
      return f.readAll();
    }();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    QStringList args{QStringLiteral("--port"),   QString::fromStdString(pty.slavePath),
                     QStringLiteral("--baud"),   QStringLiteral("115200"),
                     QStringLiteral("--record"), recordings.path()};
    if (noSettings) args << QStringLiteral("--no-settings");
    p.start(QStringLiteral(MOTLIN_PATH), args);
    QVERIFY(p.waitForStarted(20000));
    // Up and connected once packets reach the recording.
    QVERIFY(QTest::qWaitFor(
        [&] {
          pty.send(frame(0xE102, "x"));
          return !QDir(recordings.path()).entryList({QStringLiteral("*.mtq")}).isEmpty();
        },
        60000));
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 0);
    QFile f(conf);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray after = f.readAll();
    if (noSettings) {
      QCOMPARE(after, seeded);
      return;
    }
    const QSettings s(conf, QSettings::IniFormat);
    // The command line's baud rate won over the saved one, and is what is kept now.
    QCOMPARE(s.value(QStringLiteral("port/baud")).toString(), "115200");
    QCOMPARE(s.value(QStringLiteral("port/device")).toString(),
             QString::fromStdString(pty.slavePath));
    QCOMPARE(s.value(QStringLiteral("view/timeFormat")).toString(), "iso");
    QCOMPARE(s.value(QStringLiteral("record/folder")).toString(), recordings.path());
    QVERIFY(!s.value(QStringLiteral("window/geometry")).toByteArray().isEmpty());
  }

  // The installed type names a capture by its leading bytes, whatever its name, and .mtq files by
  // name. (Qt reads the definitions of a data folder that has no compiled cache itself.)
  void captureFilesHaveTheirOwnType() {
    QTemporaryDir data;
    QVERIFY(QDir().mkpath(data.filePath(QStringLiteral("mime/packages"))));
    QVERIFY(QFile::copy(QStringLiteral(MOTLIN_SOURCE_DIR "/data/motlin-mime.xml"),
                        data.filePath(QStringLiteral("mime/packages/motlin.xml"))));
    qputenv("XDG_DATA_DIRS", data.path().toLocal8Bit() + ":/usr/share");
    QTemporaryDir files;
    ModuleState state;
    TVellBufDataset commands{"bdsCommands"}, packets{"bdsPackets"};
    SetupCommandTable(commands);
    SetupPacketTable(packets, commands, state);
    commands.Open();
    packets.Open();
    SaveCaptureFile(files.filePath(QStringLiteral("capture.bin")).toStdString(), packets, 1);
    QFile other(files.filePath(QStringLiteral("other.bin")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write(QByteArray("\x05\x00\x00\x00MOTL", 8));
    other.close();
    const QMimeDatabase db;
    if (!db.mimeTypeForName(QStringLiteral("application/x-motlin-capture")).isValid())
      QSKIP("this Qt reads only the system's compiled types");
    QCOMPARE(db.mimeTypeForFile(files.filePath(QStringLiteral("capture.bin")),
                                QMimeDatabase::MatchContent)
                 .name(),
             "application/x-motlin-capture");
    QVERIFY(
        db.mimeTypeForFile(files.filePath(QStringLiteral("other.bin")), QMimeDatabase::MatchContent)
            .name() != QLatin1String("application/x-motlin-capture"));
    QCOMPARE(db.mimeTypeForFile(QStringLiteral("/nowhere/saved.mtq"), QMimeDatabase::MatchExtension)
                 .name(),
             "application/x-motlin-capture");
  }

  // `motlin A.mtq B.mtq`: one capture, in the order given; Save then asks for a name.
  void capturesNamedAtStartOpenAsOne() {
    QTemporaryDir files;
    auto write = [&](const QString& name, int firstId, int count) {
      ModuleState state;
      state.reset(kStart);
      TVellBufDataset commands{"bdsCommands"}, packets{"bdsPackets"};
      SetupCommandTable(commands);
      SetupPacketTable(packets, commands, state);
      commands.Open();
      packets.Open();
      state.intPacketId = firstId;
      for (int i = 0; i < count; ++i) {
        packets.Append();
        packets.fieldByName("TimeStampUnix").setInt64(kStart / 1000 + i);
        packets.fieldByName("TimeStampMs").setInt64(0);
        packets.fieldByName("Length").setInt64(1);
        packets.fieldByName("Command").setInt64(0xE102);
        const std::uint8_t b = std::uint8_t(firstId + i);
        packets.fieldByName("Data").setBytes({&b, 1});
        packets.Post();
      }
      SaveCaptureFile(files.filePath(name).toStdString(), packets, state.intPacketId);
    };
    write(QStringLiteral("a.mtq"), 1, 3); // Ids 1-3
    write(QStringLiteral("b.mtq"), 4, 2); // 4-5: a recording's next file
    write(QStringLiteral("c.mtq"), 1, 2); // starts again at 1: numbered on
    Rig r;
    r.w->OpenAtStart({files.filePath("a.mtq"), files.filePath("b.mtq"), files.filePath("c.mtq")});
    r.waitLoaded();
    QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.value(0).text));
    QCOMPARE(r.rows(), std::size_t(7));
    QStringList ids, data;
    for (std::size_t p = 0; p < r.rows(); ++p) {
      ActiveRowScope row(r.w->bdsPackets, p);
      ids << QString::number(r.w->bdsPackets.fieldByName("Id").asInt64());
      data << QString::fromStdString(r.w->bdsPackets.fieldByName("DataHex").displayText());
    }
    QCOMPARE(ids, QStringList({"1", "2", "3", "4", "5", "6", "7"}));
    QCOMPARE(data, QStringList({"01", "02", "03", "04", "05", "01", "02"}));
    QCOMPARE(r.w->state.intPacketId, 8);
    QVERIFY(r.w->state.CurrentFileName.empty());
    r.w->actFileSave->trigger();
    QCOMPARE(r.dialogs.size(), 1);
    QCOMPARE(r.dialogs[0].title, "Save MTQ file");

    // One file is Open exactly; a damaged one reaches the error report and the rest still load.
    Rig one;
    one.w->OpenAtStart({files.filePath("b.mtq")});
    QCOMPARE(one.rows(), std::size_t(2));
    QCOMPARE(QString::fromStdString(one.w->state.CurrentFileName), files.filePath("b.mtq"));
    QFile bad(files.filePath("bad.mtq"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("not a capture");
    bad.close();
    Rig two;
    two.w->OpenAtStart({files.filePath("a.mtq"), files.filePath("bad.mtq")});
    two.waitLoaded();
    QCOMPARE(two.errors.size(), 1);
    // The file that failed is named; the rows of the files before it stay.
    QVERIFY2(two.errors[0].text.startsWith(files.filePath("bad.mtq") + ": Invalid file header"),
             qPrintable(two.errors[0].text));
    QCOMPARE(two.rows(), std::size_t(3));
  }
};

QObject* makeHabitsTest() {
  return new TestHabits;
}

#include "test_habits.moc"
