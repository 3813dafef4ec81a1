#include "app/table_model.h"

#include "app/error_report.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTableView>

#include <algorithm>

namespace motlin {

QFont GridFont() {
  QFont f(QStringLiteral("Courier New"));
  f.setStyleHint(QFont::TypeWriter);
  f.setFixedPitch(true);
  f.setPixelSize(12);
  return f;
}

TableModel::TableModel(TVellBufDataset& table, std::vector<GridColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), table_(table), columns_(std::move(columns)) {
  fields_.reserve(columns_.size());
  for (const auto& c : columns_) fields_.push_back(table_.findField(c.field));
  shown_ = table_.recordCount();
  tick_.setSingleShot(true);
  tick_.setInterval(kTickMs);
  connect(&tick_, &QTimer::timeout, this, [this] {
    if (table_.ControlsDisabled()) return; // refreshResumed() schedules again
    RunGuarded([this] { flush(); });
  });
  table_.addObserver(this);
}

TableModel::~TableModel() {
  table_.removeObserver(this);
}

int TableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_);
}

int TableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

long long TableModel::tablePosition(int row) const {
  const long long pos = static_cast<long long>(row) - static_cast<long long>(removedFront_);
  if (row < 0 || pos < 0 || pos >= static_cast<long long>(table_.recordCount())) return -1;
  if (needReset_) return -1;
  return pos;
}

int TableModel::modelRow(std::size_t pos) const {
  if (needReset_) return -1;
  const std::size_t row = pos + removedFront_;
  return row < shown_ ? static_cast<int>(row) : -1;
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() >= static_cast<int>(columns_.size())) return {};
  TVellField* f = fields_[static_cast<std::size_t>(index.column())];
  if (!f) return {};
  if (role == Qt::TextAlignmentRole) {
    switch (f->type()) {
    case FieldType::Word:
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::AutoInc:
    case FieldType::LargeInt:
    case FieldType::Float:
      return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    default:
      return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    }
  }
  if (role != Qt::DisplayRole) return {};
  const long long pos = tablePosition(index.row());
  if (pos < 0 || !table_.active()) return {};
  ActiveRowScope scope(table_, static_cast<std::size_t>(pos));
  return QString::fromStdString(f->displayText());
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size()))
    return {};
  const auto& c = columns_[static_cast<std::size_t>(section)];
  if (role == Qt::DisplayRole) return c.title;
  if (role == Qt::FontRole && c.boldTitle) {
    QFont f = titleFont_;
    f.setBold(true);
    return f;
  }
  return {};
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void TableModel::rowsInserted(std::size_t pos, std::size_t count) {
  const std::size_t known = shown_ - removedFront_;
  if (pos >= known)
    appended_ += count;
  else
    needReset_ = true;
  schedule();
}

void TableModel::rowsRemoved(std::size_t pos, std::size_t count) {
  const std::size_t known = shown_ - removedFront_;
  if (pos >= known) {
    appended_ -= std::min(count, appended_);
  } else if (pos == 0) {
    const std::size_t take = std::min(count, known);
    removedFront_ += take;
    appended_ -= std::min(count - take, appended_);
  } else {
    needReset_ = true;
  }
  schedule();
}

void TableModel::rowChanged(std::size_t) {
  dataDirty_ = true;
  schedule();
}

void TableModel::tableReset() {
  needReset_ = true;
  schedule();
}

void TableModel::currentChanged() {
  if (pending() || table_.ControlsDisabled()) {
    currentDirty_ = true;
    schedule();
  } else {
    emitCurrent();
  }
}

void TableModel::refreshResumed() {
  if (pending() || currentDirty_ || dataDirty_) schedule();
}

void TableModel::schedule() {
  if (!tick_.isActive()) tick_.start();
}

void TableModel::emitCurrent() {
  currentDirty_ = false;
  if (!table_.active() || table_.isEmpty()) {
    emit currentRowChanged(-1);
    return;
  }
  emit currentRowChanged(modelRow(table_.recNo()));
}

void TableModel::flush() {
  tick_.stop();
  flushing_ = true;
  const std::size_t count = table_.active() ? table_.recordCount() : 0;
  if (!needReset_) {
    if (removedFront_ > 0) {
      beginRemoveRows({}, 0, static_cast<int>(removedFront_) - 1);
      shown_ -= removedFront_;
      removedFront_ = 0;
      endRemoveRows();
    }
    if (appended_ > 0) {
      beginInsertRows({}, static_cast<int>(shown_), static_cast<int>(shown_ + appended_) - 1);
      shown_ += appended_;
      appended_ = 0;
      endInsertRows();
    }
    needReset_ = shown_ != count; // bookkeeping lost track: show the table afresh
  }
  if (needReset_) {
    beginResetModel();
    shown_ = count;
    removedFront_ = 0;
    appended_ = 0;
    needReset_ = false;
    endResetModel();
  } else if (dataDirty_ && shown_ > 0) {
    emit dataChanged(index(0, 0), index(static_cast<int>(shown_) - 1, columnCount() - 1));
  }
  dataDirty_ = false;
  flushing_ = false;
  emitCurrent();
}

GridBinding::GridBinding(QTableView* view, TableModel* model, const QFont& font)
    : QObject(view), view_(view), model_(model) {
  model_->setTitleFont(font);
  view_->setModel(model_);
  view_->setFont(font);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setAlternatingRowColors(true);
  view_->setWordWrap(false);
  view_->setCornerButtonEnabled(false);
  view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

  // The selected row stays marked while the grid has no focus.
  QPalette pal = view_->palette();
  pal.setColor(QPalette::Inactive, QPalette::Highlight,
               pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
               pal.color(QPalette::Active, QPalette::HighlightedText));
  view_->setPalette(pal);

  QHeaderView* vh = view_->verticalHeader();
  vh->setSectionResizeMode(QHeaderView::Fixed);
  vh->setDefaultSectionSize(QFontMetrics(font).height() + 4);
  vh->setMinimumSectionSize(QFontMetrics(font).height() + 4);
  vh->hide();

  QHeaderView* hh = view_->horizontalHeader();
  hh->setFont(font);
  hh->setSectionResizeMode(QHeaderView::Interactive);
  hh->setSectionsMovable(true);
  hh->setStretchLastSection(false);
  hh->setHighlightSections(false);
  const auto& cols = model_->columns();
  for (std::size_t i = 0; i < cols.size(); ++i)
    hh->resizeSection(static_cast<int>(i), cols[i].width);

  connect(model_, &TableModel::currentRowChanged, this, &GridBinding::followTable);
  connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { userMoved(current); });
}

void GridBinding::followTable(int row) {
  QItemSelectionModel* sm = view_->selectionModel();
  syncing_ = true;
  if (row < 0) {
    sm->clear();
  } else {
    const int col = std::max(view_->currentIndex().column(), 0);
    const QModelIndex idx = model_->index(row, col);
    if (sm->currentIndex() != idx)
      sm->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else if (!sm->isRowSelected(row, {}))
      sm->select(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  syncing_ = false;
}

void GridBinding::userMoved(const QModelIndex& current) {
  if (syncing_ || model_->flushing() || !current.isValid()) return;
  const long long pos = model_->tablePosition(current.row());
  TVellBufDataset& table = model_->table();
  if (pos < 0 || !table.active() || table.state() != DatasetState::Browse) return;
  if (!table.isEmpty() && table.recNo() == static_cast<std::size_t>(pos)) return;
  syncing_ = true;
  RunGuarded([&] { table.MoveTo(static_cast<std::size_t>(pos)); });
  syncing_ = false;
}

} // namespace motlin
