#include "app/grid_follow.h"

#include "app/table_model.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTableView>

namespace motlin {

GridFollow::GridFollow(QTableView* grid, QCheckBox* roll)
    : QObject(grid), grid_(grid), roll_(roll) {
  grid_->installEventFilter(this);
  grid_->viewport()->installEventFilter(this);
  // Only the user's scrolling triggers actions (wheel, arrows, dragging); the grid's own
  // scrolling along with new rows does not.
  QScrollBar* bar = grid_->verticalScrollBar();
  connect(bar, &QScrollBar::actionTriggered, this, [this, bar](int action) {
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
    case QAbstractSlider::SliderPageStepSub:
    case QAbstractSlider::SliderToMinimum:
      stopFollowing();
      break;
    case QAbstractSlider::SliderMove:
      if (bar->sliderPosition() < bar->value()) stopFollowing();
      break;
    default:
      break;
    }
  });
  connect(roll_, &QCheckBox::clicked, this, [this](bool checked) {
    if (checked) emit resumed();
  });
  // The grid moves to the newest row before it has laid out the rows just added, so its scroll
  // range still ends a tick short; lay them out first so the newest row is really in sight.
  if (auto* model = qobject_cast<TableModel*>(grid_->model()))
    connect(model, &TableModel::currentRowChanged, this, [this](int row) {
      if (row < 0 || !roll_->isChecked()) return;
      grid_->doItemsLayout();
      grid_->scrollTo(grid_->currentIndex());
    });
}

void GridFollow::stopFollowing() {
  if (roll_->isChecked()) roll_->setChecked(false);
}

bool GridFollow::eventFilter(QObject* watched, QEvent* e) {
  if (watched == grid_->viewport() && e->type() == QEvent::MouseButtonPress) {
    // Before the grid moves its current row, so no new row can take the click's place.
    if (grid_->indexAt(static_cast<QMouseEvent*>(e)->position().toPoint()).isValid())
      stopFollowing();
  } else if (watched == grid_ && e->type() == QEvent::KeyPress) {
    switch (static_cast<QKeyEvent*>(e)->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
      stopFollowing();
      break;
    case Qt::Key_Home:
      stopFollowing();
      return true;
    case Qt::Key_End:
      roll_->setChecked(true);
      return true;
    default:
      break;
    }
  }
  return QObject::eventFilter(watched, e);
}

} // namespace motlin
