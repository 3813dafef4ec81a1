// The Synchronisation page as one of the window's pages: the clock its ages are read from, the
// discipline's state from the window's source, the interval that regroups the window's clock
// summary, Export and its settings.

#include "app/error_report.h"
#include "app/file_commands.h"
#include "app/settings_values.h"
#include "app/sync_page.h"

#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>

namespace motlin {

namespace {

const QString kSplitterKey = QStringLiteral("splitters/sync");
const QString kChartsKey = QStringLiteral("splitters/syncCharts");
const QString kColumnsKey = QStringLiteral("columns/sync");
const QString kNodeThresholdKey = QStringLiteral("sync/nodeThresholdUs");
const QString kGatewayThresholdKey = QStringLiteral("sync/gatewayThresholdUs");

} // namespace

PageRecipe SyncPageRecipe() {
  PageRecipe recipe;
  recipe.tabName = "tsSync";
  recipe.caption = QStringLiteral("Synchronisation");
  recipe.settingKeys = {kSplitterKey, kChartsKey, kColumnsKey, kNodeThresholdKey,
                        kGatewayThresholdKey};
  recipe.viewAction = "actViewSync";
  recipe.viewCaption = QStringLiteral("S&ynchronisation");
  recipe.viewTip = QStringLiteral("How well the clocks are in step");
  recipe.make = [](PageContext& c, QWidget* parent) -> WindowPage* {
    auto* page = new SyncPage(c.clocks, parent);
    page->wire(c);
    return page;
  };
  return recipe;
}

void SyncPage::wire(PageContext& c) {
  context_ = &c;
  setClock(&c.clock);
  connect(exportButton, &QPushButton::clicked, this,
          Guarded([this] { context_->files.exportClockHistory(); }));
  connect(speInterval, &QSpinBox::valueChanged, this,
          [this](int seconds) { RunGuarded([&] { context_->setClockIntervalS(seconds); }); });
  sourceChanged(); // built late, it shows the source as it is now
}

void SyncPage::sourceChanged() {
  if (!context_) return;
  const SourceState source = context_->source();
  setDisciplineState(source.discipline);
  lblReading->setText(source.reading);
  // The service's summaries go on with its grouping; the window cannot regroup them.
  speInterval->setEnabled(!source.serviceIntervalS);
  speInterval->setToolTip(
      source.serviceIntervalS
          ? QStringLiteral("the service groups by %1 s").arg(*source.serviceIntervalS)
          : QString());
  // The interval is the summary's, which the window may have regrouped (from its settings).
  if (speInterval->value() != summary_.intervalS()) {
    const QSignalBlocker quiet(speInterval);
    speInterval->setValue(static_cast<int>(summary_.intervalS()));
  }
}

void SyncPage::saveSettings(QVariantHash& to) const {
  to.insert(kSplitterKey, splitter->saveState());
  to.insert(kChartsKey, chartSplitter->saveState());
  to.insert(kColumnsKey, grid->horizontalHeader()->saveState());
  to.insert(kNodeThresholdKey, speRemoteUs->value());
  to.insert(kGatewayThresholdKey, speGatewayUs->value());
}

void SyncPage::restoreSettings(QVariantHash& from) {
  RestoreSplitter(splitter, SettingBytes(from.take(kSplitterKey)));
  RestoreSplitter(chartSplitter, SettingBytes(from.take(kChartsKey)));
  QHeaderView* hh = grid->horizontalHeader();
  RestoreColumns(hh, SettingBytes(from.take(kColumnsKey)));
  grid->sortByColumn(hh->sortIndicatorSection(), hh->sortIndicatorOrder());
  // Values outside a box's range are held to it by the box.
  if (const auto v = SettingReal(from.take(kNodeThresholdKey))) speRemoteUs->setValue(*v);
  if (const auto v = SettingReal(from.take(kGatewayThresholdKey))) speGatewayUs->setValue(*v);
}

} // namespace motlin
