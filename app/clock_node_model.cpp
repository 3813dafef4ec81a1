/*
 * Serves per-node clock figures to Qt views, one row per node and one column per Column value.
 * Views ask data() for each cell's text, sort key, alignment or background, all taken from the
 * snapshot in rows_. Only assign() replaces that snapshot, and it announces the change so that
 * views keep their row indexes right. Time figures are held in nanoseconds and shown in
 * microseconds, except the tick mean.
 */
#include "app/clock_node_model.h"

#include "app/clock_texts.h"

#include <QBrush>
#include <QColor>

namespace motlin {

int ClockNodeModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ClockNodeModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

QVariant ClockNodeModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // The order must follow the Column enum, because the section number indexes this array directly.
  static const char* const kTitles[] = {"Device",
                                        "Address",
                                        "Adjustments",
                                        "RMS |adj.| (\xC2\xB5s)",
                                        "Max |adj.| (\xC2\xB5s)",
                                        "Delay mean (\xC2\xB5s)",
                                        "Delay sd (\xC2\xB5s)",
                                        "Tick mean (ns)",
                                        "Master",
                                        "Interval RMS (\xC2\xB5s)"};
  return section >= 0 && section < ColumnCount ? QString::fromUtf8(kTitles[section]) : QVariant();
}

QVariant ClockNodeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& r = rows_[static_cast<std::size_t>(index.row())];
  if (role == Qt::BackgroundRole) return r.marked ? QBrush(QColor(255, 210, 200)) : QVariant();
  if (role == Qt::TextAlignmentRole && index.column() != Device && index.column() != Address)
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  if (role == SortRole) {
    // NaN (nothing to average) sorts below every number.
    const auto num = [](double v) { return std::isnan(v) ? -1e300 : v; };
    switch (index.column()) {
    case Device:
      return QVariant::fromValue<qulonglong>(r.device);
    case Address:
      return r.gateway ? -1 : r.address; // the gateway first
    case Adjustments:
      return QVariant::fromValue<qulonglong>(r.adjustments);
    case AdjustRms:
      return num(r.adjustRms);
    case AdjustMax:
      // The 128-bit value becomes a double for sorting only; the displayed text is formatted from
      // the exact integer.
      return static_cast<double>(r.adjustMax);
    case DelayMean:
      return num(r.delayMean);
    case DelaySd:
      return num(r.delaySd);
    case TickMean:
      return num(r.tickMean);
    case Master:
      return r.master;
    case IntervalRms:
      return num(r.intervalRms);
    default:
      return {};
    }
  }
  if (role != Qt::DisplayRole) return {};
  switch (index.column()) {
  case Device:
    return deviceText(r.device);
  case Address:
    if (r.gateway) return QStringLiteral("gateway");
    return r.address < 0 ? QString() : addressText(r.address);
  case Adjustments:
    return QString::number(r.adjustments);
  case AdjustRms:
    // Nanoseconds to microseconds: 1500.0 shows as 1.500. NaN survives the division, and
    // numberText() turns it into an empty cell.
    return numberText(r.adjustRms / 1000.0, 3);
  case AdjustMax:
    return usText(r.adjustMax);
  case DelayMean:
    return numberText(r.delayMean / 1000.0, 3);
  case DelaySd:
    return numberText(r.delaySd / 1000.0, 3);
  case TickMean:
    return numberText(r.tickMean, 1);
  case Master:
    return addressText(r.master);
  case IntervalRms:
    return numberText(r.intervalRms / 1000.0, 3);
  default:
    return {};
  }
}

void ClockNodeModel::assign(std::vector<Row> rows) {
  const std::size_t old = rows_.size();
  // True while every old row's device keeps its position: A, B followed by A, B, C qualifies,
  // followed by B, C it does not. An empty old table qualifies too.
  bool prefix = rows.size() >= old;
  for (std::size_t i = 0; prefix && i < old; ++i) prefix = rows[i].device == rows_[i].device;
  if (!prefix) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  const std::size_t added = rows.size() - old;
  if (added > 0) {
    // With 3 old rows and 5 new ones this announces rows 3 to 4. It must come before the
    // assignment, since rowCount() has to give the old size until then.
    beginInsertRows({}, static_cast<int>(old), static_cast<int>(rows.size() - 1));
    rows_ = std::move(rows);
    endInsertRows();
  } else {
    rows_ = std::move(rows);
  }
  // The kept rows may hold new figures, so all their cells are reported as changed.
  if (old > 0) emit dataChanged(index(0, 0), index(static_cast<int>(old) - 1, ColumnCount - 1));
}

} // namespace motlin
