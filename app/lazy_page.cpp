#include "app/lazy_page.h"

#include <QVBoxLayout>

namespace motlin {

LazyPage::LazyPage(const QString& name, std::function<void()> build, QWidget* parent)
    : QWidget(parent), build_(std::move(build)) {
  setObjectName(name);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
}

void LazyPage::ensureBuilt() {
  if (page_ || building_ || !build_) return;
  building_ = true;
  build_();
  building_ = false;
}

void LazyPage::setPage(QWidget* page) {
  page_ = page;
  layout()->addWidget(page);
  if (isVisible()) {
    // Placed now, not at the next pass of the event loop: the first paint shows it laid out.
    page->show();
    layout()->activate();
  }
}

void LazyPage::showEvent(QShowEvent* e) {
  ensureBuilt();
  QWidget::showEvent(e);
}

} // namespace motlin
