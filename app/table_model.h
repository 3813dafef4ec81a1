#pragma once
// A grid's view of a TVellBufDataset. The table tells the model of every change; the model only
// notes them and hands them to the view once per UI tick, as one removal of the oldest rows and
// one insertion of the newest (the shape of live capture), so a grid never repaints per frame.
// Any other kind of change is shown by one reset at the next tick. Cell texts are read when the
// view asks for them.

#include "store/vell_buf_dataset.h"

#include <QAbstractTableModel>
#include <QFont>
#include <QTimer>

#include <string>
#include <vector>

class QTableView;

namespace motlin {

struct GridColumn {
  std::string field; // field name in the table
  QString title;
  int width = 64; // pixels
  bool boldTitle = false;
};

class TableModel final : public QAbstractTableModel, public TableObserver {
  Q_OBJECT
public:
  static constexpr int kTickMs = 25; // 40 Hz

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

  void setTitleFont(const QFont& f) { titleFont_ = f; }

signals:
  // After each flush, and when the table's current row moved while nothing was pending.
  void currentRowChanged(int row);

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

  TVellBufDataset& table_;
  std::vector<GridColumn> columns_;
  std::vector<TVellField*> fields_; // null for a column whose field is missing
  QFont titleFont_;
  QTimer tick_;
  std::size_t shown_ = 0;        // rows the view knows of
  std::size_t removedFront_ = 0; // of those, rows gone from the front of the table
  std::size_t appended_ = 0;     // rows added at the end, not yet shown
  bool needReset_ = false;
  bool currentDirty_ = false;
  bool dataDirty_ = false;
  bool flushing_ = false;
};

// The fixed-pitch font of the grids and the text log.
[[nodiscard]] QFont GridFont();

// Binds a QTableView to a TableModel as the program's grids look and behave: fixed row heights,
// fixed column widths from the column list, whole-row selection, no editing; the view's current
// row follows the table's, and the user's moves move the table's cursor.
class GridBinding final : public QObject {
  Q_OBJECT
public:
  GridBinding(QTableView* view, TableModel* model, const QFont& font);
  [[nodiscard]] TableModel* model() const { return model_; }
  [[nodiscard]] QTableView* view() const { return view_; }

private:
  void followTable(int row);
  void userMoved(const QModelIndex& current);

  QTableView* view_;
  TableModel* model_;
  bool syncing_ = false;
};

} // namespace motlin
