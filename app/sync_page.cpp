/*
 * Shows how well the clocks keep together, as a state word, a summary line, two charts and a table
 * of nodes, all read from one clock summary. post() feeds a packet row into the summary and at
 * most arms a single-shot timer; when that fires, refresh() sets the texts and redraws only if the
 * summary's revision differs from the one last drawn. A hidden page leaves the timer alone and
 * catches up in showEvent(). Limits and interval lengths are not part of the posted data, so their
 * setters force the redraw or rebuild themselves.
 */
#include "app/sync_page.h"

#include <QBrush>
#include <QChart>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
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

// Bounds the cost of a redraw, not the history kept: of 2500 points redrawNodes() draws those from
// index 500 on.
constexpr int kNodePointsDrawn = 2000; // newest points per node series

// Goes through the JSON writer because QString::number() has no overload for a 128-bit integer.
QString intText(Int128 v) {
  std::string s;
  AppendJsonInt(s, v);
  return QString::fromStdString(s);
}

// NaN gives an empty text, so a figure without a value leaves its cell blank.
QString numberText(double v, int decimals = 0) {
  if (std::isnan(v)) return QString();
  return QString::number(v, 'f', decimals);
}

// Seconds of a computer time in ms, from the start of the day of `dayStartS`.
double secondsFrom(std::int64_t stampMs, std::int64_t dayStartS) {
  // The arithmetic is done in 128 bits, so the product cannot overflow, and the day start comes
  // off before the conversion to double, which keeps the milliseconds. Stamp 86401500 with day
  // start 86400 gives 1.5.
  return static_cast<double>(static_cast<Int128>(stampMs) - static_cast<Int128>(dayStartS) * 1000) /
         1000.0;
}

// Rounds down on both sides of 1970, where plain division would round towards zero. Stamp -1
// becomes second (-1 - 999) / 1000 = -1, then day (-1 - 86399) / 86400 = -1, so the result is
// -86400 and not 0.
std::int64_t dayStartOf(std::int64_t stampMs) {
  const std::int64_t s = stampMs >= 0 ? stampMs / 1000 : (stampMs - 999) / 1000;
  const std::int64_t d = s >= 0 ? s / 86400 : (s - 86399) / 86400;
  return d * 86400;
}

void fitAxis(QValueAxis* axis, double lo, double hi) {
  // Callers start with lo 0 and hi -1, so a chart without points keeps its axis as it was; the
  // negated test also turns NaN away.
  if (!(lo <= hi)) return;
  if (lo == hi) {
    // One value alone would give a range of no width: a constant 1000 is shown from 990 to 1010, a
    // constant 0 from -1 to 1.
    const double pad = std::max(1.0, std::fabs(lo) * 0.01);
    lo -= pad;
    hi += pad;
  } else {
    const double pad = (hi - lo) * 0.05;
    lo -= pad;
    hi += pad;
  }
  axis->setRange(lo, hi);
  // Rounds the ends and the tick count from the range in force, so it has to follow setRange().
  axis->applyNiceNumbers();
}

// The axis has no owner until the caller hands it to a chart with addAxis().
QValueAxis* makeAxis(const QString& title, const char* format) {
  auto* a = new QValueAxis;
  a->setTitleText(title);
  a->setLabelFormat(QString::fromLatin1(format));
  a->setTickCount(5);
  return a;
}

} // namespace

// --- ClockNodeModel ---

int ClockNodeModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ClockNodeModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

QVariant ClockNodeModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // The section number indexes this array directly, so it needs one title for each Column value,
  // in the same order.
  static const char* const kTitles[] = {"Device",          "Adjustments",     "RMS |adj.| (ns)",
                                        "Max |adj.| (ns)", "Delay mean (ns)", "Delay sd (ns)",
                                        "Tick mean (ns)",  "Master",          "Interval RMS (ns)"};
  return section >= 0 && section < ColumnCount ? QString::fromLatin1(kTitles[section]) : QVariant();
}

QVariant ClockNodeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& r = rows_[static_cast<std::size_t>(index.row())];
  // Ignores the column, so the whole row of a marked node is coloured.
  if (role == Qt::BackgroundRole) return r.marked ? QBrush(QColor(255, 210, 200)) : QVariant();
  if (role == Qt::TextAlignmentRole && index.column() != Device)
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
  case Device:
    return QStringLiteral("%1").arg(r.device, 16, 16, QLatin1Char('0')).toUpper();
  case Adjustments:
    return QString::number(r.adjustments);
  case AdjustRms:
    return numberText(r.adjustRms);
  case AdjustMax:
    return intText(r.adjustMax);
  case DelayMean:
    return numberText(r.delayMean, 1);
  case DelaySd:
    return numberText(r.delaySd, 1);
  case TickMean:
    return numberText(r.tickMean, 1);
  case Master:
    // toUpper() raises the prefix as well, so it is put back: 0x00ab becomes 0X00AB and then
    // 0x00AB.
    return QStringLiteral("0x%1")
        .arg(r.master, 4, 16, QLatin1Char('0'))
        .toUpper()
        .replace(QStringLiteral("0X"), QStringLiteral("0x"));
  case IntervalRms:
    return numberText(r.intervalRms);
  default:
    return {};
  }
}

// Rows are compared by device alone, position by position. With A, B on show, a new list A, B, C
// inserts row 2 and reports rows 0 and 1 as changed, while B, C or B, A resets the model and costs
// the view its selection.
void ClockNodeModel::assign(std::vector<Row> rows) {
  const std::size_t old = rows_.size();
  bool prefix = rows.size() >= old;
  for (std::size_t i = 0; prefix && i < old; ++i) prefix = rows[i].device == rows_[i].device;
  if (!prefix) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  const std::size_t added = rows.size() - old;
  if (added > 0) {
    // The whole vector is swapped between begin and end, since rowCount() reads rows_ and may only
    // change there. The new values in the old rows are reported by dataChanged below.
    beginInsertRows({}, static_cast<int>(old), static_cast<int>(rows.size() - 1));
    rows_ = std::move(rows);
    endInsertRows();
  } else {
    rows_ = std::move(rows);
  }
  if (old > 0) emit dataChanged(index(0, 0), index(static_cast<int>(old) - 1, ColumnCount - 1));
}

// --- SyncPage ---

SyncPage::SyncPage(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("tsSync"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);

  auto* top = new QHBoxLayout;
  lblState_ = new QLabel(this);
  lblState_->setObjectName(QStringLiteral("lblSyncState"));
  QFont bold = lblState_->font();
  bold.setBold(true);
  lblState_->setFont(bold);
  top->addWidget(lblState_);
  top->addWidget(new QLabel(QStringLiteral("Interval (s):"), this));
  speInterval = new QSpinBox(this);
  speInterval->setObjectName(QStringLiteral("speSyncInterval"));
  // The page does not react to this box itself: a new length comes in through setIntervalS(),
  // which needs the packet table to rebuild from.
  speInterval->setRange(1, static_cast<int>(kMaxClockIntervalS));
  speInterval->setValue(static_cast<int>(kDefaultClockIntervalS));
  top->addWidget(speInterval);
  // The escapes are the UTF-8 bytes of the micro sign, hence fromUtf8.
  top->addWidget(new QLabel(QString::fromUtf8("Mark nodes over (\xC2\xB5s rms):"), this));
  speRemoteUs = new QDoubleSpinBox(this);
  speRemoteUs->setObjectName(QStringLiteral("speSyncRemoteUs"));
  speRemoteUs->setRange(0, 1e9);
  // This value and the 1 ms below repeat the initial values of the threshold members, 10000 and
  // 1000000 ns. The boxes are connected later, so setThresholds() does not hear of them; change
  // both places together.
  speRemoteUs->setValue(10);
  top->addWidget(speRemoteUs);
  top->addWidget(new QLabel(QStringLiteral("gateway over (ms rms):"), this));
  speGatewayMs = new QDoubleSpinBox(this);
  speGatewayMs->setObjectName(QStringLiteral("speSyncGatewayMs"));
  speGatewayMs->setRange(0, 1e9);
  speGatewayMs->setDecimals(3);
  speGatewayMs->setValue(1);
  top->addWidget(speGatewayMs);
  top->addStretch(1);
  exportButton = new QPushButton(QStringLiteral("Export"), this);
  exportButton->setObjectName(QStringLiteral("btnSyncExport"));
  exportButton->setToolTip(QStringLiteral("Save the time reports as CSV"));
  top->addWidget(exportButton);
  layout->addLayout(top);

  lblSummary_ = new QLabel(this);
  lblSummary_->setObjectName(QStringLiteral("lblSyncSummary"));
  lblSummary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(lblSummary_);

  splitter = new QSplitter(Qt::Vertical, this);
  splitter->setObjectName(QStringLiteral("splSync"));
  gatewayView_ = new ChartView(splitter);
  gatewayView_->setObjectName(QStringLiteral("chtSyncGateway"));
  nodesView_ = new ChartView(splitter);
  nodesView_->setObjectName(QStringLiteral("chtSyncNodes"));
  grid = new QTableView(splitter);
  grid->setObjectName(QStringLiteral("dbgSyncNodes"));
  model_ = new ClockNodeModel(this);
  grid->setModel(model_);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid->verticalHeader()->setDefaultSectionSize(20);
  grid->verticalHeader()->hide();
  grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  grid->horizontalHeader()->setStretchLastSection(true);
  grid->setColumnWidth(ClockNodeModel::Device,
                       grid->fontMetrics().horizontalAdvance(QStringLiteral("0123456789ABCDEF")) +
                           16);
  layout->addWidget(splitter, 1);
  buildCharts();

  timer_ = new QTimer(this);
  // Single-shot, so an idle page has no ticks and a burst of posts shares one redraw.
  timer_->setSingleShot(true);
  timer_->setInterval(kRefreshMs);
  connect(timer_, &QTimer::timeout, this, [this] { refresh(); });

  // Both boxes share this and both are read again, converted to ns: 10 µs gives 10000, 1 ms gives
  // 1000000.
  const auto thresholds = [this] {
    setThresholds(speRemoteUs->value() * 1000.0, speGatewayMs->value() * 1e6);
  };
  connect(speRemoteUs, &QDoubleSpinBox::valueChanged, this, thresholds);
  connect(speGatewayMs, &QDoubleSpinBox::valueChanged, this, thresholds);
  updateTexts();
}

SyncPage::~SyncPage() = default;

void SyncPage::buildCharts() {
  auto* gw = new QChart;
  gw->setTitle(QStringLiteral("Gateway: offset (computer minus node) and tick size"));
  gw->setMargins(QMargins(2, 2, 2, 2));
  offsetSeries_ = new QLineSeries;
  offsetSeries_->setName(QString::fromUtf8("Offset (\xC2\xB5s)"));
  offsetSeries_->setObjectName(QStringLiteral("serSyncOffset"));
  tickSeries_ = new QLineSeries;
  tickSeries_->setName(QStringLiteral("Tick size (ns)"));
  tickSeries_->setObjectName(QStringLiteral("serSyncTick"));
  // Qt attaches an axis only to a series that is already in the chart, so the series and axes are
  // added before the attachAxis() calls. The two lines share the time axis but have a value axis
  // each, as their units differ.
  gw->addSeries(offsetSeries_);
  gw->addSeries(tickSeries_);
  gwTime_ = makeAxis(QStringLiteral("Time (s of the day)"), "%g");
  gwOffset_ = makeAxis(QString::fromUtf8("Offset (\xC2\xB5s)"), "%g");
  gwTick_ = makeAxis(QStringLiteral("Tick (ns)"), "%g");
  gw->addAxis(gwTime_, Qt::AlignBottom);
  gw->addAxis(gwOffset_, Qt::AlignLeft);
  gw->addAxis(gwTick_, Qt::AlignRight);
  offsetSeries_->attachAxis(gwTime_);
  offsetSeries_->attachAxis(gwOffset_);
  tickSeries_->attachAxis(gwTime_);
  tickSeries_->attachAxis(gwTick_);
  // A view hands back the chart it made for itself without deleting it.
  std::unique_ptr<QChart> madeByView(gatewayView_->chart());
  gatewayView_->setChart(gw);
  gatewayView_->setRenderHint(QPainter::Antialiasing, false);

  auto* nd = new QChart;
  nd->setTitle(QStringLiteral("Nodes: last adjustment"));
  nd->setMargins(QMargins(2, 2, 2, 2));
  ndTime_ = makeAxis(QStringLiteral("Time (s of the day)"), "%g");
  ndAdjust_ = makeAxis(QStringLiteral("Adjustment (ns)"), "%g");
  nd->addAxis(ndTime_, Qt::AlignBottom);
  nd->addAxis(ndAdjust_, Qt::AlignLeft);
  nd->legend()->setAlignment(Qt::AlignRight);
  // reset() deletes the first view's old chart and takes over the second's, which is deleted when
  // the function ends. The pointer must be fetched before setChart() replaces it.
  madeByView.reset(nodesView_->chart());
  nodesView_->setChart(nd);
  nodesView_->setRenderHint(QPainter::Antialiasing, false);
}

void SyncPage::post(const TVellBufDataset& bdsPackets) {
  // The field lookup is made once per dataset, told apart by address, and reused for the rows that
  // follow.
  if (fieldsOf_ != &bdsPackets) {
    fields_ = std::make_unique<ClockRowFields>(bdsPackets);
    fieldsOf_ = &bdsPackets;
  }
  summary_.post(*fields_);
  schedule();
}

void SyncPage::clear() {
  summary_.clear();
  schedule();
}

void SyncPage::rebuild(const TVellBufDataset& bdsPackets) {
  summary_.rebuild(bdsPackets);
  schedule();
}

void SyncPage::setDisciplineState(DisciplineState s) {
  if (s == discipline_) return;
  discipline_ = s;
  // The state is not part of the summary's revision and no chart shows it, so the texts are set at
  // once, without the timer.
  updateTexts();
}

void SyncPage::setThresholds(double remoteNs, double gatewayNs) {
  remoteThresholdNs_ = remoteNs;
  gatewayThresholdNs_ = gatewayNs;
  // The value for nothing drawn yet. New limits change which rows are marked but not the summary's
  // revision, so without this refresh() would skip the redraw. On a hidden page it waits here for
  // showEvent().
  drawn_ = ~std::uint64_t{0};
  schedule();
}

void SyncPage::setIntervalS(std::int64_t s, const TVellBufDataset& bdsPackets) {
  // A length of 0 or less becomes 1. The interval box is left as it is.
  summary_.setIntervalS(std::clamp<std::int64_t>(s, 1, kMaxClockIntervalS));
  rebuild(bdsPackets);
}

QString SyncPage::stateWord() const {
  return QString::fromLatin1(ClockStateWord(discipline_, summary_));
}

QString SyncPage::summaryLine() const {
  const ClockInterval* in = summary_.currentInterval();
  if (!in) return QStringLiteral("No time report");
  return QString::fromStdString(ClockIntervalLine(*in));
}

bool SyncPage::gatewayMarked() const {
  const ClockInterval* in = summary_.currentInterval();
  // Without a current interval nothing is marked, and an rms exactly at the limit is not over it.
  return in && in->stats.offset.rms() > gatewayThresholdNs_;
}

void SyncPage::updateTexts() {
  lblState_->setText(stateWord());
  const bool marked = gatewayMarked();
  lblSummary_->setText(summaryLine() +
                       (marked ? QStringLiteral("  (over the threshold)") : QString()));
  // The empty style sheet takes the red away again once the value is back under the limit.
  lblSummary_->setStyleSheet(marked ? QStringLiteral("color: #b00000;") : QString());
}

// A timer already running is not restarted, or a steady stream of packets would put the redraw off
// again and again.
void SyncPage::schedule() {
  // Hidden, the page only keeps its summary; it draws when shown again.
  if (isVisible() && !timer_->isActive()) timer_->start();
}

void SyncPage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  refresh();
}

void SyncPage::hideEvent(QHideEvent* e) {
  // The redraw given up here is not lost: drawn_ still differs from the summary's revision when
  // the page is next shown.
  timer_->stop();
  QWidget::hideEvent(e);
}

void SyncPage::refresh() {
  // Done even when the revision stands still, as the texts are cheap and also depend on the
  // discipline state and the limits.
  updateTexts();
  if (drawn_ == summary_.revision()) return;
  drawn_ = summary_.revision();
  ++redraws_;
  redrawGateway();
  redrawNodes();
}

void SyncPage::redrawGateway() {
  const auto& h = summary_.reportHistory();
  QList<QPointF> offsets, ticks;
  offsets.reserve(static_cast<qsizetype>(h.size()));
  ticks.reserve(static_cast<qsizetype>(h.size()));
  // Times count from the day of the first report in the history, so a history that passes midnight
  // runs on beyond 86400 instead of jumping back to 0.
  const std::int64_t day =
      h.empty() ? 0 : dayStartOf(RowStampMs(h.front().report.unixSeconds, h.front().report.ms));
  // An upper end below the lower one means no points, which fitAxis() ignores.
  double x0 = 0, x1 = -1, o0 = 0, o1 = -1, t0 = 0, t1 = -1;
  for (const ReportPoint& p : h) {
    const double x = secondsFrom(RowStampMs(p.report.unixSeconds, p.report.ms), day);
    const double o = static_cast<double>(p.report.offsetNs) / 1000.0;
    const double t = p.report.tick;
    // The first point sets both ends of each range; otherwise the starting 0 and -1 would be
    // counted as data.
    if (offsets.isEmpty()) {
      x0 = x1 = x;
      o0 = o1 = o;
      t0 = t1 = t;
    }
    x0 = std::min(x0, x), x1 = std::max(x1, x);
    o0 = std::min(o0, o), o1 = std::max(o1, o);
    t0 = std::min(t0, t), t1 = std::max(t1, t);
    offsets.append(QPointF(x, o));
    ticks.append(QPointF(x, t));
  }
  // Replacing the whole list notifies the chart once instead of once per point, and an empty
  // history clears the lines.
  offsetSeries_->replace(offsets);
  tickSeries_->replace(ticks);
  // While the user is zoomed in, the lines still get new points but the axes stay where they were
  // put.
  if (!gatewayView_->zoomed()) {
    fitAxis(gwTime_, x0, x1);
    fitAxis(gwOffset_, o0, o1);
    fitAxis(gwTick_, t0, t1);
  }
}

void SyncPage::redrawNodes() {
  const std::vector<const ClockNode*> nodes = summary_.nodes();
  const ClockInterval* in = summary_.currentInterval();
  (void)in;
  std::vector<ClockNodeModel::Row> rows;
  rows.reserve(nodes.size());
  for (const ClockNode* n : nodes) {
    const double intervalRms = n->intervalAdjust.rms();
    // The values follow the member order of Row, not the order of the columns: intervalRms comes
    // before the maximum and the master.
    rows.push_back({n->device, n->adjustments(), n->adjust.rms(), n->delay.mean(), n->delay.sd(),
                    n->tick.mean(), intervalRms, n->adjust.maxAbs(), n->master,
                    intervalRms > remoteThresholdNs_});
  }
  model_->assign(std::move(rows));

  // A series for each of the most recently heard nodes.
  std::vector<const ClockNode*> shown = nodes;
  // The table above lists all nodes; only the chart is limited. nth_element() brings the latest
  // heard to the front without sorting the rest, and the sort by firstSeen then gives an order
  // that does not change with each packet, so nodes do not keep trading lines.
  if (shown.size() > static_cast<std::size_t>(kMaxNodeSeries)) {
    std::nth_element(
        shown.begin(), shown.begin() + kMaxNodeSeries, shown.end(),
        [](const ClockNode* a, const ClockNode* b) { return a->lastHeard > b->lastHeard; });
    shown.resize(kMaxNodeSeries);
    std::sort(shown.begin(), shown.end(),
              [](const ClockNode* a, const ClockNode* b) { return a->firstSeen < b->firstSeen; });
  }
  QChart* chart = nodesView_->chart();
  // Series are added when needed and kept from then on; the chart owns them. With fewer nodes the
  // spare ones are emptied and hidden below.
  while (nodeSeries_.size() < shown.size()) {
    auto* s = new QLineSeries;
    chart->addSeries(s);
    s->attachAxis(ndTime_);
    s->attachAxis(ndAdjust_);
    nodeSeries_.push_back(s);
  }
  // All lines share one time axis, so they need one day start, the earliest among the nodes shown.
  // If one history starts yesterday and another at 00:01 today, the second starts at 86460.
  std::int64_t day = 0;
  bool anyDay = false;
  for (const ClockNode* n : shown)
    if (!n->history.empty()) {
      const std::int64_t d = dayStartOf(n->history.front().stampMs);
      day = anyDay ? std::min(day, d) : d;
      anyDay = true;
    }
  double x0 = 0, x1 = -1, y0 = 0, y1 = -1;
  bool any = false;
  for (std::size_t i = 0; i < nodeSeries_.size(); ++i) {
    QLineSeries* s = nodeSeries_[i];
    if (i >= shown.size()) {
      s->clear();
      s->setVisible(false);
      continue;
    }
    const ClockNode* n = shown[i];
    const QString name = QStringLiteral("%1").arg(n->device, 16, 16, QLatin1Char('0')).toUpper();
    if (s->name() != name) s->setName(name);
    s->setVisible(true);
    QList<QPointF> pts;
    const std::size_t from =
        n->history.size() > kNodePointsDrawn ? n->history.size() - kNodePointsDrawn : 0;
    pts.reserve(static_cast<qsizetype>(n->history.size() - from));
    for (std::size_t k = from; k < n->history.size(); ++k) {
      const AdjustPoint& p = n->history[k];
      const double x = secondsFrom(p.stampMs, day);
      const double y = static_cast<double>(p.adjust);
      // The flag spans all series, so the ranges cover every node drawn and not just the last.
      if (!any) {
        x0 = x1 = x;
        y0 = y1 = y;
        any = true;
      }
      x0 = std::min(x0, x), x1 = std::max(x1, x);
      y0 = std::min(y0, y), y1 = std::max(y1, y);
      pts.append(QPointF(x, y));
    }
    s->replace(pts);
  }
  if (any && !nodesView_->zoomed()) {
    fitAxis(ndTime_, x0, x1);
    fitAxis(ndAdjust_, y0, y1);
  }
}

} // namespace motlin
