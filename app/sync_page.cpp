/*
 * Shows how well the clocks agree as texts, two charts and a sortable grid, read from a
 * ClockSummary that the page refers to but does not own. Most changes only call schedule(), whose
 * one-shot timer leads to refresh(); that redraws when the summary's revision differs from drawn_,
 * and setting drawn_ to all ones forces a redraw. A second timer renews the texts as the last
 * report ages. Hiding the page stops both timers, and showing it catches up. A zoomed chart still
 * gets new points, but its axes stay put and its points are not clipped.
 */
#include "app/sync_page.h"

#include "app/clock_texts.h"
#include "app/page_body.h"

#include <QBrush>
#include <QCategoryAxis>
#include <QChart>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <memory>

namespace motlin {

namespace {

constexpr std::size_t kNodePointsDrawn = kAdjustHistoryPerNode; // newest points per node series
constexpr double kSettleWindowS = 60; // the y range follows this last stretch...
constexpr double kStepFactor = 10;    // ...and clips what lies this many ranges beyond it
constexpr double kMinRangeUs = 1;     // a flat minute still leaves ±10 µs in view

// Series colours far enough apart to tell nine lines by (the Okabe-Ito set and two more).
const QColor kSeriesColours[] = {QColor(0, 114, 178),   QColor(213, 94, 0),  QColor(0, 158, 115),
                                 QColor(204, 121, 167), QColor(230, 159, 0), QColor(86, 180, 233),
                                 QColor(0, 0, 0),       QColor(150, 75, 0),  QColor(120, 120, 120)};

// A stored time stamp in seconds, for the time axes.
double secondsOf(std::int64_t stampMs) {
  return static_cast<double>(stampMs) / 1000.0;
}

// "HH:MM:SS" of whole seconds of the stored clock, with the date in front when asked.
QString clockText(std::int64_t seconds, bool withDate) {
  // The text is cut by position: its first ten characters are taken as the date and the eight from
  // index 11 as the time. Seconds that RowTimeText() has no text for become "-".
  const auto t = RowTimeText(seconds, 0);
  if (!t) return QStringLiteral("-");
  const QString text = QString::fromStdString(*t);
  return withDate ? text.left(10) + QLatin1Char(' ') + text.mid(11, 8) : text.mid(11, 8);
}

// Floor, not truncation, puts −0.5 in second −1, so times before the clock's zero fall in the
// right second and day. The limits lie just inside the range of int64, which keeps the cast
// defined.
std::int64_t floorSeconds(double x) {
  constexpr double lo = -9.2e18, hi = 9.2e18;
  return static_cast<std::int64_t>(std::floor(std::clamp(x, lo, hi)));
}

// Labels of a clock-time axis at whole steps of the clock (1 s, 2 s, 5 s ... 1 h, 2 h ... days),
// as many as fit the width; with the date when the range crosses midnight.
void labelClockAxis(QCategoryAxis* axis, int pixels) {
  const double lo = axis->min(), hi = axis->max();
  const QStringList old = axis->categoriesLabels();
  // Written this way round so that a NaN end counts as an empty range as well.
  if (!(hi > lo)) {
    for (const QString& label : old) axis->remove(label);
    return;
  }
  // Compares day numbers: 86390 to 86410 runs from day 0 into day 1 and gets dates. A category
  // axis knows its categories by their labels, and without the date the same time on two days
  // would be one label.
  const bool withDate = floorSeconds(lo / 86400) != floorSeconds(hi / 86400);
  // A plot 900 pixels wide has room for 10 plain labels or 5 with the date.
  const int maxLabels = std::max(2, pixels / (withDate ? 160 : 90));
  static const double kSteps[] = {1,     2,     5,      10,     15,     30,      60,     120,
                                  300,   600,   900,    1800,   3600,   7200,    10800,  21600,
                                  43200, 86400, 172800, 432000, 864000, 2592000, 8640000};
  double step = kSteps[std::size(kSteps) - 1];
  // The first step that keeps to the limit wins: for 600 s and 10 labels, 30 s would give 20 and
  // 60 s gives 10, so 60 s is taken. A range too long for the whole table goes on from the largest
  // step in tens.
  for (const double st : kSteps)
    if ((hi - lo) / st <= maxLabels) {
      step = st;
      break;
    }
  while ((hi - lo) / step > maxLabels) step *= 10;
  QList<std::pair<QString, double>> ticks;
  // Starts at the first multiple of the step inside the range, so labels fall on round times. A
  // tick on lo itself is left out: the first category runs from lo to its tick and would have no
  // width.
  for (double v = std::ceil(lo / step) * step; v <= hi; v += step)
    if (v > lo) ticks.append({clockText(floorSeconds(v), withDate), v});
  // The range moves with every redraw; the labels only now and then.
  bool same = ticks.size() == old.size();
  for (qsizetype i = 0; same && i < ticks.size(); ++i)
    same = ticks[i].first == old[i] && ticks[i].second == axis->endValue(old[i]);
  if (same) return;
  // The old labels go before the new ones come: the axis refuses a label it already has, and an
  // end value that is not above the one before.
  for (const QString& label : old) axis->remove(label);
  axis->setStartValue(lo);
  for (const auto& [label, v] : ticks) axis->append(label, v);
}

QCategoryAxis* makeClockAxis() {
  auto* a = new QCategoryAxis;
  a->setTitleText(QStringLiteral("Time"));
  // By default a label is centred in its category, which would show it half a step before the time
  // it names.
  a->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  return a;
}

// An inverted range, which callers use for "no points", leaves the axis as it is. Otherwise the
// range is padded: 0 to 100 becomes −5 to 105, and a single value of 1000 becomes 990 to 1010.
// `nice` then rounds the ends outwards; the clock axes go without, since labelClockAxis() places
// their labels.
void fitAxis(QValueAxis* axis, double lo, double hi, bool nice = true) {
  if (!(lo <= hi)) return;
  if (lo == hi) {
    const double pad = std::max(1.0, std::fabs(lo) * 0.01);
    lo -= pad;
    hi += pad;
  } else {
    const double pad = (hi - lo) * 0.05;
    lo -= pad;
    hi += pad;
  }
  axis->setRange(lo, hi);
  if (nice) axis->applyNiceNumbers();
}

QValueAxis* makeAxis(const QString& title, const char* format) {
  auto* a = new QValueAxis;
  a->setTitleText(title);
  a->setLabelFormat(QString::fromLatin1(format));
  a->setTickCount(5);
  return a;
}

QScatterSeries* makeClipMarkers(const QString& name) {
  auto* s = new QScatterSeries;
  s->setName(name);
  s->setMarkerShape(QScatterSeries::MarkerShapeTriangle);
  s->setMarkerSize(9);
  s->setColor(QColor(200, 0, 0));
  s->setBorderColor(QColor(200, 0, 0));
  return s;
}

// The series must already be on a chart, since its legend is reached through s->chart().
void showInLegend(QAbstractSeries* s, bool shown) {
  for (QLegendMarker* m : s->chart()->legend()->markers(s))
    if (m->isVisible() != shown) m->setVisible(shown);
}

// The y range of a chart's points: what lies within ten times the range of the last minute of
// them (before the newest x) around that minute; anything further is clipped.
struct SettledRange {
  double lo = 0, hi = -1;
  bool any = false;
};

// Finds the newest x, then the y range of the minute before it, then widens that range by the
// points inside the band. With the last minute between −5 and 5 the span is 10 and the band −105
// to 105: an older point at 80 widens the range, one at 5000 does not. Without points `any` stays
// false.
SettledRange settledRange(const std::vector<const QList<QPointF>*>& lists) {
  double newest = -std::numeric_limits<double>::infinity();
  for (const auto* pts : lists)
    for (const QPointF& p : *pts) newest = std::max(newest, p.x());
  double mlo = std::numeric_limits<double>::infinity(), mhi = -mlo;
  for (const auto* pts : lists)
    for (const QPointF& p : *pts)
      if (p.x() >= newest - kSettleWindowS) mlo = std::min(mlo, p.y()), mhi = std::max(mhi, p.y());
  SettledRange r;
  if (!(mlo <= mhi)) return r;
  const double span = std::max(mhi - mlo, kMinRangeUs);
  const double bandLo = mlo - kStepFactor * span, bandHi = mhi + kStepFactor * span;
  r.lo = mlo;
  r.hi = mhi;
  r.any = true;
  for (const auto* pts : lists)
    for (const QPointF& p : *pts)
      if (p.y() >= bandLo && p.y() <= bandHi)
        r.lo = std::min(r.lo, p.y()), r.hi = std::max(r.hi, p.y());
  return r;
}

// Points beyond the axis drawn at its edge, each with a marker.
void clipTo(QValueAxis* axis, QList<QPointF>& pts, QList<QPointF>& markers) {
  // Call it after fitAxis(): points within the padding it added are then left alone. The points
  // are changed in place, so the lists go to their series only afterwards.
  const double lo = axis->min(), hi = axis->max();
  for (QPointF& p : pts) {
    if (p.y() < lo)
      p.setY(lo);
    else if (p.y() > hi)
      p.setY(hi);
    else
      continue;
    markers.append(p);
  }
}

} // namespace

// --- SyncPage ---

SyncPage::SyncPage(ClockSummary& summary, QWidget* parent) : QWidget(parent), summary_(summary) {
  setObjectName(QStringLiteral("pgSync"));
  body_ = ScrollingBody(this);
  auto* layout = new QVBoxLayout(body_);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(4);

  auto* top = new QHBoxLayout;
  topRow_ = top;
  lblState_ = new QLabel(this);
  lblState_->setObjectName(QStringLiteral("lblSyncState"));
  QFont bold = lblState_->font();
  bold.setBold(true);
  lblState_->setFont(bold);
  top->addWidget(lblState_);
  top->addSpacing(12);
  top->addWidget(new QLabel(QStringLiteral("Interval (s):"), this));
  speInterval = new QSpinBox(this);
  speInterval->setObjectName(QStringLiteral("speSyncInterval"));
  // This constructor connects nothing to the box: an interval takes effect through setIntervalS(),
  // which is given the packets to count again.
  speInterval->setRange(1, static_cast<int>(kMaxClockIntervalS));
  speInterval->setValue(static_cast<int>(summary_.intervalS()));
  top->addWidget(speInterval);
  // The thresholds go beside the interval when the page is wide enough for both, else on a line
  // of their own (placeMarks()).
  marksBox_ = new QWidget(this);
  auto* marks = new QHBoxLayout(marksBox_);
  marks->setContentsMargins(0, 0, 0, 0);
  marks->addSpacing(12);
  marks->addWidget(new QLabel(QStringLiteral("Mark nodes over (%1 rms):").arg(kMicro), this));
  speRemoteUs = new QDoubleSpinBox(this);
  speRemoteUs->setObjectName(QStringLiteral("speSyncRemoteUs"));
  speRemoteUs->setRange(0, 1e9);
  speRemoteUs->setDecimals(3);
  // Set before valueChanged is connected, so this starting value does not reach setThresholds();
  // until a first change the threshold members keep their own initial values.
  speRemoteUs->setValue(10);
  marks->addWidget(speRemoteUs);
  marks->addSpacing(12);
  marks->addWidget(new QLabel(QStringLiteral("gateway over (%1 rms):").arg(kMicro), this));
  speGatewayUs = new QDoubleSpinBox(this);
  speGatewayUs->setObjectName(QStringLiteral("speSyncGatewayUs"));
  speGatewayUs->setRange(0, 1e9);
  speGatewayUs->setDecimals(3);
  speGatewayUs->setValue(1000);
  marks->addWidget(speGatewayUs);
  top->addStretch(1);
  exportButton = new QPushButton(QStringLiteral("Export"), this);
  exportButton->setObjectName(QStringLiteral("btnSyncExport"));
  exportButton->setToolTip(QStringLiteral("Save the time reports as CSV (ns)"));
  top->addWidget(exportButton);
  layout->addLayout(top);
  layout->addWidget(marksBox_, 0, Qt::AlignLeft);

  lblSummary_ = new QLabel(this);
  lblSummary_->setObjectName(QStringLiteral("lblSyncSummary"));
  lblSummary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblSummary_->setWordWrap(true);
  layout->addWidget(lblSummary_);

  splitter = new QSplitter(Qt::Vertical, this);
  splitter->setObjectName(QStringLiteral("splSync"));
  splitter->setChildrenCollapsible(false);
  chartSplitter = new QSplitter(Qt::Horizontal, splitter);
  chartSplitter->setObjectName(QStringLiteral("splSyncCharts"));
  chartSplitter->setChildrenCollapsible(false);
  gatewayView_ = new ChartView(chartSplitter);
  gatewayView_->setObjectName(QStringLiteral("chtSyncGateway"));
  nodesView_ = new ChartView(chartSplitter);
  nodesView_->setObjectName(QStringLiteral("chtSyncNodes"));
  // Tall enough for whole axis titles and tick labels.
  for (ChartView* v : {gatewayView_, nodesView_}) v->setMinimumSize(320, kMinChartHeight);
  grid = new QTableView(splitter);
  grid->setObjectName(QStringLiteral("dbgSyncNodes"));
  model_ = new ClockNodeModel(this);
  sorted_ = new QSortFilterProxyModel(this);
  sorted_->setSourceModel(model_);
  sorted_->setSortRole(ClockNodeModel::SortRole);
  grid->setModel(sorted_);
  grid->setSortingEnabled(true);
  grid->sortByColumn(ClockNodeModel::Device, Qt::AscendingOrder);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid->verticalHeader()->setDefaultSectionSize(20);
  grid->verticalHeader()->hide();
  ShowAtLeastRows(grid);
  grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  grid->horizontalHeader()->setStretchLastSection(true);
  // Whole titles: each column as wide as its title at least.
  for (int c = ClockNodeModel::Address; c < ClockNodeModel::ColumnCount; ++c)
    grid->setColumnWidth(
        c, std::max(grid->horizontalHeader()->defaultSectionSize(),
                    grid->fontMetrics().horizontalAdvance(
                        model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString()) +
                        28));
  grid->setColumnWidth(ClockNodeModel::Device,
                       grid->fontMetrics().horizontalAdvance(QStringLiteral("0123456789ABCDEF")) +
                           16);
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);
  layout->addWidget(splitter, 1);
  buildCharts();

  // The selection model came with setModel() above. Another setModel() would give the grid a new
  // one, and this connection would stay with the old.
  connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            // The grid's rows are in sorted order, so the index goes back through the proxy before
            // it is used on rows(). With no current row the index is invalid and the selection is
            // cleared.
            const QModelIndex source = sorted_->mapToSource(current);
            if (!source.isValid()) return selectDevice(std::nullopt);
            selectDevice(model_->rows()[static_cast<std::size_t>(source.row())].device);
          });

  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setInterval(kRefreshMs);
  connect(timer_, &QTimer::timeout, this, [this] { refresh(); });
  // Renews the texts only: "no time report for N s" changes while nothing new arrives.
  ageTimer_ = new QTimer(this);
  ageTimer_->setInterval(1000);
  connect(ageTimer_, &QTimer::timeout, this, [this] { updateTexts(); });

  const auto thresholds = [this] {
    // The boxes hold microseconds, the thresholds nanoseconds: 10 becomes 10000.
    setThresholds(speRemoteUs->value() * 1000.0, speGatewayUs->value() * 1000.0);
  };
  connect(speRemoteUs, &QDoubleSpinBox::valueChanged, this, thresholds);
  connect(speGatewayUs, &QDoubleSpinBox::valueChanged, this, thresholds);
  updateTexts();
}

// Widgets, models and timers hang below the page in Qt's object tree and are deleted with it.
SyncPage::~SyncPage() = default;

void SyncPage::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  placeMarks();
}

void SyncPage::placeMarks() {
  auto* page = static_cast<QVBoxLayout*>(body_->layout());
  const QMargins m = page->contentsMargins();
  // The width both need side by side. Once the marks are in the top row its size hint counts them
  // already, so they are added only while they are on their own line; otherwise they would count
  // twice and move back down.
  const int beside = (marksBeside_ ? topRow_->sizeHint().width()
                                   : topRow_->sizeHint().width() + marksBox_->sizeHint().width()) +
                     m.left() + m.right();
  // The scroll area's viewport: the body itself is never narrower than what it holds.
  const bool fits = beside <= body_->parentWidget()->width();
  if (fits == marksBeside_) return;
  marksBeside_ = fits;
  if (fits) {
    page->removeWidget(marksBox_);
    // Items 0 to 3 are the state, a spacing, the caption and the interval box. An item added
    // before them shifts this index.
    topRow_->insertWidget(4, marksBox_); // after the interval box
  } else {
    topRow_->removeWidget(marksBox_);
    page->insertWidget(1, marksBox_, 0, Qt::AlignLeft);
  }
}

void SyncPage::buildCharts() {
  auto* gw = new QChart;
  gw->setTitle(QStringLiteral("Gateway: offset (computer minus node) and tick size"));
  gw->setMargins(QMargins(2, 2, 2, 2));
  offsetSeries_ = new QLineSeries;
  offsetSeries_->setName(QStringLiteral("Offset (%1)").arg(kMicro));
  offsetSeries_->setObjectName(QStringLiteral("serSyncOffset"));
  offsetSeries_->setColor(kSeriesColours[0]);
  tickSeries_ = new QLineSeries;
  tickSeries_->setName(QStringLiteral("Tick size (ns)"));
  tickSeries_->setObjectName(QStringLiteral("serSyncTick"));
  tickSeries_->setColor(kSeriesColours[1]);
  gwClipped_ = makeClipMarkers(QStringLiteral("Clipped step"));
  gwClipped_->setObjectName(QStringLiteral("serSyncOffsetClipped"));
  // The chart takes ownership of its series and axes. Both must be on the chart before
  // attachAxis() can join them.
  gw->addSeries(offsetSeries_);
  gw->addSeries(tickSeries_);
  gw->addSeries(gwClipped_);
  gwTime_ = makeClockAxis();
  gwOffset_ = makeAxis(QStringLiteral("Offset (%1)").arg(kMicro), "%g");
  gwTick_ = makeAxis(QStringLiteral("Tick (ns)"), "%g");
  gw->addAxis(gwTime_, Qt::AlignBottom);
  gw->addAxis(gwOffset_, Qt::AlignLeft);
  gw->addAxis(gwTick_, Qt::AlignRight);
  for (QXYSeries* s :
       {static_cast<QXYSeries*>(offsetSeries_), static_cast<QXYSeries*>(gwClipped_)}) {
    s->attachAxis(gwTime_);
    s->attachAxis(gwOffset_);
  }
  tickSeries_->attachAxis(gwTime_);
  tickSeries_->attachAxis(gwTick_);
  // A view hands back the chart it made for itself without deleting it.
  std::unique_ptr<QChart> madeByView(gatewayView_->chart());
  gatewayView_->setChart(gw);
  gatewayView_->keepAxisTitlesWhole();
  gatewayView_->setRenderHint(QPainter::Antialiasing, false);

  auto* nd = new QChart;
  nd->setTitle(QStringLiteral("Nodes: last adjustment"));
  nd->setMargins(QMargins(2, 2, 2, 2));
  ndTime_ = makeClockAxis();
  ndAdjust_ = makeAxis(QStringLiteral("Adjustment (%1)").arg(kMicro), "%g");
  nd->addAxis(ndTime_, Qt::AlignBottom);
  nd->addAxis(ndAdjust_, Qt::AlignLeft);
  nd->legend()->setAlignment(Qt::AlignRight);
  // One line more than kWorstNodeSeries, for the selected node; kSeriesColours must have a colour
  // for each. The lines are made once, and redrawNodes() hands them to other nodes as the choice
  // changes.
  for (int i = 0; i <= kWorstNodeSeries; ++i) {
    auto* s = new QLineSeries;
    s->setColor(kSeriesColours[i]);
    nd->addSeries(s);
    s->attachAxis(ndTime_);
    s->attachAxis(ndAdjust_);
    nodeSeries_.push_back(s);
  }
  ndClipped_ = makeClipMarkers(QStringLiteral("Clipped step"));
  ndClipped_->setObjectName(QStringLiteral("serSyncAdjustClipped"));
  nd->addSeries(ndClipped_);
  ndClipped_->attachAxis(ndTime_);
  ndClipped_->attachAxis(ndAdjust_);
  // Deletes the first view's old chart, which is detached by now, and holds the second's until
  // buildCharts() returns, after setChart() has let go of it.
  madeByView.reset(nodesView_->chart());
  nodesView_->setChart(nd);
  nodesView_->keepAxisTitlesWhole();
  nodesView_->setRenderHint(QPainter::Antialiasing, false);

  // The time labels follow the range, whoever moves it (a redraw, a zoom).
  for (auto [axis, view] : {std::pair{gwTime_, gatewayView_}, std::pair{ndTime_, nodesView_}}) {
    connect(axis, &QValueAxis::rangeChanged, this, [axis = axis, view = view] {
      // Stops a second entry should the relabelling itself raise rangeChanged. Both axes use this
      // one lambda, so they share the flag.
      static bool busy = false;
      if (busy) return;
      busy = true;
      // The plot's own width: a legend beside it takes its share.
      const qreal plot = view->chart()->plotArea().width();
      // Before the chart is laid out its plot area has next to no width; half the view's width is
      // used until then.
      labelClockAxis(axis, plot > 50 ? static_cast<int>(plot) : view->width() / 2);
      busy = false;
    });
    // Back from a zoom, the axes follow the points again.
    connect(view, &ChartView::zoomChanged, this, [this](bool zoomed) {
      if (zoomed) return;
      // Zooming does not change the summary's revision, so without this refresh() would return
      // before fitting the axes.
      drawn_ = ~std::uint64_t{0};
      refresh();
    });
  }
}

void SyncPage::setDisciplineState(DisciplineState s) {
  const bool changed = s != discipline_;
  discipline_ = s;
  // A new state is written even while the page is hidden; an unchanged one only matters on screen,
  // where the report's age has moved on.
  if (changed || isVisible()) updateTexts();
  followAge();
}

void SyncPage::followAge() {
  // Not running, the text names the time of the last report instead of its age, so nothing in it
  // changes by the second.
  const bool run = isVisible() && discipline_ != DisciplineState::NotRunning;
  // A running timer is not started again: start() would begin its second anew, and frequent calls
  // could keep it from ever firing.
  if (run && !ageTimer_->isActive())
    ageTimer_->start();
  else if (!run)
    ageTimer_->stop();
}

void SyncPage::setThresholds(double remoteNs, double gatewayNs) {
  remoteThresholdNs_ = remoteNs;
  gatewayThresholdNs_ = gatewayNs;
  // The marks in the grid are worked out in redrawNodes(), but a threshold does not change the
  // summary's revision. On a hidden page schedule() does nothing, and this value makes showEvent()
  // draw.
  drawn_ = ~std::uint64_t{0};
  schedule();
}

void SyncPage::setIntervalS(std::int64_t s, const TVellBufDataset& bdsPackets) {
  // The interval is set before rebuild(), so that the packets are counted by the new one. Values
  // out of range are held to it: 0 becomes 1.
  summary_.setIntervalS(std::clamp<std::int64_t>(s, 1, kMaxClockIntervalS));
  summary_.rebuild(bdsPackets);
  schedule();
}

void SyncPage::selectDevice(std::optional<std::uint64_t> device) {
  if (device == selected_) return;
  selected_ = device;
  drawn_ = ~std::uint64_t{0};
  // Drawn at once, not through schedule(), so a click in the grid shows without the timer's delay.
  if (isVisible()) refresh();
}

// In the order of the chart's lines: the selected node first, when the summary has it, then the
// worst. It tells of the last redraw, so a choice made while the page is hidden is not in it yet.
std::vector<std::uint64_t> SyncPage::drawnDevices() const {
  return drawnDevices_;
}

QString SyncPage::stateWord() const {
  const auto& last = summary_.lastReport();
  const QString word = QString::fromLatin1(ClockStateWord(discipline_, summary_));
  // With no report there is no time to add, and without a reference the word stands alone.
  if (!last || discipline_ == DisciplineState::NoReference) return word;
  if (discipline_ == DisciplineState::NotRunning) {
    // What was known at the last report, and until when.
    const std::int64_t ms = RowStampMs(last->unixSeconds, last->ms);
    // Division cuts towards zero, so a negative remainder takes one more off: −1500 ms gives −1 −
    // 1 = −2 s, while −1000 ms stays −1 s.
    return QStringLiteral("not connected (%1 until %2)")
        .arg(word, clockText(ms / 1000 - (ms % 1000 < 0 ? 1 : 0), false));
  }
  // The difference of two 64-bit stamps may not fit in 64 bits, hence the wider type. The age is
  // shown in whole seconds, cut and not rounded.
  const Int128 since = static_cast<Int128>(now()) - RowStampMs(last->unixSeconds, last->ms);
  if (since >= kStaleReportMs)
    return QStringLiteral("no time report for %1 s").arg(intText(since / 1000));
  return word;
}

QString SyncPage::summaryLine() const {
  const ClockInterval* in = summary_.currentInterval();
  if (!in) return QStringLiteral("No time report");
  const auto begins = in->beginsText();
  const ReportStats& st = in->stats;
  // The last arg() fills %4 to %8 in one call, and %5, the unit, serves both the rms and the
  // maximum. Given together, an inserted text is not searched for place markers again.
  return QStringLiteral("Interval %1 (%2 s): %3 reports, offset rms %4 %5, max %6 %5, "
                        "tick %7 \u00B1 %8 ns")
      .arg(begins ? QString::fromStdString(*begins) : QStringLiteral("-"))
      .arg(in->intervalS)
      .arg(st.reports())
      .arg(numberText(st.offset.rms() / 1000.0, 3), kMicro, usText(st.offset.maxAbs()),
           numberText(st.tick.mean()), numberText(st.tick.sd()));
}

bool SyncPage::gatewayMarked() const {
  const ClockInterval* in = summary_.currentInterval();
  // Strictly over: an rms equal to the threshold is not marked, and neither is NaN, which compares
  // false.
  return in && in->stats.offset.rms() > gatewayThresholdNs_;
}

void SyncPage::updateTexts() {
  lblState_->setText(stateWord());
  const bool marked = gatewayMarked();
  lblSummary_->setText(summaryLine() +
                       (marked ? QStringLiteral("  (over the threshold)") : QString()));
  // A style sheet is costly to apply: only when the mark comes or goes.
  if (marked != lblSummary_->property("marked").toBool()) {
    // The label itself remembers what was applied. The property is unset at first and reads as
    // false, which fits a label without a style sheet.
    lblSummary_->setProperty("marked", marked);
    lblSummary_->setStyleSheet(marked ? QStringLiteral("color: #b00000;") : QString());
  }
}

// A timer already running is left alone: starting it again at every change would put the redraw
// off for as long as changes keep coming.
void SyncPage::schedule() {
  // Hidden, the page only keeps its summary; it draws when shown again.
  if (isVisible() && !timer_->isActive()) timer_->start();
}

void SyncPage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  refresh();
  followAge();
}

void SyncPage::hideEvent(QHideEvent* e) {
  // Dropping a waiting refresh loses nothing: drawn_ still differs from the revision, so
  // showEvent() draws.
  timer_->stop();
  ageTimer_->stop();
  QWidget::hideEvent(e);
}

void SyncPage::refresh() {
  // Ahead of the revision check, because the texts also depend on the discipline's state and the
  // time of day.
  updateTexts();
  if (drawn_ == summary_.revision()) return;
  drawn_ = summary_.revision();
  ++redraws_;
  redrawGateway();
  redrawNodes();
}

void SyncPage::redrawGateway() {
  const auto& h = summary_.reportHistory();
  QList<QPointF> offsets, ticks, clipped;
  offsets.reserve(static_cast<qsizetype>(h.size()));
  ticks.reserve(static_cast<qsizetype>(h.size()));
  // The upper ends start below the lower ones, so with no reports fitAxis() leaves the time and
  // tick axes alone.
  double x0 = 0, x1 = -1, t0 = 0, t1 = -1;
  for (const ReportPoint& p : h) {
    const double x = secondsOf(RowStampMs(p.report.unixSeconds, p.report.ms));
    const double o = static_cast<double>(p.report.offsetNs) / 1000.0;
    const double t = p.report.tick;
    // The first point sets all four ends. Starting from 0 instead would stretch the time axis back
    // to the clock's zero and squeeze the points to its right edge.
    if (offsets.isEmpty()) {
      x0 = x1 = x;
      t0 = t1 = t;
    }
    x0 = std::min(x0, x), x1 = std::max(x1, x);
    t0 = std::min(t0, t), t1 = std::max(t1, t);
    offsets.append(QPointF(x, o));
    ticks.append(QPointF(x, t));
  }
  // While zoomed, the axes stay where the user put them and the offsets keep their true values.
  // Otherwise the order matters: clipTo() reads the range that fitAxis() has just set, and changes
  // the offsets before the series receives them.
  if (!gatewayView_->zoomed()) {
    fitAxis(gwTime_, x0, x1, false);
    const SettledRange r = settledRange({&offsets});
    if (r.any) fitAxis(gwOffset_, r.lo, r.hi);
    fitAxis(gwTick_, t0, t1);
    clipTo(gwOffset_, offsets, clipped);
  }
  // replace() changes the whole list with one signal, where append() would raise one for each
  // point.
  offsetSeries_->replace(offsets);
  tickSeries_->replace(ticks);
  gwClipped_->replace(clipped);
  showInLegend(gwClipped_, !clipped.isEmpty());
}

// Gives the grid a row for each node but the chart only a few lines: it picks the nodes, collects
// their points, fits the shared axes, clips, and hands the lists to the series made in
// buildCharts().
void SyncPage::redrawNodes() {
  const std::vector<const ClockNode*> nodes = summary_.nodes();
  std::vector<ClockNodeModel::Row> rows;
  rows.reserve(nodes.size());
  for (const ClockNode* n : nodes) {
    const double intervalRms = n->intervalAdjust.rms();
    // The gateway's own adjustments answer its offsets: they are judged as the gateway is.
    const double threshold = n->gateway ? gatewayThresholdNs_ : remoteThresholdNs_;
    rows.push_back({n->device, n->adjustments(), n->adjust.rms(), n->delay.mean(), n->delay.sd(),
                    n->tick.mean(), intervalRms, n->adjust.maxAbs(), n->master, n->address,
                    n->gateway, intervalRms > threshold});
  }
  model_->assign(std::move(rows));

  // A series for the selected node and the worst few by their interval's rms.
  const ClockNode* chosen = nullptr;
  std::vector<const ClockNode*> worst;
  worst.reserve(nodes.size());
  for (const ClockNode* n : nodes) {
    // A selected device that the summary no longer has leaves `chosen` null, and the chart then
    // shows only the worst nodes.
    if (selected_ && n->device == *selected_)
      chosen = n;
    else
      worst.push_back(n);
  }
  const auto rmsOf = [](const ClockNode* n) {
    const double v = n->intervalAdjust.rms();
    // NaN compares false with everything and would break the strict ordering that nth_element()
    // and sort() need. As −1 it ranks below any real rms, so such nodes come last.
    return std::isnan(v) ? -1.0 : v;
  };
  const auto worse = [&](const ClockNode* a, const ClockNode* b) {
    const double ra = rmsOf(a), rb = rmsOf(b);
    // Equal values are settled by device, so the same nodes keep the same lines and colours from
    // one redraw to the next.
    return ra != rb ? ra > rb : a->device < b->device;
  };
  if (worst.size() > static_cast<std::size_t>(kWorstNodeSeries)) {
    // Brings the worst kWorstNodeSeries to the front in no particular order, without sorting all
    // nodes; the sort below then handles only those kept.
    std::nth_element(worst.begin(), worst.begin() + kWorstNodeSeries, worst.end(), worse);
    worst.resize(kWorstNodeSeries);
  }
  std::sort(worst.begin(), worst.end(), worse);
  std::vector<const ClockNode*> shown;
  // The selected node goes first: it gets the first colour, and the pen width below relies on
  // index 0.
  if (chosen) shown.push_back(chosen);
  shown.insert(shown.end(), worst.begin(), worst.end());
  drawnDevices_.clear();

  std::vector<QList<QPointF>> lists(shown.size());
  double x0 = 0, x1 = -1;
  bool any = false;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const ClockNode* n = shown[i];
    drawnDevices_.push_back(n->device);
    QList<QPointF>& pts = lists[i];
    // Skips the oldest points: five more than kNodePointsDrawn start at index 5. The sizes are
    // unsigned, so the comparison is needed to keep a short history from wrapping round.
    const std::size_t from =
        n->history.size() > kNodePointsDrawn ? n->history.size() - kNodePointsDrawn : 0;
    pts.reserve(static_cast<qsizetype>(n->history.size() - from));
    for (std::size_t k = from; k < n->history.size(); ++k) {
      const AdjustPoint& p = n->history[k];
      const double x = secondsOf(p.stampMs);
      if (!any) x0 = x1 = x, any = true;
      x0 = std::min(x0, x), x1 = std::max(x1, x);
      pts.append(QPointF(x, static_cast<double>(p.adjust) / 1000.0));
    }
  }
  QList<QPointF> clipped;
  if (any && !nodesView_->zoomed()) {
    fitAxis(ndTime_, x0, x1, false);
    // The lines share one y axis, so the range is taken over all the lists before clipTo() changes
    // any of them. Their clipped points then go into one common marker series.
    std::vector<const QList<QPointF>*> all;
    for (const auto& l : lists) all.push_back(&l);
    const SettledRange r = settledRange(all);
    if (r.any) fitAxis(ndAdjust_, r.lo, r.hi);
    for (auto& l : lists) clipTo(ndAdjust_, l, clipped);
  }
  // `shown` holds at most kWorstNodeSeries nodes and the selected one, so each has a series; those
  // left over are emptied and hidden.
  for (std::size_t i = 0; i < nodeSeries_.size(); ++i) {
    QLineSeries* s = nodeSeries_[i];
    const bool used = i < shown.size();
    if (used) {
      const ClockNode* n = shown[i];
      // Named as short as the table below tells them apart, so the legend beside the plot is
      // not cut on a small screen: the device only where no address is known.
      const QString name = n->gateway        ? QStringLiteral("gateway")
                           : n->address >= 0 ? addressText(n->address)
                                             : deviceText(n->device);
      if (s->name() != name) s->setName(name);
      QPen pen = s->pen();
      const int width = chosen && i == 0 ? 3 : 1;
      if (pen.width() != width) {
        pen.setWidth(width);
        s->setPen(pen);
      }
      s->replace(lists[i]);
    } else if (s->count() > 0) {
      s->clear();
    }
    if (s->isVisible() != used) s->setVisible(used);
    showInLegend(s, used); // the legend lists what is drawn
  }
  // Replaced even when nothing was clipped, as while zoomed, so that markers of an earlier redraw
  // do not stay behind at the old edges.
  ndClipped_->replace(clipped);
  showInLegend(ndClipped_, !clipped.isEmpty());
}

} // namespace motlin
