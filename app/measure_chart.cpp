#include "app/measure_chart.h"

#include "app/error_report.h"

#include <QApplication>
#include <QChart>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QImage>
#include <QLegend>
#include <QLineSeries>
#include <QMenu>
#include <QMouseEvent>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

namespace motlin {

// --- ChartView ---

namespace {

// An interval no range reaches: the axis lays out no ticks. An axis whose range is about to jump
// gets it first, since the chart lays the axis out on the new range with the interval it has
// before the new interval is computed, and a stale small interval over a large range would
// make the chart create (and then delete) that many tick items.
constexpr double kNoTicks = 1e300;

} // namespace

ChartView::Zooming::Zooming(ChartView& v) : view_(v) {
  view_.zooming_ = true;
  view_.coarsenTicks();
}

ChartView::Zooming::~Zooming() {
  view_.zooming_ = false;
}

void ChartView::coarsenTicks() {
  for (QAbstractAxis* a : chart()->axes())
    if (auto* v = qobject_cast<QValueAxis*>(a); v && v->tickType() == QValueAxis::TicksDynamic)
      v->setTickInterval(kNoTicks);
}

ChartView::ChartView(QWidget* parent) : QChartView(parent), menu_(new QMenu(this)) {
  setRubberBand(QChartView::RectangleRubberBand);
  QAction* reset = menu_->addAction(QStringLiteral("Reset zoom"));
  reset->setObjectName(QStringLiteral("actResetZoom"));
  connect(reset, &QAction::triggered, this, [this] { resetZoom(); });
}

void ChartView::keepAxisTitlesWhole() {
  connect(chart(), &QChart::plotAreaChanged, this, [this](const QRectF& plot) {
    int longest = 0;
    for (const QAbstractAxis* a : chart()->axes(Qt::Vertical))
      if (a->isTitleVisible() && !a->titleText().isEmpty())
        longest = std::max(longest, QFontMetrics(a->titleFont()).horizontalAdvance(a->titleText()));
    const int margin = 8; // the title's own padding within the axis
    const int needed = height() - static_cast<int>(plot.height()) + longest + margin;
    // Only ever grows, so that a plot that changes with it cannot make it swing.
    if (longest > 0 && needed > minimumHeight()) setMinimumHeight(needed);
  });
}

void ChartView::setZoomed(bool z) {
  zoomed_ = z;
  emit zoomChanged(z);
}

void ChartView::resetZoom() {
  {
    const Zooming hold(*this);
    if (chart()->isZoomed()) chart()->zoomReset();
  }
  setZoomed(false);
}

void ChartView::zoomAround(QPointF viewPos, double factor) {
  if (!(factor > 0)) return;
  const QRectF plot = chart()->plotArea();
  if (plot.isEmpty()) return;
  QPointF p = chart()->mapFromScene(mapToScene(viewPos.toPoint()));
  if (!plot.contains(p)) p = plot.center();
  // The point under the pointer stays where it is.
  const QRectF r(p.x() - (p.x() - plot.left()) / factor, p.y() - (p.y() - plot.top()) / factor,
                 plot.width() / factor, plot.height() / factor);
  {
    const Zooming hold(*this);
    chart()->zoomIn(r);
  }
  setZoomed(true);
}

void ChartView::wheelEvent(QWheelEvent* e) {
  const int delta = e->angleDelta().y();
  if (delta == 0) {
    e->ignore();
    return;
  }
  zoomAround(e->position(), std::pow(1.2, double(delta) / 120.0));
  e->accept();
}

void ChartView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    // The base class would zoom out here; the right button opens the context menu instead.
    e->accept();
    return;
  }
  if (e->button() != Qt::LeftButton) {
    QChartView::mouseReleaseEvent(e);
    return;
  }
  {
    const Zooming hold(*this); // in case the release ends a rubber band
    QChartView::mouseReleaseEvent(e);
  }
  setZoomed(zoomed_ || chart()->isZoomed()); // also gives the axes their ticks back
}

void ChartView::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    resetZoom();
    e->accept();
    return;
  }
  QChartView::mouseDoubleClickEvent(e);
}

void ChartView::contextMenuEvent(QContextMenuEvent* e) {
  menu_->popup(e->globalPos());
  e->accept();
}

// --- Axis helpers ---

double NiceStep(double span, double pixels, const std::vector<double>& mantissas, int target,
                int minPixels) {
  if (!(span > 0) || !std::isfinite(span) || mantissas.empty()) return 1;
  target = std::max(target, 1);
  // The candidate whose number of intervals is nearest the target (by ratio), among those whose
  // labels stay far enough apart.
  const int k = static_cast<int>(std::floor(std::log10(span / target)));
  double best = 0, bestScore = std::numeric_limits<double>::infinity(), largest = 0;
  for (int e = k - 2; e <= k + 3; ++e) {
    const double p = std::pow(10.0, e);
    for (double m : mantissas) {
      const double step = m * p;
      largest = std::max(largest, step);
      if (pixels > 0 && step * pixels / span < minPixels) continue;
      const double score = std::abs(std::log(span / step / target));
      if (score < bestScore) {
        bestScore = score;
        best = step;
      }
    }
  }
  return best > 0 ? best : largest;
}

double StepWithLabels(double lo, double hi, double step, const std::vector<double>& mantissas,
                      int minLabels) {
  if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi) || mantissas.empty() ||
      minLabels < 2 || !(step > 0))
    return step;
  auto labels = [lo, hi](double s) { return std::floor(hi / s) - std::ceil(lo / s) + 1; };
  if (labels(step) >= minLabels) return step;
  // Any step up to span / minLabels fits minLabels multiples into the range, so the search
  // ends within a decade below that.
  const int top = static_cast<int>(std::ceil(std::log10(step))) + 1;
  const int bottom = static_cast<int>(std::floor(std::log10((hi - lo) / minLabels))) - 2;
  double best = 0;
  for (int e = top; e >= bottom; --e)
    for (double m : mantissas) {
      const double s = m * std::pow(10.0, e);
      if (s < step && s > best && labels(s) >= minLabels) best = s;
    }
  return best > 0 ? best : step;
}

QString LabelFormat(double step, bool grouped) {
  int decimals = 0;
  if (step > 0 && step < 1) decimals = std::min(9, int(std::ceil(-std::log10(step) - 1e-9)));
  return QStringLiteral("%%1.%2f").arg(grouped ? QStringLiteral("'") : QString()).arg(decimals);
}

// --- MeasureChart ---

MeasureChart::MeasureChart(ChartView* view, TVellBufDataset& table, AxisSpec timeAxis,
                           std::vector<AxisSpec> valueAxes, std::vector<SeriesSpec> series)
    : view_(view), table_(table) {
  QChart* chart = view_->chart();
  chart->setTitle(QString());
  chart->setBackgroundBrush(view_->palette().color(QPalette::Window));
  chart->setBackgroundRoundness(0);
  chart->setMargins(QMargins(4, 4, 4, 4));
  chart->legend()->setAlignment(Qt::AlignBottom);
  chart->legend()->setVisible(true);

  timeAxis_.def = std::move(timeAxis);
  setupAxis(timeAxis_);
  chart->addAxis(timeAxis_.axis, Qt::AlignBottom);
  axes_.resize(valueAxes.size());
  for (std::size_t i = 0; i < valueAxes.size(); ++i) {
    axes_[i].def = std::move(valueAxes[i]);
    setupAxis(axes_[i]);
    chart->addAxis(axes_[i].axis, axes_[i].def.alignment);
  }
  // Titles in the labels' weight: the chart's bold default takes a good deal more room.
  titleFont_ = timeAxis_.axis->titleFont();
  titleFont_.setBold(false);
  timeAxis_.axis->setTitleFont(titleFont_);
  for (Axis& a : axes_) a.axis->setTitleFont(titleFont_);
  series_.resize(series.size());
  for (std::size_t i = 0; i < series.size(); ++i) {
    Series& s = series_[i];
    s.def = std::move(series[i]);
    s.line = new QLineSeries(chart);
    s.line->setName(s.def.name);
    s.line->setObjectName(s.def.objectName);
    s.line->setPen(QPen(s.def.colour, 1));
    s.line->setColor(s.def.colour);
    s.line->setPointsVisible(true);
    s.line->setMarkerSize(2); // a point of 1 pixel radius
    // Drawn as a small image per point: an ellipse per point costs far more to paint.
    QImage dot(2, 2, QImage::Format_ARGB32_Premultiplied);
    dot.fill(s.def.colour);
    s.line->setLightMarker(dot);
    chart->addSeries(s.line);
    s.line->attachAxis(timeAxis_.axis);
    s.line->attachAxis(axes_[static_cast<std::size_t>(s.def.axis)].axis);
    s.x = table_.findField(s.def.xField);
    s.y = table_.findField(s.def.yField);
  }

  // Label steps follow every range change (the user's zooms too) and the plot's size. They are
  // given once the change is over: an interval set while the chart is still busy with a range
  // change can be left unused until the next layout.
  connect(timeAxis_.axis, &QValueAxis::rangeChanged, this, [this] { scheduleTicks(); });
  for (Axis& a : axes_)
    connect(a.axis, &QValueAxis::rangeChanged, this, [this] { scheduleTicks(); });
  connect(chart, &QChart::plotAreaChanged, this, [this] {
    scheduleTicks();
    fitTitles();
  });
  connect(view_, &ChartView::zoomChanged, this, [this](bool zoomed) {
    if (zoomed)
      scheduleTicks();
    else
      applyRanges();
  });
  view_->installEventFilter(this);

  tick_.setSingleShot(true);
  tick_.setInterval(kTickMs);
  connect(&tick_, &QTimer::timeout, this, [this] { RunGuarded([this] { tick(); }); });
  table_.addObserver(this);
  applyRanges();
  updateAllTicks();
  schedule();
}

MeasureChart::~MeasureChart() {
  table_.removeObserver(this);
}

void MeasureChart::setupAxis(Axis& a) {
  a.axis = new QValueAxis; // the chart takes it over in addAxis()
  a.axis->setTitleText(a.def.title);
  a.axis->setGridLineColor(a.def.gridColour);
  a.axis->setGridLineVisible(true);
  a.axis->setMinorTickCount(0);
  a.axis->setTickType(QValueAxis::TicksDynamic);
  a.axis->setTickAnchor(0);
  a.axis->setTickInterval(kNoTicks);
  if (a.def.verticalLabels) a.axis->setLabelsAngle(-90);
  if (a.def.range == AxisRange::Fixed) a.axis->setRange(a.def.fixedMin, a.def.fixedMax);
}

void MeasureChart::updateTicks(Axis& a, bool horizontal) {
  if (view_->zooming()) return; // zoomChanged() gives every axis its step afterwards
  const QRectF plot = view_->chart()->plotArea();
  const double pixels = horizontal ? plot.width() : plot.height();
  const double step =
      StepWithLabels(a.axis->min(), a.axis->max(),
                     NiceStep(a.axis->max() - a.axis->min(), pixels > 1 ? pixels : 200,
                              a.def.stepMantissas, a.def.targetIntervals, a.def.minLabelPixels),
                     a.def.stepMantissas, a.def.minLabels);
  if (a.axis->tickInterval() != step) a.axis->setTickInterval(step);
  const QString format = LabelFormat(step, a.def.grouped);
  if (a.axis->labelFormat() != format) a.axis->setLabelFormat(format);
}

void MeasureChart::fitTitles() {
  // A title item adds a document margin around its text.
  const double room = view_->chart()->plotArea().height() - 16;
  if (room <= 0) return;
  for (Axis& a : axes_) {
    QFont f = titleFont_;
    // The plot's height does not depend on these titles, so this settles in one pass.
    while (QFontMetricsF(f).horizontalAdvance(a.def.title) > room) {
      if (f.pointSizeF() > 6.5)
        f.setPointSizeF(f.pointSizeF() - 0.5);
      else if (f.pixelSize() > 9)
        f.setPixelSize(f.pixelSize() - 1);
      else
        break;
    }
    if (a.axis->titleFont() != f) a.axis->setTitleFont(f);
  }
}

void MeasureChart::markDirty() {
  dirty_ = true;
  schedule();
}

void MeasureChart::schedule() {
  if (!tick_.isActive()) tick_.start();
}

void MeasureChart::refreshResumed() {
  if (dirty_) schedule();
}

bool MeasureChart::eventFilter(QObject* watched, QEvent* e) {
  if (watched == view_ && e->type() == QEvent::Show && dirty_) schedule();
  return QObject::eventFilter(watched, e);
}

void MeasureChart::tick() {
  if (!dirty_) return;
  if (table_.ControlsDisabled()) return; // refreshResumed() schedules again
  if (!view_->isVisible()) return;       // the Show event schedules again
  refresh();
}

void MeasureChart::refresh() {
  tick_.stop();
  dirty_ = false;
  const std::size_t n = table_.active() ? table_.recordCount() : 0;
  constexpr double inf = std::numeric_limits<double>::infinity();
  timeAxis_.lo = inf;
  timeAxis_.hi = -inf;
  for (Axis& a : axes_) {
    a.lo = inf;
    a.hi = -inf;
  }
  for (Series& s : series_) {
    s.points.clear();
    s.points.reserve(static_cast<qsizetype>(n));
  }
  for (std::size_t pos = 0; pos < n; ++pos) {
    ActiveRowScope row(table_, pos);
    for (Series& s : series_) {
      if (!s.x || !s.y || s.x->isNull() || s.y->isNull()) continue;
      const double x = s.x->asDouble();
      const double y = s.y->asDouble();
      if (!std::isfinite(x) || !std::isfinite(y)) continue;
      s.points.append(QPointF(x, y));
      timeAxis_.lo = std::min(timeAxis_.lo, x);
      timeAxis_.hi = std::max(timeAxis_.hi, x);
      Axis& a = axes_[static_cast<std::size_t>(s.def.axis)];
      a.lo = std::min(a.lo, y);
      a.hi = std::max(a.hi, y);
    }
  }
  timeAxis_.any = timeAxis_.lo <= timeAxis_.hi;
  for (Axis& a : axes_) a.any = a.lo <= a.hi;
  for (Series& s : series_) s.line->replace(s.points);
  ++rebuilds_;
  applyRanges();
}

void MeasureChart::applyRanges() {
  if (view_->zoomed()) return;
  auto extent = [](const Axis& a, double& lo, double& hi) {
    lo = a.lo;
    hi = a.hi;
    switch (a.def.range) {
    case AxisRange::Fixed:
      lo = a.def.fixedMin;
      hi = a.def.fixedMax;
      return;
    case AxisRange::ZeroToMax:
      lo = 0;
      if (!a.any || !(hi > 0)) hi = 1;
      return;
    case AxisRange::FromData:
      if (!a.any) {
        lo = 0;
        hi = 1;
      } else if (!(hi > lo)) {
        lo -= 1;
        hi += 1;
      }
      return;
    }
  };
  auto apply = [](Axis& a, double lo, double hi) {
    if (a.axis->min() == lo && a.axis->max() == hi) return;
    a.axis->setTickInterval(kNoTicks);
    a.axis->setRange(lo, hi);
  };
  double lo, hi;
  extent(timeAxis_, lo, hi);
  apply(timeAxis_, lo, hi);
  for (Axis& a : axes_) {
    extent(a, lo, hi);
    apply(a, lo, hi);
  }
  scheduleTicks();
}

void MeasureChart::scheduleTicks() {
  if (ticksDue_) return;
  ticksDue_ = true;
  QTimer::singleShot(0, this, [this] {
    ticksDue_ = false;
    updateAllTicks();
  });
}

void MeasureChart::updateAllTicks() {
  updateTicks(timeAxis_, true);
  for (Axis& a : axes_) updateTicks(a, false);
}

// --- The two charts ---

namespace {

QColor inactiveCaptionText() {
  // Qt has no inactive-caption role; the disabled text colour is the platform's muted text.
  return QApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
}

AxisSpec timeAxisSpec() {
  AxisSpec a;
  a.title = QStringLiteral("Time (s)");
  a.alignment = Qt::AlignBottom;
  a.gridColour = inactiveCaptionText();
  a.range = AxisRange::FromData;
  a.stepMantissas = {0.2, 0.5, 1, 5};
  a.targetIntervals = 2;
  a.minLabelPixels = 25;
  a.minLabels = 3; // a single label gives no scale to read
  a.grouped = true;
  a.verticalLabels = true;
  return a;
}

} // namespace

std::unique_ptr<MeasureChart> MakeSensorsChart(ChartView* view, TVellBufDataset& bdsSensors) {
  AxisSpec temp;
  temp.title = QStringLiteral("Temperature (°C)");
  temp.alignment = Qt::AlignLeft;
  temp.gridColour = QColor(0xFF, 0xA8, 0xA8);
  temp.range = AxisRange::Fixed;
  temp.fixedMin = 0;
  temp.fixedMax = 44;
  temp.stepMantissas = {1, 2, 5};
  AxisSpec volt;
  volt.title = QStringLiteral("Voltage (V)");
  volt.alignment = Qt::AlignLeft;
  volt.gridColour = QColor(0xA8, 0xFF, 0xA8);
  volt.range = AxisRange::Fixed;
  volt.fixedMin = 0;
  volt.fixedMax = 3.3;
  volt.stepMantissas = {1, 2, 5};
  volt.targetIntervals = 8;
  AxisSpec lum;
  lum.title = QStringLiteral("Luminance (unknown)");
  lum.alignment = Qt::AlignRight;
  lum.gridColour = QColor(0xA8, 0xA8, 0xFF);
  lum.range = AxisRange::ZeroToMax;
  lum.stepMantissas = {1, 2, 5};
  lum.grouped = true;
  return std::make_unique<MeasureChart>(
      view, bdsSensors, timeAxisSpec(), std::vector<AxisSpec>{temp, volt, lum},
      std::vector<SeriesSpec>{{QStringLiteral("Temperature"), QStringLiteral("chtSensorsLsTemp"),
                               QColor(Qt::red), "TempTime", "TempValue", 0},
                              {QStringLiteral("Voltage"), QStringLiteral("chtSensorsLsVolt"),
                               QColor(0x00, 0xFF, 0x00), "VoltTime", "VoltValue", 1},
                              {QStringLiteral("Luminance"), QStringLiteral("chtSensorsLsLum"),
                               QColor(Qt::blue), "LumTime", "LumValue", 2}});
}

std::unique_ptr<MeasureChart> MakePTPTimingChart(ChartView* view, TVellBufDataset& bdsPTPTiming) {
  AxisSpec delay;
  delay.title = QStringLiteral("Path delay (ns)");
  delay.alignment = Qt::AlignLeft;
  delay.gridColour = QColor(0xFF, 0xA8, 0xA8);
  delay.range = AxisRange::ZeroToMax;
  delay.stepMantissas = {1, 5, 10};
  delay.grouped = true;
  AxisSpec adjust;
  adjust.title = QStringLiteral("Clock Adjust (ns)");
  adjust.alignment = Qt::AlignRight;
  adjust.gridColour = QColor(0xA8, 0xA8, 0xFF);
  adjust.range = AxisRange::FromData;
  adjust.stepMantissas = {1, 2, 5};
  adjust.grouped = true;
  return std::make_unique<MeasureChart>(
      view, bdsPTPTiming, timeAxisSpec(), std::vector<AxisSpec>{delay, adjust},
      std::vector<SeriesSpec>{
          {QStringLiteral("Path Delay to Master"), QStringLiteral("chtPTPTimingLsDelay"),
           QColor(Qt::red), "PTPTime", "DelayToMaster", 0},
          {QStringLiteral("Last Time Adjust"), QStringLiteral("chtPTPTimingLsAdjust"),
           QColor(Qt::blue), "PTPTime", "LastAdjust", 1}});
}

} // namespace motlin
