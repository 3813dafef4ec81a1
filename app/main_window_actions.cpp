// The window's actions, with their captions, hints, shortcuts and icons, and the menus and tool
// bars that show them.

#include "app/error_report.h"
#include "app/main_window.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

// The icons live in the window's static library, whose resources are not registered by
// themselves.
static void initIconResources() {
  Q_INIT_RESOURCE(icons);
}

namespace motlin {

namespace {

const char* const kIconFiles[11] = {
    "coordinator", "router",       "end_device", "reset_cc2480", "reset_msp430", "make_sink",
    "set_clock",   "reload_ports", "conn_panel", "connect",      "disconnect",
};

} // namespace

void TfrmMain::buildActions() {
  initIconResources();
  ActionList1 = new QObject(this);
  ActionList1->setObjectName(QStringLiteral("ActionList1"));
  struct ActionDef {
    QAction** slot;
    const char* name;
    const char* category;
    const char* caption;
    const char* hint;
    QKeySequence shortcut;
    int image;
    bool enabled;
  };
  const ActionDef defs[] = {
      {&actSetCoord,
       "actSetCoord",
       "Device",
       "&Coordinator",
       "Set device as Coordinator",
       {},
       0,
       false},
      {&actSetRouter, "actSetRouter", "Device", "&Router", "Set device as Router", {}, 1, false},
      {&actSetEndDevice,
       "actSetEndDevice",
       "Device",
       "&End Device",
       "Set device as End Device",
       {},
       2,
       false},
      {&actResetCC2480, "actResetCC2480", "Device", "&CC2480", "Reset CC2480", {}, 3, false},
      {&actResetMSP430, "actResetMSP430", "Device", "&MSP430", "Reset MSP430", {}, 4, false},
      {&actMakeSink,
       "actMakeSink",
       "Device",
       "&Make sink",
       "Make device a data sink.",
       {},
       5,
       false},
      {&actSetClock,
       "actSetClock",
       "Device",
       "Set &Clock",
       "Set time on current device to current time from PC.",
       {},
       6,
       false},
      {&actConnOpen,
       "actConnOpen",
       "Connection",
       "&Connect",
       "Open connection with the configured values",
       {},
       9,
       false},
      {&actConnClose,
       "actConnClose",
       "Connection",
       "&Disconnect",
       "Close the connection if it is open",
       {},
       10,
       false},
      {&actEnumerateSerial,
       "actEnumerateSerial",
       "Connection",
       "&Reload serial port list",
       "Read serial ports from the system and refresh the list on the proram",
       {},
       7,
       true},
      {&actFileNew, "actFileNew", "File", "&New", "Discard current data to restart collecting",
       QKeySequence(Qt::CTRL | Qt::Key_N), -1, true},
      {&actSeparator, "actSeparator", "Menu - Generic", "-", "", {}, -1, false},
      {&actViewConnPanel,
       "actViewConnPanel",
       "View",
       "&Show Connection setup panel",
       "Show Connection setup panel",
       {},
       8,
       true},
      {&actPacketsCopyLine, "actPacketsCopyLine", "Packets", "&Copy Line", "", {}, -1, true},
      {&actMemoryDump, "actMemoryDump", "Device", "Dump", "Dump MSP430 memory.", {}, -1, false},
      {&actFileClean, "actFileClean", "File", "C&lean", "Clean curent capture and resume",
       QKeySequence(Qt::CTRL | Qt::Key_R), -1, false},
      {&actFileOpen, "actFileOpen", "File", "&Open...", "Open a previously saved file",
       QKeySequence(Qt::CTRL | Qt::Key_O), -1, true},
      {&actFileSave, "actFileSave", "File", "&Save", "Save the file with the same name",
       QKeySequence(Qt::CTRL | Qt::Key_S), -1, true},
      {&actFileSaveAs,
       "actFileSaveAs",
       "File",
       "Save &as...",
       "Chose a new local and name of a file to save",
       {},
       -1,
       true},
      {&actFileExport,
       "actFileExport",
       "File",
       "&Export...",
       "Export current data to a csv file.",
       {},
       -1,
       true},
      {&actFileExit, "actFileExit", "File", "E&xit", "Exit the application",
       QKeySequence(Qt::CTRL | Qt::Key_X), -1, true},
  };
  for (const ActionDef& s : defs) {
    auto* a = new QAction(QString::fromUtf8(s.caption), ActionList1);
    a->setObjectName(QString::fromLatin1(s.name));
    a->setProperty("category", QString::fromLatin1(s.category));
    a->setProperty("imageIndex", s.image);
    a->setToolTip(QString::fromUtf8(s.hint));
    a->setStatusTip(QString::fromUtf8(s.hint));
    if (!s.shortcut.isEmpty()) a->setShortcut(s.shortcut);
    if (s.image >= 0)
      a->setIcon(QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(kIconFiles[s.image]))));
    a->setEnabled(s.enabled);
    *s.slot = a;
  }
  actSeparator->setSeparator(true);
  actViewConnPanel->setCheckable(true);
  actViewConnPanel->setChecked(true);
  // A menu draws a checked item that has an icon as a slightly sunken icon, which is hard to
  // tell from an unchecked one; without the icon it draws a check mark.
  actViewConnPanel->setIconVisibleInMenu(false);
  // Ctrl+C in the packet grid copies the selected rows in this form; elsewhere (the text log) it
  // keeps its usual meaning.
  actPacketsCopyLine->setShortcut(QKeySequence::Copy);
  actPacketsCopyLine->setShortcutContext(Qt::WidgetShortcut);

  actFileOpenRecording = new QAction(QStringLiteral("Open Re&cording..."), ActionList1);
  actFileOpenRecording->setObjectName(QStringLiteral("actFileOpenRecording"));
  actFileOpenRecording->setProperty("category", QStringLiteral("File"));
  actFileOpenRecording->setToolTip(QStringLiteral("Open a recording folder over a time range"));
  actFileOpenRecording->setStatusTip(actFileOpenRecording->toolTip());

  // Long sessions: recording to disk, and reconnecting when the device comes back.
  actFileRecord = new QAction(QStringLiteral("&Record..."), ActionList1);
  actFileRecord->setObjectName(QStringLiteral("actFileRecord"));
  actFileRecord->setProperty("category", QStringLiteral("File"));
  actFileRecord->setToolTip(QStringLiteral("Record every packet to capture files in a folder"));
  actFileRecord->setStatusTip(actFileRecord->toolTip());
  actFileRecord->setIcon(QIcon(QStringLiteral(":/icons/record.svg")));
  actFileRecord->setCheckable(true);
  actConnReconnect = new QAction(QStringLiteral("Reconnect &automatically"), ActionList1);
  actConnReconnect->setObjectName(QStringLiteral("actConnReconnect"));
  actConnReconnect->setProperty("category", QStringLiteral("Connection"));
  actConnReconnect->setToolTip(
      QStringLiteral("Connect again when the device that went away comes back"));
  actConnReconnect->setStatusTip(actConnReconnect->toolTip());
  actConnReconnect->setCheckable(true);
  actConnReconnect->setChecked(true);

  auto bind = [this](QAction* a, void (TfrmMain::*handler)()) {
    connect(a, &QAction::triggered, this, Guarded([this, handler] { (this->*handler)(); }));
  };
  bind(actSetCoord, &TfrmMain::actSetCoordExecute);
  bind(actSetRouter, &TfrmMain::actSetRouterExecute);
  bind(actSetEndDevice, &TfrmMain::actSetEndDeviceExecute);
  bind(actResetCC2480, &TfrmMain::actResetCC2480Execute);
  bind(actResetMSP430, &TfrmMain::actResetMSP430Execute);
  bind(actMakeSink, &TfrmMain::actMakeSinkExecute);
  bind(actSetClock, &TfrmMain::actSetClockExecute);
  bind(actConnOpen, &TfrmMain::actConnOpenExecute);
  bind(actConnClose, &TfrmMain::actConnCloseExecute);
  bind(actEnumerateSerial, &TfrmMain::actEnumerateSerialExecute);
  // New, Open, Clean and Exit ask about unkept packets in the actions themselves, so that the New
  // that Open and Clean run inside asks nothing.
  connect(actFileNew, &QAction::triggered, this, Guarded([this] {
            if (ConfirmDiscard()) actFileNewExecute();
          }));
  bind(actViewConnPanel, &TfrmMain::actViewConnPanelExecute);
  bind(actPacketsCopyLine, &TfrmMain::actPacketsCopyLineExecute);
  bind(actMemoryDump, &TfrmMain::actMemoryDumpExecute);
  connect(actFileClean, &QAction::triggered, this, Guarded([this] {
            if (ConfirmDiscard()) actFileCleanExecute();
          }));
  connect(actFileOpen, &QAction::triggered, this, Guarded([this] {
            if (ConfirmDiscard()) actFileOpenExecute();
          }));
  connect(actFileOpenRecording, &QAction::triggered, this, Guarded([this] {
            if (ConfirmDiscard()) actFileOpenRecordingExecute();
          }));
  bind(actFileRecord, &TfrmMain::actFileRecordExecute);
  bind(actConnReconnect, &TfrmMain::actConnReconnectExecute);
  bind(actFileSave, &TfrmMain::actFileSaveExecute);
  bind(actFileSaveAs, &TfrmMain::actFileSaveAsExecute);
  bind(actFileExport, &TfrmMain::actFileExportExecute);
  connect(actFileExit, &QAction::triggered, this, [this] { close(); }); // closeEvent asks
}

void TfrmMain::buildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu1"));
  miFile = bar->addMenu(QStringLiteral("&File"));
  miFile->setObjectName(QStringLiteral("miFile"));
  miFile->addAction(actFileNew);
  miFile->addSeparator();
  miFile->addAction(actFileClean);
  miFile->addSeparator();
  miFile->addAction(actFileOpen);
  miFile->addAction(actFileOpenRecording);
  miFile->addAction(actFileSave);
  miFile->addAction(actFileSaveAs);
  miFile->addSeparator();
  miFile->addAction(actFileRecord);
  miFile->addSeparator();
  miFile->addAction(actFileExport);
  miFile->addSeparator();
  miFile->addAction(actFileExit);

  miView = bar->addMenu(QStringLiteral("&View"));
  miView->setObjectName(QStringLiteral("miView"));
  miView->addAction(actViewConnPanel);
  buildViewActions();

  miConnection = bar->addMenu(QStringLiteral("&Connection"));
  miConnection->setObjectName(QStringLiteral("miConnection"));
  miConnection->addAction(actEnumerateSerial);
  miConnection->addSeparator();
  miConnection->addAction(actConnOpen);
  miConnection->addAction(actConnClose);
  miConnection->addSeparator();
  miConnection->addAction(actConnReconnect);

  miDevice = bar->addMenu(QStringLiteral("&Device"));
  miDevice->setObjectName(QStringLiteral("miDevice"));
  miSetType = miDevice->addMenu(QStringLiteral("Set &type"));
  miSetType->setObjectName(QStringLiteral("miSetType"));
  miSetType->addAction(actSetCoord);
  miSetType->addAction(actSetRouter);
  miSetType->addAction(actSetEndDevice);
  miReset = miDevice->addMenu(QStringLiteral("&Reset"));
  miReset->setObjectName(QStringLiteral("miReset"));
  miReset->addAction(actResetCC2480);
  miReset->addAction(actResetMSP430);
  miDevice->addSeparator();
  miDevice->addAction(actMakeSink);
  miDevice->addAction(actSetClock);
}

void TfrmMain::buildToolBars(QWidget* central) {
  pnlToolBars = new QWidget(central);
  pnlToolBars->setObjectName(QStringLiteral("pnlToolBars"));
  pnlToolBars->setFixedHeight(32);
  auto* row = new QHBoxLayout(pnlToolBars);
  row->setContentsMargins(2, 0, 2, 0);
  row->setSpacing(4);
  auto makeBar = [this](const QString& name) {
    auto* bar = new QToolBar(pnlToolBars);
    bar->setObjectName(name);
    bar->setIconSize(QSize(16, 16));
    bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    bar->setMovable(false);
    bar->setFloatable(false);
    return bar;
  };
  tbrView = makeBar(QStringLiteral("tbrView"));
  tbrView->addAction(actViewConnPanel);
  tbrView->addSeparator();
  tbrView->addAction(actConnOpen);
  tbrView->addAction(actConnClose);
  tbrView->addSeparator();
  tbrView->addAction(actFileRecord);
  tbrDevice = makeBar(QStringLiteral("tbrDevice"));
  tbrDevice->addAction(actSetCoord);
  tbrDevice->addAction(actSetRouter);
  tbrDevice->addAction(actSetEndDevice);
  tbrDevice->addSeparator();
  tbrDevice->addAction(actResetCC2480);
  tbrDevice->addAction(actResetMSP430);
  tbrDevice->addSeparator();
  tbrDevice->addAction(actMakeSink);
  tbrDevice->addAction(actSetClock);
  row->addWidget(tbrView);
  row->addWidget(tbrDevice);
  row->addStretch(1);
}

} // namespace motlin
