// A measurement page as one of the window's pages: its device list, its Roll output flag on the
// receive path, Export, the grid's keys, its settings, and a node's readings asked for by another
// page.

#include "app/error_report.h"
#include "app/file_commands.h"
#include "app/grid_follow.h"
#include "app/measure_page.h"
#include "app/settings_values.h"
#include "measure/device_views.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableView>

namespace motlin {

namespace {

// Used in the recipe's settingKeys and for both saving and restoring, so the three agree. Changing
// the text means that a state saved under the old key is no longer found.
QString splitterKey(MeasurePage::Kind kind) {
  return kind == MeasurePage::Kind::Sensors ? QStringLiteral("splitters/sensors")
                                            : QStringLiteral("splitters/ptp");
}

QString columnsKey(MeasurePage::Kind kind) {
  return kind == MeasurePage::Kind::Sensors ? QStringLiteral("columns/sensors")
                                            : QStringLiteral("columns/ptp");
}

} // namespace

PageRecipe MeasurePageRecipe(MeasurePage::Kind kind) {
  const bool sensors = kind == MeasurePage::Kind::Sensors;
  PageRecipe recipe;
  recipe.tabName = sensors ? "tsSensors" : "tsPTP";
  recipe.caption = sensors ? QStringLiteral("Sensors") : QStringLiteral("PTP Timings");
  recipe.settingKeys = {splitterKey(kind), columnsKey(kind)};
  // A node's readings are its sensor reports.
  if (sensors)
    recipe.wouldTake = [](const PageContext& c, const PageRequest& r) {
      return r.kind == PageRequest::Kind::ShowReadings &&
             c.sensorsDevices.indexOf(r.text.toStdString()) >= 0;
    };
  // Captures by value, because the lambda is called after this function has returned. wire()
  // follows the constructor at once, since devices() and the handlers depend on context_.
  recipe.make = [kind, sensors](PageContext& c, QWidget* parent) -> WindowPage* {
    auto* page = new MeasurePage(kind, sensors ? c.sensors : c.ptpTiming, parent);
    page->wire(c);
    return page;
  };
  return recipe;
}

DeviceList& MeasurePage::devices() const {
  return kind_ == Kind::Sensors ? context_->sensorsDevices : context_->ptpTimingDevices;
}

// Sets context_ first, as devices() dereferences it a few lines further down. The context has to
// outlive the page's use of it: only its address is kept.
void MeasurePage::wire(PageContext& c) {
  context_ = &c;
  const bool sensors = kind_ == Kind::Sensors;
  // A reference to the flag in the context's views, not a copy. The toggled handler below captures
  // it and writes each change of the box through it.
  bool& follow = sensors ? c.views.cbRollSensorList : c.views.cbRollPtpList;
  roll->setChecked(follow);
  grid->installEventFilter(this);
  connect(new GridFollow(grid, roll), &GridFollow::resumed, this, Guarded([this] { rollClick(); }));
  mirror(devices());
  // Only the user's choice rebuilds; the lists' own changes move the drop-downs silently.
  connect(chooser, &QComboBox::activated, this, Guarded([this] { deviceChange(); }));
  connect(roll, &QCheckBox::toggled, this, [&follow](bool on) { follow = on; });
  connect(exportButton, &QPushButton::clicked, this, Guarded([this, sensors] {
            sensors ? context_->files.exportSensors() : context_->files.exportPTPTiming();
          }));
}

// The chooser's index is passed to the device list as it stands, so both must hold the same
// devices in the same order, which mirror() is there to keep. The list's index is set before the
// copy, which is given that list.
void MeasurePage::deviceChange() {
  DeviceList& list = devices();
  list.setItemIndex(chooser->currentIndex());
  if (kind_ == Kind::Sensors)
    CopyPacketsToGraphSensors(context_->packets, table_, list);
  else
    CopyPacketsToGraphPTP(context_->packets, table_, list);
}

void MeasurePage::gridKeyUp(int key) {
  if (key == Qt::Key_Home) MeasureGridHome(table_);
  if (key == Qt::Key_End) MeasureGridEnd(table_);
}

void MeasurePage::rollClick() {
  gridKeyUp(Qt::Key_End);
}

// Sees the grid's key releases because wire() installed the page as its filter. The event is then
// passed on to the base class, so the grid still handles the key itself.
bool MeasurePage::eventFilter(QObject* watched, QEvent* e) {
  if (watched == grid && e->type() == QEvent::KeyRelease) {
    const auto* k = static_cast<QKeyEvent*>(e);
    // A held key sends repeated releases marked as auto-repeat; skipping them moves the table
    // once, when the key is really let go.
    if (!k->isAutoRepeat()) RunGuarded([this, key = k->key()] { gridKeyUp(key); });
  }
  return QWidget::eventFilter(watched, e);
}

void MeasurePage::saveSettings(QVariantHash& to) const {
  to.insert(splitterKey(kind_), splitterState());
  to.insert(columnsKey(kind_), grid->horizontalHeader()->saveState());
}

// take() removes the entries from the hash as they are read. Without a usable splitter value the
// split is left as it is; a state that arrives before the chart is built waits in
// pendingSplitter_.
void MeasurePage::restoreSettings(QVariantHash& from) {
  if (const auto st = SettingBytes(from.take(splitterKey(kind_)))) setSplitterState(*st);
  RestoreColumns(grid->horizontalHeader(), SettingBytes(from.take(columnsKey(kind_))));
}

bool MeasurePage::take(const PageRequest& request) {
  if (kind_ != Kind::Sensors || request.kind != PageRequest::Kind::ShowReadings) return false;
  const int index = devices().indexOf(request.text.toStdString());
  if (index < 0) return false; // a node without sensor reports has nothing to show here
  // Setting the index from code does not emit activated(), the signal wire() connects to
  // deviceChange(), so the table has to be filled by the explicit call that follows.
  chooser->setCurrentIndex(index);
  deviceChange();
  return true;
}

} // namespace motlin
