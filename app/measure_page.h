#pragma once
// One measurement page (Sensors or PTP Timings): the device chooser, the chart, the Roll output
// box, Export and the grid. The window builds the page when it is first shown (or asked for); the
// chart, its costly part, waits for the page's own first show unless somebody asks for it.

#include "app/measure_chart.h"
#include "app/table_model.h"
#include "measure/device_views.h"
#include "store/vell_buf_dataset.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QPushButton;
class QSplitter;
class QTableView;

namespace motlin {

class MeasurePage final : public QWidget {
  Q_OBJECT
public:
  enum class Kind { Sensors, PTPTiming };

  MeasurePage(Kind kind, TVellBufDataset& table, QWidget* parent);
  ~MeasurePage() override;

  QComboBox* chooser = nullptr;
  QSplitter* splitter = nullptr;
  QCheckBox* roll = nullptr;
  QPushButton* exportButton = nullptr;
  QTableView* grid = nullptr;
  TableModel* model = nullptr;

  // The chart and its view, built on first use.
  [[nodiscard]] ChartView* chartView();
  [[nodiscard]] MeasureChart* chart();
  [[nodiscard]] bool chartBuilt() const { return chart_ != nullptr; }

  // Keeps the chooser showing `list`; the list's own changes do not emit the chooser's signals.
  void mirror(DeviceList& list);
  // Lets go of the table before it goes (the page may outlive it).
  void detach();
  // The splitter between chart and grid, kept between runs; a state given before the chart is
  // built is applied when it is.
  void setSplitterState(const QByteArray& state);
  [[nodiscard]] QByteArray splitterState() const;

protected:
  void showEvent(QShowEvent* e) override;

private:
  void buildChart();

  Kind kind_;
  TVellBufDataset& table_;
  ChartView* view_ = nullptr;
  QByteArray pendingSplitter_;
  std::unique_ptr<MeasureChart> chart_;
};

} // namespace motlin
