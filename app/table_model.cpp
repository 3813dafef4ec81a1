#include "app/table_model.h"

#include "app/error_report.h"

#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>

#include <algorithm>
#include <iterator>

namespace motlin {

QFont GridFont() {
  QFont f(QStringLiteral("Courier New"));
  // The hint makes Qt look for another typewriter face where this family is not installed.
  f.setStyleHint(QFont::TypeWriter);
  f.setFixedPitch(true);
  f.setPixelSize(12);
  return f;
}

int IdColumnWidth() {
  QFont bold = GridFont();
  bold.setBold(true);
  const int padding = 12; // the cell's margins on both sides, as the other columns have
  return QFontMetrics(bold).horizontalAdvance(QStringLiteral("0000000000")) + padding;
}

TableModel::TableModel(TVellBufDataset& table, std::vector<GridColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), table_(table), columns_(std::move(columns)) {
  fields_.reserve(columns_.size());
  for (const auto& c : columns_) fields_.push_back(table_.findField(c.field));
  texts_.resize(columns_.size());
  // shown_ counts the rows the view has been told of, known_ the table rows they came from; the
  // two differ once a filter is set.
  shown_ = known_ = table_.recordCount();
  tick_.setSingleShot(true);
  tick_.setInterval(kTickMs);
  connect(&tick_, &QTimer::timeout, this, [this] {
    // The counters stay as they are, so nothing is lost by skipping this tick.
    if (table_.ControlsDisabled()) return; // refreshResumed() schedules again
    RunGuarded([this] { flush(); });
  });
  table_.addObserver(this);
}

TableModel::~TableModel() {
  // The table would otherwise go on notifying a destroyed object.
  table_.removeObserver(this);
}

int TableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_);
}

int TableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

// Gives the place in the table now of a row the view still numbers the old way. With 3 rows
// removed at the front and not yet flushed, view row 10 is position 7 and rows 0 to 2 give -1.
// While a reset is due no row can be mapped, so callers must expect -1.
long long TableModel::tablePosition(int row) const {
  if (filter_) {
    if (row < 0 || needReset_ || static_cast<std::size_t>(row) >= visible_.size()) return -1;
    const auto pos = table_.positionOf(visible_[static_cast<std::size_t>(row)]);
    return pos ? static_cast<long long>(*pos) : -1;
  }
  const long long pos = static_cast<long long>(row) - static_cast<long long>(removedFront_);
  if (row < 0 || pos < 0 || pos >= static_cast<long long>(table_.recordCount())) return -1;
  if (needReset_) return -1;
  return pos;
}

// The way back: with 3 front removals waiting, position 7 is view row 10. Rows appended but not
// yet announced to the view give -1.
int TableModel::modelRow(std::size_t pos) const {
  if (needReset_) return -1;
  if (filter_) {
    const Bookmark b = table_.bookmarkAt(pos);
    if (b == 0) return -1;
    // Bookmarks normally stand in ascending order, so a binary search finds the row; the linear
    // search covers a list where they do not.
    auto it = std::lower_bound(visible_.begin(), visible_.end(), b);
    if (it == visible_.end() || *it != b) it = std::find(visible_.begin(), visible_.end(), b);
    return it == visible_.end() ? -1 : static_cast<int>(it - visible_.begin());
  }
  const std::size_t row = pos + removedFront_;
  return row < shown_ ? static_cast<int>(row) : -1;
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() >= static_cast<int>(columns_.size())) return {};
  TVellField* f = fields_[static_cast<std::size_t>(index.column())];
  // A column without a field stays blank.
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
  // displayText() and the column's own text function read the active row, so the table has to be
  // on this one while they run.
  ActiveRowScope scope(table_, static_cast<std::size_t>(pos));
  if (const CellText& text = texts_[static_cast<std::size_t>(index.column())])
    return text(table_, static_cast<std::size_t>(pos));
  return QString::fromStdString(f->displayText());
}

// An empty function gives the column its field's own text back. A column out of range is ignored.
void TableModel::setColumnText(int column, CellText text) {
  if (column < 0 || column >= static_cast<int>(texts_.size())) return;
  texts_[static_cast<std::size_t>(column)] = std::move(text);
  if (shown_ > 0) emit dataChanged(index(0, column), index(static_cast<int>(shown_) - 1, column));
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
  // The rows the view knows that are still in the table. With known_ 100 and 3 removed at the
  // front this is 97, so an insertion at 97 or beyond is an append; one further up cannot be told
  // by the counters and asks for a reset.
  const std::size_t known = known_ - removedFront_;
  if (pos >= known)
    appended_ += count;
  else
    needReset_ = true;
  schedule();
}

void TableModel::rowsRemoved(std::size_t pos, std::size_t count) {
  const std::size_t known = known_ - removedFront_;
  if (pos >= known) {
    // Rows that came and went between two flushes: the view never hears of them. The minimum keeps
    // the unsigned counter from wrapping.
    appended_ -= std::min(count, appended_);
  } else if (pos == 0) {
    // A removal at the front may reach past the known rows into the new ones. With 5 known, 10
    // appended and 8 removed, 5 count as front removals and 7 appended rows remain.
    const std::size_t take = std::min(count, known);
    removedFront_ += take;
    appended_ -= std::min(count - take, appended_);
  } else {
    needReset_ = true;
  }
  schedule();
}

void TableModel::rowChanged(std::size_t) {
  // Which row changed is not kept; flush() reports all shown rows as changed in one go.
  dataDirty_ = true;
  schedule();
}

void TableModel::tableReset() {
  needReset_ = true;
  schedule();
}

void TableModel::currentChanged() {
  // The move made by emitCurrent() itself, which reads the new row when it is done.
  if (movingCurrent_) return;
  // While row changes wait, the view's numbers lag behind the table's, so the current row is left
  // to flush(), which ends by sending it.
  if (pending() || table_.ControlsDisabled()) {
    currentDirty_ = true;
    schedule();
  } else {
    emitCurrent();
  }
}

void TableModel::refreshResumed() {
  // Picks up what the timer passed over while the controls were disabled.
  if (pending() || currentDirty_ || dataDirty_) schedule();
}

// Waits at least kTickMs, and longer if the last flush began less than kMinGapMs ago. A running
// timer is not restarted, so constant changes cannot put a flush off for ever.
void TableModel::schedule() {
  if (tick_.isActive()) return;
  const qint64 since = lastFlush_.isValid() ? lastFlush_.elapsed() : kMinGapMs;
  tick_.start(static_cast<int>(std::max<qint64>(kTickMs, kMinGapMs - since)));
}

void TableModel::emitCurrent() {
  currentDirty_ = false;
  if (!table_.active() || table_.isEmpty()) {
    emit currentRowChanged(-1);
    return;
  }
  int row = modelRow(table_.recNo());
  // The filter hides the current record, so the table itself is moved to a shown one, in Browse
  // state only. movingCurrent_ keeps the notification of that move from coming back here.
  if (row < 0 && filter_ && !movingCurrent_ && table_.state() == DatasetState::Browse &&
      !table_.ControlsDisabled()) {
    const long long pos = nearestShown();
    if (pos >= 0) {
      movingCurrent_ = true;
      RunGuarded([&] { table_.MoveTo(static_cast<std::size_t>(pos)); });
      movingCurrent_ = false;
      row = modelRow(table_.recNo());
    }
  }
  emit currentRowChanged(row);
}

// Takes the next shown record after the current one, or the last if none follows: with 10, 20 and
// 30 shown, 15 goes to 20 and 35 to 30. Relies on ascending bookmarks.
long long TableModel::nearestShown() const {
  if (visible_.empty()) return -1;
  const Bookmark current = table_.GetBookmark();
  auto it = std::upper_bound(visible_.begin(), visible_.end(), current);
  if (it == visible_.end()) it = std::prev(visible_.end());
  const auto pos = table_.positionOf(*it);
  return pos ? static_cast<long long>(*pos) : -1;
}

// Takes the table as it is now and drops all waiting counts. Call it only between
// beginResetModel() and endResetModel(), because it changes the row count.
void TableModel::rebuild(std::size_t count) {
  known_ = count;
  removedFront_ = 0;
  appended_ = 0;
  visible_.clear();
  if (filter_) {
    for (std::size_t pos = 0; pos < count; ++pos) {
      ActiveRowScope scope(table_, pos);
      if (filter_(table_)) visible_.push_back(table_.bookmarkAt(pos));
    }
    shown_ = visible_.size();
  } else {
    shown_ = count;
  }
}

void TableModel::setRowFilter(RowFilter accepts) {
  // Filters at once instead of at the next tick; the rebuild covers whatever the stopped timer was
  // waiting to report.
  tick_.stop();
  // Makes userMoved() ignore selection changes caused by the reset, which would otherwise move the
  // table's current record.
  flushing_ = true;
  emit flushStarting(0, 0, true);
  beginResetModel();
  filter_ = std::move(accepts);
  rebuild(table_.active() ? table_.recordCount() : 0);
  needReset_ = false;
  dataDirty_ = false;
  endResetModel();
  flushing_ = false;
  emit countsChanged();
  emitCurrent();
}

void TableModel::flush() {
  tick_.stop();
  lastFlush_.start();
  flushing_ = true;
  const std::size_t count = table_.active() ? table_.recordCount() : 0;
  const bool changed = needReset_ || removedFront_ > 0 || appended_ > 0;
  // Bookkeeping that lost track shows the table afresh.
  if (!needReset_ && known_ - removedFront_ + appended_ != count) needReset_ = true;
  if (!needReset_ && changed) {
    std::size_t gone = removedFront_;
    std::vector<Bookmark> added;
    // The counters are in table rows, but the view needs shown ones: of 10 rows removed, perhaps 4
    // passed the filter. The leading bookmarks without a record give the number gone, and the
    // appended rows are tested here for the first time.
    if (filter_) {
      gone = 0;
      while (gone < visible_.size() && !table_.BookmarkValid(visible_[gone])) ++gone;
      for (std::size_t pos = count - appended_; pos < count; ++pos) {
        ActiveRowScope scope(table_, pos);
        if (filter_(table_)) added.push_back(table_.bookmarkAt(pos));
      }
    }
    const std::size_t put = filter_ ? added.size() : appended_;
    // Sent before the model changes, because GridBinding measures the view while it still has its
    // old rows.
    emit flushStarting(static_cast<int>(gone), static_cast<int>(put), false);
    // The rows keep their old mapping until the view has been told.
    if (gone > 0) {
      beginRemoveRows({}, 0, static_cast<int>(gone) - 1);
      if (filter_) visible_.erase(visible_.begin(), visible_.begin() + static_cast<long>(gone));
      shown_ -= gone;
      // Must change together with shown_ and before endRemoveRows(), when the view may read rows
      // again. After 3 removals, old row 10 mapped to 10 - 3 = 7; now row 7 maps to 7 - 0.
      removedFront_ = 0;
      endRemoveRows();
    }
    // Needed as well when no shown row went, for instance when the filter had hidden all the
    // removed ones.
    removedFront_ = 0;
    if (put > 0) {
      beginInsertRows({}, static_cast<int>(shown_), static_cast<int>(shown_ + put) - 1);
      // Without a filter both lists are empty here, and the rows exist through shown_ alone.
      visible_.insert(visible_.end(), added.begin(), added.end());
      shown_ += put;
      appended_ = 0;
      endInsertRows();
    }
    appended_ = 0;
    known_ = count;
  }
  if (needReset_) {
    emit flushStarting(0, 0, true);
    beginResetModel();
    rebuild(count);
    // Cleared before endResetModel(): the view reads rows from there on, and tablePosition()
    // answers -1 while the flag is set.
    needReset_ = false;
    endResetModel();
  } else if (dataDirty_ && shown_ > 0) {
    emit dataChanged(index(0, 0), index(static_cast<int>(shown_) - 1, columnCount() - 1));
  }
  dataDirty_ = false;
  flushing_ = false;
  if (changed) emit countsChanged();
  // Sent even if the table's record is the same, since its row number may have changed.
  emitCurrent();
}

// Moves the scroll position up by the rows removed, so the same packets stay at the same height on
// screen. With 18 pixel rows and 3 removed, the header offset goes from 540 to 486, and a bar that
// counts rows from 30 to 27.
void GridView::keepRowsInPlace(int rows, int offset) {
  QScrollBar* bar = verticalScrollBar();
  const int rowHeight = verticalHeader()->defaultSectionSize();
  const int step = verticalScrollMode() == ScrollPerItem ? rows : rows * rowHeight;
  // setValue() ends up in scrollContentsBy(), which sees the flag and sets the header's offset
  // without shifting any pixels.
  keeping_ = true;
  keepOffset_ = offset - rows * rowHeight;
  bar->setValue(bar->value() - step);
  keeping_ = false;
  // The same packets stay where they were, but every row on screen now has another number (the
  // alternate colour of an odd removal, the rows a click or an arrow repaints): the pixels kept
  // from before would mix with rows painted afresh, so the rows on screen are painted again.
  viewport()->update();
}

int GridView::sizeHintForColumn(int column) const {
  // From the rows on screen only, whatever their number in the table; the delegate's own size
  // hint would measure the shortened text it paints.
  const QFontMetrics fm(font());
  const int pad = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 4;
  int widest = 0;
  const int first = rowAt(0);
  int last = rowAt(viewport()->height() - 1);
  // No row at the bottom edge means the table ends above it, so the model's last row is the last
  // on screen.
  if (last < 0) last = model() ? model()->rowCount() - 1 : -1;
  for (int row = std::max(first, 0); first >= 0 && row <= last; ++row) {
    const QString text = model()->index(row, column).data().toString();
    widest = std::max(widest, fm.horizontalAdvance(text));
  }
  // The model may give a bold font for a title, which needs more room than the header's own.
  QFont titleFont = horizontalHeader()->font();
  const QVariant f =
      model() ? model()->headerData(column, Qt::Horizontal, Qt::FontRole) : QVariant();
  if (f.canConvert<QFont>()) titleFont = f.value<QFont>();
  const QString title =
      model() ? model()->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString() : QString();
  widest = std::max(widest, QFontMetrics(titleFont).horizontalAdvance(title) + 8);
  return widest + pad;
}

void GridView::doItemsLayout() {
  if (!quietLayout_) {
    QTableView::doItemsLayout();
    return;
  }
  // The flag holds for one layout only. This path brings scroll bars and header up to date but
  // leaves out the repaint of the whole viewport that the base class asks for.
  quietLayout_ = false;
  updateGeometries();
  // QTableView holds the header's updates back while rows are removed, until this layout.
  if (!verticalHeader()->updatesEnabled()) verticalHeader()->setUpdatesEnabled(true);
}

void GridView::scrollContentsBy(int dx, int dy) {
  if (keeping_ && dx == 0) {
    // Row lookup and painting go by this offset, so it has to follow even though the contents are
    // not scrolled.
    verticalHeader()->setOffset(keepOffset_);
    return;
  }
  QTableView::scrollContentsBy(dx, dy);
}

void GridDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  // The clicked cell is drawn as the rest of its row: whole rows are what the grids select.
  option->state &= ~QStyle::State_HasFocus;
  // One digit stands for every character, which fits the fixed pitch font of GridFont(). A cell of
  // 100 pixels with 7 pixel characters keeps 100 / 7 + 2 = 16 of them, so a long text is cut
  // before the style has to measure it.
  const int charWidth = option->fontMetrics.horizontalAdvance(QLatin1Char('0'));
  if (charWidth <= 0) return;
  // A character more than fits, so the style still elides where the cell ends.
  const qsizetype fits = option->rect.width() / charWidth + 2;
  if (option->text.size() > fits) option->text.truncate(fits);
}

GridBinding::GridBinding(QTableView* view, TableModel* model, const QFont& font)
    : QObject(view), view_(view), model_(model) {
  model_->setTitleFont(font);
  // Comes before the connections below: setModel() creates the selection model they use.
  view_->setModel(model_);
  view_->setFont(font);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab goes on to the next control; the arrows move between rows.
  view_->setTabKeyNavigation(false);
  view_->setAlternatingRowColors(true);
  view_->setWordWrap(false);
  view_->setCornerButtonEnabled(false);
  view_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  view_->setItemDelegate(new GridDelegate(view_));

  // The selected row stays marked while the grid has no focus.
  QPalette pal = view_->palette();
  pal.setColor(QPalette::Inactive, QPalette::Highlight,
               pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
               pal.color(QPalette::Active, QPalette::HighlightedText));
  view_->setPalette(pal);

  QHeaderView* vh = view_->verticalHeader();
  // Rows must all have the default height, because keepRowsInPlace() gets its distance by
  // multiplying with it.
  vh->setSectionResizeMode(QHeaderView::Fixed);
  vh->setDefaultSectionSize(QFontMetrics(font).height() + 4);
  vh->setMinimumSectionSize(QFontMetrics(font).height() + 4);
  vh->hide();

  QHeaderView* hh = view_->horizontalHeader();
  hh->setFont(font);
  hh->setSectionResizeMode(QHeaderView::Interactive);
  hh->setSectionsMovable(true);
  hh->setHighlightSections(false);
  const auto& cols = model_->columns();
  for (std::size_t i = 0; i < cols.size(); ++i)
    hh->resizeSection(static_cast<int>(i), cols[i].width);
  // A wide window shows more of the last column (Data Hex whole when there is room).
  hh->setStretchLastSection(true);
  hh->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(hh, &QWidget::customContextMenuRequested, this,
          [this, hh](const QPoint& p) { columnMenu()->popup(hh->mapToGlobal(p)); });
  // Key presses arrive at the view and mouse presses at its viewport, so both are watched.
  view_->installEventFilter(this);
  view_->viewport()->installEventFilter(this);

  connect(model_, &TableModel::currentRowChanged, this, &GridBinding::followTable);
  connect(model_, &TableModel::flushStarting, this, &GridBinding::flushStarting);
  // After the view's own handling of the removal (it connected first).
  connect(model_, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first) {
    if (keepRows_ == 0 || first != 0) return;
    if (auto* grid = qobject_cast<GridView*>(view_)) grid->keepRowsInPlace(keepRows_, keepOffset_);
    keepRows_ = 0;
  });
  connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) { userMoved(current); });
}

// The selection comes in no fixed order, so the positions are sorted into table order. Rows whose
// packet has gone are left out, and if none remain the current record stands in; the result is
// empty only for a closed or empty table.
std::vector<std::size_t> GridBinding::selectedPositions() const {
  std::vector<std::size_t> out;
  const TVellBufDataset& t = model_->table();
  if (!t.active() || t.isEmpty()) return out;
  for (const QModelIndex& i : view_->selectionModel()->selectedRows()) {
    const long long pos = model_->tablePosition(i.row());
    if (pos >= 0) out.push_back(static_cast<std::size_t>(pos));
  }
  std::sort(out.begin(), out.end());
  if (out.empty()) out.push_back(t.recNo());
  return out;
}

QString GridBinding::selectedLines() const {
  const TVellBufDataset& t = model_->table();
  QStringList lines;
  for (const std::size_t pos : selectedPositions()) {
    ActiveRowScope scope(t, pos);
    if (copyLine_) {
      lines << copyLine_(t, pos);
      continue;
    }
    QStringList cells;
    const QHeaderView* hh = view_->horizontalHeader();
    // Walks the columns as they stand on screen, so moved columns are copied in their new order
    // and hidden ones are left out.
    for (int v = 0; v < hh->count(); ++v) {
      const int col = hh->logicalIndex(v);
      if (hh->isSectionHidden(col)) continue;
      const int row = model_->modelRow(pos);
      // A row the view does not have yet gives empty cells, which keeps the number of columns the
      // same.
      cells << (row >= 0 ? model_->index(row, col).data().toString() : QString());
    }
    lines << cells.join(QLatin1Char('\t'));
  }
  return lines.join(QLatin1Char('\n'));
}

void GridBinding::copySelection() const {
  const TVellBufDataset& t = model_->table();
  if (!t.active() || t.isEmpty()) return; // the clipboard keeps what it has
  QGuiApplication::clipboard()->setText(selectedLines());
}

QMenu* GridBinding::columnMenu() {
  if (!columnMenu_) columnMenu_ = new QMenu(view_);
  // Filled afresh each time, since columns may have been moved, hidden or shown since the last
  // call.
  columnMenu_->clear();
  QHeaderView* hh = view_->horizontalHeader();
  int shown = 0;
  for (int c = 0; c < hh->count(); ++c) shown += hh->isSectionHidden(c) ? 0 : 1;
  for (int v = 0; v < hh->count(); ++v) {
    const int c = hh->logicalIndex(v);
    QAction* a =
        columnMenu_->addAction(model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
    a->setCheckable(true);
    a->setChecked(!hh->isSectionHidden(c));
    // The last column shown stays: a grid without columns could not bring them back.
    a->setEnabled(hh->isSectionHidden(c) || shown > 1);
    // Connected after setChecked(), so filling the menu does not itself hide or show columns.
    connect(a, &QAction::toggled, this, [hh, c](bool on) {
      hh->setSectionHidden(c, !on);
      // A column that comes back narrower than two minimum widths would be hard to see or grab, so
      // it gets the default width.
      if (on && hh->sectionSize(c) < hh->minimumSectionSize() * 2)
        hh->resizeSection(c, hh->defaultSectionSize());
    });
  }
  return columnMenu_;
}

bool GridBinding::eventFilter(QObject* watched, QEvent* e) {
  // Ctrl+C copies rows; a window action bound to the same keys (Copy Line) comes first.
  if (watched == view_ && e->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(e)->matches(QKeySequence::Copy)) {
    RunGuarded([this] { copySelection(); });
    // Swallowed, or the view's own handling would replace the copied rows with the text of the
    // current cell.
    return true;
  }
  // A right click on a selected row opens the menu for the whole selection (Copy Line copies
  // every row of it) rather than selecting that row alone.
  if (watched == view_->viewport() && e->type() == QEvent::MouseButtonPress) {
    const auto* m = static_cast<QMouseEvent*>(e);
    const QModelIndex at = view_->indexAt(m->position().toPoint());
    if (m->button() == Qt::RightButton && at.isValid() &&
        view_->selectionModel()->isRowSelected(at.row()) &&
        view_->selectionModel()->selectedRows().size() > 1)
      return true;
  }
  return QObject::eventFilter(watched, e);
}

// Decides, before the rows change, whether the picture on screen can be kept. With row 5 at the
// top, 3 removals leave it intact; with row 2 at the top a visible row goes and the normal repaint
// happens.
void GridBinding::flushStarting(int removedFront, int appended, bool reset) {
  keepRows_ = 0;
  auto* grid = qobject_cast<GridView*>(view_);
  if (!grid || reset || !view_->isVisible()) return;
  const int height = view_->viewport()->height();
  const int first = view_->rowAt(0);
  const int last = view_->rowAt(height - 1);
  // Rows shown go, or new rows land in the empty part of the viewport: repaint.
  if (first < 0 || first < removedFront) return;
  if (appended > 0 && last < 0) return;
  if (removedFront > 0) {
    // Following at the bottom, everything moves up anyway: one repaint, the scroll bar untouched.
    const TVellBufDataset& t = model_->table();
    const bool following = t.active() && !t.isEmpty() && t.recNo() + 1 >= t.recordCount();
    const QScrollBar* bar = view_->verticalScrollBar();
    if (following && bar->value() == bar->maximum()) return;
    // Left for the rowsRemoved handler, with the offset taken now, before the removal changes it.
    keepRows_ = removedFront;
    keepOffset_ = view_->verticalHeader()->offset();
  }
  grid->layoutQuietly();
}

void GridBinding::followTable(int row) {
  QItemSelectionModel* sm = view_->selectionModel();
  // Tells userMoved() that this change comes from the table and must not be written back to it.
  syncing_ = true;
  if (row < 0) {
    sm->clear();
  } else {
    // Keeps the current column, so following the table does not move the view sideways.
    const int col = std::max(view_->currentIndex().column(), 0);
    const QModelIndex idx = model_->index(row, col);
    if (sm->currentIndex() != idx)
      sm->setCurrentIndex(idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    else if (!sm->hasSelection()) // rows the user selected around the current one stay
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
  syncing_ = movingForUser_ = true;
  RunGuarded([&] { table.MoveTo(static_cast<std::size_t>(pos)); });
  syncing_ = movingForUser_ = false;
}

} // namespace motlin
