// The Network page's wiring: its tab and View entry, the node summary fed by every posted packet
// row, and the way from a node to its readings.

#include "app/error_report.h"
#include "app/main_window.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QTabWidget>

namespace motlin {

void TfrmMain::buildNetworkPage() {
  ChainNodeSummary(bdsPackets, nodes);
  pgNetwork = new NetworkPage(nodes, PageControl1);
  PageControl1->addTab(pgNetwork, QStringLiteral("Network"));
  // Ages count up with the computer's clock, connected or not; an opened capture's count from
  // its last row and stand still.
  pgNetwork->liveNow = [this]() -> std::optional<std::int64_t> {
    if (!Serial->isOpen() && showingOpenedCapture_) return std::nullopt;
    return clock_.now();
  };
  // The line's health of the current connection, as the port's thread counts it; after a
  // Disconnect, the closed line's last counters (the next Connect starts them again).
  pgNetwork->lineCountersSource = [this]() -> std::optional<LineCounters> {
    if (!Serial->isOpen() && !lineClosedAt_) return std::nullopt;
    return lineCounters();
  };
  pgNetwork->lineClosedAt = [this]() -> std::optional<std::int64_t> {
    if (Serial->isOpen()) return std::nullopt;
    return lineClosedAt_;
  };
  connect(pgNetwork, &NetworkPage::exportRequested, this,
          Guarded([this] { files_.exportNodes(); }));
  connect(pgNetwork, &NetworkPage::showPacketsOf, this, [this](const QString& address) {
    PageControl1->setCurrentWidget(tsPackets);
    pgPackets->edtPacketFilter->setText(address);
  });
  connect(pgNetwork, &NetworkPage::deviceActivated, this,
          [this](const QString& device) { RunGuarded([&] { showDeviceSensors(device); }); });

  actViewNetwork = new QAction(QStringLiteral("Net&work"), this);
  actViewNetwork->setObjectName(QStringLiteral("actViewNetwork"));
  actViewNetwork->setStatusTip(
      QStringLiteral("Every node heard, who hears whom, the line's health"));
  connect(actViewNetwork, &QAction::triggered, this,
          [this] { PageControl1->setCurrentWidget(pgNetwork); });
  addPageViewAction(actViewNetwork);
}

void TfrmMain::showDeviceSensors(const QString& device) {
  const int index = lstSensorsDevice.indexOf(device.toStdString());
  if (index < 0) return; // a node without sensor reports has nothing to show there
  cmbSensorsDevice->setCurrentIndex(index);
  cmbSensorsDeviceChange();
  PageControl1->setCurrentWidget(tsSensors);
}

} // namespace motlin
