/*
 * Builds the page that shows a NodeSummary as a table beside a map, with a line of serial counters
 * below. The table is layered: NodeTableModel holds the rows, NodeSortModel filters and orders
 * them, and the grid shows the result, so a grid row must be mapped back before it is used on the
 * model. A node's uid ties table and map together: a click in the map becomes the grid's current
 * row, and the handler of that change marks the map. While the page is shown a timer runs
 * refresh(), which gives table and map the same time to count ages from.
 */
#include "app/network_page.h"

#include "app/page_body.h"
#include "survey/stats_report.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace motlin {

NetworkPage::NetworkPage(NodeSummary& summary, QWidget* parent)
    : QWidget(parent), summary_(summary) {
  setObjectName(QStringLiteral("pgNetwork"));
  auto* layout = new QVBoxLayout(ScrollingBody(this));
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);

  splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName(QStringLiteral("splNetwork"));
  splitter->setHandleWidth(5);
  model = new NodeTableModel(summary_, this);
  // The grid's indexes belong to this sorted model. mapToSource() turns one into a row of `model`,
  // and mapFromSource() goes the other way; a row number used without that step names another node
  // as soon as the table is sorted or filtered.
  sorted = new NodeSortModel(model, this);
  grid = new QTableView(splitter);
  grid->setObjectName(QStringLiteral("dbgNetwork"));
  grid->setModel(sorted);
  // Enabling sorting sorts at once by the header's current indicator, so the call that clears the
  // sort column has to come after it.
  grid->setSortingEnabled(true);
  grid->sortByColumn(-1, Qt::AscendingOrder); // the order nodes were first heard until asked
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->setWordWrap(false);
  // Uniform rows: a flood of nodes never makes the view measure them.
  QHeaderView* vh = grid->verticalHeader();
  vh->setSectionResizeMode(QHeaderView::Fixed);
  vh->setDefaultSectionSize(grid->fontMetrics().height() + 4);
  vh->hide();
  ShowAtLeastRows(grid);
  QHeaderView* hh = grid->horizontalHeader();
  hh->setSectionResizeMode(QHeaderView::Interactive);
  // Widths from the titles and typical texts, once: a live grid never measures its cells.
  static const char* const kSamples[NodeTableModel::ColumnCount] = {"00124B0000000000",
                                                                    "0x0000",
                                                                    "1,000,000",
                                                                    "100,000",
                                                                    "100,000",
                                                                    "100,000",
                                                                    "silent for 59 min 59 s",
                                                                    "-20.00",
                                                                    "3.00",
                                                                    "1023",
                                                                    "0x0000",
                                                                    "100,000",
                                                                    "-100,000",
                                                                    "1,000",
                                                                    "26"};
  const QFontMetrics fm = grid->fontMetrics();
  // The samples stand in the order of NodeTableModel::Column, so a column added there needs its
  // sample at the same place. The wider of title and sample wins: a title of 60 pixels asks for
  // 84, a sample of 80 asks for 92, and the column gets 92.
  for (int c = 0; c < NodeTableModel::ColumnCount; ++c) {
    const QString title = model->headerData(c, Qt::Horizontal).toString();
    hh->resizeSection(c, std::max(fm.horizontalAdvance(title) + 24,
                                  fm.horizontalAdvance(QString::fromLatin1(kSamples[c])) + 12));
  }
  splitter->addWidget(grid);
  // The map with its search field and Fit button above and its legend below.
  auto* mapPane = new QWidget(splitter);
  auto* mapLayout = new QVBoxLayout(mapPane);
  mapLayout->setContentsMargins(0, 0, 0, 0);
  mapLayout->setSpacing(2);
  auto* mapBar = new QHBoxLayout;
  findNode = new QLineEdit(mapPane);
  findNode->setObjectName(QStringLiteral("edtFindNode"));
  findNode->setPlaceholderText(QStringLiteral("Find a node: address or device"));
  findNode->setClearButtonEnabled(true);
  mapBar->addWidget(findNode, 1);
  fitMap = new QToolButton(mapPane);
  fitMap->setObjectName(QStringLiteral("btnFitMap"));
  fitMap->setText(QStringLiteral("Fit all"));
  fitMap->setToolTip(QStringLiteral("Show the whole map (Home)"));
  mapBar->addWidget(fitMap);
  mapLayout->addLayout(mapBar);
  map = new NetworkMap(summary_, mapPane);
  mapLayout->addWidget(map, 1);
  legend = new NetworkMapLegend(mapPane);
  mapLayout->addWidget(legend);
  splitter->addWidget(mapPane);
  // Width gained when the window grows is shared 3 to 2 between table and map.
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);
  layout->addWidget(splitter, 1);

  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(0, 0, 4, 2);
  lineHealth = new QLabel(this);
  lineHealth->setObjectName(QStringLiteral("lblLineHealth"));
  lineHealth->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lineHealth->setContentsMargins(4, 0, 4, 0);
  lineHealth->setWordWrap(true);
  bottom->addWidget(lineHealth, 1);
  cmbShow = new QComboBox(this);
  cmbShow->setObjectName(QStringLiteral("cmbNetworkShow"));
  cmbShow->addItems(
      {QStringLiteral("All nodes"), QStringLiteral("Alive"), QStringLiteral("Silent")});
  cmbShow->setToolTip(QStringLiteral("Which nodes the table lists"));
  // The items stand in the order of NodeSortModel::Show, so the index converts directly: 0 is All,
  // 1 Alive, 2 Silent. A combo box without a current item reports -1, which max() turns into All.
  connect(cmbShow, &QComboBox::currentIndexChanged, this,
          [this](int i) { sorted->setShow(static_cast<NodeSortModel::Show>(std::max(i, 0))); });
  bottom->addWidget(cmbShow);
  btnExport = new QPushButton(QStringLiteral("E&xport..."), this);
  btnExport->setObjectName(QStringLiteral("btnNetworkExport"));
  btnExport->setToolTip(QStringLiteral("Save the node table as CSV"));
  connect(btnExport, &QPushButton::clicked, this, &NetworkPage::exportRequested);
  bottom->addWidget(btnExport);
  layout->addLayout(bottom);
  // Gives the label its "no connection" text before the first refresh.
  setLineCounters(std::nullopt);

  actShowPackets = new QAction(QStringLiteral("Show &packets"), this);
  actShowPackets->setObjectName(QStringLiteral("actNetworkShowPackets"));
  actShowPackets->setStatusTip(QStringLiteral("Show the packets of this network address"));
  // Works on the grid's current row, which the context menu handler below sets before it opens the
  // menu. With no current row, or a node without a network address, nothing is emitted.
  connect(actShowPackets, &QAction::triggered, this, [this] {
    const QModelIndex current = grid->currentIndex();
    const NodeInfo* n =
        current.isValid() ? model->node(sorted->mapToSource(current).row()) : nullptr;
    if (n && n->hasShort)
      emit showPacketsOf(QString::fromStdString(ShortAddressText(n->shortAddress)));
  });
  ppmNodes = new QMenu(grid);
  ppmNodes->setObjectName(QStringLiteral("ppmNetworkNodes"));
  ppmNodes->addAction(actShowPackets);
  grid->setContextMenuPolicy(Qt::CustomContextMenu);
  // The position arrives in the viewport's coordinates, which is what indexAt() takes and why the
  // viewport maps it to the screen. A click below the last row opens no menu.
  connect(grid, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    const QModelIndex at = grid->indexAt(p);
    if (!at.isValid()) return;
    // The row under the mouse becomes current first, since the action reads the current row and
    // not the place that was clicked.
    grid->selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect |
                                                    QItemSelectionModel::Rows);
    const NodeInfo* n = model->node(sorted->mapToSource(at).row());
    actShowPackets->setEnabled(n && n->hasShort);
    ppmNodes->popup(grid->viewport()->mapToGlobal(p));
  });

  // Only set up here: showEvent() starts the timer and hideEvent() stops it.
  timer_ = new QTimer(this);
  timer_->setInterval(kRefreshMs);
  connect(timer_, &QTimer::timeout, this, [this] { refresh(); });

  // Must follow setModel(), which gives the grid a new selection model; a connection made earlier
  // would listen to the old one. Moves by mouse, by key and by selectRowOf() all pass through here
  // to reach the map. When no row is current the uid is 0, which selects no node.
  connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            const std::uint64_t uid =
                current.isValid() ? current.data(NodeTableModel::UidRole).toULongLong() : 0;
            map->setSelected(uid);
            map->bringIntoView(uid);
          });
  // The sorted model passes the role on to the node table, so the uid is read without mapping the
  // index first.
  connect(grid, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    activate(index.data(NodeTableModel::UidRole).toULongLong());
  });
  connect(map, &NetworkMap::nodeClicked, this, [this](std::uint64_t uid) { selectRowOf(uid); });
  connect(map, &NetworkMap::nodeActivated, this, [this](std::uint64_t uid) { activate(uid); });
  connect(fitMap, &QToolButton::clicked, map, &NetworkMap::fitAll);
  // textEdited reports only the user's own edits, so each keystroke searches. Return searches
  // again for the same text, which brings the node back after the map was moved.
  connect(findNode, &QLineEdit::textEdited, this, [this] { findAndShow(); });
  connect(findNode, &QLineEdit::returnPressed, this, [this] { findAndShow(); });
}

void NetworkPage::findAndShow() {
  const QString text = findNode->text().trimmed();
  const std::uint64_t uid = map->find(text);
  // A search that finds nothing says so in the field's colour and leaves the selection.
  QPalette pal = findNode->palette();
  pal.setColor(QPalette::Text,
               uid || text.isEmpty() ? palette().color(QPalette::Text) : QColor(0xc0, 0x20, 0x20));
  findNode->setPalette(pal);
  // find() answers 0 when no node matches.
  if (!uid) return;
  // The map is marked directly as well as through the grid, because selectRowOf() does nothing for
  // a node that has no row in the model yet.
  map->setSelected(uid);
  map->bringIntoView(uid);
  selectRowOf(uid);
}

// Picks the time that ages count from: the live clock if there is a source and it gives a value,
// else the time of the summary's last row. The result is 0 when no packet was counted or the last
// row carries no time.
std::int64_t NetworkPage::now() const {
  if (liveNow)
    if (const auto t = liveNow()) return *t;
  const SummaryRow& last = summary_.lastRow();
  if (summary_.packets() == 0 || !last.hasTime) return 0;
  return RowLocalMs(last.unixSeconds, last.ms);
}

// The order matters. Whether the selected row is visible is measured before sync() can move it,
// and the time is set before sync() so that the rows it repaints show ages for this tick.
void NetworkPage::refresh() {
  const std::int64_t t = now();
  // The selected node stays in view when it was (rows may move with a new sort key).
  const QModelIndex current = grid->currentIndex();
  const QRect shown = current.isValid() ? grid->visualRect(current) : QRect();
  const bool inView = shown.isValid() && grid->viewport()->rect().intersects(shown);
  model->setNow(t);
  model->sync();
  map->refresh(t);
  // Scrolls only if the row was visible before, so a user who scrolled away from the selection is
  // not pulled back four times a second. The current index is asked for again because sync() may
  // have moved or removed the row.
  if (inView && grid->currentIndex().isValid()) grid->scrollTo(grid->currentIndex());
  // Without a source there is nothing to show, rather than counters that stay at 0.
  lineHealth->setVisible(static_cast<bool>(lineCountersSource));
  if (lineCountersSource)
    setLineCounters(lineCountersSource(), lineClosedAt ? lineClosedAt() : std::nullopt);
}

QString NetworkPage::tableCsv() const {
  // Quotes a cell only when it holds a comma or a quote, and doubles the quotes inside: 1,000
  // becomes "1,000" and a"b becomes "a""b". The text is taken by value, so replace() changes a
  // copy.
  const auto quoted = [](QString text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"'))) return text;
    return QLatin1Char('"') + text.replace(QLatin1Char('"'), QStringLiteral("\"\"")) +
           QLatin1Char('"');
  };
  const QHeaderView* hh = grid->horizontalHeader();
  std::vector<int> columns;
  // v counts positions on screen and logicalIndex() gives the column shown there, so the file
  // follows the header's order and leaves hidden columns out.
  for (int v = 0; v < hh->count(); ++v)
    if (!hh->isSectionHidden(hh->logicalIndex(v))) columns.push_back(hh->logicalIndex(v));
  QStringList lines;
  QStringList cells;
  for (int c : columns) cells << quoted(sorted->headerData(c, Qt::Horizontal).toString());
  lines << cells.join(QLatin1Char(','));
  // Rows come from the sorted model, which applies the Show filter and the sort order.
  for (int r = 0; r < sorted->rowCount(); ++r) {
    cells.clear();
    for (int c : columns) cells << quoted(sorted->index(r, c).data().toString());
    lines << cells.join(QLatin1Char(','));
  }
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

void NetworkPage::setLineCounters(const std::optional<LineCounters>& c,
                                  std::optional<std::int64_t> closedAtMs) {
  if (!c) {
    lineHealth->setText(QStringLiteral("Line: no connection"));
    return;
  }
  QString heading = QStringLiteral("Line");
  if (closedAtMs) {
    // Seconds since midnight, kept in 0..86399 even for a time before 1970. 90061000 ms is 90061
    // s, which leaves 3661 and prints 01:01:01; -1000 ms gives -1, then 86399, and prints
    // 23:59:59.
    const std::int64_t s = ((*closedAtMs / 1000) % 86400 + 86400) % 86400;
    heading = QStringLiteral("Line closed at %1:%2:%3")
                  .arg(s / 3600, 2, 10, QLatin1Char('0'))
                  .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                  .arg(s % 60, 2, 10, QLatin1Char('0'));
  }
  // The C locale writes the counts alike whatever the system's language settings are.
  const auto n = [](std::uint64_t v) { return QLocale::c().toString(static_cast<qulonglong>(v)); };
  // The single arg() call fills all eight places in one pass. It applies to the literal alone; the
  // heading is put in front afterwards.
  lineHealth->setText(
      heading +
      QStringLiteral(": %1 bytes, %2 frames received; %3 with a bad check byte; %4 bytes "
                     "skipped; time reports %5 answered, %6 stale; %7 frames sent; %8 reconnects")
          .arg(n(c->bytesReceived), n(c->framesReceived), n(c->badCheckFrames), n(c->bytesSkipped),
               n(c->reportsAnswered), n(c->reportsStale), n(c->framesSent), n(c->reconnects)));
}

void NetworkPage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Refreshes at once, since the table stood still while hidden and the first tick comes only
  // kRefreshMs later.
  refresh();
  timer_->start();
}

void NetworkPage::hideEvent(QHideEvent* e) {
  timer_->stop();
  QWidget::hideEvent(e);
}

// Makes the node's row current, which also marks it on the map through the currentRowChanged
// handler. A uid without a row leaves the selection as it is.
void NetworkPage::selectRowOf(std::uint64_t uid) {
  const int row = model->rowOf(uid);
  if (row < 0) return;
  const QModelIndex index = sorted->mapFromSource(model->index(row, 0));
  grid->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);
  grid->scrollTo(index);
}

// Double clicks in the table and activations in the map both end here. A node whose device is not
// known emits nothing.
void NetworkPage::activate(std::uint64_t uid) {
  const NodeInfo* n = model->node(model->rowOf(uid));
  if (n && n->hasDevice) emit deviceActivated(QString::fromStdString(DeviceText(n->device)));
}

} // namespace motlin
