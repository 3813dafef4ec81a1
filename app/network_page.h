#pragma once
// The Network page: the node table and the map side by side, the serial line's health below.
// While hidden it does nothing at all; while shown it refreshes at most kRefreshMs apart.

#include "app/network_map.h"
#include "app/network_model.h"
#include "capture/line_counters.h"
#include "survey/node_summary.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QSortFilterProxyModel;
class QSplitter;
class QTableView;
class QTimer;
class QToolButton;

namespace motlin {

class NetworkPage final : public QWidget {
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

  void setLineCounters(const std::optional<LineCounters>& counters);
  // Brings table, map and line health up to date now (the timer does it while shown).
  void refresh();

  QSplitter* splitter = nullptr;
  QTableView* grid = nullptr;
  NodeTableModel* model = nullptr;
  QSortFilterProxyModel* sorted = nullptr;
  NetworkMap* map = nullptr;
  QLineEdit* findNode = nullptr;
  QToolButton* fitMap = nullptr;
  NetworkMapLegend* legend = nullptr;
  QLabel* lineHealth = nullptr;

signals:
  // A node's device was double-clicked (16 hex digits).
  void deviceActivated(const QString& device);

protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

private:
  [[nodiscard]] std::int64_t now() const;
  void selectRowOf(std::uint64_t uid);
  void activate(std::uint64_t uid);
  // Selects the node the search field names and brings it into view.
  void findAndShow();

  NodeSummary& summary_;
  QTimer* timer_ = nullptr;
};

} // namespace motlin
