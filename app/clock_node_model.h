#pragma once
// The Synchronisation page's per-node table.

#include "survey/clock_summary.h"

#include <QAbstractTableModel>

#include <cstdint>
#include <vector>

namespace motlin {

// The per-node table: a snapshot of the summary's nodes, refreshed with the page.
class ClockNodeModel final : public QAbstractTableModel {
  Q_OBJECT
public:
  enum Column {
    Device,
    Address,
    Adjustments,
    AdjustRms,
    AdjustMax,
    DelayMean,
    DelaySd,
    TickMean,
    Master,
    IntervalRms,
    ColumnCount
  };
  struct Row {
    std::uint64_t device;
    std::uint64_t adjustments;
    double adjustRms, delayMean, delaySd, tickMean, intervalRms;
    Int128 adjustMax;
    std::uint16_t master;
    std::int32_t address; // -1: none seen
    bool gateway;
    bool marked;
  };
  // The role the table sorts by: numbers as numbers.
  static constexpr int SortRole = Qt::UserRole;
  explicit ClockNodeModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;
  // New rows: nodes that joined at the end are inserted, the others changed in place; anything
  // else (a node dropped by the cap) resets.
  void assign(std::vector<Row> rows);
  [[nodiscard]] const std::vector<Row>& rows() const { return rows_; }

private:
  std::vector<Row> rows_;
};

} // namespace motlin
