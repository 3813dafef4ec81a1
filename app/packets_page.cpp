/*
 * Shows the packet dataset as a grid with a filter field above it and the decoded text of one
 * packet below. The dataset's current record is the shared state: when the model reports that it
 * moved, followCurrent() decides whether to decode, and showCurrentPacket() writes the text
 * through memo_ and keeps the packet's Id in captionId_ for the caption. Packets are found again
 * by Id or bookmark, because positions shift when rows drop out. detach() deletes the model and
 * clears dsPackets, which is why so many methods test that pointer first.
 */
#include "app/packets_page.h"

#include "app/page_body.h"
#include "decode/packet_match.h"
#include "decode/show_packet.h"
#include "store/errors.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableView>
#include <QTextCursor>
#include <QVBoxLayout>

namespace motlin {

namespace {

// Lower case does not count: the address field's mask has already upper-cased what was typed.
bool isUpperHex(QChar c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

} // namespace

PacketsPage::PacketsPage(TVellBufDataset& packets, QAction* dump, QAction* exportCsv,
                         QAction* copyLine, QWidget* parent)
    : QWidget(parent), packets_(packets), timeText_(packets) {
  setObjectName(QStringLiteral("tsPackets"));
  auto* page = new QVBoxLayout(ScrollingBody(this));
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  pnlPacketListOptions = new QWidget(this);
  pnlPacketListOptions->setObjectName(QStringLiteral("pnlPacketListOptions"));
  pnlPacketListOptions->setFixedHeight(30);
  auto* bar = new QHBoxLayout(pnlPacketListOptions);
  bar->setContentsMargins(4, 2, 4, 2);
  bar->setSpacing(4);
  cbRollPacketList = new QCheckBox(QStringLiteral("Roll output"), pnlPacketListOptions);
  cbRollPacketList->setObjectName(QStringLiteral("cbRollPacketList"));
  cbRollPacketList->setChecked(true);
  bar->addWidget(cbRollPacketList);
  bar->addStretch(1);
  bar->addWidget(new QLabel(QStringLiteral("Memory dump from"), pnlPacketListOptions));

  mkeDumpAddress = new QLineEdit(pnlPacketListOptions);
  mkeDumpAddress->setObjectName(QStringLiteral("mkeDumpAddress"));
  // "0x" and four hexadecimal positions, blanks shown as "_", letters upper-cased.
  mkeDumpAddress->setInputMask(QStringLiteral(">\\0\\xhhhh;_"));
  mkeDumpAddress->setText(QStringLiteral("0x0200"));
  mkeDumpAddress->setMaxLength(6);
  mkeDumpAddress->setFixedWidth(QFontMetrics(mkeDumpAddress->font()).horizontalAdvance("0xDDDD") +
                                16);
  // eventFilter() swallows printable keys that are not hexadecimal digits before the field sees
  // them.
  mkeDumpAddress->installEventFilter(this);
  bar->addWidget(mkeDumpAddress);

  bar->addWidget(new QLabel(QStringLiteral("Size:"), pnlPacketListOptions));
  speDumpSize = new QSpinBox(pnlPacketListOptions);
  speDumpSize->setObjectName(QStringLiteral("speDumpSize"));
  speDumpSize->setRange(1, 64);
  speDumpSize->setValue(1);
  bar->addWidget(speDumpSize);

  // Makes a button that mirrors an action: a click triggers the action, and the enabled state
  // follows it through changed(). Text and tooltip are copied once, so a later change of them does
  // not reach the button. Removing the ampersands leaves the button without an access key of its
  // own.
  auto makeActionButton = [this](const char* name, QAction* action) {
    auto* b =
        new QPushButton(QString(action->text()).remove(QLatin1Char('&')), pnlPacketListOptions);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(action->toolTip());
    b->setEnabled(action->isEnabled());
    connect(b, &QPushButton::clicked, action, &QAction::trigger);
    connect(action, &QAction::changed, b, [b, action] { b->setEnabled(action->isEnabled()); });
    return b;
  };
  btnPacketDump = makeActionButton("btnPacketDump", dump);
  bar->addWidget(btnPacketDump);
  auto* sep = new QFrame(pnlPacketListOptions);
  sep->setFrameShape(QFrame::VLine);
  sep->setFrameShadow(QFrame::Sunken);
  bar->addWidget(sep);
  btnPacketExport = makeActionButton("btnPacketExport", exportCsv);
  bar->addWidget(btnPacketExport);
  page->addWidget(pnlPacketListOptions);

  splPackets = new QSplitter(Qt::Vertical, this);
  splPackets->setObjectName(QStringLiteral("splPackets"));
  splPackets->setHandleWidth(5);
  // Neither pane can be dragged down to nothing, so the grid and the text log both stay visible.
  splPackets->setChildrenCollapsible(false);
  auto* gridPane = new QWidget(splPackets);
  auto* gridLayout = new QVBoxLayout(gridPane);
  gridLayout->setContentsMargins(0, 0, 0, 0);
  gridLayout->setSpacing(0);
  pnlPacketFilter = new QWidget(gridPane);
  pnlPacketFilter->setObjectName(QStringLiteral("pnlPacketFilter"));
  auto* filterBar = new QHBoxLayout(pnlPacketFilter);
  filterBar->setContentsMargins(4, 2, 4, 2);
  filterBar->setSpacing(4);
  edtPacketFilter = new QLineEdit(pnlPacketFilter);
  edtPacketFilter->setObjectName(QStringLiteral("edtPacketFilter"));
  edtPacketFilter->setPlaceholderText(QStringLiteral("Filter packets (Ctrl+F)"));
  edtPacketFilter->setToolTip(
      QStringLiteral("Show only the packets whose decoding has a line containing this text"));
  // Lets eventFilter() catch Escape in this field.
  edtPacketFilter->installEventFilter(this);
  filterBar->addWidget(edtPacketFilter, 1);
  lblPacketFilterCount = new QLabel(pnlPacketFilter);
  lblPacketFilterCount->setObjectName(QStringLiteral("lblPacketFilterCount"));
  // Wide enough for any count, so a new count does not lay the bar out again.
  lblPacketFilterCount->setMinimumWidth(lblPacketFilterCount->fontMetrics().horizontalAdvance(
      QStringLiteral("00000 of 00000 packets")));
  lblPacketFilterCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  lblPacketFilterCount->hide();
  filterBar->addWidget(lblPacketFilterCount);
  gridLayout->addWidget(pnlPacketFilter);
  lblGridCoverage = new CoverageLine(gridPane);
  gridLayout->addWidget(lblGridCoverage);
  dbgPackets = new GridView(gridPane);
  gridLayout->addWidget(dbgPackets, 1);
  dbgPackets->setObjectName(QStringLiteral("dbgPackets"));
  const QFont font = GridFont();
  // The order of this list fixes the column numbers used elsewhere: 1 is TimeStamp in
  // setColumnText() and setTimeFormat(), 4 is cmdName in fitCommandNames(). A column inserted
  // before them means changing those numbers too.
  dsPackets = new TableModel(packets,
                             {{"Id", QStringLiteral("Id"), IdColumnWidth(), true},
                              {"TimeStamp", QStringLiteral("TimeStamp"), 170},
                              {"Length", QStringLiteral("Length"), 48},
                              {"cmdHex", QStringLiteral("Cmd"), 40},
                              {"cmdName", QStringLiteral("Command Name"), 220},
                              {"DataHex", QStringLiteral("Data Hex"), 160}},
                             this);
  dsPackets->setObjectName(QStringLiteral("dsPackets"));
  bindPackets = new GridBinding(dbgPackets, dsPackets, font);
  ShowAtLeastRows(dbgPackets);
  // A copied line is built from the dataset's fields and not from the grid's cells, joined by
  // tabs. The time stamp is left out.
  bindPackets->setCopyLine([](const TVellBufDataset& t, std::size_t) {
    QStringList parts;
    for (const char* name : {"Id", "Length", "cmdHex", "cmdName", "DataHex"})
      parts << QString::fromStdString(t.fieldByName(name).displayText());
    return parts.join(QLatin1Char('\t'));
  });
  // The time column takes its text from timeText_, which holds the chosen format; showCaption()
  // uses the same object, so grid and caption agree.
  dsPackets->setColumnText(
      1, [this](const TVellBufDataset& t, std::size_t pos) { return timeText_.text(t, pos); });
  // The text log and its caption speak of the highlighted row when it moves by itself: rolling
  // along with new rows, a row that dropped out handing its place on, a capture opened.
  connect(dsPackets, &TableModel::currentRowChanged, this, [this](int row) { followCurrent(row); });
  connect(edtPacketFilter, &QLineEdit::textChanged, this,
          [this](const QString& text) { filterChanged(text); });
  // Limits how often the counts are rewritten while packets stream in. A tick already under way is
  // not started again, so a steady flow still updates the label about every 250 ms instead of
  // putting it off for as long as packets come.
  countsTick_.setSingleShot(true);
  countsTick_.setInterval(250);
  connect(&countsTick_, &QTimer::timeout, this, [this] { showFilterCounts(); });
  connect(dsPackets, &TableModel::countsChanged, this, [this] {
    if (dsPackets->filtered() && !countsTick_.isActive()) countsTick_.start();
  });

  ppmPacketsGrid = new QMenu(dbgPackets);
  ppmPacketsGrid->setObjectName(QStringLiteral("ppmPacketsGrid"));
  ppmPacketsGrid->addAction(copyLine);
  dbgPackets->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(dbgPackets, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    ppmPacketsGrid->popup(dbgPackets->viewport()->mapToGlobal(p));
  });

  auto* logPane = new QWidget(splPackets);
  auto* logLayout = new QVBoxLayout(logPane);
  logLayout->setContentsMargins(0, 0, 0, 0);
  logLayout->setSpacing(0);
  lblPacketCaption = new QLabel(logPane);
  lblPacketCaption->setObjectName(QStringLiteral("lblPacketCaption"));
  lblPacketCaption->setContentsMargins(4, 2, 4, 2);
  lblPacketCaption->setTextInteractionFlags(Qt::TextSelectableByMouse);
  logLayout->addWidget(lblPacketCaption);
  mmoTextRcv = new QPlainTextEdit(logPane);
  mmoTextRcv->setObjectName(QStringLiteral("mmoTextRcv"));
  mmoTextRcv->setReadOnly(true);
  // Reached by Tab and Ctrl+L; its lines are selected with the keys as with the mouse.
  mmoTextRcv->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  mmoTextRcv->setFocusPolicy(Qt::StrongFocus);
  // Tab leaves the log instead of being taken by it, so the keyboard user is not caught there.
  mmoTextRcv->setTabChangesFocus(true);
  lblPacketCaption->setBuddy(mmoTextRcv);
  mmoTextRcv->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmoTextRcv->setFont(font);
  mmoTextRcv->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mmoTextRcv->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  logLayout->addWidget(mmoTextRcv, 1);
  // The decoders write to this wrapper and need not know the widget.
  memo_ = std::make_unique<PlainTextMemo>(mmoTextRcv);
  splPackets->addWidget(gridPane);
  splPackets->addWidget(logPane);
  // Height gained when the window grows goes to the grid; the log keeps its size until the user
  // drags the handle.
  splPackets->setStretchFactor(0, 1);
  splPackets->setStretchFactor(1, 0);
  splPackets->setSizes({300, 207});
  page->addWidget(splPackets, 1);
}

PacketsPage::~PacketsPage() {
  detach();
}

// May run twice, as when the owner calls it and the destructor follows: deleting a null pointer
// does nothing. The timer is stopped first so that no late tick asks for counts. Clearing the
// pointer is what makes the tests of dsPackets in the other methods work.
void PacketsPage::detach() {
  countsTick_.stop();
  timeText_.detach();
  delete dsPackets;
  dsPackets = nullptr;
}

void PacketsPage::focusFilter() {
  edtPacketFilter->setFocus(Qt::ShortcutFocusReason);
  edtPacketFilter->selectAll();
}

void PacketsPage::focusTextLog() {
  mmoTextRcv->setFocus(Qt::ShortcutFocusReason);
}

QString PacketsPage::copyLines() const {
  return bindPackets ? bindPackets->selectedLines() : QString();
}

// Makes the packet with this Id current, scrolls to it and decodes it. When the Id is not in the
// table it returns false before anything has changed, the Roll output box included.
bool PacketsPage::goToPacket(std::int64_t id) {
  if (!dsPackets || !packets_.active()) return false;
  const std::optional<std::size_t> found = findId(id);
  if (!found) return false;
  // The user chose this packet: the grid stays on it while new ones arrive.
  cbRollPacketList->setChecked(false);
  // Remembers the packet by bookmark, as a position may no longer be right after the filter is
  // cleared.
  const Bookmark target = packets_.bookmarkAt(*found);
  // The packet is in the table but the filter hides it, so the filter has to go. Clearing the
  // field runs filterChanged() at once through textChanged, and the row filter is gone before the
  // next line.
  if (dsPackets->filtered() && dsPackets->modelRow(*found) < 0) edtPacketFilter->clear();
  if (const auto pos = packets_.positionOf(target)) packets_.MoveTo(*pos);
  // Comes before revealCurrent(), which asks the model for the row of the current packet.
  dsPackets->flush();
  revealCurrent();
  showCurrentPacket();
  return true;
}

// Gives the packet's position in the whole dataset, not its row in the filtered grid. A negative
// Id finds nothing, so captionId_ at -1 means that no packet is named.
std::optional<std::size_t> PacketsPage::findId(std::int64_t id) const {
  if (!dsPackets || id < 0 || !packets_.active() || packets_.isEmpty()) return std::nullopt;
  // fieldByName() reads the active record; the scope makes `pos` active for this one read, so the
  // search does not move the current packet.
  const auto idAt = [this](std::size_t pos) {
    ActiveRowScope row(packets_, pos);
    return packets_.fieldByName("Id").asInt64();
  };
  // The current packet is tried first: it is the usual answer when the caption is redrawn, and it
  // saves the scan.
  if (idAt(packets_.recNo()) == id) return packets_.recNo();
  // Rows are in Id order, but a scan does not rely on it (10,000 rows at most).
  for (std::size_t pos = 0; pos < packets_.recordCount(); ++pos)
    if (idAt(pos) == id) return pos;
  return std::nullopt;
}

void PacketsPage::revealCurrent() {
  if (!dsPackets || !packets_.active() || packets_.isEmpty()) return;
  const int row = dsPackets->modelRow(packets_.recNo());
  // The filter hides the current packet, so there is no row to go to.
  if (row < 0) return;
  // Keeps the column the user was in; without a current index the column is -1 and becomes 0.
  const QModelIndex index = dsPackets->index(row, std::max(dbgPackets->currentIndex().column(), 0));
  QItemSelectionModel* sm = dbgPackets->selectionModel();
  if (sm->currentIndex() != index)
    sm->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // Current and selected are separate states in Qt: the index can already be the right one while
  // its row is not highlighted.
  if (!sm->isRowSelected(row, {}))
    sm->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // The view puts its layout off after model changes, so it is done now; otherwise scrollTo()
  // could work from old row positions.
  dbgPackets->doItemsLayout();
  dbgPackets->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

// Widens the command name column to the longest name in the given command table, so it need not
// grow as packets arrive. It never narrows the column: with a widest name of 250 pixels it asks
// for 262 and leaves a column of 300 alone.
void PacketsPage::fitCommandNames(const TVellBufDataset& commands) {
  if (!commands.active()) return;
  const QFontMetrics fm(dbgPackets->font());
  int widest = 0;
  for (std::size_t pos = 0; pos < commands.recordCount(); ++pos) {
    ActiveRowScope row(commands, pos);
    widest = std::max(widest, fm.horizontalAdvance(QString::fromStdString(
                                  std::string(commands.fieldByName("cmdName").asStringView()))));
  }
  QHeaderView* hh = dbgPackets->horizontalHeader();
  const int padding = 12; // the cell's margins on both sides
  if (hh->sectionSize(4) < widest + padding) hh->resizeSection(4, widest + padding);
}

void PacketsPage::setTimeFormat(TimeFormat f) {
  timeText_.setFormat(f);
  if (dsPackets)
    dsPackets->setColumnText(
        1, [this](const TVellBufDataset& t, std::size_t pos) { return timeText_.text(t, pos); });
  // The column widens to the longest text of the format (ISO's is longer than the captured
  // form); a column the user made wider stays.
  if (dbgPackets) {
    const char* longest = f == TimeFormat::Iso        ? "2024-12-14T09:49:05.500"
                          : f == TimeFormat::Captured ? "14-12-24 09:49:05.500"
                                                      : "-1000000.000";
    const int padding = 12; // the cell's margins on both sides
    const int wanted =
        dbgPackets->fontMetrics().horizontalAdvance(QString::fromLatin1(longest)) + padding;
    QHeaderView* hh = dbgPackets->horizontalHeader();
    if (hh->sectionSize(1) < wanted) hh->resizeSection(1, wanted);
  }
  // The caption shows the time too, so it is written again in the new format.
  showCaption();
}

void PacketsPage::captureRestarted() {
  timeText_.captureRestarted();
  // Ids of the new capture may repeat those of the old one. Forgetting the Id empties the caption
  // and makes followCurrent() decode the next current packet even if its number is the same.
  captionId_ = -1;
  showCaption();
}

void PacketsPage::addFilterClearButton() {
  if (!edtPacketFilter->isClearButtonEnabled()) edtPacketFilter->setClearButtonEnabled(true);
}

// Runs on every change of the field, typed or cleared by code. An empty text removes the row
// filter; any other text installs a new one.
void PacketsPage::filterChanged(const QString& text) {
  if (!text.isEmpty()) addFilterClearButton();
  if (!dsPackets) return;
  const bool hadRow = packets_.active() && !packets_.isEmpty();
  // Taken before the filter changes, so that the comparison further down can tell whether the
  // current packet was replaced.
  const Bookmark before = hadRow ? packets_.GetBookmark() : 0;
  if (text.isEmpty()) {
    dsPackets->setRowFilter({});
  } else {
    // The filter function may be copied; the shared pointer lets the copies use one matcher, built
    // once per text.
    auto matcher = std::make_shared<const PacketMatcher>(text.toStdString());
    dsPackets->setRowFilter(
        [matcher](const TVellBufDataset& packets) { return matcher->Matches(packets); });
  }
  // The counts are written at once here, so a pending tick would only repeat the work.
  countsTick_.stop();
  showFilterCounts();
  // The filter hid the packet the text log shows: it shows the one that became current.
  if (hadRow && packets_.GetBookmark() != before) showCurrentPacket();
  // Back to every packet: the grid goes to the current one instead of the top.
  if (text.isEmpty()) revealCurrent();
}

void PacketsPage::showFilterCounts() {
  if (!dsPackets || !dsPackets->filtered()) {
    // Wide enough for any count, so a new count does not lay the bar out again.
    lblPacketFilterCount->setMinimumWidth(lblPacketFilterCount->fontMetrics().horizontalAdvance(
        QStringLiteral("00000 of 00000 packets")));
    lblPacketFilterCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblPacketFilterCount->hide();
    return;
  }
  // The first number counts the rows that pass the filter, the second all packets in the dataset:
  // 12 matches among 340 read "12 of 340 packets".
  const QString text = QStringLiteral("%1 of %2 packets")
                           .arg(dsPackets->rowCount())
                           .arg(packets_.active() ? packets_.recordCount() : 0);
  if (lblPacketFilterCount->text() != text) lblPacketFilterCount->setText(text);
  lblPacketFilterCount->show();
}

// Decodes the current record into the log and remembers its Id. An empty or inactive dataset, or a
// record without an Id, sets captionId_ to -1, and the caption is then blank.
void PacketsPage::showCurrentPacket() {
  ShowPacket(packets_, *memo_);
  // Back to the first line, since the text was added line by line and may be longer than the pane.
  mmoTextRcv->moveCursor(QTextCursor::Start);
  captionId_ = packets_.active() && !packets_.isEmpty() && !packets_.fieldByName("Id").isNull()
                   ? packets_.fieldByName("Id").asInt64()
                   : -1;
  showCaption();
}

// Answers moves of the current row that the user did not make. The packet is decoded again only
// when its Id differs from the one in the log, so a mere shift of rows does not reset the log's
// scroll position or text selection.
void PacketsPage::followCurrent(int row) {
  // The user's own moves decode as the grid's handlers say (Page Up and Page Down do not).
  if (bindPackets && bindPackets->movingForUser()) return;
  const bool some =
      row >= 0 && packets_.active() && !packets_.isEmpty() && !packets_.fieldByName("Id").isNull();
  if (!some) {
    // The log keeps the table's current packet (a filter may hide it), but no row is named.
    lblPacketCaption->clear();
    return;
  }
  if (packets_.fieldByName("Id").asInt64() != captionId_)
    showCurrentPacket();
  else
    showCaption(); // named again once it is highlighted again
}

void PacketsPage::showCaption() {
  QString text;
  // Found again by its Id: the row may have moved (or left the table) since it was decoded.
  if (const auto pos = findId(captionId_)) {
    ActiveRowScope row(packets_, *pos);
    text = QStringLiteral("Packet %1 \u00B7 %2 \u00B7 %3 bytes")
               .arg(captionId_)
               .arg(timeText_.text(packets_, *pos))
               .arg(packets_.fieldByName("Length").asInt64());
  } else if (captionId_ >= 0) {
    // The packet has left the table while its text is still in the log: the number is known, but
    // its time and length can no longer be read.
    text = QStringLiteral("Packet %1").arg(captionId_);
  }
  lblPacketCaption->setText(text);
}

// Fills the blanks of a half-typed address with zeros on the right: "0x2F__" becomes 0x2F00, not
// 0x002F. The text is padded to four places before the loop, so the result has four digits even if
// the field shows fewer.
void PacketsPage::completeDumpAddress() {
  const QString shown = mkeDumpAddress->displayText();
  QString digits = shown.mid(2, 4).leftJustified(4, QLatin1Char('_'));
  for (QChar& c : digits)
    if (!isUpperHex(c)) c = QLatin1Char('0');
  mkeDumpAddress->setText(QStringLiteral("0x") + digits);
}

// Reads the four places after "0x", so "0x0200" gives 512. A blank still shown as "_" fails the
// test and throws with the digits in the message; completeDumpAddress() fills such blanks
// beforehand.
std::uint16_t PacketsPage::dumpAddress() const {
  const QString digits = mkeDumpAddress->displayText().mid(2, 4);
  bool ok = digits.size() == 4;
  for (QChar c : digits) ok = ok && isUpperHex(c);
  if (!ok) throw Error("'" + digits.toStdString() + "' is not a valid hexadecimal address");
  return static_cast<std::uint16_t>(digits.toUInt(nullptr, 16));
}

// Returning true consumes the key, so neither the field nor its parents see it; everything else
// goes on to the base class.
bool PacketsPage::eventFilter(QObject* watched, QEvent* e) {
  if (watched == edtPacketFilter && e->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
    // Clearing the field also removes the row filter, by way of filterChanged().
    edtPacketFilter->clear();
    return true;
  }
  if (watched == mkeDumpAddress && e->type() == QEvent::KeyPress) {
    const QString t = static_cast<QKeyEvent*>(e)->text();
    // Backspace, the arrows and shortcuts such as Ctrl+V give no printable text, so they pass and
    // the field stays editable.
    if (t.size() == 1 && t[0].isPrint()) {
      const QChar c = t[0];
      const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
      if (!hex) return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

} // namespace motlin
