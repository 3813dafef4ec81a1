#pragma once
// The line charts of the Sensors and PTP Timings pages. A MeasureChart observes its table and
// only notes that it changed; once per tick it reads every row through ActiveRowScope and hands
// each series its whole point list with one replace(), never point by point, and nothing while
// the table's refresh is suspended or the chart is not on screen. At rest each axis follows its
// range rule; once the user zooms (rubber band, wheel) the axes stay where the user put them
// while the data keeps arriving, until the zoom is reset (double click or "Reset zoom").

#include "store/vell_buf_dataset.h"

#include <QChartView>
#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QLineSeries;
class QMenu;
class QValueAxis;

namespace motlin {

// A chart view the user can zoom with the mouse: a rubber band drawn with the left button, the
// wheel around the pointer; double click or the context menu's "Reset zoom" goes back.
class ChartView final : public QChartView {
  Q_OBJECT
public:
  explicit ChartView(QWidget* parent = nullptr);
  [[nodiscard]] bool zoomed() const { return zoomed_; }
  void resetZoom();
  // Grows the view's least height whenever its chart's plot would be lower than the longest
  // vertical axis title, which the chart would cut; call once the chart and its axes are set.
  void keepAxisTitlesWhole();
  // Zooms around a point of the view by `factor` (above 1 zooms in), as the wheel does.
  void zoomAround(QPointF viewPos, double factor);
  [[nodiscard]] QMenu* contextMenu() const { return menu_; }
  // True while a zoom moves the axes.
  [[nodiscard]] bool zooming() const { return zooming_; }

signals:
  void zoomChanged(bool zoomed);

protected:
  void wheelEvent(QWheelEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

private:
  // Takes the ticks off every axis for the time a zoom moves them (see coarsenTicks()).
  class Zooming {
  public:
    explicit Zooming(ChartView& v);
    ~Zooming();
    Zooming(const Zooming&) = delete;
    Zooming& operator=(const Zooming&) = delete;

  private:
    ChartView& view_;
  };
  void setZoomed(bool z);
  // Takes the ticks off every axis before a zoom moves the ranges; the chart gives them back.
  void coarsenTicks();
  QMenu* menu_;
  bool zoomed_ = false;
  bool zooming_ = false;
};

enum class AxisRange {
  Fixed,     // fixedMin to fixedMax
  ZeroToMax, // 0 to the largest value
  FromData,  // smallest to largest value
};

struct AxisSpec {
  QString title;
  Qt::Alignment alignment = Qt::AlignLeft;
  QColor gridColour;
  AxisRange range = AxisRange::FromData;
  double fixedMin = 0, fixedMax = 1;
  std::vector<double> stepMantissas{1, 5}; // label steps: these times a power of ten
  int targetIntervals = 5;                 // about this many label intervals...
  int minLabelPixels = 25;                 // ...at least this far apart
  int minLabels = 0;                       // but never fewer labels than this
  bool grouped = false;                    // thousands separators
  bool verticalLabels = false;
};

struct SeriesSpec {
  QString name; // legend
  QString objectName;
  QColor colour;
  std::string xField, yField;
  int axis = 0; // index into the vertical axes
};

// Nice label step for a span shown over `pixels`: the mantissa × 10^k that gives the number of
// intervals nearest `target`, with labels at least `minPixels` apart.
[[nodiscard]] double NiceStep(double span, double pixels, const std::vector<double>& mantissas,
                              int target, int minPixels);
// `step`, or the next smaller nice step that puts at least `minLabels` labels (multiples of the
// step) between `lo` and `hi`.
[[nodiscard]] double StepWithLabels(double lo, double hi, double step,
                                    const std::vector<double>& mantissas, int minLabels);
// printf-style label format for a step: "%'.Nf" (grouped) or "%.Nf", N the decimals the step
// needs.
[[nodiscard]] QString LabelFormat(double step, bool grouped);

class MeasureChart final : public QObject, public TableObserver {
  Q_OBJECT
public:
  static constexpr int kTickMs = 100; // 10 Hz

  MeasureChart(ChartView* view, TVellBufDataset& table, AxisSpec timeAxis,
               std::vector<AxisSpec> valueAxes, std::vector<SeriesSpec> series);
  ~MeasureChart() override;

  [[nodiscard]] ChartView* view() const { return view_; }
  [[nodiscard]] QLineSeries* series(std::size_t i) const { return series_[i].line; }
  [[nodiscard]] QValueAxis* timeAxis() const { return timeAxis_.axis; }
  [[nodiscard]] QValueAxis* valueAxis(std::size_t i) const { return axes_[i].axis; }
  [[nodiscard]] bool dirty() const { return dirty_; }
  // Point lists rebuilt so far (each one replace() per series).
  [[nodiscard]] std::uint64_t rebuilds() const { return rebuilds_; }

  // Reads the table into the series now (normally the tick does it).
  void refresh();
  // Applies the range rules to the axes (skipped while the user has zoomed).
  void applyRanges();

private:
  struct Axis {
    AxisSpec def;
    QValueAxis* axis = nullptr;
    double lo = 0, hi = 0; // data extent at the last refresh
    bool any = false;
  };
  struct Series {
    SeriesSpec def;
    QLineSeries* line = nullptr;
    const TVellField* x = nullptr;
    const TVellField* y = nullptr;
    QList<QPointF> points;
  };

  // TableObserver
  void rowsInserted(std::size_t, std::size_t) override { markDirty(); }
  void rowsRemoved(std::size_t, std::size_t) override { markDirty(); }
  void rowChanged(std::size_t) override { markDirty(); }
  void tableReset() override { markDirty(); }
  void refreshResumed() override;

  void markDirty();
  void schedule();
  void tick();
  void setupAxis(Axis& a);
  void updateTicks(Axis& a, bool horizontal);
  void updateAllTicks();
  void scheduleTicks();
  // Vertical titles longer than the plot is high are cut short; their font shrinks to fit.
  void fitTitles();
  bool eventFilter(QObject* watched, QEvent* e) override;

  ChartView* view_;
  TVellBufDataset& table_;
  Axis timeAxis_;
  std::vector<Axis> axes_;
  std::vector<Series> series_;
  QTimer tick_;
  QFont titleFont_;
  bool dirty_ = true;
  bool ticksDue_ = false;
  std::uint64_t rebuilds_ = 0;
};

// The two charts as the pages show them.
[[nodiscard]] std::unique_ptr<MeasureChart> MakeSensorsChart(ChartView* view,
                                                             TVellBufDataset& bdsSensors);
[[nodiscard]] std::unique_ptr<MeasureChart> MakePTPTimingChart(ChartView* view,
                                                               TVellBufDataset& bdsPTPTiming);

} // namespace motlin
