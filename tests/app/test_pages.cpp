// The Sensors and PTP Timings pages: device choosers fed by live packets, the rebuild on the
// user's choice, grids and charts that follow their tables once per tick, roll output, Home and
// End, and zooming a chart while data keeps arriving.

#include "app/measure_chart.h"
#include "measure/measure_tables.h"
#include "window_rig.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLineSeries>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QValueAxis>
#include <QWheelEvent>

using namespace motlin;
using namespace motlin::test;

namespace {

const QString kA = QStringLiteral("000000000000000A");
const QString kB = QStringLiteral("000000000000000B");
const QString kC = QStringLiteral("000000000000000C");

Report report(std::uint64_t device, std::uint64_t seconds, std::uint16_t lum = 512) {
  Report r;
  r.device = device;
  r.seconds = seconds;
  r.lum = lum;
  r.adjustSeconds = seconds;
  return r;
}

QStringList items(const QComboBox* c) {
  QStringList out;
  for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
  return out;
}

// A connected, visible window that has received reports from three devices: A (76-byte reports
// at 100 and 101 s, a 44-byte one at 102 s), B (one 76-byte report) and C (one 44-byte report).
struct LiveRig : Rig {
  Pty pty;
  LiveRig() {
    link("cu.gw", pty.slavePath);
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get())) qWarning("window not exposed");
    connectTo("cu.gw");
    pty.send(reportFrame(report(0xA, 100, 300)) + reportFrame(report(0xB, 100)) +
             reportFrame(report(0xA, 101, 900)) + reportFrame(report(0xC, 100), 44) +
             reportFrame(report(0xA, 102, 600), 44) + frame(0xE102, "x"));
  }
  bool received(std::size_t n) {
    return QTest::qWaitFor([&] { return rows() == n; });
  }
  void showPage(QWidget* page) const { w->PageControl1->setCurrentWidget(page); }
  QLineSeries* sensors(int i) const { return w->dcsSensors->series(std::size_t(i)); }
  QLineSeries* ptp(int i) const { return w->dcsPTPTiming->series(std::size_t(i)); }
};

// The most graphics items a chart's scene held whenever one of its axes changed range. The chart
// lays an axis out on its new range before the window's handler gives it the new label step, so
// a stale small step over a much larger range would show here as thousands of tick items.
struct ItemPeak : QObject {
  std::size_t atRest = 0;
  std::size_t most = 0;
  explicit ItemPeak(ChartView* view) {
    QGraphicsScene* scene = view->chart()->scene();
    atRest = std::size_t(scene->items().size());
    for (QAbstractAxis* a : view->chart()->axes())
      if (auto* v = qobject_cast<QValueAxis*>(a))
        connect(v, &QValueAxis::rangeChanged, this,
                [this, scene] { most = std::max(most, std::size_t(scene->items().size())); });
  }
};

// The texts the chart shows (axis labels and titles, legend).
QStringList chartTexts(ChartView* view) {
  QStringList out;
  for (QGraphicsItem* item : view->chart()->scene()->items())
    if (auto* text = qgraphicsitem_cast<QGraphicsTextItem*>(item); text && text->isVisible())
      out << text->toPlainText();
  return out;
}

} // namespace

class TestPages : public QObject {
  Q_OBJECT
private slots:
  void axisSteps_data() {
    QTest::addColumn<double>("span");
    QTest::addColumn<double>("pixels");
    QTest::addColumn<QList<double>>("mantissas");
    QTest::addColumn<int>("target");
    QTest::addColumn<double>("step");
    const QList<double> oneTwoFive{1, 2, 5}, oneFiveTen{1, 5, 10}, time{0.2, 0.5, 1, 5};
    QTest::newRow("temperature 0-44") << 44.0 << 300.0 << oneTwoFive << 5 << 10.0;
    QTest::newRow("voltage 0-3.3") << 3.3 << 300.0 << oneTwoFive << 8 << 0.5;
    QTest::newRow("voltage, short plot") << 3.3 << 100.0 << oneTwoFive << 8 << 1.0;
    QTest::newRow("path delay 0-1500") << 1500.0 << 300.0 << oneFiveTen << 5 << 500.0;
    QTest::newRow("path delay 0-73000") << 73000.0 << 300.0 << oneFiveTen << 5 << 10000.0;
    QTest::newRow("time 3 s") << 3.0 << 400.0 << time << 2 << 2.0;
    QTest::newRow("time 10 s") << 10.0 << 400.0 << time << 2 << 5.0;
    QTest::newRow("time 0.9 s") << 0.9 << 400.0 << time << 2 << 0.5;
    QTest::newRow("time, labels 25 px apart") << 10.0 << 40.0 << time << 2 << 10.0;
    QTest::newRow("empty span") << 0.0 << 400.0 << time << 2 << 1.0;
  }
  void axisSteps() {
    QFETCH(double, span);
    QFETCH(double, pixels);
    QFETCH(QList<double>, mantissas);
    QFETCH(int, target);
    QFETCH(double, step);
    const double got =
        NiceStep(span, pixels, std::vector<double>(mantissas.begin(), mantissas.end()), target, 25);
    QVERIFY2(std::abs(got - step) < 1e-9 * step, qPrintable(QString::number(got)));
  }

  void labelFormats() {
    QCOMPARE(LabelFormat(10, false), "%.0f");
    QCOMPARE(LabelFormat(0.5, false), "%.1f");
    QCOMPARE(LabelFormat(500, true), "%'.0f");
    QCOMPARE(LabelFormat(0.05, true), "%'.2f");
    // The grouped form prints thousands separators and no decimals, as the axes show them.
    QCOMPARE(QString::asprintf(qPrintable(LabelFormat(500, true)), 1234567.4), "1,234,567");
  }

  void fileDialogFilters() {
    QCOMPARE(QtNameFilters("MTQ Files(*.mtq)|*.mtq|All File Types(*.*)|*.*"),
             QStringList({"MTQ Files (*.mtq)", "All File Types (*)"}));
    QCOMPARE(QtNameFilters("Comma separated value (*.csv)|*.csv|All files (*.*)|*.*"),
             QStringList({"Comma separated value (*.csv)", "All files (*)"}));
    QCOMPARE(QtNameFilters("Logs|*.log;*.txt"), QStringList({"Logs (*.log *.txt)"}));
  }

  // The chooser views its device list through a model: a new device is one inserted row, never
  // a reset or an item-by-item rebuild, and the model keeps Qt's rules as devices come and go.
  void chooserTakesNewDevicesAsInsertedRows() {
    Rig r;
    TfrmMain& w = *r.w;
    QAbstractItemModel* model = w.cmbSensorsDevice->model();
    QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    for (int i = 1; i <= 300; ++i)
      w.lstSensorsDevice.append(
          QStringLiteral("%1").arg(i, 16, 16, QLatin1Char('0')).toStdString());
    QCOMPARE(inserted.count(), 300);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(w.cmbSensorsDevice->count(), 301);
    QCOMPARE(w.cmbSensorsDevice->currentIndex(), 0);
    QCOMPARE(w.cmbSensorsDevice->itemText(300), QStringLiteral("000000000000012c"));
    w.lstSensorsDevice.reset();
    QCOMPARE(reset.count(), 1);
    QCOMPARE(items(w.cmbSensorsDevice), QStringList({""}));
  }

  void pagesLookAsSpecified() {
    Rig r;
    TfrmMain& w = *r.w;
    for (QComboBox* c : {w.cmbSensorsDevice, w.cmbPTPTimingDevice}) {
      QVERIFY(!c->isEditable());
      QCOMPARE(c->toolTip(), "Select device to show graphic");
      QCOMPARE(items(c), QStringList({""}));
      QCOMPARE(c->currentIndex(), 0);
    }
    const QStringList sensorTitles{"Id",
                                   "Device",
                                   "Temp. Time (s)",
                                   "Temp. Value (°C)",
                                   "Volt. Time (s)",
                                   "Volt. Value (V)",
                                   "Lum. Time (s)",
                                   "Lum. Value (unk)"};
    for (int i = 0; i < sensorTitles.size(); ++i)
      QCOMPARE(w.dsSensors->headerData(i, Qt::Horizontal).toString(), sensorTitles[i]);
    const QStringList ptpTitles{"Id", "Device", "PTP Time (s)", "Delay to Master (ns)",
                                "Last Adjust (ns)"};
    for (int i = 0; i < ptpTitles.size(); ++i)
      QCOMPARE(w.dsPTPTiming->headerData(i, Qt::Horizontal).toString(), ptpTitles[i]);
    for (TableModel* m : {w.dsSensors, w.dsPTPTiming})
      QVERIFY(m->headerData(0, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
    QCOMPARE(w.dbgSensors->font().pixelSize(), 12);
    QVERIFY(w.dbgSensors->font().fixedPitch());
    QCOMPARE(w.btnSensorExport->text(), "Export...");
    QCOMPARE(w.btnPTPExport->toolTip(), "Export current data to a csv file.");

    // Charts: series, colours, axes and their rules at rest.
    struct S {
      MeasureChart* chart;
      int index;
      const char* name;
      const char* objectName;
      QColor colour;
      const char* axisTitle;
      Qt::Alignment side;
      QColor grid;
    };
    const S series[] = {
        {w.dcsSensors.get(), 0, "Temperature", "chtSensorsLsTemp", Qt::red, "Temperature (°C)",
         Qt::AlignLeft, QColor(0xFF, 0xA8, 0xA8)},
        {w.dcsSensors.get(), 1, "Voltage", "chtSensorsLsVolt", QColor(0, 0xFF, 0), "Voltage (V)",
         Qt::AlignLeft, QColor(0xA8, 0xFF, 0xA8)},
        {w.dcsSensors.get(), 2, "Luminance", "chtSensorsLsLum", Qt::blue, "Luminance (unknown)",
         Qt::AlignRight, QColor(0xA8, 0xA8, 0xFF)},
        {w.dcsPTPTiming.get(), 0, "Path Delay to Master", "chtPTPTimingLsDelay", Qt::red,
         "Path delay (ns)", Qt::AlignLeft, QColor(0xFF, 0xA8, 0xA8)},
        {w.dcsPTPTiming.get(), 1, "Last Time Adjust", "chtPTPTimingLsAdjust", Qt::blue,
         "Clock Adjust (ns)", Qt::AlignRight, QColor(0xA8, 0xA8, 0xFF)},
    };
    for (const S& s : series) {
      QLineSeries* line = s.chart->series(std::size_t(s.index));
      QCOMPARE(line->name(), s.name);
      QCOMPARE(line->objectName(), s.objectName);
      QCOMPARE(line->pen().color(), s.colour);
      QVERIFY(line->pointsVisible());
      QCOMPARE(line->markerSize(), 2.0);
      const auto axes = line->attachedAxes();
      QCOMPARE(axes.size(), 2);
      QVERIFY(axes.contains(s.chart->timeAxis()));
      QValueAxis* value = s.chart->valueAxis(std::size_t(s.index));
      QVERIFY(axes.contains(value));
      QCOMPARE(value->titleText(), s.axisTitle);
      QCOMPARE(value->alignment(), s.side);
      QCOMPARE(value->gridLineColor(), s.grid);
    }
    for (MeasureChart* c : {w.dcsSensors.get(), w.dcsPTPTiming.get()}) {
      QChart* chart = c->view()->chart();
      QVERIFY(chart->title().isEmpty());
      QCOMPARE(chart->legend()->alignment(), Qt::AlignBottom);
      QVERIFY(chart->legend()->isVisible());
      QCOMPARE(chart->backgroundBrush().color(), w.palette().color(QPalette::Window));
      QCOMPARE(c->timeAxis()->titleText(), "Time (s)");
      QCOMPARE(c->timeAxis()->alignment(), Qt::AlignBottom);
      QCOMPARE(c->timeAxis()->labelsAngle(), -90);
    }
    QCOMPARE(w.dcsSensors->valueAxis(0)->min(), 0.0);
    QCOMPARE(w.dcsSensors->valueAxis(0)->max(), 44.0);
    QCOMPARE(w.dcsSensors->valueAxis(1)->max(), 3.3);
    QCOMPARE(w.dcsPTPTiming->valueAxis(0)->labelFormat().left(3), "%'.");
  }

  void choosingADeviceFillsGridAndChartAndLivePacketsAddPoints() {
    LiveRig r;
    QVERIFY(r.received(6));
    TfrmMain& w = *r.w;
    // Every device that sent a report is listed on both pages, in the order first seen.
    for (QComboBox* c : {w.cmbSensorsDevice, w.cmbPTPTimingDevice}) {
      QCOMPARE(items(c), QStringList({"", kA, kB, kC}));
      QCOMPARE(c->currentIndex(), 0);
    }
    QCOMPARE(w.bdsSensors.recordCount(), std::size_t(0));

    // The packet grid's row stays where it was over a rebuild.
    w.bdsPackets.MoveTo(1);
    r.showPage(w.tsSensors);
    userChooses(w.cmbSensorsDevice, 1);
    QCOMPARE(w.lstSensorsDevice.currentText(), kA.toStdString());
    QCOMPARE(w.bdsPackets.recNo(), std::size_t(1));
    QCOMPARE(w.bdsSensors.recordCount(), std::size_t(3));
    QTRY_COMPARE(w.dsSensors->rowCount(), 3);
    auto cell = [&](int row, int col) { return w.dsSensors->index(row, col).data().toString(); };
    QCOMPARE(cell(0, 0), "1");
    QCOMPARE(cell(0, 1), kA);
    QCOMPARE(cell(0, 2), "100.000000");
    QCOMPARE(cell(0, 3), "11.10");
    QCOMPARE(cell(0, 5), "3.00");
    QCOMPARE(cell(1, 7), "900");
    QCOMPARE(cell(2, 0), "5");

    QTRY_COMPARE(r.sensors(0)->count(), 3);
    QCOMPARE(r.sensors(1)->count(), 3);
    QCOMPARE(r.sensors(2)->count(), 3);
    QCOMPARE(r.sensors(2)->at(1), QPointF(101, 900));
    QCOMPARE(r.sensors(1)->at(0).y(), 1023 / 341.0);
    MeasureChart& sc = *w.dcsSensors;
    QCOMPARE(sc.timeAxis()->min(), 100.0);
    QCOMPARE(sc.timeAxis()->max(), 102.0);
    // The axes show labels on their new ranges: seconds on the time axis, lux-like counts with
    // thousands separators on the luminance axis.
    QTRY_VERIFY(chartTexts(w.chtSensors).contains("101"));
    QVERIFY(chartTexts(w.chtSensors).contains("44") || chartTexts(w.chtSensors).contains("40"));
    QCOMPARE(sc.valueAxis(0)->max(), 44.0);
    QCOMPARE(sc.valueAxis(1)->max(), 3.3);
    QCOMPARE(sc.valueAxis(2)->min(), 0.0);
    QCOMPARE(sc.valueAxis(2)->max(), 900.0);

    // Live reports of the chosen device add points; other devices' reports add none.
    r.pty.send(reportFrame(report(0xA, 104, 1200)) + reportFrame(report(0xB, 105)));
    QVERIFY(r.received(8));
    QTRY_COMPARE(r.sensors(0)->count(), 4);
    QCOMPARE(sc.timeAxis()->max(), 104.0);
    QCOMPARE(sc.valueAxis(2)->max(), 1200.0);
    QTRY_VERIFY(chartTexts(w.chtSensors).contains("1,000"));
    QTRY_COMPARE(w.dsSensors->rowCount(), 4);

    // The PTP page takes only the long reports; a device with only short ones gives nothing.
    r.showPage(w.tsPTP);
    const ItemPeak ptpItems(w.chtPTPTiming);
    userChooses(w.cmbPTPTimingDevice, 1);
    QCOMPARE(w.bdsPTPTiming.recordCount(), std::size_t(3));
    QTRY_COMPARE(r.ptp(0)->count(), 3);
    // Taking the data's ranges laid out no flood of ticks on the way.
    QVERIFY2(ptpItems.most < ptpItems.atRest + 200, qPrintable(QString::number(ptpItems.most)));
    QCOMPARE(r.ptp(1)->at(2).y(), -1500.0);
    QVERIFY(std::abs(r.ptp(1)->at(2).x() - 104) < 1e-6); // nanoseconds 5
    MeasureChart& pc = *w.dcsPTPTiming;
    QCOMPARE(pc.valueAxis(0)->min(), 0.0);
    QCOMPARE(pc.valueAxis(0)->max(), 1500.0);
    QVERIFY(pc.valueAxis(1)->min() < -1500 && pc.valueAxis(1)->max() > -1500);
    QTRY_COMPARE(w.dsPTPTiming->rowCount(), 3);
    QCOMPARE(w.dsPTPTiming->index(0, 3).data().toString(), "1,500.0000");
    QCOMPARE(w.dsPTPTiming->index(0, 4).data().toString(), "-1,500");
    userChooses(w.cmbPTPTimingDevice, 3);
    QCOMPARE(w.bdsPTPTiming.recordCount(), std::size_t(0));
    QTRY_COMPARE(r.ptp(0)->count(), 0);

    // The empty item empties the table and its chart.
    r.showPage(w.tsSensors);
    userChooses(w.cmbSensorsDevice, 0);
    QCOMPARE(w.bdsSensors.recordCount(), std::size_t(0));
    QTRY_COMPARE(r.sensors(0)->count(), 0);
    QTRY_COMPARE(w.dsSensors->rowCount(), 0);
    QCOMPARE(r.errors.size(), 0);
  }

  void chartRedrawsOnlyWhenItsTableChangedAndNotWhileSuspended() {
    LiveRig r;
    QVERIFY(r.received(6));
    TfrmMain& w = *r.w;
    r.showPage(w.tsSensors);
    userChooses(w.cmbSensorsDevice, 1);
    QTRY_COMPARE(r.sensors(0)->count(), 3);
    const auto rebuilds = w.dcsSensors->rebuilds();
    // Nothing changed, or only other devices' rows arrived: no redraw.
    r.pty.send(reportFrame(report(0xB, 110)));
    QVERIFY(r.received(7));
    QTest::qWait(3 * MeasureChart::kTickMs);
    QCOMPARE(w.dcsSensors->rebuilds(), rebuilds);

    {
      ControlsDisabler held(w.bdsSensors);
      r.pty.send(reportFrame(report(0xA, 111)));
      QVERIFY(r.received(8));
      QCOMPARE(w.bdsSensors.recordCount(), std::size_t(4));
      QTest::qWait(3 * MeasureChart::kTickMs);
      QCOMPARE(r.sensors(0)->count(), 3);
      QCOMPARE(w.dcsSensors->rebuilds(), rebuilds);
    }
    QTRY_COMPARE(r.sensors(0)->count(), 4);
    QCOMPARE(w.dcsSensors->rebuilds(), rebuilds + 1);

    // A chart that is not on screen waits until it is shown.
    r.showPage(w.tsPackets);
    r.pty.send(reportFrame(report(0xA, 112)));
    QVERIFY(r.received(9));
    QTest::qWait(3 * MeasureChart::kTickMs);
    QCOMPARE(r.sensors(0)->count(), 4);
    r.showPage(w.tsSensors);
    QTRY_COMPARE(r.sensors(0)->count(), 5);
  }

  void chartShownLaterLabelsItsAxes() {
    // The device is chosen while another page is on screen; the chart draws when it is shown.
    LiveRig r;
    QVERIFY(r.received(6));
    TfrmMain& w = *r.w;
    userChooses(w.cmbSensorsDevice, 1);
    QTest::qWait(3 * MeasureChart::kTickMs);
    r.showPage(w.tsSensors);
    QTRY_COMPARE(r.sensors(0)->count(), 3);
    QTRY_VERIFY(chartTexts(w.chtSensors).contains("101"));
    r.pty.send(reportFrame(report(0xA, 140)));
    QVERIFY(r.received(7));
    QTRY_COMPARE(r.sensors(0)->count(), 4);
    QTRY_VERIFY(chartTexts(w.chtSensors).contains("120"));
  }

  void rollOutputOnAndOff() {
    LiveRig r;
    QVERIFY(r.received(6));
    TfrmMain& w = *r.w;
    r.showPage(w.tsSensors);
    userChooses(w.cmbSensorsDevice, 1);
    QTRY_COMPARE(w.dsSensors->rowCount(), 3);
    QCOMPARE(w.bdsSensors.recNo(), std::size_t(2)); // a rebuild ends on the last row appended

    w.cbRollSensorList->setChecked(false);
    w.bdsSensors.MoveTo(0);
    QTRY_COMPARE(w.dbgSensors->currentIndex().row(), 0);
    r.pty.send(reportFrame(report(0xA, 120)) + reportFrame(report(0xA, 121)));
    QVERIFY(r.received(8));
    QTRY_COMPARE(w.dsSensors->rowCount(), 5);
    QCOMPARE(w.bdsSensors.recNo(), std::size_t(0));
    QCOMPARE(w.dbgSensors->currentIndex().row(), 0);

    w.cbRollSensorList->setChecked(true);
    r.pty.send(reportFrame(report(0xA, 122)));
    QVERIFY(r.received(9));
    QCOMPARE(w.bdsSensors.recNo(), std::size_t(5));
    QTRY_COMPARE(w.dbgSensors->currentIndex().row(), 5);

    // The PTP page's switch is its own.
    r.showPage(w.tsPTP);
    userChooses(w.cmbPTPTimingDevice, 1);
    w.cbRollPtpList->setChecked(false);
    w.bdsPTPTiming.MoveTo(1);
    r.pty.send(reportFrame(report(0xA, 123)));
    QVERIFY(r.received(10));
    QCOMPARE(w.bdsPTPTiming.recNo(), std::size_t(1));
    QCOMPARE(w.bdsSensors.recNo(), std::size_t(6));
  }

  void homeAndEndInTheMeasurementGrids() {
    LiveRig r;
    QVERIFY(r.received(6));
    TfrmMain& w = *r.w;
    r.showPage(w.tsSensors);
    userChooses(w.cmbSensorsDevice, 1);
    QTRY_COMPARE(w.dsSensors->rowCount(), 3);
    w.dbgSensors->setFocus();
    QTest::keyClick(w.dbgSensors, Qt::Key_Home);
    QCOMPARE(w.bdsSensors.recNo(), std::size_t(0));
    QTRY_COMPARE(w.dbgSensors->currentIndex().row(), 0);
    QTest::keyClick(w.dbgSensors, Qt::Key_End);
    QCOMPARE(w.bdsSensors.recNo(), std::size_t(2));
    QTRY_COMPARE(w.dbgSensors->currentIndex().row(), 2);

    r.showPage(w.tsPTP);
    userChooses(w.cmbPTPTimingDevice, 1);
    QCOMPARE(w.bdsPTPTiming.recordCount(), std::size_t(2));
    QTest::keyClick(w.dbgPTPTiming, Qt::Key_Home);
    QCOMPARE(w.bdsPTPTiming.recNo(), std::size_t(0));
    QTest::keyClick(w.dbgPTPTiming, Qt::Key_End);
    QCOMPARE(w.bdsPTPTiming.recNo(), std::size_t(1));
    // Empty tables take the keys quietly.
    userChooses(w.cmbPTPTimingDevice, 0);
    QTest::keyClick(w.dbgPTPTiming, Qt::Key_End);
    QTest::keyClick(w.dbgPTPTiming, Qt::Key_Home);
    QCOMPARE(r.errors.size(), 0);
  }

  void zoomHoldsTheAxesWhileDataArrivesUntilReset() {
    LiveRig r;
    QVERIFY(r.received(6));
    TfrmMain& w = *r.w;
    r.showPage(w.tsSensors);
    userChooses(w.cmbSensorsDevice, 1);
    QTRY_COMPARE(r.sensors(0)->count(), 3);
    ChartView* view = w.chtSensors;
    QValueAxis* time = w.dcsSensors->timeAxis();
    QCOMPARE(time->max(), 102.0);

    // The wheel zooms in around the pointer.
    const QPointF at = view->mapFromScene(view->chart()->plotArea().center());
    QWheelEvent wheel(at, view->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &wheel);
    QVERIFY(view->zoomed());
    const double zMin = time->min(), zMax = time->max();
    QVERIFY(zMax - zMin < 2.0);
    const double tempMax = w.dcsSensors->valueAxis(0)->max();
    QVERIFY(tempMax < 44.0);

    // New points arrive; the axes stay where the user put them.
    r.pty.send(reportFrame(report(0xA, 130)));
    QVERIFY(r.received(7));
    QTRY_COMPARE(r.sensors(0)->count(), 4);
    QCOMPARE(time->min(), zMin);
    QCOMPARE(time->max(), zMax);

    // The context menu offers the reset; a double click does it.
    QCOMPARE(view->contextMenu()->actions().size(), 1);
    QCOMPARE(view->contextMenu()->actions().first()->text(), "Reset zoom");
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at.toPoint());
    QVERIFY(!view->zoomed());
    QCOMPARE(time->min(), 100.0);
    QCOMPARE(time->max(), 130.0);
    QCOMPARE(w.dcsSensors->valueAxis(0)->max(), 44.0);

    // A deep zoom and its reset: the axes never lay out a flood of ticks on the way (the chart
    // lays an axis out on its new range before the new label step is known).
    const ItemPeak items(view);
    for (int i = 0; i < 6; ++i) view->zoomAround(at, 8.0);
    view->resetZoom();
    QVERIFY2(items.most < items.atRest + 200, qPrintable(QString::number(items.most)));
    QCOMPARE(time->max(), 130.0);

    // A rubber band drawn with the left button zooms onto it; the right button does not zoom out.
    const QRectF plot = view->chart()->plotArea();
    const QPoint from = view->mapFromScene(plot.topLeft() + QPointF(10, 10));
    const QPoint to = view->mapFromScene(plot.center());
    auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
      QMouseEvent e(type, at, view->viewport()->mapToGlobal(at), button, held, Qt::NoModifier);
      QApplication::sendEvent(view->viewport(), &e);
    };
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    QVERIFY(view->zoomed());
    QVERIFY(time->max() - time->min() < 20);
    const double bandMin = time->min();
    mouse(QEvent::MouseButtonPress, to, Qt::RightButton, Qt::RightButton);
    mouse(QEvent::MouseButtonRelease, to, Qt::RightButton, Qt::NoButton);
    QCOMPARE(time->min(), bandMin);
    QTRY_VERIFY(time->tickInterval() < 1e6); // the axes got their steps back after the zoom
    view->resetZoom();
    QCOMPARE(time->max(), 130.0);

    // Zoomed by the menu's way out too.
    view->zoomAround(at, 4.0);
    QVERIFY(view->zoomed());
    view->contextMenu()->actions().first()->trigger();
    QVERIFY(!view->zoomed());
    QCOMPARE(time->max(), 130.0);
  }
};

QObject* makePagesTest() {
  return new TestPages;
}

#include "test_pages.moc"
