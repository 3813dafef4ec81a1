/*
 * Builds a measurement page in two steps. The constructor lays out the device chooser, the options
 * row and the grid with its model; buildChart() puts the chart above them later, called from
 * showEvent() or from the accessors chartView() and chart(). Whether the chart's view exists
 * decides how a splitter state is treated: before that it waits in pendingSplitter_, afterwards it
 * goes straight to the splitter. detach() takes down the chart and the model, the two objects made
 * over the table, and no chart is built once it has run.
 */
#include "app/measure_page.h"

#include "app/device_list_model.h"
#include "app/page_body.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

namespace motlin {

MeasurePage::MeasurePage(Kind kind, TVellBufDataset& table, QWidget* parent)
    : QWidget(parent), kind_(kind), table_(table) {
  const bool sensors = kind == Kind::Sensors;
  setObjectName(sensors ? QStringLiteral("pgSensors") : QStringLiteral("pgPTPTiming"));
  auto* layout = new QVBoxLayout(ScrollingBody(this));
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  chooser = new QComboBox(this);
  chooser->setObjectName(sensors ? QStringLiteral("cmbSensorsDevice")
                                 : QStringLiteral("cmbPTPTimingDevice"));
  chooser->setEditable(false);
  chooser->setToolTip(QStringLiteral("Select device to show graphic"));
  layout->addWidget(chooser);

  splitter = new QSplitter(Qt::Vertical, this);
  splitter->setObjectName(sensors ? QStringLiteral("splSensors") : QStringLiteral("splPTP"));
  splitter->setHandleWidth(5);

  // The splitter holds only this lower pane until buildChart() inserts the view at index 0. Inside
  // it the options row keeps its 30 pixels and the grid, with stretch 1, takes the rest.
  auto* lower = new QWidget(splitter);
  auto* lowerLayout = new QVBoxLayout(lower);
  lowerLayout->setContentsMargins(0, 0, 0, 0);
  lowerLayout->setSpacing(0);
  auto* options = new QWidget(lower);
  options->setFixedHeight(30);
  auto* optionsLayout = new QHBoxLayout(options);
  optionsLayout->setContentsMargins(4, 2, 4, 2);
  roll = new QCheckBox(QStringLiteral("Roll output"), options);
  roll->setObjectName(sensors ? QStringLiteral("cbRollSensorList")
                              : QStringLiteral("cbRollPtpList"));
  roll->setChecked(true);
  optionsLayout->addWidget(roll);
  optionsLayout->addStretch(1);
  exportButton = new QPushButton(QStringLiteral("Export..."), options);
  exportButton->setObjectName(sensors ? QStringLiteral("btnSensorExport")
                                      : QStringLiteral("btnPTPExport"));
  exportButton->setToolTip(QStringLiteral("Export current data to a csv file."));
  optionsLayout->addWidget(exportButton);
  lowerLayout->addWidget(options);
  grid = new GridView(lower);
  grid->setObjectName(sensors ? QStringLiteral("dbgSensors") : QStringLiteral("dbgPTPTiming"));
  lowerLayout->addWidget(grid, 1);
  splitter->addWidget(lower);
  layout->addWidget(splitter, 1);

  if (sensors)
    model = new TableModel(table,
                           {{"Id", QStringLiteral("Id"), IdColumnWidth(), true},
                            {"DeviceHex", QStringLiteral("Device"), 140},
                            {"TempTime", QStringLiteral("Temp. Time (s)"), 130},
                            {"TempValue", QStringLiteral("Temp. Value (°C)"), 120},
                            {"VoltTime", QStringLiteral("Volt. Time (s)"), 130},
                            {"VoltValue", QStringLiteral("Volt. Value (V)"), 120},
                            {"LumTime", QStringLiteral("Lum. Time (s)"), 130},
                            {"LumValue", QStringLiteral("Lum. Value (unk)"), 120}},
                           this);
  else
    model = new TableModel(table,
                           {{"Id", QStringLiteral("Id"), IdColumnWidth(), true},
                            {"DeviceHex", QStringLiteral("Device"), 140},
                            {"PTPTime", QStringLiteral("PTP Time (s)"), 130},
                            {"DelayToMaster", QStringLiteral("Delay to Master (ns)"), 160},
                            {"LastAdjust", QStringLiteral("Last Adjust (ns)"), 130}},
                           this);
  new GridBinding(grid, model, GridFont());
  ShowAtLeastRows(grid);
  // A page made after rows arrived starts on the table's current row, as one that saw them come.
  model->flush();
}

MeasurePage::~MeasurePage() {
  detach();
}

// Runs again from the destructor after an explicit call, so a second run must find nothing to do:
// the chart pointer is empty by then and the model pointer null. The model is also a child of the
// page; deleting it here removes it from the parent's children, so it is not deleted twice.
void MeasurePage::detach() {
  chart_.reset();
  delete model;
  model = nullptr;
}

// Returns null when detach() ran before the chart was ever built. After a later detach() the view
// is still there, while chart() returns null.
ChartView* MeasurePage::chartView() {
  buildChart();
  return view_;
}

MeasureChart* MeasurePage::chart() {
  buildChart();
  return chart_.get();
}

void MeasurePage::showEvent(QShowEvent* e) {
  buildChart();
  QWidget::showEvent(e);
}

void MeasurePage::buildChart() {
  // Runs its body once. The null model marks a detached page, whose table may be gone and must not
  // be read by a new chart.
  if (view_ || !model) return;
  const bool sensors = kind_ == Kind::Sensors;
  view_ = new ChartView;
  view_->setObjectName(sensors ? QStringLiteral("chtSensors") : QStringLiteral("chtPTPTiming"));
  view_->setMinimumHeight(kMinChartHeight);
  // The view is made without a parent; inserting it makes the splitter its owner.
  splitter->insertWidget(0, view_);
  // QSplitter treats these as proportions when they do not add up to its height: 1000 pixels are
  // shared about 600 to 400, minimum sizes permitting.
  splitter->setSizes({300, 200});
  // A state restored earlier describes two panes, so it can only be applied now that both exist.
  // If Qt refuses it, or it leaves a pane at height 0, the default split is set again.
  if (!pendingSplitter_.isEmpty()) {
    if (!splitter->restoreState(pendingSplitter_) || splitter->sizes().contains(0))
      splitter->setSizes({300, 200});
    pendingSplitter_.clear();
  }
  chart_ = sensors ? MakeSensorsChart(view_, table_) : MakePTPTimingChart(view_, table_);
  view_->keepAxisTitlesWhole();
}

// With the chart built, a state that fails or would hide a pane is undone by going back to the
// sizes of a moment ago, not to the default split.
void MeasurePage::setSplitterState(const QByteArray& state) {
  if (view_) {
    const QByteArray before = splitter->saveState();
    if (!splitter->restoreState(state) || splitter->sizes().contains(0))
      splitter->restoreState(before);
  } else {
    pendingSplitter_ = state;
  }
}

// While a given state still waits for the chart, that state is handed back unchanged. A page whose
// chart was never built therefore saves the split it was given, not that of a splitter with one
// pane.
QByteArray MeasurePage::splitterState() const {
  return view_ || pendingSplitter_.isEmpty() ? splitter->saveState() : pendingSplitter_;
}

void MeasurePage::mirror(DeviceList& list) {
  MirrorDeviceList(list, chooser);
}

} // namespace motlin
