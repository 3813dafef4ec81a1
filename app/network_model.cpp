/*
 * Turns the node summary into table rows, and those into a sorted, filtered view. NodeTableModel
 * keeps one entry per node with a copy of its figures; data() formats cells from these copies and
 * from the time given to setNow(). sync() takes the summary's changes, removes and appends rows to
 * match, renews the copies and reports the cells as changed. Ages, greying and the alive/silent
 * filter depend on that time, so setNow() belongs before sync(). NodeSortModel compares the typed
 * values of SortRole and settles ties from the node copies.
 */
#include "app/network_model.h"

#include "survey/stats_report.h"

#include <QBrush>
#include <QColor>
#include <QLocale>

#include <algorithm>

namespace motlin {

namespace {

// Beyond this many separate ranges of gone nodes one reset is cheaper than the removals.
constexpr std::size_t kMaxRemovalRanges = 32;

// The C locale keeps figures the same whatever language the system is set to.
QString grouped(std::uint64_t v) {
  return QLocale::c().toString(static_cast<qulonglong>(v));
}

QString shortText(std::uint16_t a) {
  return QString::fromStdString(ShortAddressText(a));
}

} // namespace

// A negative age counts as 0 s. Divisions drop the remainder: 3725000 ms is 3725 s, which gives 1
// h (3725 / 3600) and 2 min (125 / 60).
QString AgeText(std::int64_t ms) {
  const std::int64_t s = std::max<std::int64_t>(ms, 0) / 1000;
  if (s < 60) return QStringLiteral("%1 s").arg(s);
  if (s < 3600) return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60);
  if (s < 86400) return QStringLiteral("%1 h %2 min").arg(s / 3600).arg(s % 3600 / 60);
  return QStringLiteral("%1 d %2 h").arg(s / 86400).arg(s % 86400 / 3600);
}

bool NodeSilent(const NodeInfo& n, std::int64_t nowMs) {
  return n.silentAt(nowMs);
}

NodeTableModel::NodeTableModel(NodeSummary& summary, QObject* parent)
    : QAbstractTableModel(parent), summary_(summary) {
  // Reads the slots directly and leaves the change list for the first sync(), which passes over
  // newcomers that already have a row.
  relist();
}

// A valid parent is a cell, and cells of a flat table have no children.
int NodeTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int NodeTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

// Accepts the -1 of rowOf(), so node(rowOf(uid)) gives null for an unknown node. The pointer leads
// into rows_, so it must not be kept across a sync().
const NodeInfo* NodeTableModel::node(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return nullptr;
  return &rows_[static_cast<std::size_t>(row)].copy;
}

int NodeTableModel::rowOf(std::uint64_t uid) const {
  const auto it = rowOfUid_.find(uid);
  return it == rowOfUid_.end() ? -1 : it->second;
}

QVariant NodeTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // Titles stand in the order of Column. The degree sign is a separate literal because the C after
  // it is a hex digit and would be read as part of the escape.
  static const char* const kTitles[ColumnCount] = {"Device",
                                                   "Address",
                                                   "Packets",
                                                   "Reports",
                                                   "Heartbeats",
                                                   "PTP msgs",
                                                   "Last heard",
                                                   "Temp. (\xC2\xB0"
                                                   "C)",
                                                   "Volt. (V)",
                                                   "Lum.",
                                                   "Master",
                                                   "Delay (ns)",
                                                   "Adjust (ns)",
                                                   "Tick (ns)",
                                                   "Neighbours"};
  return section >= 0 && section < ColumnCount ? QString::fromUtf8(kTitles[section]) : QVariant();
}

QVariant NodeTableModel::data(const QModelIndex& index, int role) const {
  const NodeInfo* n = index.isValid() ? node(index.row()) : nullptr;
  if (!n) return {};
  const int c = index.column();
  if (role == UidRole) return QVariant::fromValue<qulonglong>(n->uid);
  if (role == Qt::ForegroundRole)
    return NodeSilent(*n, nowMs_) ? QVariant(QBrush(QColor(0x99, 0x99, 0x99))) : QVariant();
  if (role == Qt::TextAlignmentRole)
    return c >= Packets && c != LastHeard && c != Master && c != Neighbours
               ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
               : QVariant();
  if (role == SortRole) {
    // One type per column, so that the proxy compares like with like; missing values first.
    const auto count = [](std::uint64_t v) { return QVariant::fromValue<double>(double(v)); };
    // Far below the real figures, so nodes without a value gather at one end; a 0 would mix them
    // with nodes whose adjustment or temperature really is 0.
    constexpr double kNone = -1e300;
    switch (c) {
    case Device:
      return n->hasDevice ? QString::fromStdString(DeviceText(n->device)) : QString();
    case Short:
      return n->hasShort ? double(n->shortAddress) : kNone;
    case Packets:
      return count(n->packets);
    case Reports:
      return count(n->sensorReports);
    case Heartbeats:
      return count(n->heartbeats);
    case PtpMessages:
      return count(n->ptpMessages);
    case LastHeard:
      // Ages are the exception: a node without a time gets +1e300 and sorts as the oldest.
      return n->lastHasTime ? double(MsBetween(nowMs_, n->lastHeardMs())) : -kNone;
    case Temperature:
      return n->hasReport ? n->temperatureC() : kNone;
    case Voltage:
      return n->hasReport ? n->voltageV() : kNone;
    case Luminance:
      return n->hasReport ? double(n->rawLuminance) : kNone;
    case Master:
      return n->hasTiming ? double(n->master) : kNone;
    case PathDelay:
      return n->hasTiming ? double(n->pathDelayNs) : kNone;
    case LastAdjust:
      return n->hasTiming ? double(n->lastAdjustNs) : kNone;
    case Tick:
      return n->hasTiming ? double(n->tickNs) : kNone;
    case Neighbours:
      return n->hasHeartbeat ? double(n->neighbours.size()) : kNone;
    default:
      return {};
    }
  }
  // Tool tips repeat the cell text, except for neighbours, where the tip lists the addresses
  // behind the count.
  if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
  switch (c) {
  case Device:
    return n->hasDevice ? QString::fromStdString(DeviceText(n->device)) : QStringLiteral("-");
  case Short:
    return n->hasShort ? shortText(n->shortAddress) : QStringLiteral("-");
  case Packets:
    return grouped(n->packets);
  case Reports:
    return grouped(n->sensorReports);
  case Heartbeats:
    return grouped(n->heartbeats);
  case PtpMessages:
    return grouped(n->ptpMessages);
  case LastHeard: {
    if (!n->lastHasTime) return QStringLiteral("-");
    const std::int64_t age = MsBetween(nowMs_, n->lastHeardMs());
    // The same test as for the grey text, so wording and colour agree.
    return NodeSilent(*n, nowMs_) ? QStringLiteral("silent for %1").arg(AgeText(age))
                                  : QStringLiteral("%1 ago").arg(AgeText(age));
  }
  case Temperature:
    return n->hasReport ? QString::number(n->temperatureC(), 'f', 2) : QString();
  case Voltage:
    return n->hasReport ? QString::number(n->voltageV(), 'f', 2) : QString();
  case Luminance:
    return n->hasReport ? QString::number(n->rawLuminance) : QString();
  case Master:
    return n->hasTiming ? shortText(n->master) : QString();
  case PathDelay:
    return n->hasTiming ? grouped(n->pathDelayNs) : QString();
  case LastAdjust:
    return n->hasTiming ? QString::number(n->lastAdjustNs) : QString();
  case Tick:
    return n->hasTiming ? grouped(n->tickNs) : QString();
  case Neighbours: {
    if (!n->hasHeartbeat) return QString();
    if (role == Qt::ToolTipRole) {
      QStringList all;
      for (std::uint16_t a : n->neighbours) all << shortText(a);
      return all.join(QLatin1Char(' '));
    }
    return QString::number(n->neighbours.size());
  }
  default:
    return {};
  }
}

// Rebuilds all rows from the occupied slots. Slots are reused, so their order says nothing about
// uids and the rows are sorted afterwards. Once views are attached this must run inside a model
// reset.
void NodeTableModel::relist() {
  rows_.clear();
  for (std::size_t s = 0; s < summary_.slotCount(); ++s)
    if (const NodeInfo* n = summary_.slot(s)) rows_.push_back({n->uid, s, *n});
  std::sort(rows_.begin(), rows_.end(),
            [](const Entry& a, const Entry& b) { return a.uid < b.uid; });
  reindex();
}

void NodeTableModel::reindex() {
  rowOfUid_.clear();
  rowOfUid_.reserve(rows_.size());
  for (std::size_t r = 0; r < rows_.size(); ++r)
    rowOfUid_.emplace(rows_[r].uid, static_cast<int>(r));
}

void NodeTableModel::takeCopies() {
  for (Entry& e : rows_) {
    const NodeInfo* n = summary_.slot(e.slot);
    // The slot may hold a newcomer by now; the uid check then keeps the old copy rather than
    // showing another node's figures in this row.
    if (n && n->uid == e.uid) e.copy = *n;
  }
}

void NodeTableModel::sync() {
  NodeSummary::Changes changes = summary_.takeChanges();
  // On overflow the added and removed lists are not consulted; the slots alone decide the rows.
  if (changes.overflow) {
    beginResetModel();
    relist();
    endResetModel();
    return;
  }
  // Rows of nodes that went, as ranges from the bottom up.
  std::vector<int> gone;
  // A node that came and went between two syncs never had a row and is passed over.
  for (std::uint64_t uid : changes.removed)
    if (const int r = rowOf(uid); r >= 0) gone.push_back(r);
  std::sort(gone.begin(), gone.end());
  // A row listed twice would open a second range at the same place and take out a neighbouring row
  // as well.
  gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
  std::vector<std::pair<int, int>> ranges;
  // Rows 3, 4, 5 and 9 become the ranges (3, 5) and (9, 9).
  for (int r : gone) {
    if (!ranges.empty() && ranges.back().second + 1 == r)
      ranges.back().second = r;
    else
      ranges.emplace_back(r, r);
  }
  if (ranges.size() > kMaxRemovalRanges) {
    beginResetModel();
    relist();
    endResetModel();
    return;
  }
  // Taking (9, 9) out before (3, 5) leaves the lower row numbers valid. Range ends are inclusive,
  // while erase() wants one past the end, hence the + 1.
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
    beginRemoveRows({}, it->first, it->second);
    rows_.erase(rows_.begin() + it->first, rows_.begin() + it->second + 1);
    endRemoveRows();
  }
  // Rows below a gap have moved up, so their stored numbers are rebuilt once, after the last
  // removal.
  if (!ranges.empty()) reindex();
  // Newcomers still there, in the order they came.
  std::vector<Entry> fresh;
  std::unordered_map<std::uint64_t, bool> added;
  for (std::uint64_t uid : changes.added) added.emplace(uid, true);
  // The changes name uids but not slots, so finding the newcomers takes a scan of all slots, made
  // only when something was added.
  if (!added.empty()) {
    for (std::size_t s = 0; s < summary_.slotCount(); ++s) {
      const NodeInfo* n = summary_.slot(s);
      if (n && added.count(n->uid) && rowOf(n->uid) < 0) fresh.push_back({n->uid, s, *n});
    }
  }
  if (!fresh.empty()) {
    std::sort(fresh.begin(), fresh.end(),
              [](const Entry& a, const Entry& b) { return a.uid < b.uid; });
    // The last row is inclusive: 10 rows and 3 newcomers announce 10 to 12.
    const int first = static_cast<int>(rows_.size());
    beginInsertRows({}, first, first + static_cast<int>(fresh.size()) - 1);
    for (const Entry& e : fresh) {
      // The size before push_back is the row the entry is about to get.
      rowOfUid_.emplace(e.uid, static_cast<int>(rows_.size()));
      rows_.push_back(e);
    }
    endInsertRows();
  }
  // Every node still listed is in its slot now: the nodes that went were in `removed`.
  takeCopies();
  // One signal spans the whole table and also makes the proxy check order and filter again. An
  // empty table has no last row to name.
  if (!rows_.empty())
    emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, ColumnCount - 1));
}

NodeSortModel::NodeSortModel(NodeTableModel* nodes, QObject* parent)
    : QSortFilterProxyModel(parent), nodes_(nodes) {
  setSourceModel(nodes);
  setSortRole(NodeTableModel::SortRole);
}

void NodeSortModel::setShow(Show s) {
  if (s == show_) return;
  show_ = s;
  // Only the filter is run again; the sort column and direction stay.
  invalidateFilter();
}

bool NodeSortModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const QVariant a = left.data(sortRole()), b = right.data(sortRole());
  const QPartialOrdering order = QVariant::compare(a, b);
  // Equal values, and values that cannot be compared, fall through to the tie-break below.
  if (order == QPartialOrdering::Less) return true;
  if (order == QPartialOrdering::Greater) return false;
  const NodeInfo* x = nodes_->node(left.row());
  const NodeInfo* y = nodes_->node(right.row());
  if (!x || !y) return left.row() < right.row();
  // Address-only nodes (no device) after those with one.
  if (x->hasDevice != y->hasDevice) return x->hasDevice;
  if (x->device != y->device) return x->device < y->device;
  if (x->hasShort != y->hasShort) return x->hasShort;
  if (x->shortAddress != y->shortAddress) return x->shortAddress < y->shortAddress;
  // Uids differ between nodes, so two rows never compare as equal.
  return x->uid < y->uid;
}

bool NodeSortModel::filterAcceptsRow(int row, const QModelIndex&) const {
  if (show_ == Show::All) return true;
  const NodeInfo* n = nodes_->node(row);
  if (!n) return false;
  // True when the node's state is the one asked for: an alive node gives false == false under
  // Alive and false == true under Silent.
  return NodeSilent(*n, nodes_->now()) == (show_ == Show::Silent);
}

} // namespace motlin
