// The Network page as one of the window's pages: ages and the line's health from the window's
// source, Export, its settings, and Show packets and a node's readings as requests.

#include "app/error_report.h"
#include "app/file_commands.h"
#include "app/network_page.h"
#include "app/settings_values.h"

#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QTableView>

namespace motlin {

namespace {

const QString kSplitterKey = QStringLiteral("splitters/network");
const QString kColumnsKey = QStringLiteral("columns/network");

} // namespace

PageRecipe NetworkPageRecipe() {
  PageRecipe recipe;
  recipe.tabName = "tsNetwork";
  recipe.caption = QStringLiteral("Network");
  recipe.settingKeys = {kSplitterKey, kColumnsKey};
  recipe.viewAction = "actViewNetwork";
  recipe.viewCaption = QStringLiteral("Net&work");
  recipe.viewTip = QStringLiteral("Every node heard, who hears whom, the line's health");
  recipe.make = [](PageContext& c, QWidget* parent) -> WindowPage* {
    auto* page = new NetworkPage(c.nodes, parent);
    page->wire(c);
    return page;
  };
  return recipe;
}

void NetworkPage::wire(PageContext& c) {
  context_ = &c;
  // Ages count up with the computer's clock, connected or not; an opened capture's count from
  // its last row and stand still.
  liveNow = [&c]() -> std::optional<std::int64_t> {
    const SourceState s = c.source();
    if (!s.open && s.openedCapture) return std::nullopt;
    return c.clock.now();
  };
  // The line's health of the current connection, as the port's thread counts it; after a
  // Disconnect, the closed line's last counters (the next Connect starts them again).
  lineCountersSource = [&c]() -> std::optional<LineCounters> {
    const SourceState s = c.source();
    if (!s.open && !s.closedAt) return std::nullopt;
    return c.lineCounters();
  };
  lineClosedAt = [&c]() -> std::optional<std::int64_t> {
    const SourceState s = c.source();
    if (s.open) return std::nullopt;
    return s.closedAt;
  };
  connect(this, &NetworkPage::exportRequested, this, Guarded([&c] { c.files.exportNodes(); }));
  connect(this, &NetworkPage::showPacketsOf, this, [&c](const QString& address) {
    c.request({PageRequest::Kind::ShowPackets, address});
  });
  connect(this, &NetworkPage::deviceActivated, this, [&c](const QString& device) {
    RunGuarded([&] { c.request({PageRequest::Kind::ShowReadings, device}); });
  });
  sourceChanged();
}

void NetworkPage::sourceChanged() {
  if (!context_) return;
  // A service still reading its recording at start: the table covers only what it read so far.
  const QString text = context_->source().reading;
  reading->setText(text);
  reading->setVisible(!text.isEmpty());
}

void NetworkPage::saveSettings(QVariantHash& to) const {
  to.insert(kSplitterKey, splitter->saveState());
  to.insert(kColumnsKey, grid->horizontalHeader()->saveState());
}

void NetworkPage::restoreSettings(QVariantHash& from) {
  RestoreSplitter(splitter, SettingBytes(from.take(kSplitterKey)));
  QHeaderView* hh = grid->horizontalHeader();
  RestoreColumns(hh, SettingBytes(from.take(kColumnsKey)));
  // The header keeps the sort column and order; the rows follow them.
  grid->sortByColumn(hh->sortIndicatorSection(), hh->sortIndicatorOrder());
}

} // namespace motlin
