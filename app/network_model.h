#pragma once
// The Network page's node table: one row per node of the node summary, cell texts formatted when
// the view asks. The summary is not watched row by row: sync() (the page's tick, a few times a
// second while shown) hands the view the nodes that came and went as a few row ranges, and
// repaints the rest, whose ages count up anyway.

#include "survey/node_summary.h"

#include <QAbstractTableModel>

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
  };
  void relist();
  void reindex();

  NodeSummary& summary_;
  std::vector<Entry> rows_;
  std::unordered_map<std::uint64_t, int> rowOfUid_;
  std::int64_t nowMs_ = 0;
};

// "3 s ago", "2 min 5 s", "1 h 4 min", "3 d 2 h": how long ago, in the two largest units.
[[nodiscard]] QString AgeText(std::int64_t ms);
// Whether the node counts as silent at `nowMs`.
[[nodiscard]] bool NodeSilent(const NodeInfo& n, std::int64_t nowMs);

} // namespace motlin
