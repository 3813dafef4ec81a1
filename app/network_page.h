#pragma once
// The Network page: the node table and the map side by side, the serial line's health below.
// While hidden it does nothing at all; while shown it refreshes at most kRefreshMs apart.

#include "app/network_map.h"
#include "app/network_model.h"
#include "app/window_page.h"
#include "capture/line_counters.h"
#include "survey/node_summary.h"

#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSplitter;
class QTableView;
class QTimer;
class QToolButton;

namespace motlin {

class NetworkPage final : public QWidget, public WindowPage {
  Q_OBJECT
public:
  static constexpr int kRefreshMs = 250;

  NetworkPage(NodeSummary& summary, QWidget* parent);

  // The time live ages count from; no value when nothing is live (an opened capture), and then
  // they count from the summary's last row.
  std::function<std::optional<std::int64_t>()> liveNow;
  // The line's counters of the current connection, read on each refresh; no value (or no source)
  // when there is no connection.
  std::function<std::optional<LineCounters>()> lineCountersSource;
  // When the last connection was closed (ms of the local clock); no value while connected or
  // before the first connection. Its counters are then those of the closed line.
  std::function<std::optional<std::int64_t>()> lineClosedAt;

  void setLineCounters(const std::optional<LineCounters>& counters,
                       std::optional<std::int64_t> closedAtMs = std::nullopt);
  // The node table as shown (filter, order, columns) as CSV: the titles, then a line per node.
  [[nodiscard]] QString tableCsv() const;
  // Brings table, map and line health up to date now (the timer does it while shown).
  void refresh();

  QSplitter* splitter = nullptr;
  QTableView* grid = nullptr;
  NodeTableModel* model = nullptr;
  NodeSortModel* sorted = nullptr;
  NetworkMap* map = nullptr;
  QLineEdit* findNode = nullptr;
  QToolButton* fitMap = nullptr;
  NetworkMapLegend* legend = nullptr;
  QLabel* lineHealth = nullptr;
  QLabel* reading = nullptr;    // while a service still reads its recording
  QComboBox* cmbShow = nullptr; // All, Alive, Silent
  QPushButton* btnExport = nullptr;
  QMenu* ppmNodes = nullptr;
  QAction* actShowPackets = nullptr;

  // Joins the page to the window's source, Export and the other pages (network_page_wiring.cpp).
  void wire(PageContext& context);
  QWidget* widget() override { return this; }
  void saveSettings(QVariantHash& to) const override;
  void restoreSettings(QVariantHash& from) override;
  void sourceChanged() override;

signals:
  // A node's device was double-clicked (16 hex digits).
  void deviceActivated(const QString& device);
  // "Show packets" on a node with a network address ("0x1A2B").
  void showPacketsOf(const QString& address);
  void exportRequested();

protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

private:
  PageContext* context_ = nullptr;
  [[nodiscard]] std::int64_t now() const;
  void selectRowOf(std::uint64_t uid);
  void activate(std::uint64_t uid);
  // Selects the node the search field names and brings it into view.
  void findAndShow();

  NodeSummary& summary_;
  QTimer* timer_ = nullptr;
};

[[nodiscard]] PageRecipe NetworkPageRecipe();

} // namespace motlin
