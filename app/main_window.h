#pragma once
// TfrmMain: the program's one window. It owns the tables and summaries, the frame source, the
// actions (main_window_actions.cpp), menus and tool bars (window_menus.cpp), the connection panel
// (ConnPanel) and the list of pages (each a WindowPage, window_page.h); the File and Connection
// commands and the long session are done by FileCommands, ConnectionCommands and WindowSession. Its
// widget members point into those classes.
//
// Only the Packets page is built with the window. The others are built when first shown (or when
// code reads one of their OnDemand members, which builds that page then); the tables and
// summaries they show exist from the start, so a page built late shows what it would have shown.

#include "app/conn_panel.h"
#include "app/connection_commands.h"
#include "app/file_commands.h"
#include "app/file_dialogs.h"
#include "app/frame_source.h"
#include "app/lazy_page.h"
#include "app/measure_page.h"
#include "app/network_page.h"
#include "app/packets_page.h"
#include "app/record_dialog.h"
#include "app/recording_range_dialog.h"
#include "app/save_question.h"
#include "app/status_fields.h"
#include "app/sync_page.h"
#include "app/table_model.h"
#include "app/time_format.h"
#include "app/window_session.h"
#include "capture/line_counters.h"
#include "capture/local_clock.h"
#include "capture/module_state.h"
#include "measure/device_views.h"
#include "store/vell_buf_dataset.h"

#include <QMainWindow>
#include <QVariantHash>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QSplitter;
class QStatusBar;
class QTabWidget;
class QTimer;
class QTableView;
class QToolBar;
class QToolButton;
class QWidget;

namespace motlin {

class CaptureLoader;
class PortWatcher;
class RecordingControl;

[[nodiscard]] const LocalClock& DefaultLocalClock();

class TfrmMain : public QMainWindow {
  Q_OBJECT
public:
  // `deviceFolder` is where serial devices are listed (tests use a folder of their own).
  explicit TfrmMain(const LocalClock& clock = DefaultLocalClock(),
                    QString deviceFolder = QStringLiteral("/dev"), QWidget* parent = nullptr);
  ~TfrmMain() override;

  // Informational boxes ("Open serial port", a device that went away): caption, text.
  std::function<void(const QString& caption, const QString& text)> MessageBox;

  // --- Module values and tables ---
  ModuleState state;
  TVellBufDataset bdsCommands{"bdsCommands"};
  TVellBufDataset bdsPackets{"bdsPackets"};
  TVellBufDataset bdsSensors{"bdsSensors"};
  TVellBufDataset bdsPTPTiming{"bdsPTPTiming"};
  // The frame source: a serial port or a gateway service (the form's serial component).
  FrameSource* Serial = nullptr;
  // The device lists that cmbSensorsDevice and cmbPTPTimingDevice show, and the page logic.
  DeviceList lstSensorsDevice;
  DeviceList lstPTPTimingDevice;
  MeasureViews views{bdsSensors, bdsPTPTiming, lstSensorsDevice, lstPTPTimingDevice};
  // Every node heard, for the Network page (the least recently heard go past the cap).
  static constexpr std::size_t kNetworkNodeCap = 10000;
  NodeSummary nodes{kNetworkNodeCap};
  // The clock reports and adjustments, for the Synchronisation page.
  ClockSummary clocks;
  // The clock summary's interval (1 s up to its limit), regrouped from the packet rows.
  void setClockIntervalS(std::int64_t seconds);
  // The clock summary took rows, or was emptied or rebuilt.
  void clocksChanged();
  // A page asks for what another page does: the page that takes it does it and is shown.
  void routeRequest(const PageRequest& request);

  // File dialogs (tests answer them): the chosen path, empty for cancel.
  FileDialogFn FileDialog;
  // Open's dialog, which takes several files.
  FilesDialogFn OpenFilesDialog;
  // Open Recording's folder and range.
  RecordingRangeFn AskRecordingRange;
  // Whether an existing file may be written; Save goes to Save As for one that may not.
  std::function<bool(const QString& path)> FileIsWritable;
  // The save dialog the two measurement pages share; each export button sets its title.
  FileDialogSpec SaveDialog;
  // "Save the captured packets?" and the Record dialog (tests answer them).
  SaveQuestionFn AskSaveCaptured;
  RecordDialogFn AskRecordFolder;
  // Go to packet's question: the Id typed, nothing for Cancel (tests answer it).
  std::function<std::optional<std::int64_t>()> AskPacketId;
  // The folders the Open, Save and Export dialogs start in (kept between runs).
  FileFolders folders;

  // --- Actions ---
  QObject* ActionList1 = nullptr;
  QAction *actSetCoord, *actSetRouter, *actSetEndDevice, *actResetCC2480, *actResetMSP430,
      *actMakeSink, *actSetClock, *actConnOpen, *actConnClose, *actEnumerateSerial, *actFileNew,
      *actSeparator, *actViewConnPanel, *actPacketsCopyLine, *actMemoryDump, *actFileClean,
      *actFileOpen, *actFileSave, *actFileSaveAs, *actFileExport, *actFileExit;
  QAction* actFileOpenRecording = nullptr; // a recording folder over a time range
  QAction* actFileRecord = nullptr;        // check action: a recording runs
  QAction* actConnReconnect = nullptr;     // check action: watch for a lost device to return
  // View: page switching from any control, the text log, Go to packet, the time format.
  QAction *actViewNextPage = nullptr, *actViewPrevPage = nullptr, *actViewTextLog = nullptr,
          *actGoToPacket = nullptr;
  QMenu* miTimeFormat = nullptr;
  std::array<QAction*, 4> actTimeFormat{}; // in the order of TimeFormat

  // --- Widgets ---
  QWidget* pnlToolBars = nullptr;
  QToolBar *tbrView = nullptr, *tbrDevice = nullptr;
  ConnPanel* pnlConnSetup = nullptr;
  QToolButton* btnEnumerateSerial = nullptr;
  QComboBox *cmbSerialSelect = nullptr, *cmbBaudRate = nullptr, *cmbDataBits = nullptr,
            *cmbParity = nullptr, *cmbStopBits = nullptr;
  QPushButton *btnOpenSerial = nullptr, *btnCloseSerial = nullptr;
  QTabWidget* PageControl1 = nullptr;
  PacketsPage* pgPackets = nullptr;
  // The tabs' pages, from the start; each but Packets' holds its page once built.
  QWidget *tsPackets = nullptr, *tsSensors = nullptr, *tsPTP = nullptr, *tsNetwork = nullptr,
          *tsSync = nullptr;
  // The pages built on first show, in the order of their tabs after Packets: whether one exists
  // yet, and building it now (settings the file held for it applied), as its tab's first show does.
  enum class Page { Sensors, PTPTiming, Network, Sync };
  [[nodiscard]] bool pageBuilt(Page p) const;
  void buildPage(Page p);
  // What the settings file held for pages not built yet, by key (each page takes its own as it is
  // built; settings.cpp writes them back unchanged while it is not).
  QVariantHash pageSettings;
  // The list of pages, Packets first, in the order of their tabs; `page` is null until built.
  struct PageEntry {
    PageRecipe recipe;
    LazyPage* holder = nullptr; // none for a page built with the window
    WindowPage* page = nullptr;
  };
  [[nodiscard]] const std::vector<PageEntry>& pages() const { return pages_; }
  OnDemand<MeasurePage> pgSensors{[this] { return built<MeasurePage>(Page::Sensors); }};
  OnDemand<MeasurePage> pgPTPTiming{[this] { return built<MeasurePage>(Page::PTPTiming); }};
  QStatusBar* StatusBar1 = nullptr;
  QLabel* StatusPanel = nullptr;
  StatusFields* StatusFields1 = nullptr; // beside StatusPanel
  QLabel* StatusRecording = nullptr;     // the third field: "Recording: <folder> (N packets)"
  RecordingControl* Recording = nullptr;
  CaptureLoader* Loader = nullptr; // reads several files or a recording, with its progress line
  PortWatcher* Watcher = nullptr;
  // Packets page
  QWidget* pnlPacketListOptions = nullptr;
  QCheckBox* cbRollPacketList = nullptr;
  QLineEdit* mkeDumpAddress = nullptr;
  QSpinBox* speDumpSize = nullptr;
  QPushButton *btnPacketDump = nullptr, *btnPacketExport = nullptr;
  QSplitter* splPackets = nullptr;
  QTableView* dbgPackets = nullptr;
  QMenu* ppmPacketsGrid = nullptr;
  QPlainTextEdit* mmoTextRcv = nullptr;
  TableModel* dsPackets = nullptr;
  // Sensors page
  OnDemand<QComboBox> cmbSensorsDevice{[this] { return pgSensors->chooser; }};
  OnDemand<QSplitter> splSensors{[this] { return pgSensors->splitter; }};
  OnDemand<ChartView> chtSensors{[this] { return pgSensors->chartView(); }};
  OnDemand<QCheckBox> cbRollSensorList{[this] { return pgSensors->roll; }};
  OnDemand<QPushButton> btnSensorExport{[this] { return pgSensors->exportButton; }};
  OnDemand<QTableView> dbgSensors{[this] { return pgSensors->grid; }};
  OnDemand<TableModel> dsSensors{[this] { return pgSensors->model; }};
  OnDemand<MeasureChart> dcsSensors{[this] { return pgSensors->chart(); }};
  // PTP Timings page
  OnDemand<QComboBox> cmbPTPTimingDevice{[this] { return pgPTPTiming->chooser; }};
  OnDemand<QSplitter> splPTP{[this] { return pgPTPTiming->splitter; }};
  OnDemand<ChartView> chtPTPTiming{[this] { return pgPTPTiming->chartView(); }};
  OnDemand<QCheckBox> cbRollPtpList{[this] { return pgPTPTiming->roll; }};
  OnDemand<QPushButton> btnPTPExport{[this] { return pgPTPTiming->exportButton; }};
  OnDemand<QTableView> dbgPTPTiming{[this] { return pgPTPTiming->grid; }};
  OnDemand<TableModel> dsPTPTiming{[this] { return pgPTPTiming->model; }};
  OnDemand<MeasureChart> dcsPTPTiming{[this] { return pgPTPTiming->chart(); }};
  // Network page
  OnDemand<NetworkPage> pgNetwork{[this] { return built<NetworkPage>(Page::Network); }};
  QAction* actViewNetwork = nullptr;
  // Synchronisation page
  OnDemand<SyncPage> pgSync{[this] { return built<SyncPage>(Page::Sync); }};
  QAction* actViewSync = nullptr; // View entry: shows the page
  // Menus
  QMenu *miFile = nullptr, *miView = nullptr, *miConnection = nullptr, *miDevice = nullptr,
        *miSetType = nullptr, *miReset = nullptr;

  [[nodiscard]] const QString& deviceFolder() const { return deviceFolder_; }
  [[nodiscard]] const LocalClock& clock() const { return clock_; }

  // --- Handlers ---
  void FormCreate();
  void FormActivate();
  void FormClose();
  void FormDestroy();

  void actEnumerateSerialExecute() { connection_.actEnumerateSerialExecute(); }
  void cmbSerialSelectChange() { connection_.cmbSerialSelectChange(); }
  void actConnOpenExecute() { connection_.actConnOpenExecute(); }
  void actConnCloseExecute() { connection_.actConnCloseExecute(); }
  // The port's thread has frames waiting (or the device went away): stores them as rows, a
  // bounded helping per call so that the window stays responsive while it catches up.
  void SerialRxData();
  // Stores every frame still waiting from the port's thread as rows, numbered as usual (so a
  // running recording gets them). Run after the thread has ended: on Disconnect and at exit.
  void AppendWaitingFrames() { session_.AppendWaitingFrames(); }
  // The line's counters since the user's last Connect: a consistent copy, cheap to take.
  [[nodiscard]] LineCounters lineCounters() const;
  // Start-up with `motlin --port PATH [--baud RATE]`: chooses that device (listed while it
  // exists, wherever it is) and that line speed (0: the selector's default), then connects as
  // Connect does. A device that is not there gets Connect's error box.
  void ConnectAtStart(const std::string& path, int baudRate) {
    connection_.ConnectAtStart(path, baudRate);
  }
  // Shows the clock discipline's state while connected, nothing otherwise, and how many frames
  // were dropped because the window fell too far behind.
  void updateClockStatus() { connection_.updateClockStatus(); }

  void actSetCoordExecute();
  void actSetRouterExecute();
  void actSetEndDeviceExecute();
  void actMakeSinkExecute();
  void actSetClockExecute();
  void actMemoryDumpExecute();
  void actResetCC2480Execute();
  void actResetMSP430Execute();
  void mkeDumpAddressExit();

  void actFileNewExecute() { files_.newCapture(); }
  void actFileCleanExecute() { files_.clean(); }
  void actFileOpenExecute() { files_.open(); }
  void actFileOpenAccept(const QString& path) {
    files_.openAccept(path);
    pgPackets->revealLoaded();
  }
  void actFileOpenRecordingExecute();
  void actFileSaveExecute() { files_.save(); }
  void actFileSaveAsBeforeExecute(FileDialogSpec& dialog) { files_.saveAsBefore(dialog); }
  void actFileSaveAsExecute() { files_.saveAs(); }
  void actFileSaveAsAccept(const QString& path) { files_.saveAsAccept(path); }
  void actFileExportExecute() { files_.exportPackets(); }
  void actFileExportAccept(const QString& path) { files_.exportPacketsAccept(path); }
  // The measurement pages' handlers, done by the pages.
  void btnSensorExportClick() { files_.exportSensors(); }
  void btnPTPExportClick() { files_.exportPTPTiming(); }
  void btnSyncExportClick() { files_.exportClockHistory(); }
  void cmbSensorsDeviceChange() { pgSensors->deviceChange(); }
  void cmbPTPTimingDeviceChange() { pgPTPTiming->deviceChange(); }
  void dbgSensorsKeyUp(int key) { pgSensors->gridKeyUp(key); }
  void dbgPTPTimingKeyUp(int key) { pgPTPTiming->gridKeyUp(key); }

  // Long sessions (WindowSession).
  void actFileRecordExecute() { session_.actFileRecordExecute(); }
  void actConnReconnectExecute() { connection_.actConnReconnectExecute(); }
  // `folder` as the system names it (bytes); a name from Qt goes through the second form.
  void StartRecording(const std::string& folder, std::uint64_t sizeLimit) {
    session_.StartRecording(folder, sizeLimit);
  }
  void StartRecording(const QString& folder, std::uint64_t sizeLimit) {
    session_.StartRecording(folder, sizeLimit);
  }
  // Packets in the table that are neither in a saved capture nor sent to a recording.
  [[nodiscard]] bool HasUnsavedPackets() const { return session_.HasUnsavedPackets(); }
  // Asks "Save the captured packets?" when there are such packets; false: the user cancelled
  // (or the save did not happen), and the command that asked must not go on.
  bool ConfirmDiscard() { return session_.ConfirmDiscard(); }
  // A termination signal (or the session's end) ends the program at once, asking nothing: the port
  // is closed, a recording's last file left complete, and packets that are in no file go to a
  // recovery capture whose path is printed on standard error. Exit status 0.
  [[noreturn]] void EndWithoutQuestion(int signal) { session_.EndWithoutQuestion(signal); }
  // Writes the packets that are in no file to a recovery capture (WriteRecoveryCapture) and
  // returns its path; empty when nothing needed keeping or the write failed (the reason then goes
  // to standard error).
  QString KeepUnsavedPackets() { return session_.KeepUnsavedPackets(); }
  // Called before up to `frames` more live packets are numbered: when their Ids could pass
  // 2,147,483,647 the capture rolls over as a recording does at New (the rows are kept in the
  // recording or a recovery capture, the table starts again at Id 1, the status bar says so).
  // Returns true when it rolled over.
  bool RollOverIdsBefore(std::size_t frames) { return session_.RollOverIdsBefore(frames); }

  void actViewConnPanelExecute();
  // main_window_view.cpp
  void actViewNextPageExecute();
  void actViewPrevPageExecute();
  void actViewTextLogExecute();
  void actGoToPacketExecute();
  void GoToPacket(std::int64_t id);
  void SetTimeFormat(TimeFormat f);
  // `motlin FILE.mtq...`: the files as one capture, in the order given.
  void OpenAtStart(const QStringList& paths);
  void OpenAtStart(const std::vector<std::string>& paths); // bytes, as the command line has them
  // `motlin [--since TIME] [--until TIME] FOLDER`: the recording over that range, as Open
  // Recording reads it.
  void OpenRecordingAtStart(const std::string& folder, const std::string& since,
                            const std::string& until);
  // The Packets page does these.
  void actPacketsCopyLineExecute() { pgPackets->copyLine(); }
  void dbgPacketsCellClick() { ShowCurrentPacket(); }
  void dbgPacketsKeyUp(int key) { pgPackets->gridKeyUp(key); }
  void dbgPacketsContextPopup(const QPoint& pos) { pgPackets->gridContextPopup(pos); }
  void ShowCurrentPacket() { pgPackets->showCurrentPacket(); }
  // The user ticked a Roll output box again: its grid goes to the newest row, as End does.
  void cbRollPacketListClick() { dbgPacketsKeyUp(Qt::Key_End); }
  void cbRollSensorListClick() { pgSensors->rollClick(); }
  void cbRollPtpListClick() { pgPTPTiming->rollClick(); }

  [[nodiscard]] const std::string& recordFolder() const { return recordFolder_; }
  [[nodiscard]] std::uint64_t recordLimit() const { return recordLimit_; }
  // What Record proposes, kept between runs; the folder as bytes.
  void setRecordChoice(const std::string& folder, std::uint64_t limit) {
    recordFolder_ = folder;
    recordLimit_ = limit;
  }
  // Chooses the device at `path` without connecting: listed while it exists, wherever it is.
  void choosePort(const std::string& path) { connection_.choosePort(path); }

protected:
  bool event(QEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  friend class ConnectionCommands;
  friend class FileCommands;
  friend class CaptureLoader;
  friend class WindowSession;
  void buildViewActions();
  // A page's View entry, listed with the other pages above the page keys.
  void addPageViewAction(QAction* action);
  void buildActions(); // main_window_actions.cpp
  // window_menus.cpp
  void buildMenus();
  void buildMenuBar();
  void buildToolBars(QWidget* central);

  void buildPages();
  // A tab whose page is built on its first show.
  void addLazyTab(PageRecipe recipe);
  [[nodiscard]] SourceState sourceState() const;
  // Tells every page built so far.
  void tellPages(void (WindowPage::*what)());
  template <class T> T* built(Page p) {
    buildPage(p);
    return dynamic_cast<T*>(pages_[std::size_t(p) + 1].page);
  }
  void sendCommand(const std::vector<std::uint8_t>& command);
  // Runs an action of the action list by its name, as the action does (only when enabled).
  void runAction(const char* name);

  const LocalClock& clock_;
  QString deviceFolder_;
  std::string portFromCommandLine_; // kept in the port list while it exists
  QTimer* clockStatusTimer_ = nullptr;
  FileCommands files_{*this};
  ConnectionCommands connection_{*this};
  WindowSession session_{*this};
  bool unsavedPackets_ = false;
  bool rowCovered_ = false;            // the row being stored is in the service's summaries already
  bool serviceSummaries_ = false;      // the summaries are a service's, going on with its frames
  bool appending_ = false;             // appendWaiting() is storing rows
  bool endingWithoutQuestion_ = false; // the program is ending: keep every row in a file
  std::string recordFolder_;           // last folder recorded into, as bytes
  QString openFolderOnce_; // the first Open after recovered captures were found starts there
  std::uint64_t recordLimit_ = 0;
  std::optional<std::int64_t> lineClosedAt_; // local-clock ms of the last Disconnect
  bool showingOpenedCapture_ = false;        // the table holds a capture opened from a file
  bool firstPainted_ = false;                // afterFirstPaint() has run
  std::vector<PageEntry> pages_;
  std::unique_ptr<PageContext> pageContext_;
  std::unique_ptr<ClockRowFields> clockFields_;
  // The start-up work that can wait until the window is on the screen.
  void afterFirstPaint();
};

} // namespace motlin
