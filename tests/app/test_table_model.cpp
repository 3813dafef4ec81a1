// The grid adapter: batched flushes, rows read lazily through the table, resets only for changes
// that are not appends at the end or removals at the front, and the cursor link with a view.

#include "app/table_model.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTest>

using namespace motlin;

namespace {

void setupTable(TVellBufDataset& t) {
  t.addField({.name = "Id", .type = FieldType::Integer});
  t.addField({.name = "Name", .type = FieldType::String, .size = 10});
  t.Open();
}

void appendRows(TVellBufDataset& t, int from, int count) {
  for (int i = from; i < from + count; ++i) {
    t.Append();
    t.fieldByName("Id").setInteger(i);
    t.fieldByName("Name").setString("row" + std::to_string(i));
    t.Post();
  }
}

QString cell(const TableModel& m, int row, int col) {
  return m.index(row, col).data().toString();
}

// Appends as the receive path does with Roll output off: refresh suspended, the current row kept.
void appendKeeping(TVellBufDataset& t, int from, int count) {
  ControlsDisabler suspended(t);
  const Bookmark b = t.GetBookmark();
  appendRows(t, from, count);
  t.GotoBookmark(b);
}

// Removes rows at the front as the receive path does at the cap.
void dropFront(TVellBufDataset& t, int count) {
  ControlsDisabler suspended(t);
  const Bookmark b = t.GetBookmark();
  for (int i = 0; i < count; ++i) {
    t.First();
    t.Delete();
  }
  if (t.BookmarkValid(b)) t.GotoBookmark(b);
}

struct PaintCounter : QObject {
  explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
  int paints = 0;
};

// A shown grid about ten rows high over a table of `rows` rows, the current row `current`.
struct ShownGrid {
  TVellBufDataset t{"t"};
  GridView view;
  TableModel* model;
  PaintCounter counter{view.viewport()};

  ShownGrid(int rows, int current) {
    setupTable(t);
    model = new TableModel(t, {{"Id", "Id", 40}, {"Name", "Name", 80}}, &view);
    new GridBinding(&view, model, QFont());
    appendRows(t, 1, rows);
    view.resize(200, view.horizontalHeader()->height() +
                         view.verticalHeader()->defaultSectionSize() * 10 + 4);
    view.show();
    [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(&view);
    model->flush();
    if (current >= 0) {
      t.MoveTo(std::size_t(current));
      view.scrollTo(model->index(current, 0), QAbstractItemView::PositionAtTop);
    } else {
      view.scrollToBottom();
    }
    settle();
  }
  // Lets every paint due happen, then counts afresh.
  void settle() {
    QTest::qWait(2 * TableModel::kMinGapMs);
    counter.paints = 0;
  }
  int paintsAfterFlush() {
    model->flush();
    QTest::qWait(2 * TableModel::kMinGapMs);
    return counter.paints;
  }
  [[nodiscard]] QString topId() const { return cell(*model, view.rowAt(0), 0); }
};

// The style's own drawing of every cell, for comparison with the grids' delegate.
struct StyleDrawn : GridDelegate {
  using GridDelegate::GridDelegate;
  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
    QStyledItemDelegate::paint(p, o, i);
  }
};

QImage drawnGrid(QTableView& view, QAbstractItemDelegate* delegate) {
  view.setItemDelegate(delegate);
  view.viewport()->repaint();
  return view.viewport()->grab().toImage();
}

} // namespace

class TestTableModel : public QObject {
  Q_OBJECT
private slots:
  // The delegate draws the cells it draws itself pixel for pixel as the style would, whatever
  // the alignment, selection, alternate colour or fit; the rest it leaves to the style.
  void delegateDrawsCellsAsTheStyleDoes() {
    const QStringList texts = {
        "1",          "123456",      "14:22:33.123",
        "Cmd 0x46",   "4687",        "FE 02 46 83 00 00",
        "0123456789", "01234567890", "01234567890123456789", // fit, one over, far over
        "",           " lead",       "trail ",
        "\u00b5s",    "a\u2212b",    "x\ty"};
    QStandardItemModel model(texts.size(), 4);
    for (int r = 0; r < texts.size(); ++r)
      for (int c = 0; c < 4; ++c) {
        auto* item = new QStandardItem(texts[r]);
        item->setTextAlignment(c % 2 ? Qt::AlignRight | Qt::AlignVCenter
                                     : Qt::AlignLeft | Qt::AlignVCenter);
        model.setItem(r, c, item);
      }
    for (const QFont& font : {GridFont(), QFont()}) {
      QTableView view;
      view.setModel(&model);
      view.setFont(font);
      view.setAlternatingRowColors(true);
      view.setWordWrap(false);
      view.setSelectionBehavior(QAbstractItemView::SelectRows);
      view.verticalHeader()->setDefaultSectionSize(QFontMetrics(font).height() + 4);
      const int widths[] = {80, 95, 40, 160};
      for (int c = 0; c < 4; ++c) view.setColumnWidth(c, widths[c]);
      view.resize(420, 400);
      view.show();
      QVERIFY(QTest::qWaitForWindowExposed(&view));
      for (const int selected : {-1, 2, 7}) {
        view.clearSelection();
        if (selected >= 0) view.selectRow(selected);
        const QImage styled = drawnGrid(view, new StyleDrawn(&view));
        const QImage own = drawnGrid(view, new GridDelegate(&view));
        QCOMPARE(own.size(), styled.size());
        QVERIFY2(own == styled,
                 qPrintable(
                     QStringLiteral("font %1, row %2 selected").arg(font.family()).arg(selected)));
      }
    }
  }

  void appendsReachTheViewAsOneInsertion() {
    TVellBufDataset t("t");
    setupTable(t);
    TableModel model(t, {{"Id", "Id", 40, true}, {"Name", "Name", 80}});
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    reset.clear();

    appendRows(t, 1, 500);
    QCOMPARE(model.rowCount(), 0); // nothing before the tick
    QTRY_COMPARE(model.rowCount(), 500);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(cell(model, 0, 0), "1");
    QCOMPARE(cell(model, 499, 1), "row500");
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), "Id");
    QVERIFY(model.headerData(0, Qt::Horizontal, Qt::FontRole).value<QFont>().bold());
    QVERIFY(!model.headerData(1, Qt::Horizontal, Qt::FontRole).isValid());
    QVERIFY(!(model.flags(model.index(0, 0)) & Qt::ItemIsEditable));
  }

  void capRemovalsAndAppendsMapRowsUntilTheFlush() {
    TVellBufDataset t("t");
    setupTable(t);
    TableModel model(t, {{"Id", "Id", 40}, {"Name", "Name", 80}});
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    appendRows(t, 1, 10);
    model.flush();
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    for (int i = 0; i < 3; ++i) {
      t.First();
      t.Delete();
    }
    appendRows(t, 11, 5);
    // The view still shows 10 rows: the three gone ones read empty, the rest keep their rows.
    QCOMPARE(model.rowCount(), 10);
    QVERIFY(!model.index(2, 0).data().isValid());
    QCOMPARE(cell(model, 3, 0), "4");
    QCOMPARE(cell(model, 9, 0), "10");

    model.flush();
    QCOMPARE(model.rowCount(), 12);
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed[0][1].toInt(), 0);
    QCOMPARE(removed[0][2].toInt(), 2);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(cell(model, 0, 0), "4");
    QCOMPARE(cell(model, 11, 1), "row15");

    // Rows that come and go between two ticks never reach the view.
    appendRows(t, 16, 2);
    while (t.recordCount() > 2) {
      t.First();
      t.Delete();
    }
    model.flush();
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(cell(model, 0, 0), "16");
    QCOMPARE(reset.count(), 0);
  }

  void otherChangesResetOnce() {
    TVellBufDataset t("t");
    setupTable(t);
    TableModel model(t, {{"Id", "Id", 40}});
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    appendRows(t, 1, 6);
    model.flush();
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    t.MoveTo(3);
    t.Delete(); // from the middle
    model.flush();
    QCOMPARE(reset.count(), 1);
    QCOMPARE(model.rowCount(), 5);
    QCOMPARE(cell(model, 3, 0), "5");
    t.ClearData();
    model.flush();
    QCOMPARE(reset.count(), 2);
    QCOMPARE(model.rowCount(), 0);
  }

  void suspendedTableWaitsForResume() {
    TVellBufDataset t("t");
    setupTable(t);
    TableModel model(t, {{"Id", "Id", 40}});
    t.DisableControls();
    appendRows(t, 1, 3);
    QTest::qWait(3 * TableModel::kTickMs);
    QCOMPARE(model.rowCount(), 0);
    t.EnableControls();
    QTRY_COMPARE(model.rowCount(), 3);
  }

  // What a flush repaints follows what changed on screen.
  void rowsArrivingOutOfSightRepaintNoRow() {
    ShownGrid g(100, 0);
    const int max = g.view.verticalScrollBar()->maximum();
    appendKeeping(g.t, 101, 50);
    QCOMPARE(g.paintsAfterFlush(), 0);
    QCOMPARE(g.model->rowCount(), 150);
    QCOMPARE(g.view.verticalScrollBar()->maximum(), max + 50);
    QCOMPARE(g.topId(), "1");

    // Control: rows landing in the empty part of a short grid are painted.
    ShownGrid shortGrid(3, 0);
    appendKeeping(shortGrid.t, 4, 2);
    QVERIFY(shortGrid.paintsAfterFlush() > 0);
  }

  void rowsRemovedAboveKeepTheSamePacketsInPlace() {
    ShownGrid g(100, 40);
    QCOMPARE(g.topId(), "41");
    const int value = g.view.verticalScrollBar()->value();
    const QRect shown = g.view.visualRect(g.model->index(g.view.rowAt(0), 0));
    dropFront(g.t, 5);
    appendKeeping(g.t, 101, 5);
    // The same packets at the same place, but each row has another number (its alternate colour
    // flips with an odd removal): they are painted again, never left as they were.
    QVERIFY(g.paintsAfterFlush() > 0);
    QCOMPARE(g.topId(), "41");
    QCOMPARE(g.view.visualRect(g.model->index(g.view.rowAt(0), 0)), shown);
    QCOMPARE(g.view.verticalScrollBar()->value(), value - 5);
    QCOMPARE(g.t.fieldByName("Id").asInteger(), 41); // still the current packet
    QCOMPARE(g.view.currentIndex().row(), 35);

    // Removing rows that are on screen repaints.
    dropFront(g.t, 40);
    QVERIFY(g.paintsAfterFlush() > 0);
  }

  void followingShowsTheNewestRowAfterOneFlush() {
    ShownGrid g(100, -1); // the last row current, as with Roll output
    appendRows(g.t, 101, 3);
    QVERIFY(g.paintsAfterFlush() > 0);
    const int last = g.model->rowCount() - 1;
    QCOMPARE(cell(*g.model, last, 0), "103");
    QVERIFY(g.view.viewport()->rect().contains(g.view.visualRect(g.model->index(last, 0))));
    QCOMPARE(g.view.currentIndex().row(), last);
  }

  void filteredViewMapsRowsThroughTheCapAndAppends() {
    TVellBufDataset t("t");
    setupTable(t);
    TableModel model(t, {{"Id", "Id", 40}, {"Name", "Name", 80}});
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    appendRows(t, 1, 10);
    model.flush();
    model.setRowFilter(
        [](const TVellBufDataset& d) { return d.fieldByName("Id").asInteger() % 2 == 0; });
    QCOMPARE(model.rowCount(), 5);
    QCOMPARE(cell(model, 0, 0), "2");
    QCOMPARE(model.tablePosition(0), 1);
    QCOMPARE(model.modelRow(3), 1);  // Id 4
    QCOMPARE(model.modelRow(2), -1); // Id 3, hidden
    QCOMPARE(t.fieldByName("Id").asInteger(), 10);

    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    dropFront(t, 3);         // Ids 1-3: one shown row goes
    appendKeeping(t, 11, 4); // Ids 11-14: two are shown
    model.flush();
    QCOMPARE(removed.count(), 1);
    QCOMPARE(removed[0][2].toInt(), 0);
    QCOMPARE(inserted.count(), 1);
    QCOMPARE(reset.count(), 0);
    QStringList ids;
    for (int i = 0; i < model.rowCount(); ++i) ids << cell(model, i, 0);
    QCOMPARE(ids, QStringList({"4", "6", "8", "10", "12", "14"}));

    // A hidden current row gives way to the nearest shown one after it, or the last one.
    t.MoveTo(1); // Id 5
    QCOMPARE(t.fieldByName("Id").asInteger(), 6);
    t.Last();
    QCOMPARE(t.fieldByName("Id").asInteger(), 14);
    appendRows(t, 15, 1); // the cursor goes to the new, hidden row
    model.flush();
    QCOMPARE(t.fieldByName("Id").asInteger(), 14);

    // No filter: every row again, the current row kept.
    model.setRowFilter({});
    QCOMPARE(model.rowCount(), 12);
    QCOMPARE(t.fieldByName("Id").asInteger(), 14);
  }

  void viewAndTableShareTheCurrentRow() {
    TVellBufDataset t("t");
    setupTable(t);
    QTableView view;
    auto* model = new TableModel(t, {{"Id", "Id", 40}, {"Name", "Name", 80}}, &view);
    new GridBinding(&view, model, QFont());
    appendRows(t, 1, 20);
    model->flush();
    QCOMPARE(view.currentIndex().row(), 19); // the appended row became current
    QCOMPARE(view.horizontalHeader()->sectionSize(1), 80);

    t.MoveTo(4);
    QCOMPARE(view.currentIndex().row(), 4);
    QVERIFY(view.selectionModel()->isRowSelected(4, {}));

    view.selectionModel()->setCurrentIndex(model->index(11, 1),
                                           QItemSelectionModel::ClearAndSelect);
    QCOMPARE(t.recNo(), std::size_t(11));
    QCOMPARE(t.fieldByName("Id").asInteger(), 12);

    // Front removals pending: the view row the user picks maps through them.
    t.First();
    t.Delete();
    view.selectionModel()->setCurrentIndex(model->index(5, 0), QItemSelectionModel::NoUpdate);
    QCOMPARE(t.fieldByName("Id").asInteger(), 6);
  }
};

QObject* makeTableModelTest() {
  return new TestTableModel;
}

#include "test_table_model.moc"
