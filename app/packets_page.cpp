#include "app/packets_page.h"

#include "decode/show_packet.h"
#include "store/errors.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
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

bool isUpperHex(QChar c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

} // namespace

PacketsPage::PacketsPage(TVellBufDataset& packets, QAction* dump, QAction* exportCsv,
                         QAction* copyLine, QWidget* parent)
    : QWidget(parent), packets_(packets) {
  setObjectName(QStringLiteral("tsPackets"));
  auto* page = new QVBoxLayout(this);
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
  mkeDumpAddress->installEventFilter(this);
  bar->addWidget(mkeDumpAddress);

  bar->addWidget(new QLabel(QStringLiteral("Size:"), pnlPacketListOptions));
  speDumpSize = new QSpinBox(pnlPacketListOptions);
  speDumpSize->setObjectName(QStringLiteral("speDumpSize"));
  speDumpSize->setRange(1, 64);
  speDumpSize->setValue(1);
  bar->addWidget(speDumpSize);

  auto makeActionButton = [this](const char* name, QAction* action) {
    auto* b = new QPushButton(action->text(), pnlPacketListOptions);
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
  splPackets->setChildrenCollapsible(false);
  dbgPackets = new QTableView(splPackets);
  dbgPackets->setObjectName(QStringLiteral("dbgPackets"));
  const QFont font = GridFont();
  dsPackets = new TableModel(packets,
                             {{"Id", QStringLiteral("Id"), 48, true},
                              {"TimeStamp", QStringLiteral("TimeStamp"), 170},
                              {"Length", QStringLiteral("Length"), 48},
                              {"cmdHex", QStringLiteral("Cmd"), 40},
                              {"cmdName", QStringLiteral("Command Name"), 220},
                              {"DataHex", QStringLiteral("Data Hex"), 160}},
                             this);
  dsPackets->setObjectName(QStringLiteral("dsPackets"));
  new GridBinding(dbgPackets, dsPackets, font);

  ppmPacketsGrid = new QMenu(dbgPackets);
  ppmPacketsGrid->setObjectName(QStringLiteral("ppmPacketsGrid"));
  ppmPacketsGrid->addAction(copyLine);
  dbgPackets->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(dbgPackets, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    ppmPacketsGrid->popup(dbgPackets->viewport()->mapToGlobal(p));
  });

  mmoTextRcv = new QPlainTextEdit(splPackets);
  mmoTextRcv->setObjectName(QStringLiteral("mmoTextRcv"));
  mmoTextRcv->setReadOnly(true);
  mmoTextRcv->setLineWrapMode(QPlainTextEdit::NoWrap);
  mmoTextRcv->setFont(font);
  mmoTextRcv->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  mmoTextRcv->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  memo_ = std::make_unique<PlainTextMemo>(mmoTextRcv);
  splPackets->addWidget(dbgPackets);
  splPackets->addWidget(mmoTextRcv);
  splPackets->setStretchFactor(0, 1);
  splPackets->setStretchFactor(1, 0);
  splPackets->setSizes({300, 207});
  page->addWidget(splPackets, 1);
}

PacketsPage::~PacketsPage() {
  detach();
}

void PacketsPage::detach() {
  delete dsPackets;
  dsPackets = nullptr;
}

void PacketsPage::showCurrentPacket() {
  ShowPacket(packets_, *memo_);
  mmoTextRcv->moveCursor(QTextCursor::Start);
}

void PacketsPage::completeDumpAddress() {
  const QString shown = mkeDumpAddress->displayText();
  QString digits = shown.mid(2, 4).leftJustified(4, QLatin1Char('_'));
  for (QChar& c : digits)
    if (!isUpperHex(c)) c = QLatin1Char('0');
  mkeDumpAddress->setText(QStringLiteral("0x") + digits);
}

std::uint16_t PacketsPage::dumpAddress() const {
  const QString digits = mkeDumpAddress->displayText().mid(2, 4);
  bool ok = digits.size() == 4;
  for (QChar c : digits) ok = ok && isUpperHex(c);
  if (!ok) throw Error("'" + digits.toStdString() + "' is not a valid hexadecimal address");
  return static_cast<std::uint16_t>(digits.toUInt(nullptr, 16));
}

bool PacketsPage::eventFilter(QObject* watched, QEvent* e) {
  if (watched == mkeDumpAddress && e->type() == QEvent::KeyPress) {
    const QString t = static_cast<QKeyEvent*>(e)->text();
    if (t.size() == 1 && t[0].isPrint()) {
      const QChar c = t[0];
      const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
      if (!hex) return true;
    }
  }
  return QWidget::eventFilter(watched, e);
}

} // namespace motlin
