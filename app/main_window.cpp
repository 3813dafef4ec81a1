#include "app/main_window.h"

#include "app/app_title.h"
#include "app/error_report.h"
#include "app/grid_follow.h"
#include "app/path_text.h"
#include "app/port_watcher.h"
#include "app/recording_control.h"
#include "app/settings.h"
#include "capture/command_frames.h"
#include "capture/packet_table.h"
#include "capture/process_packet.h"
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
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <exception>
#include <limits>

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

  Serial = new FrameSource(clock_, state.strRxBuf, this);
  Serial->setObjectName(QStringLiteral("Serial"));
  connect(Serial, &FrameSource::dataReceived, this, [this] { SerialRxData(); });
  // A request the service refused ("busy", "not allowed"): said where the user looks.
  connect(Serial, &FrameSource::refused, this, [this](const QString& message) {
    StatusFields1->setText(StatusFields::Field::Notice,
                           QStringLiteral("Refused by the service: %1").arg(message));
  });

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
  // Every node heard, for the Network page.
  ChainNodeSummary(bdsPackets, nodes);
  addLazyTab(Page::Network, QStringLiteral("tsNetwork"), QStringLiteral("Network"));
  tsNetwork = lazyTabs_[std::size_t(Page::Network)];
  actViewNetwork = new QAction(QStringLiteral("Net&work"), this);
  actViewNetwork->setObjectName(QStringLiteral("actViewNetwork"));
  actViewNetwork->setStatusTip(
      QStringLiteral("Every node heard, who hears whom, the line's health"));
  connect(actViewNetwork, &QAction::triggered, this,
          [this] { PageControl1->setCurrentWidget(tsNetwork); });
  addPageViewAction(actViewNetwork);

  addLazyTab(Page::Sync, QStringLiteral("tsSync"), QStringLiteral("Synchronisation"));
  tsSync = lazyTabs_[std::size_t(Page::Sync)];
  actViewSync = new QAction(QStringLiteral("S&ynchronisation"), ActionList1);
  actViewSync->setObjectName(QStringLiteral("actViewSync"));
  actViewSync->setToolTip(QStringLiteral("How well the clocks are in step"));
  connect(actViewSync, &QAction::triggered, this,
          [this] { PageControl1->setCurrentWidget(tsSync); });
  addPageViewAction(actViewSync);
  // Every posted row reaches the clock summary after the measurement tables and the node summary
  // have seen it.
  bdsPackets.afterPost = [chained = bdsPackets.afterPost, this](TVellBufDataset& t) {
    if (chained) chained(t);
    if (!clockFields_) clockFields_ = std::make_unique<ClockRowFields>(t);
    clocks.post(*clockFields_);
    clocksChanged();
  };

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
  StatusPanel = new ElidedLabel(QStringLiteral("No connection"), StatusBar1);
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
  BeforeKillProgram() = [this] { keepEverythingBeforeEnd(); };
  // What can wait for the window to be on the screen (reading folders, listing devices) runs
  // after its first paint.
  centralWidget()->installEventFilter(this);
}

void TfrmMain::afterFirstPaint() {
  if (firstPainted_) return;
  firstPainted_ = true;
  centralWidget()->removeEventFilter(this);
  pgPackets->addFilterClearButton();
  if (RecoveryCapturesWaiting()) {
    openFolderOnce_ = QString::fromStdString(RecoveryFolder());
    StatusFields1->setText(
        StatusFields::Field::Notice,
        QStringLiteral("Recovered captures are waiting in %1 (File > Open)").arg(openFolderOnce_));
  }
  if (isActiveWindow()) FormActivate();
}

TfrmMain::~TfrmMain() {
  BeforeKillProgram() = nullptr;
  FormClose();
  Recording->stop();
  FormDestroy();
  // The grid models and charts observe the tables, which are members and go before the child
  // objects.
  pgPackets->detach();
  if (sensorsPage_) sensorsPage_->detach();
  if (ptpPage_) ptpPage_->detach();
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
  dbgPackets->addAction(actPacketsCopyLine);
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

  addLazyTab(Page::Sensors, QStringLiteral("tsSensors"), QStringLiteral("Sensors"));
  addLazyTab(Page::PTPTiming, QStringLiteral("tsPTP"), QStringLiteral("PTP Timings"));
  tsSensors = lazyTabs_[std::size_t(Page::Sensors)];
  tsPTP = lazyTabs_[std::size_t(Page::PTPTiming)];
  PageControl1->setCurrentIndex(0);

  connect(new GridFollow(dbgPackets, cbRollPacketList), &GridFollow::resumed, this,
          Guarded([this] { cbRollPacketListClick(); }));
  AttachMeasureViews(bdsPackets, views);
}

void TfrmMain::addLazyTab(Page p, const QString& name, const QString& caption) {
  auto* tab = new LazyPage(
      name, [this, p] { buildPage(p); }, PageControl1);
  lazyTabs_[std::size_t(p)] = tab;
  PageControl1->addTab(tab, caption);
}

bool TfrmMain::pageBuilt(Page p) const {
  switch (p) {
  case Page::Sensors:
    return sensorsPage_ != nullptr;
  case Page::PTPTiming:
    return ptpPage_ != nullptr;
  case Page::Network:
    return networkPage_ != nullptr;
  case Page::Sync:
    return syncPage_ != nullptr;
  }
  return false;
}

void TfrmMain::buildPage(Page p) {
  if (pageBuilt(p)) return;
  switch (p) {
  case Page::Sensors:
  case Page::PTPTiming:
    buildMeasurePage(p);
    break;
  case Page::Network:
    buildNetworkPage();
    break;
  case Page::Sync:
    buildSyncPage();
    break;
  }
  // As the file had them, over the page's own defaults.
  ApplyPageSettings(*this, p);
  lazyTabs_[std::size_t(p)]->setPage(p == Page::Sensors     ? static_cast<QWidget*>(sensorsPage_)
                                     : p == Page::PTPTiming ? static_cast<QWidget*>(ptpPage_)
                                     : p == Page::Network   ? static_cast<QWidget*>(networkPage_)
                                                            : static_cast<QWidget*>(syncPage_));
}

void TfrmMain::buildMeasurePage(Page p) {
  const bool sensors = p == Page::Sensors;
  auto* page = new MeasurePage(sensors ? MeasurePage::Kind::Sensors : MeasurePage::Kind::PTPTiming,
                               sensors ? bdsSensors : bdsPTPTiming, lazyTabs_[std::size_t(p)]);
  (sensors ? sensorsPage_ : ptpPage_) = page;
  bool& roll = sensors ? views.cbRollSensorList : views.cbRollPtpList;
  page->roll->setChecked(roll);
  page->grid->installEventFilter(this);
  connect(new GridFollow(page->grid, page->roll), &GridFollow::resumed, this,
          Guarded([this, sensors] { sensors ? cbRollSensorListClick() : cbRollPtpListClick(); }));
  page->mirror(sensors ? lstSensorsDevice : lstPTPTimingDevice);
  // Only the user's choice rebuilds; the lists' own changes move the drop-downs silently.
  connect(page->chooser, &QComboBox::activated, this, Guarded([this, sensors] {
            sensors ? cmbSensorsDeviceChange() : cmbPTPTimingDeviceChange();
          }));
  connect(page->roll, &QCheckBox::toggled, this, [&roll](bool on) { roll = on; });
  connect(page->exportButton, &QPushButton::clicked, this,
          Guarded([this, sensors] { sensors ? btnSensorExportClick() : btnPTPExportClick(); }));
}

void TfrmMain::buildSyncPage() {
  syncPage_ = new SyncPage(clocks, lazyTabs_[std::size_t(Page::Sync)]);
  syncPage_->setClock(&clock_);
  syncPage_->setDisciplineState(Serial->disciplineState());
  connect(syncPage_->exportButton, &QPushButton::clicked, this,
          Guarded([this] { btnSyncExportClick(); }));
  connect(syncPage_->speInterval, &QSpinBox::valueChanged, this,
          [this](int seconds) { RunGuarded([&] { setClockIntervalS(seconds); }); });
}

void TfrmMain::setClockIntervalS(std::int64_t seconds) {
  clocks.setIntervalS(std::clamp<std::int64_t>(seconds, 1, kMaxClockIntervalS));
  clocks.rebuild(bdsPackets);
  clocksChanged();
}

void TfrmMain::clocksChanged() {
  if (syncPage_) syncPage_->summaryChanged();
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
  pgPackets->fitCommandNames(bdsCommands);
  actFileNewExecute();
}

void TfrmMain::FormActivate() {
  if (state.stlSerialList.empty()) actEnumerateSerialExecute();
}

void TfrmMain::FormClose() {
  if (Serial) {
    Serial->close();
    AppendWaitingFrames();
  }
  // Exit leaves the recording's last file complete.
  if (Recording) Recording->stop();
  if (Watcher) Watcher->stop();
}

void TfrmMain::FormDestroy() {
  state.stlSerialList.clear();
}

bool TfrmMain::event(QEvent* e) {
  // Before the first paint, afterFirstPaint() does it.
  if (e->type() == QEvent::WindowActivate && firstPainted_) RunGuarded([this] { FormActivate(); });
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
  if (!firstPainted_ && watched == centralWidget() && e->type() == QEvent::Paint)
    // The rest of this paint pass comes first.
    QTimer::singleShot(0, this, [this] { RunGuarded([this] { afterFirstPaint(); }); });
  if (watched == dbgPackets && e->type() == QEvent::KeyRelease) {
    const auto* k = static_cast<QKeyEvent*>(e);
    if (!k->isAutoRepeat() || k->key() == Qt::Key_Up || k->key() == Qt::Key_Down)
      RunGuarded([this, key = k->key()] { dbgPacketsKeyUp(key); });
  } else if (e->type() == QEvent::KeyRelease && ((sensorsPage_ && watched == sensorsPage_->grid) ||
                                                 (ptpPage_ && watched == ptpPage_->grid))) {
    const auto* k = static_cast<QKeyEvent*>(e);
    if (!k->isAutoRepeat()) {
      if (sensorsPage_ && watched == sensorsPage_->grid)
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
  QGuiApplication::clipboard()->setText(pgPackets->copyLines());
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
  // A user's Connect starts a new set of counters; an automatic reconnection adds to it.
  Serial->resetCounters();
  lineClosedAt_.reset();
  try {
    Serial->open();
  } catch (const SerialOpenError& e) {
    MessageBox(
        QStringLiteral("Open serial port"),
        openFailed + QLatin1Char('\n') +
            PathText(Serial->settings.devicePath + ": " + OpenFailureReason(e.errorNumber())));
  } catch (const std::exception& e) {
    // A service says why it cannot be reached or refuses (its own words).
    MessageBox(QStringLiteral("Open serial port"),
               Serial->kind() == FrameSource::Kind::Service
                   ? openFailed + QLatin1Char('\n') + QString::fromStdString(e.what())
                   : openFailed);
  }
  if (!Serial->isOpen()) return;
  showingOpenedCapture_ = false;
  showConnected();
}

void TfrmMain::showConnected() {
  const QString path = PathText(Serial->settings.devicePath);
  Watcher->connected(QFile::decodeName(Serial->settings.devicePath.c_str()));
  SetApplicationTitle(QStringLiteral("MOTL - ") + path);
  setWindowTitle(QStringLiteral("Motlin - ") + path);
  if (Serial->kind() == FrameSource::Kind::Service)
    showServiceLine();
  else
    StatusPanel->setText(QStringLiteral("Connected: %1 - %2 %3%4%5")
                             .arg(path, cmbBaudRate->currentText(), cmbDataBits->currentText(),
                                  cmbParity->currentText().left(1), cmbStopBits->currentText()));
  actConnOpen->setEnabled(false);
  setConnectedActions(true);
  updateClockStatus();
}

void TfrmMain::choosePort(const std::string& path) {
  portFromCommandLine_ = path;
  Serial->settings.devicePath = path;
  actEnumerateSerialExecute();
}

void TfrmMain::ConnectAtStart(const std::string& path, int baudRate) {
  if (baudRate > 0) cmbBaudRate->setCurrentText(QString::number(baudRate));
  choosePort(path);
  if (cmbSerialSelect->currentIndex() < 0) {
    const QString shown = PathText(path);
    // A gateway not plugged in yet is waited for as one that went away is.
    if (actConnReconnect->isChecked()) {
      Watcher->watch(QFile::decodeName(path.c_str()));
      StatusPanel->setText(QStringLiteral("Waiting for %1 to appear").arg(shown));
      actConnClose->setEnabled(true); // the user's Disconnect ends the watch
      return;
    }
    struct stat st {};
    const int reason = ::stat(path.c_str(), &st) == 0 ? ENODEV : errno;
    MessageBox(QStringLiteral("Open serial port"),
               QStringLiteral("The selected serial port could not be open.\n%1: %2")
                   .arg(shown, QString::fromStdString(OpenFailureReason(reason))));
    return;
  }
  RunGuarded([this] { actConnOpenExecute(); });
}

void TfrmMain::updateClockStatus() {
  StatusFields1->setText(StatusFields::Field::Clock,
                         Serial->isOpen() ? Serial->clockText() : QString());
  StatusFields1->setText(StatusFields::Field::Dropped,
                         DroppedStatusText(Serial->queue().dropped()));
  if (syncPage_) syncPage_->setDisciplineState(Serial->disciplineState());
  if (Serial->kind() == FrameSource::Kind::Service && Serial->isOpen()) showServiceLine();
}

LineCounters TfrmMain::lineCounters() const {
  return Serial->counters();
}

void TfrmMain::actConnCloseExecute() {
  stopWatching();
  setConnectedActions(false);
  if (Serial->isOpen()) lineClosedAt_ = clock_.now();
  Serial->close();
  AppendWaitingFrames();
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
  Serial->noticeTaken();
  // The thread sets this after queueing the last frames it read, so they are all there now.
  const bool lost = Serial->isOpen() && Serial->hungUp();
  // A helping of about a second of the line at full speed: a window catching up after a stall
  // stays responsive, and the rest follows in the next pass of the event loop.
  constexpr std::size_t kFramesPerPass = 20000;
  appendWaiting(kFramesPerPass);
  noteServiceRecording();
  if (!clockStatusTimer_->isActive()) clockStatusTimer_->start();
  if (lost) {
    deviceLost();
    return;
  }
  if (Serial->queue().waitingFrames() > 0)
    QMetaObject::invokeMethod(
        this, [this] { SerialRxData(); }, Qt::QueuedConnection);
}

std::size_t TfrmMain::appendWaiting(std::size_t maxFrames) {
  // A box shown while rows are stored runs the event loop; a nested pass would store newer
  // frames before the older ones still in hand. SerialRxData looks again afterwards.
  if (appending_) return 0;
  // Ending on a signal without a working recording, nothing but the table holds the rows: take
  // no more than it has room for, so that its cap never pushes out a row that is in no file.
  if (endingWithoutQuestion_ && (!Recording->writer() || Recording->writer()->failed())) {
    const std::size_t rows = std::min(bdsPackets.recordCount(), kPacketTableCapacity);
    if (rows == kPacketTableCapacity && HasUnsavedPackets()) (void)KeepUnsavedPackets();
    const std::size_t room =
        HasUnsavedPackets() ? kPacketTableCapacity - rows : kPacketTableCapacity;
    maxFrames = std::min(maxFrames, std::max<std::size_t>(room, 1));
  }
  std::deque<ReadFrames> reads = Serial->queue().take(maxFrames);
  if (reads.empty()) return 0;
  std::size_t frames = 0; // those the window numbers itself
  for (const ReadFrames& read : reads)
    if (read.ids.empty()) frames += read.count;
  // The Id counter never wraps: the capture starts again at 1 before it would.
  RollOverIdsBefore(frames);
  const bool keepPosition = !cbRollPacketList->isChecked();
  RecordingWriter* recorder = Recording->writer();
  std::exception_ptr failed;
  std::size_t stored = 0, storedInNoFile = 0;
  appending_ = true; // nothing below throws: every error is caught per row
  for (const ReadFrames& read : reads) {
    // The row keeps the millisecond of the reading the port's thread took for the read.
    const LocalTime stamp = millisFromNs(read.reading);
    std::size_t k = 0;
    read.forEach([&](const std::uint8_t* frame) {
      // One failing row does not cost the others; the first error is reported once.
      try {
        if (k < read.ids.size()) TakeSourceId(read.ids[k++]);
        const std::size_t pos = StoreFrame(frame, stamp, bdsPackets, keepPosition);
        if (recorder) recorder->add(bdsPackets, pos, state.intPacketId);
        ++stored;
        if (!read.recorded) ++storedInNoFile;
      } catch (...) {
        if (!failed) failed = std::current_exception();
      }
    });
  }
  appending_ = false;
  if (storedInNoFile > 0 && (!recorder || recorder->failed())) unsavedPackets_ = true;
  if (failed && endingWithoutQuestion_) {
    // Ending, nobody may answer a box (or a second error report inside the first).
    try {
      std::rethrow_exception(failed);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "motlin: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "motlin: Unknown error\n");
    }
  } else if (failed) {
    RunGuarded([&] { std::rethrow_exception(failed); });
  }
  return stored;
}

void TfrmMain::AppendWaitingFrames() {
  while (appendWaiting(std::numeric_limits<std::size_t>::max()) > 0) {
  }
}

void TfrmMain::deviceLost() {
  const QString path = PathText(Serial->settings.devicePath);
  const QString watched = QFile::decodeName(Serial->settings.devicePath.c_str());
  actConnCloseExecute();
  actEnumerateSerialExecute(); // the vanished port leaves the list at once
  if (actConnReconnect->isChecked()) {
    // No box: nobody may be there to answer it, and the device may be back in a moment.
    Watcher->watch(watched);
    StatusPanel->setText(QStringLiteral("Waiting for %1 to return").arg(path));
    actConnClose->setEnabled(true); // the user's Disconnect ends the watch
    return;
  }
  MessageBox(QStringLiteral("Serial port"), QStringLiteral("The serial device %1 was disconnected. "
                                                           "Everything received so far is kept.")
                                                .arg(path));
}

} // namespace motlin
