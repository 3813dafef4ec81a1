#pragma once
// The Synchronisation page: how well the gateway's clock follows the computer's and how the nodes
// adjust theirs. It owns the clock summary (survey/clock_summary.h) that every posted packet row
// updates in O(1); the widgets read it at most four times a second, and only while the page is on
// screen.
//
// The state word is ClockStateWord's (survey/clock_summary.h), as the service reports it.

#include "app/measure_chart.h"
#include "survey/clock_summary.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <memory>
#include <vector>

class QDoubleSpinBox;
class QLabel;
class QLineSeries;
class QPushButton;
class QSpinBox;
class QSplitter;
class QTableView;
class QTimer;
class QValueAxis;

namespace motlin {

// The per-node table: a snapshot of the summary's nodes, refreshed with the page.
class ClockNodeModel final : public QAbstractTableModel {
  Q_OBJECT
public:
  enum Column {
    Device,
    Adjustments,
    AdjustRms,
    AdjustMax,
    DelayMean,
    DelaySd,
    TickMean,
    Master,
    IntervalRms,
    ColumnCount
  };
  struct Row {
    std::uint64_t device;
    std::uint64_t adjustments;
    double adjustRms, delayMean, delaySd, tickMean, intervalRms;
    Int128 adjustMax;
    std::uint16_t master;
    bool marked;
  };
  explicit ClockNodeModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;
  // New rows: nodes that joined at the end are inserted, the others changed in place; anything
  // else (a node dropped by the cap) resets.
  void assign(std::vector<Row> rows);
  [[nodiscard]] const std::vector<Row>& rows() const { return rows_; }

private:
  std::vector<Row> rows_;
};

class SyncPage final : public QWidget {
  Q_OBJECT
public:
  static constexpr int kRefreshMs = 250;    // at most four redraws a second
  static constexpr int kMaxNodeSeries = 32; // the most recently heard nodes get a chart series

  explicit SyncPage(QWidget* parent = nullptr);
  ~SyncPage() override;

  // The packet table's after-post hook calls this with the table on the posted row.
  void post(const TVellBufDataset& bdsPackets);
  // New and Clean empty it; Open rebuilds it from the loaded rows.
  void clear();
  void rebuild(const TVellBufDataset& bdsPackets);
  // The discipline's own state (from the receive path), for the state word.
  void setDisciplineState(DisciplineState s);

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
  // Thresholds: rms of a remote node's adjustments over its interval (ns), rms of the gateway's
  // offsets over the current interval (ns).
  void setThresholds(double remoteNs, double gatewayNs);
  // Interval length in seconds; the summary is rebuilt from `bdsPackets`.
  void setIntervalS(std::int64_t s, const TVellBufDataset& bdsPackets);

  QPushButton* exportButton = nullptr;
  QSpinBox* speInterval = nullptr;
  QDoubleSpinBox* speRemoteUs = nullptr;
  QDoubleSpinBox* speGatewayMs = nullptr;
  QSplitter* splitter = nullptr;
  QTableView* grid = nullptr;

  // Draws now what changed (normally the timer does it, while shown).
  void refresh();

protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

private:
  void buildCharts();
  void redrawGateway();
  void redrawNodes();
  void updateTexts();
  void schedule();

  ClockSummary summary_;
  std::unique_ptr<ClockRowFields> fields_;
  const TVellBufDataset* fieldsOf_ = nullptr;
  DisciplineState discipline_ = DisciplineState::NotRunning;
  double remoteThresholdNs_ = 10000, gatewayThresholdNs_ = 1000000;
  std::uint64_t drawn_ = ~std::uint64_t{0}; // summary revision on screen
  std::uint64_t redraws_ = 0;

  QLabel* lblState_ = nullptr;
  QLabel* lblSummary_ = nullptr;
  ChartView* gatewayView_ = nullptr;
  ChartView* nodesView_ = nullptr;
  QLineSeries* offsetSeries_ = nullptr;
  QLineSeries* tickSeries_ = nullptr;
  QValueAxis *gwTime_ = nullptr, *gwOffset_ = nullptr, *gwTick_ = nullptr;
  QValueAxis *ndTime_ = nullptr, *ndAdjust_ = nullptr;
  std::vector<QLineSeries*> nodeSeries_;
  ClockNodeModel* model_ = nullptr;
  QTimer* timer_ = nullptr;
};

} // namespace motlin
