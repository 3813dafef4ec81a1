/*
 * Lets a page fit a small window: the page gets a frameless scroll area, and a table in its body
 * gets a least height, so the body scrolls once the window is too low for it.
 */
#include "app/page_body.h"

#include <QHeaderView>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

namespace motlin {

// Name `page` first, as both object names derive from its own; it must not have a layout yet.
QWidget* ScrollingBody(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* scroll = new QScrollArea(page);
  scroll->setObjectName(page->objectName() + QStringLiteral("Scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The body fills the page whenever the page is large enough for it.
  scroll->setWidgetResizable(true);
  auto* body = new QWidget;
  body->setObjectName(page->objectName() + QStringLiteral("Body"));
  scroll->setWidget(body);
  layout->addWidget(scroll);
  return body;
}

// With a 24 px title, 6 rows of 20, a 14 px bar and a 1 px frame: 24 + 120 + 14 + 2 = 160.
void ShowAtLeastRows(QTableView* view, int rows) {
  const QHeaderView* hh = view->horizontalHeader();
  const int title = hh->isHidden() ? 0 : hh->sizeHint().height();
  const int bar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
  view->setMinimumHeight(title + rows * view->verticalHeader()->defaultSectionSize() + bar +
                         2 * view->frameWidth());
}

} // namespace motlin
