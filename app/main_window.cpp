#include "app/main_window.h"

#include "app/app_title.h"
#include "app/error_report.h"
#include "app/grid_follow.h"
#include "app/port_watcher.h"
#include "app/recording_control.h"
#include "capture/packet_table.h"
#include "capture/process_packet.h"
#include "link/command_frames.h"
#include "measure/measure_tables.h"
#include "store/errors.h"
#include "store/recovery_capture.h"
#include "store/safe_file.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

namespace motlin {

const LocalClock& DefaultLocalClock() {
  static const SystemLocalClock clock;
  return clock;
}

TfrmMain::TfrmMain(const LocalClock& clock, QString deviceFolder, QWidget* parent)
    : QMainWindow(parent), clock_(clock), deviceFolder_(std::move(deviceFolder)) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("Motlin"));
  resize(579, 657);
  setMinimumSize(344, 450);

  MessageBox = [this](const QString& caption, const QString& text) {
    QMessageBox::critical(this, caption, text, QMessageBox::Ok);
  };
  SetErrorReportParent(this);

  lstSensorsDevice.setLimit(kDeviceListLimit);
  lstPTPTimingDevice.setLimit(kDeviceListLimit);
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

  pnlConnSetup = new ConnPanel(actEnumerateSerial, actConnOpen, actConnClose, central);
  btnEnumerateSerial = pnlConnSetup->btnEnumerateSerial;
  cmbSerialSelect = pnlConnSetup->cmbSerialSelect;
  cmbBaudRate = pnlConnSetup->cmbBaudRate;
  cmbDataBits = pnlConnSetup->cmbDataBits;
  cmbParity = pnlConnSetup->cmbParity;
  cmbStopBits = pnlConnSetup->cmbStopBits;
  btnOpenSerial = pnlConnSetup->btnOpenSerial;
  btnCloseSerial = pnlConnSetup->btnCloseSerial;
  connect(cmbSerialSelect, &QComboBox::currentIndexChanged, this,
          Guarded([this] { cmbSerialSelectChange(); }));
  layout->addWidget(pnlConnSetup);

  PageControl1 = new QTabWidget(central);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  layout->addWidget(PageControl1, 1);
  buildPages();

  FileDialog = [this](const FileDialogSpec& def) { return ShowFileDialog(this, def); };
  FileIsWritable = [](const QString& path) {
    return !IsWriteProtected(QFile::encodeName(path).toStdString());
  };
  SaveDialog.mode = FileDialogSpec::Mode::Save;
  SaveDialog.filter = CsvFilter();

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setFixedHeight(20);
  StatusBar1->setSizeGripEnabled(true);
  StatusPanel = new QLabel(QStringLiteral("No connection"), StatusBar1);
  StatusPanel->setObjectName(QStringLiteral("StatusPanel"));
  StatusPanel->setMinimumWidth(50);
  StatusBar1->addWidget(StatusPanel, 1);
  StatusFields1 = new StatusFields(StatusBar1);
  StatusRecording = StatusFields1->label(StatusFields::Field::Recording);
  setStatusBar(StatusBar1);
  // The clock field follows the discipline a few times a second, not at every report; the timer
  // only runs after an arrival, so an idle window is not woken by it.
  clockStatusTimer_ = new QTimer(this);
  clockStatusTimer_->setSingleShot(true);
  clockStatusTimer_->setInterval(250);
  connect(clockStatusTimer_, &QTimer::timeout, this, [this] { updateClockStatus(); });

  AskSaveCaptured = [this] { return AskSaveCapturedPackets(this); };
  AskRecordFolder = [this](const RecordChoice& proposed) {
    return RecordDialog::Ask(proposed, this);
  };
  Recording = new RecordingControl(bdsPackets, StatusRecording, this);
  connect(Recording, &RecordingControl::activeChanged, actFileRecord, &QAction::setChecked);
  connect(Recording, &RecordingControl::failed, this,
          [this](const QString& message) { recordingFailed(message); });
  Watcher = new PortWatcher(QStringLiteral("/dev/serial/by-id"), this);
  connect(Watcher, &PortWatcher::returned, this,
          [this](const QString& path) { RunGuarded([&] { deviceReturned(path); }); });

  RunGuarded([this] { FormCreate(); });

  // Cancel on the error report ends the program; what is in no file is kept first.
  BeforeKillProgram() = [this] {
    if (RecordingWriter* r = Recording->writer()) {
      r->close();
      if (r->failed()) unsavedPackets_ = true;
    }
    (void)KeepUnsavedPackets();
  };
  if (RecoveryCapturesWaiting()) {
    openFolderOnce_ = QString::fromStdString(RecoveryFolder());
    StatusFields1->setText(
        StatusFields::Field::Notice,
        QStringLiteral("Recovered captures are waiting in %1 (File > Open)").arg(openFolderOnce_));
  }
}

TfrmMain::~TfrmMain() {
  BeforeKillProgram() = nullptr;
  FormClose();
  Recording->stop();
  FormDestroy();
  // The grid models and charts observe the tables, which are members and go before the child
  // objects.
  pgPackets->detach();
  pgSensors->detach();
  pgPTPTiming->detach();
}

void TfrmMain::buildPages() {
  pgPackets =
      new PacketsPage(bdsPackets, actMemoryDump, actFileExport, actPacketsCopyLine, PageControl1);
  PacketsPage& p = *pgPackets;
  tsPackets = pgPackets;
  pnlPacketListOptions = p.pnlPacketListOptions;
  cbRollPacketList = p.cbRollPacketList;
  mkeDumpAddress = p.mkeDumpAddress;
  speDumpSize = p.speDumpSize;
  btnPacketDump = p.btnPacketDump;
  btnPacketExport = p.btnPacketExport;
  splPackets = p.splPackets;
  dbgPackets = p.dbgPackets;
  ppmPacketsGrid = p.ppmPacketsGrid;
  mmoTextRcv = p.mmoTextRcv;
  dsPackets = p.dsPackets;
  dbgPackets->installEventFilter(this);
  mkeDumpAddress->installEventFilter(this);
  connect(dbgPackets, &QTableView::clicked, this, Guarded([this] { dbgPacketsCellClick(); }));
  connect(dbgPackets, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { RunGuarded([&] { dbgPacketsContextPopup(pos); }); });
  PageControl1->addTab(pgPackets, QStringLiteral("Packets"));
  connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this, [this] {
    PageControl1->setCurrentWidget(tsPackets);
    pgPackets->focusFilter();
  });

  pgSensors = new MeasurePage(MeasurePage::Kind::Sensors, bdsSensors, PageControl1);
  tsSensors = pgSensors;
  cmbSensorsDevice = pgSensors->chooser;
  splSensors = pgSensors->splitter;
  cbRollSensorList = pgSensors->roll;
  btnSensorExport = pgSensors->exportButton;
  dbgSensors = pgSensors->grid;
  dsSensors = pgSensors->model;
  chtSensors.page = dcsSensors.page = pgSensors;

  pgPTPTiming = new MeasurePage(MeasurePage::Kind::PTPTiming, bdsPTPTiming, PageControl1);
  tsPTP = pgPTPTiming;
  cmbPTPTimingDevice = pgPTPTiming->chooser;
  splPTP = pgPTPTiming->splitter;
  cbRollPtpList = pgPTPTiming->roll;
  btnPTPExport = pgPTPTiming->exportButton;
  dbgPTPTiming = pgPTPTiming->grid;
  dsPTPTiming = pgPTPTiming->model;
  chtPTPTiming.page = dcsPTPTiming.page = pgPTPTiming;

  PageControl1->addTab(tsSensors, QStringLiteral("Sensors"));
  PageControl1->addTab(tsPTP, QStringLiteral("PTP Timings"));
  PageControl1->setCurrentIndex(0);

  dbgSensors->installEventFilter(this);
  dbgPTPTiming->installEventFilter(this);
  auto follow = [this](QTableView* grid, QCheckBox* roll, void (TfrmMain::*handler)()) {
    connect(new GridFollow(grid, roll), &GridFollow::resumed, this,
            Guarded([this, handler] { (this->*handler)(); }));
  };
  follow(dbgPackets, cbRollPacketList, &TfrmMain::cbRollPacketListClick);
  follow(dbgSensors, cbRollSensorList, &TfrmMain::cbRollSensorListClick);
  follow(dbgPTPTiming, cbRollPtpList, &TfrmMain::cbRollPtpListClick);
  pgSensors->mirror(lstSensorsDevice);
  pgPTPTiming->mirror(lstPTPTimingDevice);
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
  // Exit leaves the recording's last file complete.
  if (Recording) Recording->stop();
  if (Watcher) Watcher->stop();
}

void TfrmMain::FormDestroy() {
  state.stlSerialList.clear();
}

bool TfrmMain::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) RunGuarded([this] { FormActivate(); });
  return QMainWindow::event(e);
}

void TfrmMain::closeEvent(QCloseEvent* e) {
  bool go = false;
  RunGuarded([&] { go = ConfirmDiscard(); });
  if (!go) {
    e->ignore();
    return;
  }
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
  } else if (watched == mkeDumpAddress && e->type() == QEvent::FocusOut) {
    RunGuarded([this] { mkeDumpAddressExit(); });
  }
  return QMainWindow::eventFilter(watched, e);
}

// --- Packet grid ---

void TfrmMain::ShowCurrentPacket() {
  pgPackets->showCurrentPacket();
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

void TfrmMain::dbgPacketsContextPopup(const QPoint& pos) {
  // The row under the pointer becomes current (the grid may not have moved there yet) and the
  // text log shows it, so the menu's Copy Line and the log speak of the highlighted row.
  const QModelIndex index = dbgPackets->indexAt(pos);
  if (!index.isValid()) return;
  dbgPackets->setCurrentIndex(index);
  ShowCurrentPacket();
}

void TfrmMain::cbRollPacketListClick() {
  dbgPacketsKeyUp(Qt::Key_End);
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
  pnlConnSetup->listPorts(deviceFolder_, state.stlSerialList, Serial->settings.devicePath,
                          portFromCommandLine_);
  cmbSerialSelectChange();
}

void TfrmMain::cmbSerialSelectChange() {
  actConnOpen->setEnabled(!Serial->isOpen() && cmbSerialSelect->currentIndex() >= 0);
}

void TfrmMain::actConnOpenExecute() {
  stopWatching();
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
  // The box keeps its one sentence and adds why on a second line, with the fix where there is
  // one (a user outside the dialout group, a port another program holds).
  const QString openFailed = QStringLiteral("The selected serial port could not be open.");
  try {
    Serial->open();
  } catch (const SerialOpenError& e) {
    MessageBox(QStringLiteral("Open serial port"),
               openFailed + QLatin1Char('\n') +
                   QString::fromStdString(OpenFailureReason(e.errorNumber())));
  } catch (const std::exception&) {
    MessageBox(QStringLiteral("Open serial port"), openFailed);
  }
  if (!Serial->isOpen()) return;
  showConnected();
}

void TfrmMain::showConnected() {
  // Whatever waited in the port before it was opened is stale to the clock discipline.
  ClockDisciplinePortOpened(state, Serial->port().bytesWaiting());
  const QString path = QString::fromStdString(Serial->settings.devicePath);
  Watcher->connected(path);
  SetApplicationTitle(QStringLiteral("MOTL - ") + path);
  setWindowTitle(QStringLiteral("Motlin - ") + path);
  StatusPanel->setText(QStringLiteral("Connected: %1 - %2 %3%4%5")
                           .arg(path, cmbBaudRate->currentText(), cmbDataBits->currentText(),
                                cmbParity->currentText().left(1), cmbStopBits->currentText()));
  actConnOpen->setEnabled(false);
  setConnectedActions(true);
  updateClockStatus();
}

void TfrmMain::ConnectAtStart(const std::string& path, int baudRate) {
  portFromCommandLine_ = path;
  Serial->settings.devicePath = path;
  if (baudRate > 0) cmbBaudRate->setCurrentText(QString::number(baudRate));
  actEnumerateSerialExecute();
  if (cmbSerialSelect->currentIndex() < 0) {
    MessageBox(QStringLiteral("Open serial port"),
               QStringLiteral("The selected serial port could not be open."));
    return;
  }
  RunGuarded([this] { actConnOpenExecute(); });
}

void TfrmMain::updateClockStatus() {
  StatusFields1->setText(StatusFields::Field::Clock,
                         Serial->isOpen() ? ClockStatusText(state.clockSent) : QString());
}

void TfrmMain::actConnCloseExecute() {
  stopWatching();
  setConnectedActions(false);
  Serial->close();
  cmbSerialSelectChange();
  StatusPanel->setText(QStringLiteral("No connection"));
  updateClockStatus();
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
    // A frame takes five bytes at least: that bounds how many Ids this read can take.
    RollOverIdsBefore(state.strRxBuf.size() / 5);
    ReceiveContext ctx{state, clock_, &Serial->port(), Recording->writer()};
    const std::int32_t before = state.intPacketId;
    RunGuarded(
        [&] { ProcessPacket(state.strRxBuf, bdsPackets, !cbRollPacketList->isChecked(), ctx); });
    if (state.intPacketId != before && (!ctx.recorder || ctx.recorder->failed()))
      unsavedPackets_ = true;
    if (!clockStatusTimer_->isActive()) clockStatusTimer_->start();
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
  actEnumerateSerialExecute(); // the vanished port leaves the list at once
  if (actConnReconnect->isChecked()) {
    // No box: nobody may be there to answer it, and the device may be back in a moment.
    Watcher->watch(path);
    StatusPanel->setText(QStringLiteral("Waiting for %1 to return").arg(path));
    actConnClose->setEnabled(true); // the user's Disconnect ends the watch
    return;
  }
  MessageBox(QStringLiteral("Serial port"), QStringLiteral("The serial device %1 was disconnected. "
                                                           "Everything received so far is kept.")
                                                .arg(path));
}

} // namespace motlin
