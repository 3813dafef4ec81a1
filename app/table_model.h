#pragma once
// A grid's view of a TVellBufDataset. The table tells the model of every change; the model only
// notes them and hands them to the view once per UI tick, as one removal of the oldest rows and
// one insertion of the newest (the shape of live capture), so a grid never repaints per frame.
// Any other kind of change is shown by one reset at the next tick. Cell texts are read when the
// view asks for them. With a row filter the view shows only the rows it accepts: new rows are
// put to it as they reach the view, and while the filter hides the table's current row, the
// nearest shown row after it (or the last one) becomes current.

#include "store/vell_buf_dataset.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QFont>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>

class QMenu;

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace motlin {

struct GridColumn {
  std::string field; // field name in the table
  QString title;
  int width = 64; // pixels
  bool boldTitle = false;
};

// A cell's text read another way than the field's display text (the time stamp in the chosen
// format); asked with the row at table position `pos` active in the table.
using CellText = std::function<QString(const TVellBufDataset&, std::size_t pos)>;

class TableModel final : public QAbstractTableModel, public TableObserver {
  Q_OBJECT
public:
  // A change reaches the view kTickMs after it happened, but no sooner than kMinGapMs after the
  // previous flush: a lone packet shows at once, a steady stream repaints at most 1000 / kMinGapMs
  // times a second.
  static constexpr int kTickMs = 25;
  static constexpr int kMinGapMs = 80;
  // Asked with the row in question active in the table.
  using RowFilter = std::function<bool(const TVellBufDataset&)>;

  TableModel(TVellBufDataset& table, std::vector<GridColumn> columns, QObject* parent = nullptr);
  ~TableModel() override;

  [[nodiscard]] TVellBufDataset& table() const { return table_; }
  [[nodiscard]] const std::vector<GridColumn>& columns() const { return columns_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Table position of a model row; -1 when that row has left the table and the view does not
  // know yet.
  [[nodiscard]] long long tablePosition(int row) const;
  // Model row of a table position; -1 when the view does not show it yet.
  [[nodiscard]] int modelRow(std::size_t pos) const;
  [[nodiscard]] bool pending() const { return removedFront_ || appended_ || needReset_; }
  [[nodiscard]] bool flushing() const { return flushing_; }

  // Hands what accumulated to the view now (normally the tick does it).
  void flush();

  // Shows only the rows `accepts` takes, or every row for an empty function; the view is shown
  // afresh at once.
  void setRowFilter(RowFilter accepts);
  [[nodiscard]] bool filtered() const { return static_cast<bool>(filter_); }

  void setTitleFont(const QFont& f) { titleFont_ = f; }
  // Column `column` shows what `text` gives instead of its field's text (none: the field's);
  // the view repaints that column.
  void setColumnText(int column, CellText text);

signals:
  // At the start of a flush that will take `removedFront` rows from the front and add `appended`
  // at the end (`reset`: the view is shown afresh instead).
  void flushStarting(int removedFront, int appended, bool reset);
  // After each flush, and when the table's current row moved while nothing was pending.
  void currentRowChanged(int row);
  // After a flush or a new filter changed the rows shown or the table's row count.
  void countsChanged();

private:
  // TableObserver
  void rowsInserted(std::size_t pos, std::size_t count) override;
  void rowsRemoved(std::size_t pos, std::size_t count) override;
  void rowChanged(std::size_t pos) override;
  void tableReset() override;
  void currentChanged() override;
  void refreshResumed() override;

  void schedule();
  void emitCurrent();
  void rebuild(std::size_t count);
  // With a filter: the shown row to make current instead of a hidden current row, or -1.
  [[nodiscard]] long long nearestShown() const;

  TVellBufDataset& table_;
  std::vector<GridColumn> columns_;
  std::vector<TVellField*> fields_; // null for a column whose field is missing
  std::vector<CellText> texts_;     // per column; empty: the field's display text
  QFont titleFont_;
  QTimer tick_;
  QElapsedTimer lastFlush_;
  RowFilter filter_;
  std::deque<Bookmark> visible_; // with a filter: the table rows shown, in table order
  std::size_t shown_ = 0;        // rows the view knows of
  std::size_t known_ = 0;        // table rows accounted for (shown_ without a filter)
  std::size_t removedFront_ = 0; // of those, rows gone from the front of the table
  std::size_t appended_ = 0;     // rows added at the end, not yet shown
  bool needReset_ = false;
  bool currentDirty_ = false;
  bool dataDirty_ = false;
  bool flushing_ = false;
  bool movingCurrent_ = false;
};

// The fixed-pitch font of the grids and the text log.
[[nodiscard]] QFont GridFont();
// The width of an Id column: the longest Id (ten digits, 2147483647) in the grids' font, bold as
// its title is, and the cell's margins.
[[nodiscard]] int IdColumnWidth();

// The grids' view. What it paints follows what changed on screen: rows that arrive out of sight
// only resize the scroll bar, and rows removed above the visible ones leave the same packets
// where they were, so neither repaints the rows.
class GridView : public QTableView {
  Q_OBJECT
public:
  using QTableView::QTableView;
  // The next items layout only updates the scroll bars: no visible row changed.
  void layoutQuietly() { quietLayout_ = true; }
  // `rows` rows went from above the visible ones: moves the scroll position up by as much without
  // repainting, the same packets staying where they are. `offset` is the vertical header's
  // offset before the removal.
  void keepRowsInPlace(int rows, int offset);
  // A double click on a column's edge fits it to the rows on screen and its title, once; the
  // column stays as the user sizes it afterwards.
  int sizeHintForColumn(int column) const override;

protected:
  void doItemsLayout() override;
  void scrollContentsBy(int dx, int dy) override;

private:
  bool quietLayout_ = false;
  bool keeping_ = false;
  int keepOffset_ = 0;
};

// Paints cells as QStyledItemDelegate does, but hands the style only the characters that fit the
// cell (the grids' font has a fixed pitch), so a long hex dump is not laid out and elided in
// full on every paint of a live grid.
class GridDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// Binds a QTableView to a TableModel as the program's grids look and behave: fixed row heights,
// column widths from the column list with the last one taking the room left, whole rows selected
// (several with Shift and Ctrl), no editing; the view's current row follows the table's, and the
// user's moves move the table's cursor. Tab leaves the grid. The header's menu hides and shows
// columns. Ctrl+C copies the selected rows, one line each (`copyLine`, or the shown columns
// separated by tabs).
class GridBinding final : public QObject {
  Q_OBJECT
public:
  GridBinding(QTableView* view, TableModel* model, const QFont& font);
  [[nodiscard]] TableModel* model() const { return model_; }
  [[nodiscard]] QTableView* view() const { return view_; }

  // Table positions of the selected rows in table order; the current row when none is selected.
  [[nodiscard]] std::vector<std::size_t> selectedPositions() const;
  // One line per selected row, each ended by a line break but the last.
  [[nodiscard]] QString selectedLines() const;
  void copySelection() const;
  void setCopyLine(CellText line) { copyLine_ = std::move(line); }
  // The header's menu: one check item per column.
  [[nodiscard]] QMenu* columnMenu();
  // True while the table's cursor follows a move the user made in the grid.
  [[nodiscard]] bool movingForUser() const { return movingForUser_; }

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void followTable(int row);
  void userMoved(const QModelIndex& current);
  void flushStarting(int removedFront, int appended, bool reset);

  QTableView* view_;
  TableModel* model_;
  CellText copyLine_;
  QMenu* columnMenu_ = nullptr;
  bool syncing_ = false;
  bool movingForUser_ = false;
  int keepRows_ = 0; // rows removed above the visible ones in the flush under way
  int keepOffset_ = 0;
};

} // namespace motlin
