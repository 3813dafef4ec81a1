// The window as a new user meets it: grids that stop following new rows while the user looks at
// one, Home and End that move rows only, the grid after File Open, the right click, the charts'
// time axis and titles, the menus from the keyboard, message boxes over the window and the check
// mark of the connection panel's menu item.

#include "app/error_report.h"
#include "app/measure_chart.h"
#include "window_rig.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStyleOptionMenuItem>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QValueAxis>
#include <QWheelEvent>

#include <cmath>

using namespace motlin;
using namespace motlin::test;

namespace {

// A shown window connected to a pseudo-terminal.
struct UseRig : Rig {
  Pty pty;
  UseRig() {
    link("cu.gw", pty.slavePath);
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get())) qWarning("window not exposed");
    connectTo("cu.gw");
  }
  // Text frames "p<first>".."p<first+count-1>", all received and shown in the grid.
  bool sendTexts(int first, int count) {
    QByteArray bytes;
    for (int i = first; i < first + count; ++i) bytes += frame(0xE102, "p" + QByteArray::number(i));
    pty.send(bytes);
    const std::size_t want = rows() + std::size_t(count);
    return QTest::qWaitFor([&] {
      return rows() == want && w->dsPackets->rowCount() == int(want) && !w->dsPackets->pending();
    });
  }
  qint64 currentId() const { return w->bdsPackets.fieldByName("Id").asInteger(); }
  QPoint cellCentre(QTableView* grid, int row, int column = 1) const {
    return grid->visualRect(grid->model()->index(row, column)).center();
  }
};

Report sensorReport(std::uint64_t seconds) {
  Report r;
  r.device = 0xA;
  r.seconds = seconds;
  r.adjustSeconds = seconds;
  return r;
}

QStringList chartTexts(ChartView* view) {
  QStringList out;
  for (QGraphicsItem* item : view->chart()->scene()->items())
    if (auto* text = qgraphicsitem_cast<QGraphicsTextItem*>(item); text && text->isVisible())
      out << text->toPlainText();
  return out;
}

// Labels a dynamic-tick axis shows: the multiples of its interval within its range.
int labelCount(const QValueAxis* a) {
  const double step = a->tickInterval();
  return int(std::floor(a->max() / step + 1e-9) - std::ceil(a->min() / step - 1e-9)) + 1;
}

struct MenuPeek : QMenu {
  using QMenu::initStyleOption;
};

// Answers the modal box that `show` opens with OK and tells what it was parented to.
QWidget* parentOfBox(const std::function<void()>& show) {
  QWidget* parent = reinterpret_cast<QWidget*>(-1);
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      parent = box->parentWidget();
      box->button(QMessageBox::Ok)->click();
    }
  });
  poll.start(20);
  show();
  return parent;
}

} // namespace

class TestWindowUse : public QObject {
  Q_OBJECT
private slots:
  // Each way of looking at another row stops the packet grid following new rows.
  void lookingAtARowStopsRolling_data() {
    QTest::addColumn<QString>("how");
    for (const char* how :
         {"click", "right click", "Up", "Page Up", "Home", "wheel up", "scroll bar up"})
      QTest::newRow(how) << QString(how);
  }
  void lookingAtARowStopsRolling() {
    QFETCH(QString, how);
    UseRig r;
    QVERIFY(r.sendTexts(1, 60));
    TfrmMain& w = *r.w;
    QTableView* grid = w.dbgPackets;
    grid->setFocus();
    QVERIFY(w.cbRollPacketList->isChecked());
    QCOMPARE(grid->currentIndex().row(), 59);
    QCOMPARE(grid->verticalScrollBar()->value(), grid->verticalScrollBar()->maximum());
    const int top = grid->rowAt(2); // the first row on screen
    if (how == "click") {
      QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.cellCentre(grid, top + 1));
    } else if (how == "right click") {
      QTest::mousePress(grid->viewport(), Qt::RightButton, {}, r.cellCentre(grid, top + 1));
    } else if (how == "Up") {
      QTest::keyClick(grid, Qt::Key_Up);
    } else if (how == "Page Up") {
      QTest::keyClick(grid, Qt::Key_PageUp);
    } else if (how == "Home") {
      QTest::keyClick(grid, Qt::Key_Home);
    } else if (how == "wheel up") {
      const QPoint at = r.cellCentre(grid, top + 1);
      QWheelEvent wheel(at, grid->viewport()->mapToGlobal(at), {}, QPoint(0, 120), Qt::NoButton, {},
                        Qt::NoScrollPhase, false);
      QApplication::sendEvent(grid->viewport(), &wheel);
    } else {
      grid->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    }
    QVERIFY(!w.cbRollPacketList->isChecked());
    const qint64 id = r.currentId();
    const int row = grid->currentIndex().row();
    const int scrolled = grid->verticalScrollBar()->value();

    QVERIFY(r.sendTexts(61, 20));
    QCOMPARE(r.currentId(), id);
    QCOMPARE(grid->currentIndex().row(), row);
    QCOMPARE(grid->verticalScrollBar()->value(), scrolled);

    // End, or ticking the box, follows the newest row again.
    if (how.contains("click")) {
      QTest::mouseClick(w.cbRollPacketList, Qt::LeftButton);
    } else {
      QTest::keyClick(grid, Qt::Key_End);
    }
    QVERIFY(w.cbRollPacketList->isChecked());
    QCOMPARE(r.currentId(), 80);
    QVERIFY(r.memo().contains("p80"));
    QVERIFY(r.sendTexts(81, 5));
    QCOMPARE(r.currentId(), 85);
    QTRY_COMPARE(grid->currentIndex().row(), 84);
    QCOMPARE(grid->verticalScrollBar()->value(), grid->verticalScrollBar()->maximum());
  }

  // After the grid has rolled through more packets than the table keeps, the rows a click and the
  // arrows select are drawn where they are and each with its own bytes: what is on screen (the
  // window's backing store) matches a fresh render of the grid, and each row on screen shows its
  // own packet.
  void rowsStayInPlaceAfterTheTableIsFull() {
    UseRig r;
    TfrmMain& w = *r.w;
    QTableView* grid = w.dbgPackets;
    QVERIFY(w.cbRollPacketList->isChecked());
    // The table keeps its last 10,000 rows: waits for the Id counter rather than the row count.
    const auto post = [&](int first, int count) {
      QByteArray bytes;
      for (int i = first; i < first + count; ++i)
        bytes += frame(0xE102, "p" + QByteArray::number(i));
      r.pty.send(bytes);
      return QTest::qWaitFor(
          [&] { return w.state.intPacketId == first + count && !w.dsPackets->pending(); }, 20000);
    };
    for (int first = 1; first <= 25000; first += 2500) QVERIFY(post(first, 2500));
    QCOMPARE(r.rows(), std::size_t(10000));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.cellCentre(grid, grid->rowAt(0) + 5));
    QVERIFY(!w.cbRollPacketList->isChecked());
    grid->setFocus();
    for (int i = 0; i < 10; ++i) {
      QVERIFY(post(25001 + 300 * i, 300));
      QTest::keyClick(grid, Qt::Key_Down);
    }
    QVERIFY(post(28001, 300));
    // Several rows selected while rows keep arriving: with Shift and the arrows, a Shift click and
    // a Ctrl click.
    for (int i = 0; i < 4; ++i) {
      QTest::keyClick(grid, Qt::Key_Down, Qt::ShiftModifier);
      QVERIFY(post(28301 + 300 * i, 300));
    }
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                      r.cellCentre(grid, grid->rowAt(0) + 12));
    QVERIFY(post(29501, 300));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier,
                      r.cellCentre(grid, grid->rowAt(0) + 2));
    QVERIFY(post(29801, 300));
    QVERIFY(grid->selectionModel()->selectedRows().size() > 2);
    QCoreApplication::processEvents();

    QWidget* port = grid->viewport();
    const QPoint at = port->mapTo(&w, QPoint(0, 0));
    // The offscreen screen hands back what the window's backing store holds.
    QImage shown =
        w.screen()->grabWindow(w.winId(), at.x(), at.y(), port->width(), port->height()).toImage();
    QImage fresh = port->grab().toImage();
    shown = shown.convertToFormat(QImage::Format_RGB32);
    fresh = fresh.convertToFormat(QImage::Format_RGB32);
    QCOMPARE(shown.size(), fresh.size());
    QVERIFY(shown == fresh);
    // Every row on screen is where its packet's text is.
    const int top = grid->rowAt(0);
    for (int row = top; row >= 0 && row <= grid->rowAt(port->height() - 1); ++row) {
      const QRect cell = grid->visualRect(grid->model()->index(row, 0));
      QCOMPARE(grid->rowAt(cell.center().y()), row);
    }
    const QModelIndex cur = grid->currentIndex();
    QCOMPARE(grid->model()->index(cur.row(), 0).data().toLongLong(), r.currentId());
  }

  // Packets that arrive between the press and the release of a click do not take its place.
  void aClickDecodesTheClickedRowWhilePacketsArrive() {
    UseRig r;
    QVERIFY(r.sendTexts(1, 10));
    QTableView* grid = r.w->dbgPackets;
    const QPoint at = r.cellCentre(grid, 3);
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, at);
    QVERIFY(r.sendTexts(11, 5));
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, at);
    QCOMPARE(r.currentId(), 4);
    QCOMPARE(grid->currentIndex().row(), 3);
    QVERIFY(r.memo().contains("p4"));
  }

  // The measurement grids have a Roll output of their own.
  void measurementGridsStopRollingToo() {
    UseRig r;
    TfrmMain& w = *r.w;
    w.PageControl1->setCurrentWidget(w.tsSensors);
    QByteArray reports;
    for (int i = 0; i < 5; ++i) reports += reportFrame(sensorReport(100 + std::uint64_t(i)));
    r.pty.send(reports);
    QTRY_COMPARE(r.rows(), std::size_t(5));
    userChooses(w.cmbSensorsDevice, 1);
    QTRY_COMPARE(w.dsSensors->rowCount(), 5);
    QTRY_COMPARE(w.dbgSensors->currentIndex().row(), 4);

    QTest::mouseClick(w.dbgSensors->viewport(), Qt::LeftButton, {}, r.cellCentre(w.dbgSensors, 1));
    QVERIFY(!w.cbRollSensorList->isChecked());
    QVERIFY(w.cbRollPtpList->isChecked());
    QCOMPARE(w.bdsSensors.recNo(), std::size_t(1));
    r.pty.send(reportFrame(sensorReport(110)));
    QTRY_COMPARE(w.dsSensors->rowCount(), 6);
    QCOMPARE(w.bdsSensors.recNo(), std::size_t(1));
    QCOMPARE(w.dbgSensors->currentIndex().row(), 1);

    QTest::mouseClick(w.cbRollSensorList, Qt::LeftButton);
    QVERIFY(w.cbRollSensorList->isChecked());
    QCOMPARE(w.bdsSensors.recNo(), std::size_t(5));
    r.pty.send(reportFrame(sensorReport(111)));
    QTRY_COMPARE(w.dsSensors->rowCount(), 7);
    QCOMPARE(w.bdsSensors.recNo(), std::size_t(6));

    w.dbgSensors->setFocus();
    QTest::keyClick(w.dbgSensors, Qt::Key_Up);
    QVERIFY(!w.cbRollSensorList->isChecked());
    QTest::keyClick(w.dbgSensors, Qt::Key_End);
    QVERIFY(w.cbRollSensorList->isChecked());

    w.PageControl1->setCurrentWidget(w.tsPTP);
    userChooses(w.cmbPTPTimingDevice, 1);
    QTRY_COMPARE(w.dsPTPTiming->rowCount(), 7);
    w.dbgPTPTiming->setFocus();
    QTest::keyClick(w.dbgPTPTiming, Qt::Key_PageUp);
    QVERIFY(!w.cbRollPtpList->isChecked());
    QVERIFY(w.cbRollSensorList->isChecked());
  }

  // Home and End change the row, not the column: Id and TimeStamp stay in sight.
  void homeAndEndMoveRowsOnly() {
    UseRig r;
    TfrmMain& w = *r.w;
    QVERIFY(r.sendTexts(1, 40));
    w.PageControl1->setCurrentWidget(w.tsSensors);
    QByteArray reports;
    for (int i = 0; i < 30; ++i) reports += reportFrame(sensorReport(100 + std::uint64_t(i)));
    r.pty.send(reports);
    QTRY_COMPARE(r.rows(), std::size_t(70));
    userChooses(w.cmbSensorsDevice, 1);
    QTRY_COMPARE(w.dsSensors->rowCount(), 30);

    struct Grid {
      QTableView* view;
      TVellBufDataset* table;
      QWidget* page;
    };
    for (const Grid& g : {Grid{w.dbgPackets, &w.bdsPackets, w.tsPackets},
                          Grid{w.dbgSensors, &w.bdsSensors, w.tsSensors}}) {
      w.PageControl1->setCurrentWidget(g.page);
      g.view->setFocus();
      QTest::mouseClick(g.view->viewport(), Qt::LeftButton, {}, r.cellCentre(g.view, 2, 0));
      QScrollBar* sideways = g.view->horizontalScrollBar();
      QVERIFY2(sideways->maximum() > 0, "the columns are wider than the grid");
      QCOMPARE(sideways->value(), 0);
      QTest::keyClick(g.view, Qt::Key_End);
      QCOMPARE(g.table->recNo(), g.table->recordCount() - 1);
      QTRY_COMPARE(g.view->currentIndex().row(), int(g.table->recordCount()) - 1);
      QCOMPARE(g.view->currentIndex().column(), 0);
      QCOMPARE(sideways->value(), 0);
      QTest::keyClick(g.view, Qt::Key_Home);
      QCOMPARE(g.table->recNo(), std::size_t(0));
      QTRY_COMPARE(g.view->currentIndex().row(), 0);
      QCOMPARE(g.view->currentIndex().column(), 0);
      QCOMPARE(sideways->value(), 0);
    }
    QVERIFY(r.memo().contains("p1"));
  }

  // After File > Open the last packet is current and on screen, so Down goes on from there.
  void openShowsTheLastPacket() {
    UseRig r;
    TfrmMain& w = *r.w;
    QVERIFY(r.sendTexts(1, 200));
    const QString path = r.dir.filePath("many.mtq");
    w.actFileSaveAsAccept(path);
    w.actFileNew->trigger();
    QTRY_COMPARE(w.dsPackets->rowCount(), 0);

    r.answers << path;
    w.actFileOpen->trigger();
    QCOMPARE(r.rows(), std::size_t(200));
    QTRY_COMPARE(w.dbgPackets->currentIndex().row(), 199);
    QTRY_VERIFY(w.dbgPackets->viewport()->rect().contains(
        w.dbgPackets->visualRect(w.dbgPackets->currentIndex())));
    QCOMPARE(r.currentId(), 200);
  }

  // A right click makes the row current and decodes it; the menu still opens.
  void rightClickDecodesTheRow() {
    UseRig r;
    QVERIFY(r.sendTexts(1, 5));
    TfrmMain& w = *r.w;
    const QPoint at = r.cellCentre(w.dbgPackets, 1);
    QTest::mousePress(w.dbgPackets->viewport(), Qt::RightButton, {}, at);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, w.dbgPackets->viewport()->mapToGlobal(at));
    QApplication::sendEvent(w.dbgPackets->viewport(), &menu);
    QTest::mouseRelease(w.dbgPackets->viewport(), Qt::RightButton, {}, at);
    QTRY_VERIFY(w.ppmPacketsGrid->isVisible());
    QCOMPARE(r.currentId(), 2);
    QCOMPARE(w.dbgPackets->currentIndex().row(), 1);
    QVERIFY(r.memo().contains("p2"));
    w.ppmPacketsGrid->close();
  }

  // A step that leaves fewer than three labels in the range gives way to the next smaller one.
  void stepsKeepThreeLabels_data() {
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<double>("step");
    QTest::addColumn<double>("expected");
    QTest::newRow("one label at 28,800") << 28796.3 << 28804.1 << 5.0 << 2.0;
    QTest::newRow("three labels already") << 28795.0 << 28805.0 << 5.0 << 5.0;
    QTest::newRow("two labels") << 0.1 << 0.9 << 0.5 << 0.2;
    QTest::newRow("a zoom into a millisecond") << 100.0003 << 100.0011 << 0.001 << 0.0002;
    QTest::newRow("empty range keeps the step") << 5.0 << 5.0 << 1.0 << 1.0;
  }
  void stepsKeepThreeLabels() {
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(double, step);
    QFETCH(double, expected);
    const double got = StepWithLabels(lo, hi, step, {0.2, 0.5, 1, 5}, 3);
    QVERIFY2(std::abs(got - expected) < 1e-9 * expected, qPrintable(QString::number(got)));
  }

  // The time axis shows at least three labels however far the user zooms.
  void timeAxisShowsThreeLabelsAtEveryZoom() {
    UseRig r;
    TfrmMain& w = *r.w;
    w.PageControl1->setCurrentWidget(w.tsSensors);
    // 8 s of readings placed so that a step of 5 s would fall on one label only.
    QByteArray reports;
    for (std::uint64_t s : {28796, 28798, 28800, 28802, 28804})
      reports += reportFrame(sensorReport(s));
    r.pty.send(reports);
    QTRY_COMPARE(r.rows(), std::size_t(5));
    userChooses(w.cmbSensorsDevice, 1);
    MeasureChart& chart = *w.dcsSensors;
    QTRY_COMPARE(chart.series(0)->count(), 5);
    QValueAxis* time = chart.timeAxis();
    QTRY_VERIFY(time->tickInterval() < 1e6);
    QVERIFY2(labelCount(time) >= 3, qPrintable(QString::number(time->tickInterval())));

    ChartView* view = w.chtSensors;
    const QPointF middle = view->chart()->mapToScene(view->chart()->plotArea().center());
    for (double factor : {1.3, 2.0, 3.0, 10.0, 100.0, 1000.0}) {
      view->zoomAround(view->mapFromScene(middle), factor);
      QTRY_VERIFY(time->tickInterval() < 1e6);
      QVERIFY2(labelCount(time) >= 3, qPrintable(QStringLiteral("%1 s, step %2")
                                                     .arg(time->max() - time->min())
                                                     .arg(time->tickInterval())));
    }
  }

  // The axis titles are shown whole in a window of the designed size, also with the chart a
  // little shorter (as it comes out with the fonts of a real screen).
  void axisTitlesAreNotCut() {
    UseRig r;
    TfrmMain& w = *r.w;
    for (auto [s, tab] : {std::pair<QSplitter*, QWidget*>{w.splSensors, w.tsSensors},
                          std::pair<QSplitter*, QWidget*>{w.splPTP, w.tsPTP}}) {
      w.PageControl1->setCurrentWidget(tab);
      QTest::qWait(50);
      const QList<int> sizes = s->sizes();
      s->setSizes({sizes[0] - 30, sizes[1] + 30});
    }
    auto whole = [](ChartView* view, const QStringList& titles) {
      const QStringList texts = chartTexts(view);
      for (const QString& t : titles)
        if (!texts.contains(t)) return false;
      return true;
    };
    QTRY_VERIFY2(
        whole(w.chtSensors, {"Temperature (°C)", "Voltage (V)", "Luminance (unknown)", "Time (s)"}),
        qPrintable(chartTexts(w.chtSensors).join('|')));
    QTRY_VERIFY2(whole(w.chtPTPTiming, {"Path delay (ns)", "Clock Adjust (ns)", "Time (s)"}),
                 qPrintable(chartTexts(w.chtPTPTiming).join('|')));
  }

  // Every menu and menu item has an Alt+letter of its own, and Alt+F opens File.
  void menusHaveMnemonics() {
    UseRig r;
    TfrmMain& w = *r.w;
    auto letters = [](const QList<QAction*>& actions) {
      QStringList out;
      for (QAction* a : actions)
        if (!a->isSeparator()) {
          const QKeySequence m = QKeySequence::mnemonic(a->text());
          out << (m.isEmpty() ? QString() : m.toString());
        }
      return out;
    };
    QList<QList<QAction*>> menus{w.menuBar()->actions()};
    for (QMenu* m : {w.miFile, w.miView, w.miConnection, w.miDevice, w.miSetType, w.miReset})
      menus << m->actions();
    for (const auto& actions : menus) {
      const QStringList keys = letters(actions);
      QVERIFY2(!keys.contains(QString()), qPrintable(keys.join(' ')));
      QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());
    }
    // The captions read as before.
    QCOMPARE(w.btnOpenSerial->text(), "Connect");
    QCOMPARE(w.btnPacketExport->text(), "Export...");

    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.windowHandle()));
    QTest::keyClick(&w, Qt::Key_F, Qt::AltModifier);
    QTRY_VERIFY(w.miFile->isVisible());
    w.miFile->close();
  }

  // The general error report and the program's messages open over the window.
  void boxesOpenOverTheWindow() {
    FakeClock clock;
    QTemporaryDir dir;
    QFile::link(QStringLiteral("/nonexistent/device"), dir.filePath("cu.broken"));
    TfrmMain w(clock, dir.path());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    ErrorBox() = DefaultErrorBox;
    QWidget* parent = parentOfBox([] { RunGuarded([] { throw std::runtime_error("boom"); }); });
    QCOMPARE(parent, &w);

    w.actEnumerateSerial->trigger();
    w.cmbSerialSelect->setCurrentIndex(w.cmbSerialSelect->findText("cu.broken"));
    parent = parentOfBox([&] { w.actConnOpen->trigger(); });
    QCOMPARE(parent, &w);
    ErrorBox() = [](const QString&, const QString&) { return true; };
  }

  // View > Show Connection setup panel is drawn with a check mark, not as a sunken icon.
  void connectionPanelItemShowsACheckMark() {
    UseRig r;
    TfrmMain& w = *r.w;
    QStyleOptionMenuItem item;
    static_cast<MenuPeek*>(w.miView)->initStyleOption(&item, w.actViewConnPanel);
    QCOMPARE(item.checkType, QStyleOptionMenuItem::NonExclusive);
    QVERIFY(item.checked);
    QVERIFY(item.icon.isNull());
    QVERIFY(!w.actViewConnPanel->icon().isNull()); // the tool bar keeps its icon
  }

  // Every page on a 1280×720 screen, at a scale of 1 (the first window, 1200×680) and of 1.5
  // (853×480 logical pixels): each label and button shows its whole text, each chart is at least
  // 180 pixels high with its axis titles whole, each table shows at least six rows. A page the
  // window is too small for scrolls rather than squeezing them.
  void pagesFitASmallScreen_data() {
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("page");
    for (const auto& [name, size] :
         {std::pair{"scale 1", QSize(1200, 680)}, std::pair{"scale 1.5", QSize(853, 480)}})
      for (int page = 0; page < 5; ++page) QTest::addRow("%s, page %d", name, page) << size << page;
  }
  void pagesFitASmallScreen() {
    QFETCH(QSize, window);
    QFETCH(int, page);
    UseRig r;
    TfrmMain& w = *r.w;
    // Rows for every page: reports of three nodes, time reports for the gateway.
    QByteArray bytes;
    for (int i = 0; i < 12; ++i) {
      Report rep = sensorReport(100 + std::uint64_t(i));
      rep.device = 0x00124B0000000001 + std::uint64_t(i % 3);
      bytes += reportFrame(rep);
    }
    r.pty.send(bytes);
    QVERIFY(QTest::qWaitFor([&] { return r.rows() == 12; }));
    w.resize(window);
    w.PageControl1->setCurrentIndex(page);
    QWidget* shown = w.PageControl1->currentWidget();
    QVERIFY(QTest::qWaitFor([&] {
      QCoreApplication::processEvents();
      return shown->findChildren<QAbstractItemView*>().size() > 0;
    }));
    // Let the charts lay out and grow to their titles.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    QCOMPARE(w.size(), window);

    for (QLabel* label : shown->findChildren<QLabel*>()) {
      if (!label->isVisible() || label->text().isEmpty()) continue;
      const QString what = label->objectName() + QStringLiteral(": ") + label->text();
      if (label->wordWrap())
        QVERIFY2(label->height() >= label->heightForWidth(label->width()), qPrintable(what));
      else
        QVERIFY2(label->width() >= label->minimumSizeHint().width(), qPrintable(what));
    }
    for (QAbstractButton* button : shown->findChildren<QAbstractButton*>()) {
      if (!button->isVisible() || button->text().isEmpty()) continue;
      QVERIFY2(button->width() >= button->minimumSizeHint().width(), qPrintable(button->text()));
    }
    for (ChartView* chart : shown->findChildren<ChartView*>()) {
      if (!chart->isVisible()) continue;
      QVERIFY2(chart->height() >= 180, qPrintable(chart->objectName()));
      for (const QAbstractAxis* axis : chart->chart()->axes(Qt::Vertical))
        QVERIFY2(chart->chart()->plotArea().height() >=
                     QFontMetrics(axis->titleFont()).horizontalAdvance(axis->titleText()),
                 qPrintable(axis->titleText()));
    }
    for (QTableView* table : shown->findChildren<QTableView*>()) {
      if (!table->isVisible()) continue;
      QVERIFY2(table->viewport()->height() >= 6 * table->verticalHeader()->defaultSectionSize(),
               qPrintable(table->objectName()));
    }
  }
};

QObject* makeWindowUseTest() {
  return new TestWindowUse;
}

#include "test_window_use.moc"
