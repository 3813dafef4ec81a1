#include "app/network_page.h"

#include "survey/stats_report.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace motlin {

NetworkPage::NetworkPage(NodeSummary& summary, QWidget* parent)
    : QWidget(parent), summary_(summary) {
  setObjectName(QStringLiteral("tsNetwork"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);

  splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setObjectName(QStringLiteral("splNetwork"));
  splitter->setHandleWidth(5);
  model = new NodeTableModel(summary_, this);
  sorted = new QSortFilterProxyModel(this);
  sorted->setSourceModel(model);
  sorted->setSortRole(NodeTableModel::SortRole);
  grid = new QTableView(splitter);
  grid->setObjectName(QStringLiteral("dbgNetwork"));
  grid->setModel(sorted);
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
  splitter->setStretchFactor(0, 3);
  splitter->setStretchFactor(1, 2);
  layout->addWidget(splitter, 1);

  lineHealth = new QLabel(this);
  lineHealth->setObjectName(QStringLiteral("lblLineHealth"));
  lineHealth->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lineHealth->setContentsMargins(4, 0, 4, 2);
  layout->addWidget(lineHealth);
  setLineCounters(std::nullopt);

  timer_ = new QTimer(this);
  timer_->setInterval(kRefreshMs);
  connect(timer_, &QTimer::timeout, this, [this] { refresh(); });

  connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            const std::uint64_t uid =
                current.isValid() ? current.data(NodeTableModel::UidRole).toULongLong() : 0;
            map->setSelected(uid);
            map->bringIntoView(uid);
          });
  connect(grid, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    activate(index.data(NodeTableModel::UidRole).toULongLong());
  });
  connect(map, &NetworkMap::nodeClicked, this, [this](std::uint64_t uid) { selectRowOf(uid); });
  connect(map, &NetworkMap::nodeActivated, this, [this](std::uint64_t uid) { activate(uid); });
  connect(fitMap, &QToolButton::clicked, map, &NetworkMap::fitAll);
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
  if (!uid) return;
  map->setSelected(uid);
  map->bringIntoView(uid);
  selectRowOf(uid);
}

std::int64_t NetworkPage::now() const {
  if (liveNow)
    if (const auto t = liveNow()) return *t;
  const SummaryRow& last = summary_.lastRow();
  if (summary_.packets() == 0 || !last.hasTime) return 0;
  return RowLocalMs(last.unixSeconds, last.ms);
}

void NetworkPage::refresh() {
  const std::int64_t t = now();
  model->setNow(t);
  model->sync();
  map->refresh(t);
  // Without a source there is nothing to show, rather than counters that stay at 0.
  lineHealth->setVisible(static_cast<bool>(lineCountersSource));
  if (lineCountersSource) setLineCounters(lineCountersSource());
}

void NetworkPage::setLineCounters(const std::optional<LineCounters>& c) {
  if (!c) {
    lineHealth->setText(QStringLiteral("Line: no connection"));
    return;
  }
  const auto n = [](std::uint64_t v) { return QLocale::c().toString(static_cast<qulonglong>(v)); };
  lineHealth->setText(
      QStringLiteral("Line: %1 bytes, %2 frames received; %3 with a bad check byte; %4 bytes "
                     "skipped; time reports %5 answered, %6 stale; %7 frames sent; %8 reconnects")
          .arg(n(c->bytesReceived), n(c->framesReceived), n(c->badCheckFrames), n(c->bytesSkipped),
               n(c->reportsAnswered), n(c->reportsStale), n(c->framesSent), n(c->reconnects)));
}

void NetworkPage::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  refresh();
  timer_->start();
}

void NetworkPage::hideEvent(QHideEvent* e) {
  timer_->stop();
  QWidget::hideEvent(e);
}

void NetworkPage::selectRowOf(std::uint64_t uid) {
  const int row = model->rowOf(uid);
  if (row < 0) return;
  const QModelIndex index = sorted->mapFromSource(model->index(row, 0));
  grid->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);
  grid->scrollTo(index);
}

void NetworkPage::activate(std::uint64_t uid) {
  const NodeInfo* n = model->node(model->rowOf(uid));
  if (n && n->hasDevice) emit deviceActivated(QString::fromStdString(DeviceText(n->device)));
}

} // namespace motlin
