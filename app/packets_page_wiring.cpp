// The Packets page as one of the window's pages, and its grid's handlers.

#include "app/packets_page.h"
#include "app/settings_values.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QSplitter>
#include <QTableView>

namespace motlin {

namespace {

const QString kSplitterKey = QStringLiteral("splitters/packets");
const QString kColumnsKey = QStringLiteral("columns/packets");

} // namespace

PageRecipe PacketsPageRecipe() {
  PageRecipe recipe;
  recipe.tabName = "tsPackets";
  recipe.caption = QStringLiteral("Packets");
  recipe.settingKeys = {kSplitterKey, kColumnsKey};
  recipe.wouldTake = [](const PageContext&, const PageRequest& r) {
    return r.kind == PageRequest::Kind::ShowPackets;
  };
  return recipe;
}

void PacketsPage::saveSettings(QVariantHash& to) const {
  to.insert(kSplitterKey, splPackets->saveState());
  to.insert(kColumnsKey, dbgPackets->horizontalHeader()->saveState());
}

void PacketsPage::restoreSettings(QVariantHash& from) {
  RestoreSplitter(splPackets, SettingBytes(from.take(kSplitterKey)));
  RestoreColumns(dbgPackets->horizontalHeader(), SettingBytes(from.take(kColumnsKey)));
}

bool PacketsPage::take(const PageRequest& request) {
  if (request.kind != PageRequest::Kind::ShowPackets) return false;
  edtPacketFilter->setText(request.text);
  return true;
}

void PacketsPage::gridKeyUp(int key) {
  switch (key) {
  case Qt::Key_Up:
  case Qt::Key_Down:
    showCurrentPacket();
    break;
  case Qt::Key_Home:
    if (!packets_.isEmpty()) packets_.First();
    showCurrentPacket();
    break;
  case Qt::Key_End:
    if (!packets_.isEmpty()) packets_.Last();
    showCurrentPacket();
    break;
  default:
    break;
  }
}

void PacketsPage::gridContextPopup(const QPoint& pos) {
  // The row under the pointer becomes current (the grid may not have moved there yet) and the
  // text log shows it, so the menu's Copy Line and the log speak of the highlighted row.
  const QModelIndex index = dbgPackets->indexAt(pos);
  if (!index.isValid()) return;
  dbgPackets->setCurrentIndex(index);
  showCurrentPacket();
}

void PacketsPage::copyLine() {
  if (!packets_.active() || packets_.isEmpty()) return;
  if (packets_.fieldByName("Id").isNull()) return;
  QGuiApplication::clipboard()->setText(copyLines());
}

void PacketsPage::revealLoaded() {
  // The grid would learn of the loaded rows at its next tick and move to the last one before
  // laying them out, which leaves it scrolled to the top; lay out first, then show that row.
  dsPackets->flush();
  dbgPackets->doItemsLayout();
  dbgPackets->scrollTo(dbgPackets->currentIndex());
}

} // namespace motlin
