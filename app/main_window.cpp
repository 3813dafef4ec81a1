#include "app/main_window.h"

#include "app/app_title.h"
#include "app/error_report.h"
#include "capture/packet_table.h"
#include "capture/process_packet.h"
#include "decode/show_packet.h"
#include "link/command_frames.h"
#include "measure/csv_export.h"
#include "measure/measure_tables.h"
#include "store/capture_file.h"
#include "store/errors.h"

#include <QAction>
#include <QApplication>
#include <QChartView>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTextCursor>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <dirent.h>
#include <unistd.h>

#include <cmath>

// The icons live in the window's static library, whose resources are not registered by
// themselves.
static void initIconResources() {
  Q_INIT_RESOURCE(icons);
}

namespace motlin {

namespace {

// Where serial devices show up: the program's two prefixes first, then the names Linux gives
// USB serial adapters ("tty." never matches those, so nothing is listed twice).
const char* const kPortPrefixes[] = {"cu.", "tty.", "ttyUSB", "ttyACM"};

const char kMtqOpenFilter[] = "MTQ Files(*.mtq)|*.mtq|All File Types(*.*)|*.*";
const char kMtqSaveFilter[] = "MTQ Files (*.mtq)|*.mtq|All File (*.*)|*.*";
const char kCsvFilter[] = "Comma separated value (*.csv)|*.csv|All files (*.*)|*.*";

std::string localPath(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

const char* const kIconFiles[11] = {
    "coordinator", "router",       "end_device", "reset_cc2480", "reset_msp430", "make_sink",
    "set_clock",   "reload_ports", "conn_panel", "connect",      "disconnect",
};

QFont gridFont() {
  QFont f(QStringLiteral("Courier New"));
  f.setStyleHint(QFont::TypeWriter);
  f.setFixedPitch(true);
  f.setPixelSize(12);
  return f;
}

} // namespace

const LocalClock& DefaultLocalClock() {
  static const SystemLocalClock clock;
  return clock;
}

TfrmMain::TfrmMain(const LocalClock& clock, QString deviceFolder, QWidget* parent)
    : QMainWindow(parent), clock_(clock), deviceFolder_(std::move(deviceFolder)) {
  initIconResources();
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("Motlin"));
  resize(579, 657);
  setMinimumSize(344, 450);

  MessageBox = [this](const QString& caption, const QString& text) {
    QMessageBox::critical(this, caption, text, QMessageBox::Ok);
  };

  SetupCommandTable(bdsCommands);
  SetupPacketTable(bdsPackets, bdsCommands, state);
  SetupSensorsTable(bdsSensors, state.TodayUnix);
  SetupPTPTimingTable(bdsPTPTiming, state.TodayUnix);

  Serial = new SerialComponent(this);
  Serial->setObjectName(QStringLiteral("Serial"));
  connect(Serial, &SerialComponent::dataReceived, this, [this] { SerialRxData(); });

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  setCentralWidget(central);

  buildActions();
  buildMenus();
  buildToolBars(central);
  layout->addWidget(pnlToolBars);
  buildConnPanel();
  layout->addWidget(pnlConnSetup);

  PageControl1 = new QTabWidget(central);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  layout->addWidget(PageControl1, 1);
  buildPacketsPage();
  tsSensors = buildMeasurePage(QStringLiteral("Sensors"), cmbSensorsDevice, splSensors, chtSensors,
                               cbRollSensorList, btnSensorExport, dbgSensors);
  tsSensors->setObjectName(QStringLiteral("tsSensors"));
  tsPTP = buildMeasurePage(QStringLiteral("PTP"), cmbPTPTimingDevice, splPTP, chtPTPTiming,
                           cbRollPtpList, btnPTPExport, dbgPTPTiming);
  tsPTP->setObjectName(QStringLiteral("tsPTP"));
  PageControl1->addTab(tsSensors, QStringLiteral("Sensors"));
  PageControl1->addTab(tsPTP, QStringLiteral("PTP Timings"));
  PageControl1->setCurrentIndex(0);

  const QFont font = gridFont();
  dsSensors = new TableModel(bdsSensors,
                             {{"Id", QStringLiteral("Id"), 48, true},
                              {"DeviceHex", QStringLiteral("Device"), 140},
                              {"TempTime", QStringLiteral("Temp. Time (s)"), 130},
                              {"TempValue", QStringLiteral("Temp. Value (°C)"), 120},
                              {"VoltTime", QStringLiteral("Volt. Time (s)"), 130},
                              {"VoltValue", QStringLiteral("Volt. Value (V)"), 120},
                              {"LumTime", QStringLiteral("Lum. Time (s)"), 130},
                              {"LumValue", QStringLiteral("Lum. Value (unk)"), 120}},
                             this);
  new GridBinding(dbgSensors, dsSensors, font);
  dsPTPTiming = new TableModel(bdsPTPTiming,
                               {{"Id", QStringLiteral("Id"), 48, true},
                                {"DeviceHex", QStringLiteral("Device"), 140},
                                {"PTPTime", QStringLiteral("PTP Time (s)"), 130},
                                {"DelayToMaster", QStringLiteral("Delay to Master (ns)"), 160},
                                {"LastAdjust", QStringLiteral("Last Adjust (ns)"), 130}},
                               this);
  new GridBinding(dbgPTPTiming, dsPTPTiming, font);

  dcsSensors = MakeSensorsChart(chtSensors, bdsSensors);
  dcsPTPTiming = MakePTPTimingChart(chtPTPTiming, bdsPTPTiming);
  mirrorDeviceList(lstSensorsDevice, cmbSensorsDevice);
  mirrorDeviceList(lstPTPTimingDevice, cmbPTPTimingDevice);
  AttachMeasureViews(bdsPackets, views);
  // Only the user's choice rebuilds; the lists' own changes move the drop-downs silently.
  connect(cmbSensorsDevice, &QComboBox::activated, this,
          Guarded([this] { cmbSensorsDeviceChange(); }));
  connect(cmbPTPTimingDevice, &QComboBox::activated, this,
          Guarded([this] { cmbPTPTimingDeviceChange(); }));
  connect(cbRollSensorList, &QCheckBox::toggled, this,
          [this](bool on) { views.cbRollSensorList = on; });
  connect(cbRollPtpList, &QCheckBox::toggled, this, [this](bool on) { views.cbRollPtpList = on; });
  views.cbRollSensorList = cbRollSensorList->isChecked();
  views.cbRollPtpList = cbRollPtpList->isChecked();
  connect(btnSensorExport, &QPushButton::clicked, this,
          Guarded([this] { btnSensorExportClick(); }));
  connect(btnPTPExport, &QPushButton::clicked, this, Guarded([this] { btnPTPExportClick(); }));

  FileDialog = [this](const FileDialogSpec& def) { return ShowFileDialog(this, def); };
  FileIsWritable = [](const QString& path) {
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
  };
  SaveDialog.mode = FileDialogSpec::Mode::Save;
  SaveDialog.filter = QString::fromLatin1(kCsvFilter);

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setFixedHeight(20);
  StatusBar1->setSizeGripEnabled(true);
  StatusPanel = new QLabel(QStringLiteral("No connection"), StatusBar1);
  StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
  StatusPanel->setMinimumWidth(50);
  StatusBar1->addWidget(StatusPanel, 1);
  setStatusBar(StatusBar1);

  RunGuarded([this] { FormCreate(); });
}

TfrmMain::~TfrmMain() {
  FormClose();
  FormDestroy();
  // The grid models observe the tables, which are members and go before the child objects.
  delete dsPackets;
  delete dsSensors;
  delete dsPTPTiming;
}

void TfrmMain::buildActions() {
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
       "Coordinator",
       "Set device as Coordinator",
       {},
       0,
       false},
      {&actSetRouter, "actSetRouter", "Device", "Router", "Set device as Router", {}, 1, false},
      {&actSetEndDevice,
       "actSetEndDevice",
       "Device",
       "End Device",
       "Set device as End Device",
       {},
       2,
       false},
      {&actResetCC2480, "actResetCC2480", "Device", "CC2480", "Reset CC2480", {}, 3, false},
      {&actResetMSP430, "actResetMSP430", "Device", "MSP430", "Reset MSP430", {}, 4, false},
      {&actMakeSink,
       "actMakeSink",
       "Device",
       "Make sink",
       "Make device a data sink.",
       {},
       5,
       false},
      {&actSetClock,
       "actSetClock",
       "Device",
       "Set Clock",
       "Set time on current device to current time from PC.",
       {},
       6,
       false},
      {&actConnOpen,
       "actConnOpen",
       "Connection",
       "Connect",
       "Open connection with the configured values",
       {},
       9,
       false},
      {&actConnClose,
       "actConnClose",
       "Connection",
       "Disconnect",
       "Close the connection if it is open",
       {},
       10,
       false},
      {&actEnumerateSerial,
       "actEnumerateSerial",
       "Connection",
       "Reload serial port list",
       "Read serial ports from the system and refresh the list on the proram",
       {},
       7,
       true},
      {&actFileNew, "actFileNew", "File", "New", "Discard current data to restart collecting",
       QKeySequence(Qt::CTRL | Qt::Key_N), -1, true},
      {&actSeparator, "actSeparator", "Menu - Generic", "-", "", {}, -1, false},
      {&actViewConnPanel,
       "actViewConnPanel",
       "View",
       "Show Connection setup panel",
       "Show Connection setup panel",
       {},
       8,
       true},
      {&actPacketsCopyLine, "actPacketsCopyLine", "Packets", "Copy Line", "", {}, -1, true},
      {&actMemoryDump, "actMemoryDump", "Device", "Dump", "Dump MSP430 memory.", {}, -1, false},
      {&actFileClean, "actFileClean", "File", "Clean", "Clean curent capture and resume",
       QKeySequence(Qt::CTRL | Qt::Key_R), -1, false},
      {&actFileOpen, "actFileOpen", "File", "Open...", "Open a previously saved file",
       QKeySequence(Qt::CTRL | Qt::Key_O), -1, true},
      {&actFileSave, "actFileSave", "File", "Save", "Save the file with the same name",
       QKeySequence(Qt::CTRL | Qt::Key_S), -1, true},
      {&actFileSaveAs,
       "actFileSaveAs",
       "File",
       "Save as...",
       "Chose a new local and name of a file to save",
       {},
       -1,
       true},
      {&actFileExport,
       "actFileExport",
       "File",
       "Export...",
       "Export current data to a csv file.",
       {},
       -1,
       true},
      {&actFileExit, "actFileExit", "File", "Exit", "Exit the application",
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
  bind(actFileNew, &TfrmMain::actFileNewExecute);
  bind(actViewConnPanel, &TfrmMain::actViewConnPanelExecute);
  bind(actPacketsCopyLine, &TfrmMain::actPacketsCopyLineExecute);
  bind(actMemoryDump, &TfrmMain::actMemoryDumpExecute);
  bind(actFileClean, &TfrmMain::actFileCleanExecute);
  bind(actFileOpen, &TfrmMain::actFileOpenExecute);
  bind(actFileSave, &TfrmMain::actFileSaveExecute);
  bind(actFileSaveAs, &TfrmMain::actFileSaveAsExecute);
  bind(actFileExport, &TfrmMain::actFileExportExecute);
  connect(actFileExit, &QAction::triggered, this, [this] { close(); });
}

void TfrmMain::buildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu1"));
  miFile = bar->addMenu(QStringLiteral("File"));
  miFile->setObjectName(QStringLiteral("miFile"));
  miFile->addAction(actFileNew);
  miFile->addSeparator();
  miFile->addAction(actFileClean);
  miFile->addSeparator();
  miFile->addAction(actFileOpen);
  miFile->addAction(actFileSave);
  miFile->addAction(actFileSaveAs);
  miFile->addSeparator();
  miFile->addAction(actFileExport);
  miFile->addSeparator();
  miFile->addAction(actFileExit);

  miView = bar->addMenu(QStringLiteral("View"));
  miView->setObjectName(QStringLiteral("miView"));
  miView->addAction(actViewConnPanel);

  miConnection = bar->addMenu(QStringLiteral("Connection"));
  miConnection->setObjectName(QStringLiteral("miConnection"));
  miConnection->addAction(actEnumerateSerial);
  miConnection->addSeparator();
  miConnection->addAction(actConnOpen);
  miConnection->addAction(actConnClose);

  miDevice = bar->addMenu(QStringLiteral("Device"));
  miDevice->setObjectName(QStringLiteral("miDevice"));
  miSetType = miDevice->addMenu(QStringLiteral("Set type"));
  miSetType->setObjectName(QStringLiteral("miSetType"));
  miSetType->addAction(actSetCoord);
  miSetType->addAction(actSetRouter);
  miSetType->addAction(actSetEndDevice);
  miReset = miDevice->addMenu(QStringLiteral("Reset"));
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

void TfrmMain::buildConnPanel() {
  pnlConnSetup = new QWidget(centralWidget());
  pnlConnSetup->setObjectName(QStringLiteral("pnlConnSetup"));
  pnlConnSetup->setFixedHeight(72);
  auto* grid = new QGridLayout(pnlConnSetup);
  grid->setContentsMargins(6, 4, 6, 4);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(6);

  auto makeCombo = [this](const char* name, const char* hint, const QStringList& items,
                          int chosen) {
    auto* c = new QComboBox(pnlConnSetup);
    c->setObjectName(QString::fromLatin1(name));
    c->setEditable(false);
    c->setToolTip(QString::fromUtf8(hint));
    c->addItems(items);
    c->setCurrentIndex(chosen);
    return c;
  };

  btnEnumerateSerial = new QToolButton(pnlConnSetup);
  btnEnumerateSerial->setObjectName(QStringLiteral("btnEnumerateSerial"));
  btnEnumerateSerial->setDefaultAction(actEnumerateSerial);
  btnEnumerateSerial->setToolButtonStyle(Qt::ToolButtonIconOnly);
  btnEnumerateSerial->setIconSize(QSize(16, 16));
  cmbSerialSelect = makeCombo("cmbSerialSelect", "Select serial port", {}, -1);
  cmbSerialSelect->setFixedWidth(220);
  cmbBaudRate = makeCombo("cmbBaudRate", "Baud rate",
                          {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "57600",
                           "115200", "230400", "460800", "921600"},
                          5);
  cmbDataBits = makeCombo("cmbDataBits", "Number of bits", {"5", "6", "7", "8"}, 3);
  cmbParity = makeCombo("cmbParity", "Parity", {"None", "Space", "Even", "Odd", "Mark"}, 0);
  cmbStopBits = makeCombo("cmbStopBits", "Stop bits", {"1", "2"}, 0);
  connect(cmbSerialSelect, &QComboBox::currentIndexChanged, this,
          Guarded([this] { cmbSerialSelectChange(); }));

  auto makeButton = [this](const char* name, QAction* action) {
    auto* b = new QPushButton(action->text(), pnlConnSetup);
    b->setObjectName(QString::fromLatin1(name));
    b->setFixedWidth(80);
    b->setToolTip(action->toolTip());
    b->setEnabled(action->isEnabled());
    connect(b, &QPushButton::clicked, action, &QAction::trigger);
    connect(action, &QAction::changed, b, [b, action] { b->setEnabled(action->isEnabled()); });
    return b;
  };
  btnOpenSerial = makeButton("btnOpenSerial", actConnOpen);
  btnCloseSerial = makeButton("btnCloseSerial", actConnClose);

  auto* row1 = new QHBoxLayout;
  row1->addWidget(btnEnumerateSerial);
  row1->addWidget(cmbSerialSelect);
  row1->addWidget(cmbBaudRate);
  row1->addStretch(1);
  auto* row2 = new QHBoxLayout;
  row2->addWidget(cmbDataBits);
  row2->addWidget(cmbParity);
  row2->addWidget(cmbStopBits);
  row2->addWidget(btnOpenSerial);
  row2->addWidget(btnCloseSerial);
  row2->addStretch(1);
  grid->addLayout(row1, 0, 0);
  grid->addLayout(row2, 1, 0);
}

void TfrmMain::buildPacketsPage() {
  tsPackets = new QWidget(PageControl1);
  tsPackets->setObjectName(QStringLiteral("tsPackets"));
  auto* page = new QVBoxLayout(tsPackets);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  pnlPacketListOptions = new QWidget(tsPackets);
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
  btnPacketDump = makeActionButton("btnPacketDump", actMemoryDump);
  bar->addWidget(btnPacketDump);
  auto* sep = new QFrame(pnlPacketListOptions);
  sep->setFrameShape(QFrame::VLine);
  sep->setFrameShadow(QFrame::Sunken);
  bar->addWidget(sep);
  btnPacketExport = makeActionButton("btnPacketExport", actFileExport);
  bar->addWidget(btnPacketExport);
  page->addWidget(pnlPacketListOptions);

  splPackets = new QSplitter(Qt::Vertical, tsPackets);
  splPackets->setObjectName(QStringLiteral("splPackets"));
  splPackets->setHandleWidth(5);
  splPackets->setChildrenCollapsible(false);
  dbgPackets = new QTableView(splPackets);
  dbgPackets->setObjectName(QStringLiteral("dbgPackets"));
  const QFont font = gridFont();
  dsPackets = new TableModel(bdsPackets,
                             {{"Id", QStringLiteral("Id"), 48, true},
                              {"TimeStamp", QStringLiteral("TimeStamp"), 170},
                              {"Length", QStringLiteral("Length"), 48},
                              {"cmdHex", QStringLiteral("Cmd"), 40},
                              {"cmdName", QStringLiteral("Command Name"), 220},
                              {"DataHex", QStringLiteral("Data Hex"), 160}},
                             this);
  dsPackets->setObjectName(QStringLiteral("dsPackets"));
  new GridBinding(dbgPackets, dsPackets, font);
  dbgPackets->installEventFilter(this);
  connect(dbgPackets, &QTableView::clicked, this, Guarded([this] { dbgPacketsCellClick(); }));

  ppmPacketsGrid = new QMenu(dbgPackets);
  ppmPacketsGrid->setObjectName(QStringLiteral("ppmPacketsGrid"));
  ppmPacketsGrid->addAction(actPacketsCopyLine);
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
  PageControl1->addTab(tsPackets, QStringLiteral("Packets"));
}

QWidget* TfrmMain::buildMeasurePage(const QString& name, QComboBox*& chooser, QSplitter*& splitter,
                                    ChartView*& chart, QCheckBox*& roll, QPushButton*& exportButton,
                                    QTableView*& grid) {
  const bool sensors = name == QLatin1String("Sensors");
  auto* page = new QWidget(PageControl1);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  chooser = new QComboBox(page);
  chooser->setObjectName(sensors ? QStringLiteral("cmbSensorsDevice")
                                 : QStringLiteral("cmbPTPTimingDevice"));
  chooser->setEditable(false);
  chooser->setToolTip(QStringLiteral("Select device to show graphic"));
  chooser->addItem(QString());
  layout->addWidget(chooser);

  splitter = new QSplitter(Qt::Vertical, page);
  splitter->setObjectName(sensors ? QStringLiteral("splSensors") : QStringLiteral("splPTP"));
  splitter->setHandleWidth(5);
  chart = new ChartView(splitter);
  chart->setObjectName(sensors ? QStringLiteral("chtSensors") : QStringLiteral("chtPTPTiming"));
  splitter->addWidget(chart);

  auto* lower = new QWidget(splitter);
  auto* lowerLayout = new QVBoxLayout(lower);
  lowerLayout->setContentsMargins(0, 0, 0, 0);
  lowerLayout->setSpacing(0);
  auto* options = new QWidget(lower);
  options->setFixedHeight(30);
  auto* optionsLayout = new QHBoxLayout(options);
  optionsLayout->setContentsMargins(4, 2, 4, 2);
  roll = new QCheckBox(QStringLiteral("Roll output"), options);
  roll->setObjectName(sensors ? QStringLiteral("cbRollSensorList")
                              : QStringLiteral("cbRollPtpList"));
  roll->setChecked(true);
  optionsLayout->addWidget(roll);
  optionsLayout->addStretch(1);
  exportButton = new QPushButton(QStringLiteral("Export..."), options);
  exportButton->setObjectName(sensors ? QStringLiteral("btnSensorExport")
                                      : QStringLiteral("btnPTPExport"));
  exportButton->setToolTip(QStringLiteral("Export current data to a csv file."));
  optionsLayout->addWidget(exportButton);
  lowerLayout->addWidget(options);
  grid = new QTableView(lower);
  grid->setObjectName(sensors ? QStringLiteral("dbgSensors") : QStringLiteral("dbgPTPTiming"));
  grid->installEventFilter(this);
  lowerLayout->addWidget(grid, 1);
  splitter->addWidget(lower);
  splitter->setSizes({300, 200});
  layout->addWidget(splitter, 1);
  return page;
}

// --- Window life ---

void TfrmMain::FormCreate() {
  btnOpenSerial->setFixedHeight(22);
  btnCloseSerial->setFixedHeight(22);
  state.stlSerialList.clear();
  state.reset(clock_.now());
  bdsCommands.Open();
  bdsPackets.Open();
  bdsSensors.Open();
  bdsPTPTiming.Open();
  FillMDSCommands(bdsCommands);
  actFileNewExecute();
}

void TfrmMain::FormActivate() {
  if (state.stlSerialList.empty()) actEnumerateSerialExecute();
}

void TfrmMain::FormClose() {
  if (Serial) Serial->close();
}

void TfrmMain::FormDestroy() {
  state.stlSerialList.clear();
}

bool TfrmMain::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) RunGuarded([this] { FormActivate(); });
  return QMainWindow::event(e);
}

void TfrmMain::closeEvent(QCloseEvent* e) {
  FormClose();
  e->accept();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* e) {
  if (watched == dbgPackets && e->type() == QEvent::KeyRelease) {
    const auto* k = static_cast<QKeyEvent*>(e);
    if (!k->isAutoRepeat() || k->key() == Qt::Key_Up || k->key() == Qt::Key_Down)
      RunGuarded([this, key = k->key()] { dbgPacketsKeyUp(key); });
  } else if ((watched == dbgSensors || watched == dbgPTPTiming) &&
             e->type() == QEvent::KeyRelease) {
    const auto* k = static_cast<QKeyEvent*>(e);
    if (!k->isAutoRepeat()) {
      if (watched == dbgSensors)
        RunGuarded([this, key = k->key()] { dbgSensorsKeyUp(key); });
      else
        RunGuarded([this, key = k->key()] { dbgPTPTimingKeyUp(key); });
    }
  } else if (watched == mkeDumpAddress && e->type() == QEvent::KeyPress) {
    // Only hexadecimal digits and Backspace are typed into the address; the mask upper-cases.
    const auto* k = static_cast<QKeyEvent*>(e);
    const QString t = k->text();
    if (t.size() == 1 && t[0].isPrint()) {
      const QChar c = t[0];
      const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
      if (!hex) return true;
    }
  } else if (watched == mkeDumpAddress && e->type() == QEvent::FocusOut) {
    RunGuarded([this] { mkeDumpAddressExit(); });
  }
  return QMainWindow::eventFilter(watched, e);
}

// --- Packet grid ---

void TfrmMain::ShowCurrentPacket() {
  ShowPacket(bdsPackets, *memo_);
  mmoTextRcv->moveCursor(QTextCursor::Start); // the decoding is read from its header down
}

void TfrmMain::dbgPacketsCellClick() {
  ShowCurrentPacket();
}

void TfrmMain::dbgPacketsKeyUp(int key) {
  switch (key) {
  case Qt::Key_Up:
  case Qt::Key_Down:
    ShowCurrentPacket();
    break;
  case Qt::Key_Home:
    if (!bdsPackets.isEmpty()) bdsPackets.First();
    ShowCurrentPacket();
    break;
  case Qt::Key_End:
    if (!bdsPackets.isEmpty()) bdsPackets.Last();
    ShowCurrentPacket();
    break;
  default:
    break;
  }
}

void TfrmMain::actPacketsCopyLineExecute() {
  if (!bdsPackets.active() || bdsPackets.isEmpty()) return;
  if (bdsPackets.fieldByName("Id").isNull()) return;
  QStringList parts;
  for (const char* name : {"Id", "Length", "cmdHex", "cmdName", "DataHex"})
    parts << QString::fromStdString(bdsPackets.fieldByName(name).displayText());
  QGuiApplication::clipboard()->setText(parts.join(QLatin1Char('\t')));
}

void TfrmMain::actViewConnPanelExecute() {
  pnlConnSetup->setVisible(actViewConnPanel->isChecked());
}

// --- Serial connection ---

void TfrmMain::actEnumerateSerialExecute() {
  cmbSerialSelect->blockSignals(true);
  cmbSerialSelect->setCurrentIndex(-1);
  cmbSerialSelect->clear();
  state.stlSerialList.clear();
  const QByteArray folder = deviceFolder_.toLocal8Bit();
  int chosen = -1;
  for (const char* prefix : kPortPrefixes) {
    DIR* dir = ::opendir(folder.constData());
    if (!dir) break;
    const std::string_view pre(prefix);
    while (const dirent* ent = ::readdir(dir)) {
      const std::string_view name(ent->d_name);
      if (name.substr(0, pre.size()) != pre) continue;
      const std::string path = folder.toStdString() + "/" + std::string(name);
      state.stlSerialList.emplace_back(std::string(name), path);
      cmbSerialSelect->addItem(QString::fromLocal8Bit(name.data(), qsizetype(name.size())));
      if (path == Serial->settings.devicePath) chosen = cmbSerialSelect->count() - 1;
    }
    ::closedir(dir);
  }
  cmbSerialSelect->setCurrentIndex(chosen); // the first item added would be chosen otherwise
  cmbSerialSelect->blockSignals(false);
  cmbSerialSelectChange();
}

void TfrmMain::cmbSerialSelectChange() {
  actConnOpen->setEnabled(!Serial->isOpen() && cmbSerialSelect->currentIndex() >= 0);
}

void TfrmMain::actConnOpenExecute() {
  if (Serial->isOpen()) {
    actConnCloseExecute();
    if (Serial->isOpen()) return;
  }
  int chosen = cmbSerialSelect->currentIndex();
  if (chosen >= 0 && static_cast<std::size_t>(chosen) < state.stlSerialList.size())
    Serial->settings.devicePath = state.stlSerialList[static_cast<std::size_t>(chosen)].second;
  actEnumerateSerialExecute();
  chosen = cmbSerialSelect->currentIndex();
  if (chosen < 0 || static_cast<std::size_t>(chosen) >= state.stlSerialList.size() ||
      state.stlSerialList[static_cast<std::size_t>(chosen)].second != Serial->settings.devicePath)
    return;

  ApplySelectorTexts(Serial->settings, cmbBaudRate->currentText().toStdString(),
                     cmbDataBits->currentText().toStdString(),
                     cmbParity->currentText().toStdString(),
                     cmbStopBits->currentText().toStdString());
  try {
    Serial->open();
  } catch (const std::exception&) {
    MessageBox(QStringLiteral("Open serial port"),
               QStringLiteral("The selected serial port could not be open."));
  }
  if (!Serial->isOpen()) return;
  ClockDisciplinePortOpened(state, Serial->port().bytesWaiting());

  const QString path = QString::fromStdString(Serial->settings.devicePath);
  SetApplicationTitle(QStringLiteral("MOTL - ") + path);
  setWindowTitle(QStringLiteral("Motlin - ") + path);
  StatusPanel->setText(QStringLiteral("Connected: %1 - %2 %3%4%5")
                           .arg(path, cmbBaudRate->currentText(), cmbDataBits->currentText(),
                                cmbParity->currentText().left(1), cmbStopBits->currentText()));
  actConnOpen->setEnabled(false);
  setConnectedActions(true);
}

void TfrmMain::actConnCloseExecute() {
  setConnectedActions(false);
  Serial->close();
  cmbSerialSelectChange();
  StatusPanel->setText(QStringLiteral("No connection"));
  setWindowTitle(QStringLiteral("Motlin"));
  SetApplicationTitle(QStringLiteral("MOTL"));
}

void TfrmMain::setConnectedActions(bool connected) {
  for (QAction* a : {actConnClose, actFileClean, actSetCoord, actSetRouter, actSetEndDevice,
                     actResetCC2480, actResetMSP430, actMakeSink, actSetClock, actMemoryDump})
    a->setEnabled(connected);
}

void TfrmMain::SerialRxData() {
  if (!Serial->isOpen()) return;
  Serial->setNotifying(false);
  const auto got = Serial->port().readAvailable(state.strRxBuf);
  if (got.bytes > 0) {
    ReceiveContext ctx{state, clock_, &Serial->port()};
    RunGuarded(
        [&] { ProcessPacket(state.strRxBuf, bdsPackets, !cbRollPacketList->isChecked(), ctx); });
  }
  if (got.hungUp) {
    deviceLost();
    return;
  }
  Serial->setNotifying(true);
}

void TfrmMain::deviceLost() {
  const QString path = QString::fromStdString(Serial->settings.devicePath);
  actConnCloseExecute();
  MessageBox(QStringLiteral("Serial port"), QStringLiteral("The serial device %1 was disconnected. "
                                                           "Everything received so far is kept.")
                                                .arg(path));
}

// --- Device actions ---

void TfrmMain::sendCommand(const std::vector<std::uint8_t>& command) {
  SendCommand(command, Serial->port());
}

void TfrmMain::actSetCoordExecute() {
  sendCommand(CmdSetRole(NodeRole::Coordinator));
}
void TfrmMain::actSetRouterExecute() {
  sendCommand(CmdSetRole(NodeRole::Router));
}
void TfrmMain::actSetEndDeviceExecute() {
  sendCommand(CmdSetRole(NodeRole::EndDevice));
}
void TfrmMain::actMakeSinkExecute() {
  sendCommand(CmdMakeSink());
}
void TfrmMain::actResetCC2480Execute() {
  sendCommand(CmdResetCC2480());
}
void TfrmMain::actResetMSP430Execute() {
  sendCommand(CmdResetMSP430());
}

void TfrmMain::actSetClockExecute() {
  const LocalTime t = clock_.now();
  const auto seconds = static_cast<std::uint64_t>(wholeSeconds(t));
  const auto nanos = static_cast<std::uint32_t>(millisOf(t)) * 1000000u;
  sendCommand(CmdSetClock(seconds, nanos));
  DropClockReference(state);
  state.PrevTS = clock_.now();
}

void TfrmMain::mkeDumpAddressExit() {
  const QString shown = mkeDumpAddress->displayText();
  QString digits = shown.mid(2, 4).leftJustified(4, QLatin1Char('_'));
  for (QChar& c : digits)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) c = QLatin1Char('0');
  mkeDumpAddress->setText(QStringLiteral("0x") + digits);
}

void TfrmMain::actMemoryDumpExecute() {
  const QString digits = mkeDumpAddress->displayText().mid(2, 4);
  bool ok = digits.size() == 4;
  for (QChar c : digits) ok = ok && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'));
  if (!ok) throw Error("'" + digits.toStdString() + "' is not a valid hexadecimal address");
  const auto address = static_cast<std::uint16_t>(digits.toUInt(nullptr, 16));
  const auto count = static_cast<std::uint8_t>(speDumpSize->value());
  sendCommand(CmdMemoryDump(address, count));
}

// --- File commands ---

void TfrmMain::emptyTable(TVellBufDataset& table) {
  if (!table.active()) return;
  ControlsDisabler hold(table);
  while (!table.isEmpty()) {
    table.First();
    table.Delete();
  }
}

void TfrmMain::actFileNewExecute() {
  if (Serial->isOpen()) actConnCloseExecute();
  state.TodayUnix = midnightSeconds(clock_.now());
  bdsSensors.InvalidateCalculatedFields();
  bdsPTPTiming.InvalidateCalculatedFields();
  state.CurrentFileName.clear();
  ClearMeasureViews(views);
  emptyTable(bdsPackets);
  state.intPacketId = 1;
  memo_->Clear();
}

void TfrmMain::actFileCleanExecute() {
  const DeviceListsSnapshot saved = SaveDeviceLists(views);
  actFileNewExecute();
  actConnOpenExecute();
  RestoreDeviceLists(views, saved);
}

void TfrmMain::runAction(const char* name) {
  if (auto* a = ActionList1->findChild<QAction*>(QString::fromLatin1(name))) a->trigger();
}

QString TfrmMain::askFile(const FileDialogSpec& def) {
  for (;;) {
    const QString path = FileDialog(def);
    if (path.isEmpty() || def.mode == FileDialogSpec::Mode::Open) return path;
    if (!QFileInfo::exists(path) || FileIsWritable(path)) return path;
    MessageBox(def.title, QStringLiteral("%1\nThis file is set read-only.\n"
                                         "Try again with a different file name.")
                              .arg(path));
  }
}

void TfrmMain::actFileOpenExecute() {
  FileDialogSpec def;
  def.mode = FileDialogSpec::Mode::Open;
  def.title = QStringLiteral("Open MTQ file");
  def.filter = QString::fromLatin1(kMtqOpenFilter);
  def.defaultSuffix = QStringLiteral("mtq");
  const QString path = askFile(def);
  if (!path.isEmpty()) actFileOpenAccept(path);
}

void TfrmMain::actFileOpenAccept(const QString& path) {
  // The header is checked before anything changes; New runs once it has passed.
  OpenCaptureFile(localPath(path), bdsPackets, state.intPacketId, [this] { actFileNewExecute(); });
  state.CurrentFileName = localPath(path);
}

void TfrmMain::actFileSaveExecute() {
  const QString path = QFile::decodeName(QByteArray::fromStdString(state.CurrentFileName));
  if (path.isEmpty() || (QFileInfo::exists(path) && !FileIsWritable(path))) {
    runAction("actFileSaveAs");
    return;
  }
  SaveCaptureFile(state.CurrentFileName, bdsPackets, state.intPacketId);
}

void TfrmMain::actFileSaveAsBeforeExecute(FileDialogSpec& dialog) {
  if (!state.CurrentFileName.empty())
    dialog.proposed = QFile::decodeName(QByteArray::fromStdString(state.CurrentFileName));
}

void TfrmMain::actFileSaveAsExecute() {
  FileDialogSpec def;
  def.mode = FileDialogSpec::Mode::Save;
  def.title = QStringLiteral("Save MTQ file");
  def.filter = QString::fromLatin1(kMtqSaveFilter);
  def.defaultSuffix = QStringLiteral("mtq");
  actFileSaveAsBeforeExecute(def);
  const QString path = askFile(def);
  if (!path.isEmpty()) actFileSaveAsAccept(path);
}

void TfrmMain::actFileSaveAsAccept(const QString& path) {
  state.CurrentFileName = localPath(path);
  runAction("actFileSave");
}

void TfrmMain::actFileExportExecute() {
  FileDialogSpec def;
  def.mode = FileDialogSpec::Mode::Save;
  def.title = QStringLiteral("Export CSV");
  def.filter = QString::fromLatin1(kCsvFilter);
  def.defaultSuffix = QStringLiteral("csv");
  const QString path = askFile(def);
  if (!path.isEmpty()) actFileExportAccept(path);
}

void TfrmMain::actFileExportAccept(const QString& path) {
  ExportPacketsCsv(localPath(path), bdsPackets);
}

void TfrmMain::btnSensorExportClick() {
  SaveDialog.title = QStringLiteral("Save CSV file from Sensors data as");
  const QString path = askFile(SaveDialog);
  if (!path.isEmpty()) ExportSensorsCsv(localPath(path), bdsSensors);
}

void TfrmMain::btnPTPExportClick() {
  SaveDialog.title = QStringLiteral("Save CSV file from PTP timing data as");
  const QString path = askFile(SaveDialog);
  if (!path.isEmpty()) ExportPTPTimingCsv(localPath(path), bdsPTPTiming);
}

// --- Sensors and PTP Timings pages ---

void TfrmMain::mirrorDeviceList(DeviceList& list, QComboBox* combo) {
  auto showAll = [&list, combo] {
    const QSignalBlocker quiet(combo);
    combo->clear();
    for (const std::string& item : list.items()) combo->addItem(QString::fromStdString(item));
    combo->setCurrentIndex(list.itemIndex());
  };
  list.onItemsReplaced = showAll;
  list.onItemAppended = [&list, combo](std::size_t, const std::string& item) {
    const QSignalBlocker quiet(combo);
    combo->addItem(QString::fromStdString(item));
    combo->setCurrentIndex(list.itemIndex()); // adding to an empty list would select the item
  };
  list.onSelectionChanged = [combo](int index) {
    const QSignalBlocker quiet(combo);
    combo->setCurrentIndex(index);
  };
  showAll();
}

void TfrmMain::cmbSensorsDeviceChange() {
  lstSensorsDevice.setItemIndex(cmbSensorsDevice->currentIndex());
  CopyPacketsToGraphSensors(bdsPackets, bdsSensors, lstSensorsDevice);
}

void TfrmMain::cmbPTPTimingDeviceChange() {
  lstPTPTimingDevice.setItemIndex(cmbPTPTimingDevice->currentIndex());
  CopyPacketsToGraphPTP(bdsPackets, bdsPTPTiming, lstPTPTimingDevice);
}

void TfrmMain::dbgSensorsKeyUp(int key) {
  if (key == Qt::Key_Home) MeasureGridHome(bdsSensors);
  if (key == Qt::Key_End) MeasureGridEnd(bdsSensors);
}

void TfrmMain::dbgPTPTimingKeyUp(int key) {
  if (key == Qt::Key_Home) MeasureGridHome(bdsPTPTiming);
  if (key == Qt::Key_End) MeasureGridEnd(bdsPTPTiming);
}

} // namespace motlin
