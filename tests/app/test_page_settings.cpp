// Every page keeps its own settings: what one page writes is exactly the keys the window's list
// names for it (so a page never built keeps them all), and a page built in another window from
// those values writes the same values back, having taken every one of them.

#include "window_rig.h"

#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QSet>
#include <QSplitter>
#include <QTableView>
#include <QTest>

using namespace motlin;
using namespace motlin::test;

namespace {

// The page built in `w`: the first is built with the window, the others on demand.
WindowPage& pageOf(TfrmMain& w, int index) {
  if (index > 0) w.buildPage(TfrmMain::Page(index - 1));
  return *w.pages()[static_cast<std::size_t>(index)].page;
}

// Moves every splitter, column, sort and threshold of the page away from its defaults.
void twist(QWidget* page) {
  for (QSplitter* s : page->findChildren<QSplitter*>()) {
    QList<int> sizes;
    for (int i = 0; i < s->count(); ++i) sizes << 100 * (i + 1);
    s->setSizes(sizes);
  }
  for (QTableView* t : page->findChildren<QTableView*>()) {
    QHeaderView* h = t->horizontalHeader();
    h->setStretchLastSection(true); // as every restored header has it
    h->resizeSection(0, 77);
    if (h->count() > 2) h->moveSection(1, 2);
    if (t->isSortingEnabled()) t->sortByColumn(1, Qt::DescendingOrder);
  }
  for (QDoubleSpinBox* b : page->findChildren<QDoubleSpinBox*>()) b->setValue(b->value() + 1.5);
}

} // namespace

class TestPageSettings : public QObject {
  Q_OBJECT
private slots:
  void roundTrip_data() {
    QTest::addColumn<int>("index"); // in the window's list of pages
    QTest::newRow("Packets") << 0;
    QTest::newRow("Sensors") << 1 + int(TfrmMain::Page::Sensors);
    QTest::newRow("PTP Timings") << 1 + int(TfrmMain::Page::PTPTiming);
    QTest::newRow("Network") << 1 + int(TfrmMain::Page::Network);
    QTest::newRow("Synchronisation") << 1 + int(TfrmMain::Page::Sync);
  }
  void roundTrip() {
    QFETCH(int, index);
    QVariantHash saved;
    QStringList keys;
    {
      Rig r;
      WindowPage& page = pageOf(*r.w, index);
      twist(page.widget());
      page.saveSettings(saved);
      keys = r.w->pages()[static_cast<std::size_t>(index)].recipe.settingKeys;
    }
    QCOMPARE(QSet<QString>(saved.keyBegin(), saved.keyEnd()),
             QSet<QString>(keys.begin(), keys.end()));

    Rig r;
    r.w->pageSettings = saved;
    WindowPage& page = pageOf(*r.w, index);
    if (index == 0) page.restoreSettings(r.w->pageSettings); // built before any settings
    QVERIFY(r.w->pageSettings.isEmpty());
    QVariantHash again;
    page.saveSettings(again);
    for (const QString& key : keys) QVERIFY2(again.value(key) == saved.value(key), qPrintable(key));
  }
};

QObject* makePageSettingsTest() {
  return new TestPageSettings;
}

#include "test_page_settings.moc"
