// The Packets page as one of the window's pages.

#include "app/packets_page.h"
#include "app/settings_values.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QSplitter>
#include <QTableView>

namespace motlin {

namespace {

const QString kSplitterKey = QStringLiteral("splitters/packets");
const QString kColumnsKey = QStringLiteral("columns/packets");

} // namespace

PageSpec PacketsPageSpec() {
  PageSpec spec;
  spec.tabName = "tsPackets";
  spec.caption = QStringLiteral("Packets");
  spec.settingKeys = {kSplitterKey, kColumnsKey};
  spec.wouldTake = [](const PageContext&, const PageRequest& r) {
    return r.kind == PageRequest::Kind::ShowPackets;
  };
  return spec;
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

} // namespace motlin
