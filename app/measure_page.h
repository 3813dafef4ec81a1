#pragma once
// One measurement page (Sensors or PTP Timings): the device chooser, the chart, the Roll output
// box, Export and the grid. The window builds the page when it is first shown (or asked for); the
// chart, its costly part, waits for the page's own first show unless somebody asks for it.

#include "app/measure_chart.h"
#include "app/table_model.h"
#include "app/window_page.h"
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

class MeasurePage final : public QWidget, public WindowPage {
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
  void detach() override;
  // The splitter between chart and grid, kept between runs; a state given before the chart is
  // built is applied when it is.
  void setSplitterState(const QByteArray& state);
  [[nodiscard]] QByteArray splitterState() const;

  // Joins the page to the window's tables, device list and Export (measure_page_wiring.cpp).
  void wire(PageContext& context);
  // The user chose a device: the page's table is filled with its readings.
  void deviceChange();
  // Home and End move the table to its first and last row (the chart follows).
  void gridKeyUp(int key);
  // Roll output ticked again: to the newest row, as End does.
  void rollClick();

  QWidget* widget() override { return this; }
  void saveSettings(QVariantHash& to) const override;
  void restoreSettings(QVariantHash& from) override;
  bool take(const PageRequest& request) override;

protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void buildChart();
  [[nodiscard]] DeviceList& devices() const;

  Kind kind_;
  TVellBufDataset& table_;
  PageContext* context_ = nullptr;
  ChartView* view_ = nullptr;
  QByteArray pendingSplitter_;
  std::unique_ptr<MeasureChart> chart_;
};

// The Sensors or the PTP Timings page in the window's list of pages.
[[nodiscard]] PageRecipe MeasurePageRecipe(MeasurePage::Kind kind);

} // namespace motlin
