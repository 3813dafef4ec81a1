#pragma once
// The Network page's node table: one row per node of the node summary, cell texts formatted when
// the view asks. The summary is not watched row by row: sync() (the page's tick, a few times a
// second while shown) hands the view the nodes that came and went as a few row ranges, and
// repaints the rest, whose ages count up anyway. Each row shows a copy of its node taken at the
// last sync, so a node dropped in between (its slot taken by a newcomer) still shows its figures
// until the sync takes its row away: no row is ever empty.

#include "survey/node_summary.h"

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace motlin {

class NodeTableModel final : public QAbstractTableModel {
  Q_OBJECT
public:
  enum Column {
    Device,
    Short,
    Packets,
    Reports,
    Heartbeats,
    PtpMessages,
    LastHeard,
    Temperature,
    Voltage,
    Luminance,
    Master,
    PathDelay,
    LastAdjust,
    Tick,
    Neighbours,
    ColumnCount
  };
  // The role that sorts: numbers as numbers, ages by the time last heard.
  static constexpr int SortRole = Qt::UserRole;
  static constexpr int UidRole = Qt::UserRole + 1;

  explicit NodeTableModel(NodeSummary& summary, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

  // The time ages count from (ms of the local clock).
  void setNow(std::int64_t nowMs) { nowMs_ = nowMs; }
  [[nodiscard]] std::int64_t now() const { return nowMs_; }
  // Brings the rows up to the summary.
  void sync();

  [[nodiscard]] const NodeInfo* node(int row) const;
  [[nodiscard]] int rowOf(std::uint64_t uid) const;

private:
  struct Entry {
    std::uint64_t uid;
    std::size_t slot;
    NodeInfo copy; // as of the last sync
  };
  void relist();
  void reindex();
  void takeCopies();

  NodeSummary& summary_;
  std::vector<Entry> rows_;
  std::unordered_map<std::uint64_t, int> rowOfUid_;
  std::int64_t nowMs_ = 0;
};

// The node table sorted and filtered. Equal keys are ordered by device, then network address,
// then by when the node was first heard, so rows never swap places between refreshes.
class NodeSortModel final : public QSortFilterProxyModel {
  Q_OBJECT
public:
  enum class Show { All, Alive, Silent };
  explicit NodeSortModel(NodeTableModel* nodes, QObject* parent = nullptr);
  void setShow(Show s);
  [[nodiscard]] Show show() const { return show_; }

protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

private:
  NodeTableModel* nodes_;
  Show show_ = Show::All;
};

// "3 s ago", "2 min 5 s", "1 h 4 min", "3 d 2 h": how long ago, in the two largest units.
[[nodiscard]] QString AgeText(std::int64_t ms);
// Whether the node counts as silent at `nowMs`.
[[nodiscard]] bool NodeSilent(const NodeInfo& n, std::int64_t nowMs);

} // namespace motlin
