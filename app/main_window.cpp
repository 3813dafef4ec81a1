/*
 * Builds the window and carries received frames from the source to the tables, the summaries and
 * the pages. The constructor makes tables, source, actions, widgets and pages in that order,
 * because later parts are handed earlier ones; work that can wait runs after the first paint. When
 * the source signals, SerialRxData() has session_ store a bounded number of frames as rows, and
 * the afterPost hook of bdsPackets passes posted rows on to the measurement views and the
 * summaries. Pages sit in pages_ with Packets at index 0, and the later ones are made by
 * buildPage() on demand. At the end FormClose() closes the source, stores what is still queued and
 * only then stops the recording.
 */
#include "app/main_window.h"

#include "app/capture_loader.h"
#include "app/error_report.h"
#include "app/grid_follow.h"
#include "app/port_watcher.h"
#include "app/recording_control.h"
#include "app/settings.h"
#include "capture/packet_table.h"
#include "measure/measure_tables.h"
#include "store/recovery_capture.h"
#include "store/safe_file.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace motlin {

const LocalClock& DefaultLocalClock() {
  // Made on the first call and kept until the program exits, so the reference a window stores in
  // clock_ stays valid for the window's whole life.
  static const SystemLocalClock clock;
  return clock;
}

TfrmMain::TfrmMain(const LocalClock& clock, QString deviceFolder, QWidget* parent)
    : QMainWindow(parent), clock_(clock), deviceFolder_(std::move(deviceFolder)) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(QStringLiteral("Motlin"));
  // Set before the first size is worked out, because FirstWindowSize() is given minimumSize().
  setMinimumSize(344, 450);
  if (const QScreen* s = screen())
    resize(FirstWindowSize(s->availableGeometry().size(), minimumSize()));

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
    // StatusFields1 is created further down in this constructor; the lambda reads the member only
    // when the signal arrives, so connecting here is fine as long as the source is not opened
    // before then.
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
  // These members are shortcuts to widgets that the panel made. They must not be deleted or
  // replaced here, and they are null until this point in the constructor.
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
  connect(pnlConnSetup, &ConnPanel::portsRelisted, this,
          Guarded([this] { cmbSerialSelectChange(); }));
  layout->addWidget(pnlConnSetup);

  PageControl1 = new QTabWidget(central);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  layout->addWidget(PageControl1, 1);
  // buildPage() and routeRequest() dereference this context, so it has to exist before
  // buildPages() puts in tabs that can ask for their page. The lambdas ask the window anew at each
  // call, so a page sees the current source state and counters, not those of the moment it was
  // built.
  pageContext_.reset(new PageContext{
      bdsPackets, bdsSensors, bdsPTPTiming, lstSensorsDevice, lstPTPTimingDevice, views, nodes,
      clocks, clock_, files_, [this] { return sourceState(); }, [this] { return lineCounters(); },
      [this](std::int64_t seconds) { setClockIntervalS(seconds); },
      [this](const PageRequest& r) { routeRequest(r); }});
  buildPages();
  // Every node heard, for the Network page.
  auto measured = std::move(bdsPackets.afterPost);
  // The hook is taken out whole and emptied, so that ChainNodeSummary() chains onto nothing and
  // its result can be held apart from the measurement hook. The explicit clear matters because a
  // moved-from std::function has an unspecified value.
  bdsPackets.afterPost = {};
  ChainNodeSummary(bdsPackets, nodes);
  // Every posted row reaches the clock summary after the measurement tables and the node summary
  // have seen it; a row a service's summaries already cover reaches only the tables.
  bdsPackets.afterPost = [measured = std::move(measured), summarised = bdsPackets.afterPost,
                          this](TVellBufDataset& t) {
    // The measurement hook runs for covered rows too; the return below it keeps such a row from
    // being counted twice in the node and clock summaries.
    if (measured) measured(t);
    if (rowCovered_) return;
    if (summarised) summarised(t);
    // Made from the table at the first row that gets this far and reused for the later ones.
    if (!clockFields_) clockFields_ = std::make_unique<ClockRowFields>(t);
    clocks.post(*clockFields_);
    clocksChanged();
  };

  FileDialog = [this](const FileDialogSpec& def) { return ShowFileDialog(this, def); };
  OpenFilesDialog = [this](const FileDialogSpec& def) { return ShowOpenFilesDialog(this, def); };
  AskRecordingRange = [this](const auto& proposed) {
    return RecordingRangeDialog::Ask(proposed, this);
  };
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
  Loader = new CaptureLoader(*this);
  // The clock field follows the discipline a few times a second, not at every report; the timer
  // only runs after an arrival, so an idle window is not woken by it.
  clockStatusTimer_ = new QTimer(this);
  clockStatusTimer_->setSingleShot(true);
  clockStatusTimer_->setInterval(250);
  connect(clockStatusTimer_, &QTimer::timeout, this, [this] { updateClockStatus(); });

  AskSaveCaptured = [this] {
    return AskSaveCapturedPackets(this, pgPackets->lblGridCoverage->keeps());
  };
  AskRecordFolder = [this](const RecordChoice& proposed) {
    return RecordDialog::Ask(proposed, this);
  };
  Recording = new RecordingControl(bdsPackets, StatusRecording, this);
  // setChecked() emits toggled() but not triggered(), so showing the recording's state on the
  // action does not count as the user choosing it.
  connect(Recording, &RecordingControl::activeChanged, actFileRecord, &QAction::setChecked);
  connect(Recording, &RecordingControl::failed, this,
          [this](const QString& message) { session_.recordingFailed(message); });
  Watcher = new PortWatcher(QStringLiteral("/dev/serial/by-id"), this);
  connect(Watcher, &PortWatcher::returned, this,
          [this](const QString& path) { RunGuarded([&] { connection_.deviceReturned(path); }); });

  RunGuarded([this] { FormCreate(); });
  buildMenuBar();

  // Cancel on the error report ends the program; what is in no file is kept first.
  BeforeKillProgram() = [this] { session_.keepEverythingBeforeEnd(); };
  // What can wait for the window to be on the screen (reading folders, listing devices) runs
  // after its first paint.
  centralWidget()->installEventFilter(this);
}

void TfrmMain::afterFirstPaint() {
  // Several paint events can arrive before the first posted call runs, and each posts a call of
  // its own; the flag lets only the first do the work.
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
  // Listed once the window is on the screen, whether or not the window manager has activated it.
  FormActivate();
}

TfrmMain::~TfrmMain() {
  // The hook set in the constructor captures this window, so it is dropped before anything is torn
  // down.
  BeforeKillProgram() = nullptr;
  // When the user closed the window, closeEvent() has run FormClose() already and this is the
  // second time, so every step in it has to bear repeating.
  FormClose();
  Recording->stop();
  FormDestroy();
  // The grid models and charts observe the tables, which are members and go before the child
  // objects.
  for (PageEntry& e : pages_)
    if (e.page) e.page->detach();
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
  // The tab is switched first because the shortcut works from any page, and the filter can take
  // the keyboard focus only where it is visible.
  connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this, [this] {
    PageControl1->setCurrentWidget(tsPackets);
    pgPackets->focusFilter();
  });

  // The list of pages, in the order of their tabs (and of Page for those built late).
  pages_.push_back({PacketsPageRecipe(), nullptr, pgPackets});
  for (PageRecipe recipe :
       {MeasurePageRecipe(MeasurePage::Kind::Sensors),
        MeasurePageRecipe(MeasurePage::Kind::PTPTiming), NetworkPageRecipe(), SyncPageRecipe()})
    addLazyTab(std::move(recipe));
  tsSensors = pages_[std::size_t(Page::Sensors) + 1].holder;
  tsPTP = pages_[std::size_t(Page::PTPTiming) + 1].holder;
  tsNetwork = pages_[std::size_t(Page::Network) + 1].holder;
  tsSync = pages_[std::size_t(Page::Sync) + 1].holder;
  // Found by the object names that addLazyTab() gave the actions from their recipes, so this must
  // follow the loop above; a name that no recipe carries leaves the pointer null.
  actViewNetwork = ActionList1->findChild<QAction*>(QStringLiteral("actViewNetwork"));
  actViewSync = ActionList1->findChild<QAction*>(QStringLiteral("actViewSync"));
  PageControl1->setCurrentIndex(0);

  // GridFollow looks up the grid's model in its constructor, so the grid must have its model by
  // now, or the scrolling to new rows is not connected.
  connect(new GridFollow(dbgPackets, cbRollPacketList), &GridFollow::resumed, this,
          Guarded([this] { cbRollPacketListClick(); }));
  // The constructor takes bdsPackets.afterPost over as soon as buildPages() returns, so whatever
  // hooks in there for the measurement views must be attached by the end of this function.
  AttachMeasureViews(bdsPackets, views);
}

void TfrmMain::addLazyTab(PageRecipe recipe) {
  // The entry's place is read before it is added, and Page counts from the first tab after
  // Packets: the Network entry is added when the size is 3, so its lambda builds Page(2), which is
  // Page::Network. The lambda keeps the index and not a reference, since push_back() may move the
  // entries.
  const std::size_t index = pages_.size();
  auto* tab = new LazyPage(
      QString::fromLatin1(recipe.tabName), [this, index] { buildPage(Page(index - 1)); },
      PageControl1);
  PageControl1->addTab(tab, recipe.caption);
  if (recipe.viewAction) {
    auto* show = new QAction(recipe.viewCaption, ActionList1);
    show->setObjectName(QString::fromLatin1(recipe.viewAction));
    show->setToolTip(recipe.viewTip);
    show->setStatusTip(recipe.viewTip);
    connect(show, &QAction::triggered, this, [this, tab] { PageControl1->setCurrentWidget(tab); });
    addPageViewAction(show);
  }
  pages_.push_back({std::move(recipe), tab, nullptr});
}

bool TfrmMain::pageBuilt(Page p) const {
  return pages_[std::size_t(p) + 1].page != nullptr;
}

void TfrmMain::buildPage(Page p) {
  PageEntry& e = pages_[std::size_t(p) + 1];
  if (e.page) return;
  // Stored before the settings are restored and the widget is placed, so that code run by those
  // steps which asks for this page gets it from the check above and does not build a second one.
  e.page = e.recipe.make(*pageContext_, e.holder);
  // As the file had them, over the page's own defaults.
  e.page->restoreSettings(pageSettings);
  // This also makes the holder count as built: when a page was made early through an OnDemand
  // member, the tab's first show finds it and does not build again.
  e.holder->setPage(e.page->widget());
}

void TfrmMain::routeRequest(const PageRequest& request) {
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    PageEntry& e = pages_[i];
    // wouldTake() is asked without the page, so a request does not build pages that would turn it
    // down. A page may still refuse in take(), and then the search goes on; a request that nobody
    // takes has no effect.
    if (!e.recipe.wouldTake || !e.recipe.wouldTake(*pageContext_, request)) continue;
    // Index 0 is Packets, whose page is set from the start, so i - 1 is formed only for i of 1 or
    // more.
    if (!e.page) buildPage(Page(i - 1));
    if (!e.page->take(request)) continue;
    // Packets has no holder and is itself the tab; for the others the tab is the holder, not the
    // page inside it.
    PageControl1->setCurrentWidget(e.holder ? static_cast<QWidget*>(e.holder) : e.page->widget());
    return;
  }
}

void TfrmMain::tellPages(void (WindowPage::*what)()) {
  for (PageEntry& e : pages_)
    if (e.page) (e.page->*what)();
}

SourceState TfrmMain::sourceState() const {
  SourceState s;
  s.open = Serial->isOpen();
  s.openedCapture = showingOpenedCapture_;
  s.closedAt = lineClosedAt_;
  s.discipline = Serial->disciplineState();
  // These two fields are filled only while a service is open and the summaries are its own;
  // otherwise they keep their defaults. With 3 of 8 files read, the text is "reading the
  // recording: 3 of 8 files".
  if (s.open && serviceSummaries_) {
    s.serviceIntervalS = clocks.intervalS();
    if (const auto status = Serial->serviceStatus(); status && status->summaryReading)
      s.reading = QStringLiteral("reading the recording: %1 of %2 files")
                      .arg(status->summaryFiles)
                      .arg(status->summaryOf);
  }
  return s;
}

void TfrmMain::setClockIntervalS(std::int64_t seconds) {
  // An interval of 0 or less becomes 1 second, and one past the limit becomes kMaxClockIntervalS,
  // so the regrouping below never works with a zero width.
  clocks.setIntervalS(std::clamp<std::int64_t>(seconds, 1, kMaxClockIntervalS));
  // After a recording the rows that the Synchronisation page covers are in its files.
  if (!Loader->regroupClocks()) clocks.rebuild(bdsPackets);
  clocksChanged();
  // Sent besides rowsArrived because sourceState() also reports the interval while a service's
  // summaries are shown.
  tellPages(&WindowPage::sourceChanged);
}

void TfrmMain::clocksChanged() {
  tellPages(&WindowPage::rowsArrived);
}

// --- Window life ---

void TfrmMain::FormCreate() {
  btnOpenSerial->setFixedHeight(22);
  btnCloseSerial->setFixedHeight(22);
  // The empty list is what makes FormActivate() look for devices later, so the folder is not read
  // during construction.
  state.stlSerialList.clear();
  state.reset(clock_.now());
  // The tables are opened before anything is put in them, and the command names are filled in
  // before pgPackets fits its display to them.
  bdsCommands.Open();
  bdsPackets.Open();
  bdsSensors.Open();
  bdsPTPTiming.Open();
  FillMDSCommands(bdsCommands);
  pgPackets->fitCommandNames(bdsCommands);
  actFileNewExecute();
}

void TfrmMain::FormActivate() {
  // Runs again at later activations of the window, but does nothing once devices are listed; while
  // the list stays empty, each activation looks again.
  if (state.stlSerialList.empty()) actEnumerateSerialExecute();
}

void TfrmMain::FormClose() {
  if (Serial) {
    // close() ends the reading thread but leaves its frames queued. They are stored next, while
    // the recording still runs, so they reach its last file; stopping the recording first would
    // leave them out.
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
  // Starts as false so that an error during the question, handled by RunGuarded(), keeps the
  // window open. FormClose() comes only after a yes, so a cancelled close leaves the connection
  // and the recording running.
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
    // While a key is held, the system sends repeated releases. Up and Down act on each of them, so
    // the packet shown follows the moving row; other keys, such as Page Down, act only on the real
    // release at the end.
    if (!k->isAutoRepeat() || k->key() == Qt::Key_Up || k->key() == Qt::Key_Down)
      RunGuarded([this, key = k->key()] { dbgPacketsKeyUp(key); });
  } else if (watched == mkeDumpAddress && e->type() == QEvent::FocusOut) {
    RunGuarded([this] { mkeDumpAddressExit(); });
  }
  // The filter only listens: the event still goes on to the widget it was meant for.
  return QMainWindow::eventFilter(watched, e);
}

// --- Packet grid ---

void TfrmMain::actViewConnPanelExecute() {
  pnlConnSetup->setVisible(actViewConnPanel->isChecked());
}

// --- Receive path ---

LineCounters TfrmMain::lineCounters() const {
  return Serial->counters();
}

void TfrmMain::SerialRxData() {
  // Comes before any frame is taken. A push that happens after this call signals again, so a frame
  // arriving while rows are being stored is not left waiting without a notice.
  Serial->noticeTaken();
  // The thread sets this after queueing the last frames it read, so they are all there now.
  const bool lost = Serial->isOpen() && Serial->hungUp();
  // A helping of about a second of the line at full speed: a window catching up after a stall
  // stays responsive, and the rest follows in the next pass of the event loop.
  constexpr std::size_t kFramesPerPass = 20000;
  // With 45,000 frames waiting and no more arriving, three passes store 20,000, 20,000 and 5,000.
  session_.appendWaiting(kFramesPerPass);
  // Started only when idle, never restarted: arrivals at 0, 100 and 200 ms give one update at 250
  // ms. Restarting it at each arrival would put the update off for as long as frames keep coming.
  if (!clockStatusTimer_->isActive()) clockStatusTimer_->start();
  if (lost) {
    connection_.deviceLost();
    return;
  }
  // The next pass is posted, not called directly, so painting and input get their turn in between
  // and the stack does not grow. It is needed because the source signals only for new pushes, not
  // for frames left over here.
  if (Serial->queue().waitingFrames() > 0)
    QMetaObject::invokeMethod(
        this, [this] { SerialRxData(); }, Qt::QueuedConnection);
}

} // namespace motlin
