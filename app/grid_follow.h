#pragma once
// The link between a grid and its "Roll output" box. Rolling moves the current row to every new
// row, which fights a user who is looking at another one: a click, a key move or a scroll up in
// the grid therefore clears the box, and ticking it again says "follow the newest row" once more.
// Home and End are taken from the grid's own key handling (which moves between columns and
// scrolls sideways); the window's key-release handlers move the rows.

#include <QObject>

class QCheckBox;
class QTableView;

namespace motlin {

class GridFollow final : public QObject {
  Q_OBJECT
public:
  GridFollow(QTableView* grid, QCheckBox* roll);

signals:
  // The user ticked the box: the grid goes to its newest row.
  void resumed();

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void stopFollowing();

  QTableView* grid_;
  QCheckBox* roll_;
};

} // namespace motlin
