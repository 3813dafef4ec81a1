// The Network page's wiring: the page, built on first show, and the way from a node to its
// readings. The node summary it shows is fed by every posted packet row from the start.

#include "app/error_report.h"
#include "app/main_window.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>

namespace motlin {

void TfrmMain::buildNetworkPage() {
  networkPage_ = new NetworkPage(nodes, lazyTabs_[std::size_t(Page::Network)]);
  NetworkPage* page = networkPage_;
  // Ages count up with the computer's clock, connected or not; an opened capture's count from
  // its last row and stand still.
  page->liveNow = [this]() -> std::optional<std::int64_t> {
    if (!Serial->isOpen() && showingOpenedCapture_) return std::nullopt;
    return clock_.now();
  };
  // The line's health of the current connection, as the port's thread counts it; after a
  // Disconnect, the closed line's last counters (the next Connect starts them again).
  page->lineCountersSource = [this]() -> std::optional<LineCounters> {
    if (!Serial->isOpen() && !lineClosedAt_) return std::nullopt;
    return lineCounters();
  };
  page->lineClosedAt = [this]() -> std::optional<std::int64_t> {
    if (Serial->isOpen()) return std::nullopt;
    return lineClosedAt_;
  };
  connect(page, &NetworkPage::exportRequested, this, Guarded([this] { files_.exportNodes(); }));
  connect(page, &NetworkPage::showPacketsOf, this, [this](const QString& address) {
    PageControl1->setCurrentWidget(tsPackets);
    pgPackets->edtPacketFilter->setText(address);
  });
  connect(page, &NetworkPage::deviceActivated, this,
          [this](const QString& device) { RunGuarded([&] { showDeviceSensors(device); }); });
}

void TfrmMain::showDeviceSensors(const QString& device) {
  const int index = lstSensorsDevice.indexOf(device.toStdString());
  if (index < 0) return; // a node without sensor reports has nothing to show there
  cmbSensorsDevice->setCurrentIndex(index);
  cmbSensorsDeviceChange();
  PageControl1->setCurrentWidget(tsSensors);
}

} // namespace motlin
