#pragma once
// The Synchronisation page: how well the gateway's clock follows the computer's and how the nodes
// adjust theirs. It shows the window's clock summary (survey/clock_summary.h), which every posted
// packet row updates in O(1) whether the page exists or not; the widgets read it at most four
// times a second, and only while the page is on screen.
//
// The state word is ClockStateWord's (survey/clock_summary.h), as the service reports it, and
// when what it says is stale:
//   "no time report for N s"               - connected, none for 3 s or more;
//   "not connected (in step until HH:MM:SS)" - without a connection, the word as it was at the
//                                            last report ("settling until" likewise).
//
// Offsets and adjustments are shown in µs (the CSV export and the tool keep ns). The charts'
// y range follows the last minute: a point further out than ten times that minute's range (the
// start-up step) is drawn clipped at the edge with a marker. Of many nodes only the selected one
// and the 8 worst by the rms over their interval get a series, so the colours stay apart.

#include "app/clock_node_model.h"
#include "app/measure_chart.h"
#include "app/window_page.h"
#include "capture/local_clock.h"
#include "survey/clock_summary.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QDoubleSpinBox;
class QHBoxLayout;
class QLabel;
class QCategoryAxis;
class QLineSeries;
class QPushButton;
class QScatterSeries;
class QSortFilterProxyModel;
class QSpinBox;
class QSplitter;
class QTableView;
class QTimer;
class QValueAxis;

namespace motlin {

class SyncPage final : public QWidget, public WindowPage {
  Q_OBJECT
public:
  static constexpr int kRefreshMs = 250;     // at most four redraws a second
  static constexpr int kWorstNodeSeries = 8; // besides the selected node
  static constexpr int kStaleReportMs = 3000;

  explicit SyncPage(ClockSummary& summary, QWidget* parent = nullptr);
  ~SyncPage() override;

  // The summary took rows (or was emptied or rebuilt): drawn at the next refresh while shown.
  void summaryChanged() { schedule(); }
  // The discipline's own state (from the receive path), for the state word.
  // Called again every second or so: the state word ages with the clock.
  void setDisciplineState(DisciplineState s);
  // The clock the state word's ages are read from (the row stamps' clock).
  void setClock(const LocalClock* clock) { clock_ = clock; }

  [[nodiscard]] const ClockSummary& summary() const { return summary_; }
  // What the page shows, read back by tests.
  [[nodiscard]] QString stateWord() const;
  [[nodiscard]] QString summaryLine() const;
  [[nodiscard]] bool gatewayMarked() const;
  [[nodiscard]] ClockNodeModel* nodeModel() const { return model_; }
  [[nodiscard]] ChartView* gatewayChart() const { return gatewayView_; }
  [[nodiscard]] ChartView* nodesChart() const { return nodesView_; }
  // Chart and table refreshes done so far.
  [[nodiscard]] std::uint64_t redraws() const { return redraws_; }
  // Thresholds: rms of a node's adjustments over its interval (ns), rms of the gateway's offsets
  // over the current interval and of its own adjustments (ns).
  void setThresholds(double remoteNs, double gatewayNs);
  // The node whose series is drawn bold (the table's selection); none: 0 with `any` false.
  void selectDevice(std::optional<std::uint64_t> device);
  // The devices that have a series, the selected one first.
  [[nodiscard]] std::vector<std::uint64_t> drawnDevices() const;
  [[nodiscard]] QSortFilterProxyModel* sortModel() const { return sorted_; }
  // Interval length in seconds; the summary is rebuilt from `bdsPackets`. The box is the window's
  // to set.
  void setIntervalS(std::int64_t s, const TVellBufDataset& bdsPackets);

  QPushButton* exportButton = nullptr;
  QSpinBox* speInterval = nullptr;
  QLabel* lblReading = nullptr; // while a service still reads its recording
  QDoubleSpinBox* speRemoteUs = nullptr;
  QDoubleSpinBox* speGatewayUs = nullptr;
  QSplitter* splitter = nullptr;      // charts above, the node table below
  QSplitter* chartSplitter = nullptr; // gateway chart beside the nodes' chart
  QTableView* grid = nullptr;

  // Draws now what changed (normally the timer does it, while shown).
  void refresh();

  // Joins the page to the window's clock, source, interval and Export (sync_page_wiring.cpp).
  void wire(PageContext& context);
  QWidget* widget() override { return this; }
  void saveSettings(QVariantHash& to) const override;
  void restoreSettings(QVariantHash& from) override;
  void rowsArrived() override { summaryChanged(); }
  void sourceChanged() override;

protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

private:
  void buildCharts();
  void redrawGateway();
  void redrawNodes();
  void updateTexts();
  void schedule();
  // The thresholds beside the interval when the page is wide enough, else below it.
  void placeMarks();

  [[nodiscard]] LocalTime now() const { return clock_ ? clock_->now() : 0; }

  ClockSummary& summary_;
  PageContext* context_ = nullptr;
  const LocalClock* clock_ = nullptr;
  std::optional<std::uint64_t> selected_;
  std::vector<std::uint64_t> drawnDevices_;
  DisciplineState discipline_ = DisciplineState::NotRunning;
  double remoteThresholdNs_ = 10000, gatewayThresholdNs_ = 1000000;
  std::uint64_t drawn_ = ~std::uint64_t{0}; // summary revision on screen
  std::uint64_t redraws_ = 0;

  QWidget* body_ = nullptr;
  QHBoxLayout* topRow_ = nullptr;
  QWidget* marksBox_ = nullptr;
  bool marksBeside_ = false;
  QLabel* lblState_ = nullptr;
  QLabel* lblSummary_ = nullptr;
  ChartView* gatewayView_ = nullptr;
  ChartView* nodesView_ = nullptr;
  QLineSeries* offsetSeries_ = nullptr;
  QLineSeries* tickSeries_ = nullptr;
  QScatterSeries* gwClipped_ = nullptr;
  QScatterSeries* ndClipped_ = nullptr;
  QCategoryAxis *gwTime_ = nullptr, *ndTime_ = nullptr;
  QValueAxis *gwOffset_ = nullptr, *gwTick_ = nullptr, *ndAdjust_ = nullptr;
  std::vector<QLineSeries*> nodeSeries_;
  ClockNodeModel* model_ = nullptr;
  QSortFilterProxyModel* sorted_ = nullptr;
  QTimer* timer_ = nullptr;
  QTimer* ageTimer_ = nullptr; // the state word's age, once a second while shown and connected
  void followAge();
};

[[nodiscard]] PageRecipe SyncPageRecipe();

} // namespace motlin
