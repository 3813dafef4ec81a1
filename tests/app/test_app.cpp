// The main window: its structure, the serial connection over pseudo-terminals, the device
// actions' frames, the packet grid's handlers and the general error report.

#include "app/app_title.h"
#include "app/error_report.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "app_fixture.h"
#include "ending_child.h"
#include "window_rig.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace motlin;
using motlin::test::Rig;

// Exercises the main window from outside: a test builds its own Rig, links a pseudo-terminal into
// the folder the window lists as its devices, connects, and then either sends frame bytes and
// looks at rows, memo and status, or triggers an action and reads the bytes that come back. Boxes
// and error reports are collected by the Rig, so the tests count them and compare their texts. The
// same program also serves as the child process of some tests: main() looks at environment
// variables first and takes one of the child roles instead of running the tests. The functions
// declared here each hand over one more test object, which main() runs after the window's own
// tests.
QObject* makeTableModelTest();
QObject* makePagesTest();
QObject* makeSyncPageTest();
QObject* makeStartAndStatusTest();
QObject* makeFileCommandsTest();
QObject* makeWindowUseTest();
QObject* makePacketFilterTest();
QObject* makeLongSessionTest();
QObject* makeNetworkPageTest();
QObject* makeNetworkMapTest();
QObject* makeMapLayoutTest();
QObject* makePageSettingsTest();
QObject* makeHabitsTest();
QObject* makeEndingTest();
QObject* makeServiceWindowTest();
QObject* makeOpenRecordingTest();

namespace {

// Set in the environment of the child that connectWithoutPermission starts.
constexpr const char* kDeniedDeviceVariable = "MOTLIN_TEST_DENIED_DEVICE";
// The child's exit status for "could not become nobody". It has to differ from the 0 and 1 that
// connectToDeniedDevice returns, because connectWithoutPermission turns this one into a skip and
// not into a failure.
constexpr int kCannotDropPrivileges = 77;

// A caption as shown, without the mark of its Alt+letter.
QString caption(QString text) {
  // The text comes in by value, so the marks are taken out of a copy and the action keeps its own.
  return text.remove(QLatin1Char('&'));
}

// The entries of a menu from top to bottom, a separator as "-", so that one comparison checks
// grouping as well as order. A submenu appears under its title, as "Set type" does in the Device
// menu; its own entries need a call of their own.
QStringList menuTexts(const QMenu* m) {
  QStringList out;
  for (QAction* a : m->actions())
    out << (a->isSeparator() ? QStringLiteral("-") : caption(a->text()));
  return out;
}

// The same for a tool bar, but by object name: that tells which action sits on the bar, whatever
// its caption says.
QStringList barNames(const QToolBar* b) {
  QStringList out;
  for (QAction* a : b->actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->objectName());
  return out;
}

} // namespace

// Each test makes a new Rig, so no window is carried from one to the next. The application's title
// and the clipboard belong to the whole process, and a test that relies on them sets them itself
// or leaves it to init().
class TestMainWindow : public QObject {
  Q_OBJECT
private slots:
  // Qt Test calls this before each test function and each of its data rows. The title outlives a
  // window: errorReport, for one, leaves "MOTL - /dev/cu.x" behind, which would make the title
  // checks depend on the order of the tests.
  void init() { SetApplicationTitle(QStringLiteral("MOTL")); }

  // One row for each action, named after its object name. Captions and hints are compared letter
  // for letter, so a change of wording in the window has to be made here too. An image of -1
  // stands for an action without a picture.
  void actions_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QKeySequence>("shortcut");
    QTest::addColumn<int>("image");
    QTest::addColumn<bool>("enabled");
    const QKeySequence none;
    auto row = [](const char* n, const char* cat, const char* cap, const char* hint,
                  QKeySequence sc, int img, bool en) {
      QTest::newRow(n) << QString(n) << QString(cat) << QString(cap) << QString(hint) << sc << img
                       << en;
    };
    row("actSetCoord", "Device", "Coordinator", "Set device as Coordinator", none, 0, false);
    row("actSetRouter", "Device", "Router", "Set device as Router", none, 1, false);
    row("actSetEndDevice", "Device", "End Device", "Set device as End Device", none, 2, false);
    row("actResetCC2480", "Device", "CC2480", "Reset CC2480", none, 3, false);
    row("actResetMSP430", "Device", "MSP430", "Reset MSP430", none, 4, false);
    row("actMakeSink", "Device", "Make sink", "Make device a data sink.", none, 5, false);
    row("actSetClock", "Device", "Set Clock", "Set time on current device to current time from PC.",
        none, 6, false);
    row("actConnOpen", "Connection", "Connect", "Open connection with the configured values", none,
        9, false);
    row("actConnClose", "Connection", "Disconnect", "Close the connection if it is open", none, 10,
        false);
    row("actEnumerateSerial", "Connection", "Reload serial port list",
        "Read serial ports from the system and refresh the list on the proram", none, 7, true);
    row("actFileNew", "File", "New", "Discard current data to restart collecting",
        QKeySequence(Qt::CTRL | Qt::Key_N), -1, true);
    row("actSeparator", "Menu - Generic", "-", "", none, -1, false);
    row("actViewConnPanel", "View", "Show Connection setup panel", "Show Connection setup panel",
        none, 8, true);
    // The standard key is looked up for the platform at run time, unlike the fixed Ctrl
    // combinations of the other rows. The empty hint keeps actions() from comparing the tool tip.
    row("actPacketsCopyLine", "Packets", "Copy Line", "", QKeySequence(QKeySequence::Copy), -1,
        true);
    row("actMemoryDump", "Device", "Dump", "Dump MSP430 memory.", none, -1, false);
    row("actFileClean", "File", "Clean", "Clean curent capture and resume",
        QKeySequence(Qt::CTRL | Qt::Key_R), -1, false);
    row("actFileOpen", "File", "Open...", "Open a previously saved file",
        QKeySequence(Qt::CTRL | Qt::Key_O), -1, true);
    row("actFileSave", "File", "Save", "Save the file with the same name",
        QKeySequence(Qt::CTRL | Qt::Key_S), -1, true);
    row("actFileSaveAs", "File", "Save as...", "Chose a new local and name of a file to save", none,
        -1, true);
    row("actFileExport", "File", "Export...", "Export current data to a csv file.", none, -1, true);
    row("actFileExit", "File", "Exit", "Exit the application", QKeySequence(Qt::CTRL | Qt::Key_X),
        -1, true);
  }
  void actions() {
    QFETCH(QString, name);
    Rig r;
    // Searching below ActionList1 and not below the window also checks that the action belongs to
    // this list.
    auto* list = r.w->findChild<QObject*>("ActionList1");
    QVERIFY(list);
    auto* a = list->findChild<QAction*>(name);
    QVERIFY2(a, qPrintable(name));
    QTEST(a->property("category").toString(), "category");
    QTEST(caption(a->text()), "caption");
    QFETCH(QString, hint);
    // A QAction without a tool tip of its own gives back its caption as one, so a row with an
    // empty hint has nothing to compare.
    if (!hint.isEmpty()) {
      QCOMPARE(a->toolTip(), hint);
      QCOMPARE(a->statusTip(), hint);
    }
    QTEST(a->shortcut(), "shortcut");
    QFETCH(int, image);
    // A property that was never set reads as 0, which is a real picture here (actSetCoord has it).
    // Actions without a picture therefore have to carry -1 explicitly to pass.
    QCOMPARE(a->property("imageIndex").toInt(), image);
    QCOMPARE(a->icon().isNull(), image < 0);
    QTEST(a->isEnabled(), "enabled");
  }

  void firstWindowSize_data() {
    QTest::addColumn<QSize>("available");
    QTest::addColumn<QSize>("expected");
    // The first size is 1200 x 680, and each side is cut to the room available by itself. At scale
    // 1.5 the 1280 x 692 of the row above shrink to 853 x 461, less than the first size both ways,
    // so the window takes all of it; at 1024 x 740 only the width is cut.
    QTest::newRow("1280x720 at scale 1") << QSize(1280, 692) << QSize(1200, 680);
    QTest::newRow("1280x720 at scale 1.5") << QSize(853, 461) << QSize(853, 461);
    QTest::newRow("a wide screen") << QSize(2560, 1410) << QSize(1200, 680);
    QTest::newRow("narrower than the first size") << QSize(1024, 740) << QSize(1024, 680);
    // The available height of 400 is below the minimum of 450, and the screen wins: the expected
    // size is what is there, not the minimum.
    QTest::newRow("lower than the minimum") << QSize(640, 400) << QSize(640, 400);
  }
  void firstWindowSize() {
    QFETCH(QSize, available);
    // The second argument is the minimum size that windowLayout finds on the window, 344 x 450.
    QTEST(FirstWindowSize(available, QSize(344, 450)), "expected");
  }

  // Checks the window as it stands after construction, neither shown nor connected. The lists
  // below fix order and separators, so an entry added to a menu or a bar has to be added here as
  // well.
  void windowLayout() {
    Rig r;
    TfrmMain& w = *r.w;
    QCOMPARE(w.windowTitle(), "Motlin");
    QCOMPARE(ApplicationTitle(), "MOTL");
    // The first size, held to a screen smaller than it (the offscreen one is).
    QCOMPARE(w.size(), QSize(1200, 680).boundedTo(w.screen()->availableGeometry().size()));
    QCOMPARE(w.minimumSize(), QSize(344, 450));
    QCOMPARE(w.StatusPanel->text(), "No connection");
    QVERIFY(w.actViewConnPanel->isCheckable() && w.actViewConnPanel->isChecked());

    QCOMPARE(menuTexts(w.miFile),
             QStringList({"New", "-", "Clean", "-", "Open...", "Open Recording...", "Save",
                          "Save as...", "-", "Record...", "-", "Export...", "-", "Exit"}));
    QCOMPARE(menuTexts(w.miView), QStringList({"Show Connection setup panel", "Network",
                                               "Synchronisation", "-", "Next page", "Previous page",
                                               "Text log", "Go to packet...", "-", "Time format"}));
    QCOMPARE(menuTexts(w.miConnection),
             QStringList({"Reload serial port list", "-", "Connect", "Disconnect", "-",
                          "Reconnect automatically"}));
    QCOMPARE(menuTexts(w.miDevice),
             QStringList({"Set type", "Reset", "-", "Make sink", "Set Clock"}));
    QCOMPARE(menuTexts(w.miSetType), QStringList({"Coordinator", "Router", "End Device"}));
    QCOMPARE(menuTexts(w.miReset), QStringList({"CC2480", "MSP430"}));
    QStringList top;
    for (QAction* a : w.menuBar()->actions()) top << caption(a->text());
    QCOMPARE(top, QStringList({"File", "View", "Connection", "Device"}));

    QCOMPARE(barNames(w.tbrView), QStringList({"actViewConnPanel", "-", "actConnOpen",
                                               "actConnClose", "-", "actFileRecord"}));
    QCOMPARE(barNames(w.tbrDevice),
             QStringList({"actSetCoord", "actSetRouter", "actSetEndDevice", "-", "actResetCC2480",
                          "actResetMSP430", "-", "actMakeSink", "actSetClock"}));
    QCOMPARE(w.tbrDevice->toolButtonStyle(), Qt::ToolButtonIconOnly);

    QCOMPARE(w.PageControl1->count(), 5);
    QCOMPARE(w.PageControl1->tabText(0), "Packets");
    QCOMPARE(w.PageControl1->tabText(1), "Sensors");
    QCOMPARE(w.PageControl1->tabText(2), "PTP Timings");
    QCOMPARE(w.PageControl1->tabText(3), "Network");
    QCOMPARE(w.PageControl1->tabText(4), "Synchronisation");
    QCOMPARE(w.PageControl1->currentWidget(), w.tsPackets);

    // Selectors and their start-up choices.
    QCOMPARE(w.cmbSerialSelect->currentIndex(), -1);
    QCOMPARE(w.cmbBaudRate->currentText(), "9600");
    QCOMPARE(w.cmbBaudRate->count(), 13);
    QCOMPARE(w.cmbDataBits->currentText(), "8");
    QCOMPARE(w.cmbParity->currentText(), "None");
    QCOMPARE(w.cmbStopBits->currentText(), "1");
    QCOMPARE(w.cmbSerialSelect->width(), 220);
    QCOMPARE(w.btnOpenSerial->text(), "Connect");
    QCOMPARE(w.btnCloseSerial->text(), "Disconnect");
    QCOMPARE(w.btnOpenSerial->height(), 22);

    // Packets page.
    QVERIFY(w.cbRollPacketList->isChecked());
    QCOMPARE(w.cbRollPacketList->text(), "Roll output");
    // The same default that the "dump default" row of deviceActionFrames expects on the line as 00
    // 02, low byte first.
    QCOMPARE(w.mkeDumpAddress->displayText(), "0x0200");
    QCOMPARE(w.speDumpSize->minimum(), 1);
    QCOMPARE(w.speDumpSize->maximum(), 64);
    QCOMPARE(w.speDumpSize->value(), 1);
    QCOMPARE(w.btnPacketExport->text(), "Export...");
    QCOMPARE(w.btnPacketDump->text(), "Dump");
    QVERIFY(w.mmoTextRcv->isReadOnly());
    QCOMPARE(w.mmoTextRcv->lineWrapMode(), QPlainTextEdit::NoWrap);
    QCOMPARE(w.mmoTextRcv->font().pixelSize(), 12);

    const QStringList titles{"Id", "TimeStamp", "Length", "Cmd", "Command Name", "Data Hex"};
    // At least these; Command Name fits the longest command name, the last column the room left.
    const QList<int> widths{48, 170, 48, 40, 220, 160};
    QHeaderView* hh = w.dbgPackets->horizontalHeader();
    for (int i = 0; i < titles.size(); ++i) {
      QCOMPARE(w.dsPackets->headerData(i, Qt::Horizontal).toString(), titles[i]);
      if (i == 0) continue; // below, with the other grids' Id columns
      // Columns 1 to 3 have fixed widths. Columns 4 and 5 depend on the font and on the room left,
      // so for them only a lower bound can be checked.
      if (i < 4)
        QCOMPARE(hh->sectionSize(i), widths[i]);
      else
        QVERIFY(hh->sectionSize(i) >= widths[i]);
    }
    // The bound of 220 alone would not do with a wider font, so the column is also measured
    // against a long command name in the grid's own font.
    QVERIFY(hh->sectionSize(4) >=
            QFontMetrics(w.dbgPackets->font()).horizontalAdvance("CC2480 Receive data indication"));
    QVERIFY(hh->sectionsMovable());
    QCOMPARE(hh->sectionResizeMode(0), QHeaderView::Interactive);
    QCOMPARE(w.dbgPackets->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    QVERIFY(w.dbgPackets->alternatingRowColors());
    QCOMPARE(w.dbgPackets->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(w.dbgPackets->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(w.dbgPackets->font().pixelSize(), 12);
    QCOMPARE(menuTexts(w.ppmPacketsGrid), QStringList({"Copy Line"}));

    // Measurement pages, laid out for their logic to come.
    QVERIFY(w.cmbSensorsDevice && w.chtSensors && w.dbgSensors && w.btnSensorExport);
    QVERIFY(w.cmbPTPTimingDevice && w.chtPTPTiming && w.dbgPTPTiming && w.btnPTPExport);
    QCOMPARE(w.cmbSensorsDevice->count(), 1);
    QCOMPARE(w.cmbSensorsDevice->currentText(), QString());
    QVERIFY(w.cbRollSensorList->isChecked() && w.cbRollPtpList->isChecked());
    // An Id of ten digits (the largest Id) is shown whole, in the title's bold too.
    for (QTableView* grid : {w.dbgPackets, w.dbgSensors.get(), w.dbgPTPTiming.get()}) {
      QFont bold = grid->font();
      bold.setBold(true);
      // What the style keeps free on both sides of a cell's text. With a focus margin of 2 pixels
      // that is 2 * (2 + 1) = 6, and the digits must fit in what remains of the section.
      const int margins =
          2 * (grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, grid) + 1);
      QVERIFY2(grid->horizontalHeader()->sectionSize(0) - margins >=
                   QFontMetrics(bold).horizontalAdvance(QStringLiteral("2147483647")),
               qPrintable(grid->objectName()));
    }
    // Every grid column shows a field of its table.
    for (TableModel* m : {w.dsPackets, w.dsSensors.get(), w.dsPTPTiming.get()})
      for (const GridColumn& c : m->columns())
        QVERIFY2(m->table().findField(c.field), c.field.c_str());
    QCOMPARE(w.dsSensors->headerData(3, Qt::Horizontal).toString(), "Temp. Value (°C)");
  }

  // A child widget counts as visible only while its window is shown, hence the wait for exposure
  // before the first check. The action is checkable, so each trigger() flips both its mark and the
  // panel.
  void connectionPanelFollowsTheViewAction() {
    Rig r;
    r.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(r.w.get()));
    QVERIFY(r.w->pnlConnSetup->isVisible());
    r.w->actViewConnPanel->trigger();
    QVERIFY(!r.w->actViewConnPanel->isChecked());
    QVERIFY(!r.w->pnlConnSetup->isVisible());
    r.w->actViewConnPanel->trigger();
    QVERIFY(r.w->pnlConnSetup->isVisible());
  }

  // Ports are listed by name, so empty ordinary files are enough here. Of the seven names, ttyS0
  // and null must stay out, which leaves five.
  void portListing() {
    Rig r;
    for (const char* n :
         {"tty.usbserial-A", "ttyS0", "cu.usbserial-A", "ttyUSB0", "null", "ttyACM1", "cu.other"})
      QFile(r.dir.filePath(n)).open(QIODevice::WriteOnly);
    r.w->FormActivate(); // lists because the list is empty
    QStringList names;
    for (const auto& [name, path] : r.w->state.stlSerialList) {
      names << QString::fromStdString(name);
      // Each entry pairs the short name shown in the selector with the full path that is opened.
      QCOMPARE(QString::fromStdString(path), r.dir.filePath(QString::fromStdString(name)));
    }
    // cu. entries, then tty. entries, then Linux's USB adapters; the rest are not ports.
    QCOMPARE(names.size(), 5);
    // Either of the two cu. names may come first; the test only asks that both stand before the
    // others.
    QVERIFY(names.indexOf("cu.usbserial-A") < 2 && names.indexOf("cu.other") < 2);
    QCOMPARE(names[2], "tty.usbserial-A");
    QCOMPARE(names[3], "ttyUSB0");
    QCOMPARE(names[4], "ttyACM1");
    QCOMPARE(r.w->cmbSerialSelect->count(), 5);
    QCOMPARE(r.w->cmbSerialSelect->itemText(2), "tty.usbserial-A");
    // Filling the list chooses nothing, and Connect stays disabled until a port is picked.
    QCOMPARE(r.w->cmbSerialSelect->currentIndex(), -1);
    QVERIFY(!r.w->actConnOpen->isEnabled());
    r.choose("ttyUSB0");
    QVERIFY(r.w->actConnOpen->isEnabled());
  }

  // The four texts are what a user picks in the selectors, the four numbers what must reach the
  // port. The summary joins rate, data bits, first letter of the parity and stop bits: 921600, 7,
  // Odd and 2 give "921600 7O2".
  void connectShowsTheConnection_data() {
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("bits");
    QTest::addColumn<QString>("parity");
    QTest::addColumn<QString>("stop");
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("parityCode");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<QString>("summary");
    QTest::newRow("defaults") << "9600"
                              << "8"
                              << "None"
                              << "1" << 9600 << 8 << int(Parity::None) << 1 << "9600 8N1";
    QTest::newRow("7O2 921600") << "921600"
                                << "7"
                                << "Odd"
                                << "2" << 921600 << 7 << int(Parity::Odd) << 2 << "921600 7O2";
    QTest::newRow("5M1 300") << "300"
                             << "5"
                             << "Mark"
                             << "1" << 300 << 5 << int(Parity::Mark) << 1 << "300 5M1";
    QTest::newRow("6S2 115200") << "115200"
                                << "6"
                                << "Space"
                                << "2" << 115200 << 6 << int(Parity::Space) << 2 << "115200 6S2";
    QTest::newRow("8E1 57600") << "57600"
                               << "8"
                               << "Even"
                               << "1" << 57600 << 8 << int(Parity::Even) << 1 << "57600 8E1";
  }
  void connectShowsTheConnection() {
    QFETCH(QString, summary);
    Rig r;
    Pty pty;
    // The window opens the link, and it is the link's path, not that of the pseudo-terminal behind
    // it, that must turn up in the settings, the status and the titles.
    r.link("cu.test", pty.slavePath);
    QFETCH(QString, baud);
    QFETCH(QString, bits);
    QFETCH(QString, parity);
    QFETCH(QString, stop);
    // findText() gives -1 for a text the list does not hold, and index -1 would clear the choice.
    // The texts of the data rows therefore have to be entries of the selectors.
    r.w->cmbBaudRate->setCurrentIndex(r.w->cmbBaudRate->findText(baud));
    r.w->cmbDataBits->setCurrentIndex(r.w->cmbDataBits->findText(bits));
    r.w->cmbParity->setCurrentIndex(r.w->cmbParity->findText(parity));
    r.w->cmbStopBits->setCurrentIndex(r.w->cmbStopBits->findText(stop));
    r.connectTo("cu.test");

    const QString path = r.dir.filePath("cu.test");
    QVERIFY(r.w->Serial->isOpen());
    // Read back from the port itself, so the values have made the whole way from the selector
    // texts to the settings in use.
    const SerialSettings& s = r.w->Serial->port().settings();
    QCOMPARE(QString::fromStdString(s.devicePath), path);
    QTEST(s.baudRate, "baudRate");
    QTEST(s.dataBits, "dataBits");
    QTEST(int(s.parity), "parityCode");
    QTEST(s.stopBits, "stopBits");
    QCOMPARE(r.w->StatusPanel->text(), "Connected: " + path + " - " + summary);
    QCOMPARE(r.w->windowTitle(), "Motlin - " + path);
    QCOMPARE(ApplicationTitle(), "MOTL - " + path);
    QVERIFY(!r.w->actConnOpen->isEnabled());
    for (QAction* a : {r.w->actConnClose, r.w->actFileClean, r.w->actSetCoord, r.w->actSetRouter,
                       r.w->actSetEndDevice, r.w->actResetCC2480, r.w->actResetMSP430,
                       r.w->actMakeSink, r.w->actSetClock, r.w->actMemoryDump})
      QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
    QVERIFY(r.messages.isEmpty());

    // Reloading the list keeps the connected device chosen.
    r.w->actEnumerateSerial->trigger();
    QCOMPARE(r.w->cmbSerialSelect->currentText(), "cu.test");
  }

  // None of the four texts is an entry of its list. The result is 9600 8N1, the same as the
  // selectors' choice at start.
  void selectorTextsOutsideTheListsFallBack() {
    SerialSettings s;
    ApplySelectorTexts(s, "12345", "9", "Weird", "3");
    QCOMPARE(s.baudRate, 9600);
    QCOMPARE(s.dataBits, 8);
    QCOMPARE(int(s.parity), int(Parity::None));
    QCOMPARE(s.stopBits, 1);
  }

  void framesBecomeRowsAndDecodeOnSelection() {
    Rig r;
    Pty pty;
    r.link("tty.gw", pty.slavePath);
    r.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(r.w.get()));
    r.connectTo("tty.gw");
    QVERIFY(r.w->Serial->isOpen());

    // Noise, a reset indication, a frame split across writes, a bad check byte, a text frame.
    QByteArray bad = frame(0x4683, hex("01 02"));
    // Spoils only the check byte: the right one is 02 ^ 46 ^ 83 ^ 01 ^ 02 = C4, and C4 ^ 55 = 91
    // can't match. Start byte, length and command stay right, so the check alone decides.
    bad[bad.size() - 1] = char(bad[bad.size() - 1] ^ 0x55);
    const QByteArray reset = frame(0x4180, hex("00 02 01 02 03 04"));
    const QByteArray split = frame(0x4687, hex("0A 1B FF"));
    // The noise holds no FE, so the first frame starts right after it. The first three bytes of
    // the split frame are FE 03 46, which cuts it between the two bytes of its command.
    pty.send(hex("00 11 22") + reset + split.left(3));
    // Waiting for one row here makes the window read the first piece on its own; with both pieces
    // sent at once the frame might arrive whole and the split would go untested.
    QTRY_COMPARE(r.rows(), std::size_t(1));
    pty.send(split.mid(3) + bad + frame(0xE102, "hi"));
    // Three rows come from four frames: the reset, the rejoined frame and the text. The spoiled
    // frame leaves no row, and the text frame right behind it is still found.
    QTRY_COMPARE(r.rows(), std::size_t(3));
    // The grid's model may follow the table a little later, so it gets a wait of its own before
    // cells are read.
    QTRY_COMPARE(r.w->dsPackets->rowCount(), 3);

    auto text = [&](int row, int col) { return r.w->dsPackets->index(row, col).data().toString(); };
    QCOMPARE(text(0, 0), "1");
    QCOMPARE(text(0, 1), "14-12-24 09:49:05.250");
    QCOMPARE(text(0, 3), "4180");
    QCOMPARE(text(0, 4), "CC2480 System Reset Indication");
    QCOMPARE(text(1, 2), "3");
    QCOMPARE(text(1, 5), "0A 1B FF");
    QCOMPARE(text(2, 3), "E102");
    // Rolling: the newest row is current in table and grid.
    QCOMPARE(r.w->dbgPackets->currentIndex().row(), 2);

    // A click decodes the clicked row.
    const QRect cell = r.w->dbgPackets->visualRect(r.w->dsPackets->index(0, 1));
    // Mouse events go to the viewport, as visualRect() gives its rectangle in the viewport's
    // coordinates.
    QTest::mouseClick(r.w->dbgPackets->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(r.w->bdsPackets.recNo(), std::size_t(0));
    // The payload 00 02 01 02 03 04 in order: 00 is the power-up reason, 02 the transport
    // revision, 01 the product, 02 and 03 the release 2.3, and 04 the hardware revision.
    QCOMPARE(r.memo(), "0x4180 - CC2480 System Reset Indication\nLength: 6\n\nPower-up\n"
                       "TransportRev: 2\nProductId: 1\nSW Release: 2.3\nHW Revision: 4");
    // Clicking the current row again decodes it again.
    r.w->mmoTextRcv->clear();
    // The row is current already, so no change of the current row can set off the decoding; the
    // click itself has to. The memo was emptied first to make the new text visible.
    QTest::mouseClick(r.w->dbgPackets->viewport(), Qt::LeftButton, {}, cell.center());
    QVERIFY(r.memo().startsWith("0x4180"));

    // Down decodes the next row; End the newest; Home the oldest; Page Down decodes nothing.
    QTest::keyClick(r.w->dbgPackets, Qt::Key_Down);
    QVERIFY(r.memo().startsWith("0x4687 - CC2480 Receive data indication"));
    QTest::keyClick(r.w->dbgPackets, Qt::Key_End);
    QCOMPARE(r.w->bdsPackets.recNo(), std::size_t(2));
    QCOMPARE(r.w->dbgPackets->currentIndex().row(), 2);
    QVERIFY(r.memo().startsWith("0xE102 - Text output"));
    QTest::keyClick(r.w->dbgPackets, Qt::Key_Home);
    QCOMPARE(r.w->dbgPackets->currentIndex().row(), 0);
    QVERIFY(r.memo().startsWith("0x4180"));
    // All three rows fit on one page, so Page Down goes to the last one. The memo must still show
    // the reset that Home decoded, although the current record is now the text frame.
    QTest::keyClick(r.w->dbgPackets, Qt::Key_PageDown);
    QCOMPARE(r.w->bdsPackets.recNo(), std::size_t(2));
    QVERIFY(r.memo().startsWith("0x4180"));
  }

  // With "Roll output" cleared, rows that arrive must leave the current record where the user put
  // it, in the table and in the grid alike.
  void clearedRollKeepsTheCurrentRow() {
    Rig r;
    Pty pty;
    r.link("cu.gw", pty.slavePath);
    r.connectTo("cu.gw");
    for (int i = 0; i < 5; ++i) pty.send(frame(0xE102, QByteArray(1, char('a' + i))));
    QTRY_COMPARE(r.rows(), std::size_t(5));
    r.w->cbRollPacketList->setChecked(false);
    // Records are numbered from 0 and Ids from 1, so record 1 is the row with Id 2 that is checked
    // below.
    r.w->bdsPackets.MoveTo(1);
    for (int i = 0; i < 5; ++i) pty.send(frame(0xE102, "z"));
    QTRY_COMPARE(r.rows(), std::size_t(10));
    QTRY_COMPARE(r.w->dsPackets->rowCount(), 10);
    QCOMPARE(r.w->bdsPackets.recNo(), std::size_t(1));
    QCOMPARE(r.w->bdsPackets.fieldByName("Id").asInteger(), 2);
    QCOMPARE(r.w->dbgPackets->currentIndex().row(), 1);

    r.w->cbRollPacketList->setChecked(true);
    pty.send(frame(0xE102, "y"));
    QTRY_COMPARE(r.rows(), std::size_t(11));
    // Rolling again, the newest of the eleven rows is current: record 10, counted from 0.
    QCOMPARE(r.w->bdsPackets.recNo(), std::size_t(10));
    QTRY_COMPARE(r.w->dbgPackets->currentIndex().row(), 10);
  }

  void disconnectAndConnectAgain() {
    Rig r;
    Pty pty;
    r.link("cu.gw", pty.slavePath);
    r.connectTo("cu.gw");
    // A whole frame and the first four bytes of another, FE 01 E1 02. They announce one payload
    // byte, which is still missing along with the check byte.
    pty.send(frame(0x4180, hex("00 02 01 02 03 04")) + frame(0xE102, "x").left(4));
    QTRY_COMPARE(r.rows(), std::size_t(1));

    r.w->actConnClose->trigger();
    QVERIFY(!r.w->Serial->isOpen());
    QCOMPARE(r.w->StatusPanel->text(), "No connection");
    QCOMPARE(r.w->windowTitle(), "Motlin");
    QCOMPARE(ApplicationTitle(), "MOTL");
    QVERIFY(r.w->actConnOpen->isEnabled()); // the device is still chosen
    for (QAction* a : {r.w->actConnClose, r.w->actFileClean, r.w->actSetClock, r.w->actMemoryDump})
      QVERIFY(!a->isEnabled());
    QCOMPARE(r.rows(), std::size_t(1));
    QCOMPARE(r.w->state.strRxBuf.size(), std::size_t(4)); // half a frame survives

    r.w->actConnOpen->trigger();
    QVERIFY(r.w->Serial->isOpen());
    // The two bytes left, 78 and the check byte 9A. They only make a frame together with the four
    // kept from before the disconnection, so the row also shows that connecting leaves the receive
    // buffer alone.
    pty.send(frame(0xE102, "x").mid(4));
    QTRY_COMPARE(r.rows(), std::size_t(2));
    // The Ids run on over a new connection; fileNewStartsAnEmptyCapture shows what starts them
    // again.
    QCOMPARE(r.w->bdsPackets.fieldByName("Id").asInteger(), 2);

    // Connect while connected closes and opens again.
    r.w->actConnOpenExecute();
    QVERIFY(r.w->Serial->isOpen());
    QVERIFY(r.messages.isEmpty());
  }

  void connectFailuresAndVanishedDevices() {
    Rig r;
    // The link exists but its target does not. The name is therefore listed and can be chosen, and
    // only opening it fails, with ENOENT; this is a different case from the link that is itself
    // removed at the end of this test.
    r.link("cu.broken", "/nonexistent/device");
    r.w->actEnumerateSerial->trigger();
    r.choose("cu.broken");
    r.w->actConnOpen->trigger();
    QCOMPARE(r.messages.size(), 1);
    QCOMPARE(r.messages[0].caption, "Open serial port");
    // The first line as it always was, the system's reason below it.
    QCOMPARE(r.messages[0].text, QStringLiteral("The selected serial port could not be open.\n") +
                                     r.dir.filePath("cu.broken") + ": " +
                                     QString::fromLocal8Bit(std::strerror(ENOENT)));
    QCOMPARE(r.w->StatusPanel->text(), "No connection");
    QCOMPARE(r.w->windowTitle(), "Motlin");
    QCOMPARE(ApplicationTitle(), "MOTL");
    QVERIFY(!r.w->actConnClose->isEnabled());

    // A regular file is no terminal: opening fails the same way.
    QFile(r.dir.filePath("tty.file")).open(QIODevice::WriteOnly);
    r.w->actEnumerateSerial->trigger();
    r.choose("tty.file");
    r.w->actConnOpen->trigger();
    QCOMPARE(r.messages.size(), 2);
    // Only the first line is compared. The reason below it comes from the system's refusal of an
    // ordinary file, and the test does not fix its wording.
    QCOMPARE(r.messages[1].text.section('\n', 0, 0), "The selected serial port could not be open.");

    // A port another program holds: the second line says so; nothing else changes.
    {
      // A second port object in this same process plays the other program. It lives in a block of
      // its own, so the port and its terminal are gone before the next case.
      Pty held;
      PosixSerialPort other;
      SerialSettings s;
      s.devicePath = held.slavePath;
      other.open(s);
      r.link("cu.held", held.slavePath);
      r.w->actEnumerateSerial->trigger();
      r.choose("cu.held");
      r.w->actConnOpen->trigger();
      QCOMPARE(r.messages.size(), 3);
      QCOMPARE(r.messages[2].caption, "Open serial port");
      QCOMPARE(r.messages[2].text, "The selected serial port could not be open.\n" +
                                       r.dir.filePath("cu.held") +
                                       ": Device busy: another program has it open");
      QVERIFY(!r.w->Serial->isOpen());
      QCOMPARE(r.w->StatusPanel->text(), "No connection");
      QCOMPARE(r.w->windowTitle(), "Motlin");
      QCOMPARE(ApplicationTitle(), "MOTL");
      QVERIFY(r.w->actConnOpen->isEnabled());
    }
    // The link would still be listed without its terminal. Clearing the messages as well lets the
    // last case expect a count of exactly 0.
    QFile::remove(r.dir.filePath("cu.held"));
    r.messages.clear();

    // A device gone between listing and Connect drops out silently.
    Pty pty;
    r.link("cu.gone", pty.slavePath);
    r.w->actEnumerateSerial->trigger();
    r.choose("cu.gone");
    // The link goes after it was listed and chosen, so Connect meets a name that the folder no
    // longer holds: no box, and the choice is cleared.
    QFile::remove(r.dir.filePath("cu.gone"));
    r.w->actConnOpen->trigger();
    QCOMPARE(r.messages.size(), 0);
    QVERIFY(!r.w->Serial->isOpen());
    QCOMPARE(r.w->cmbSerialSelect->currentIndex(), -1);
    QVERIFY(!r.w->actConnOpen->isEnabled());
  }

  // Tests run as root, whom permission bits do not stop: the window runs again in a child that
  // has become the user nobody, as a user outside the group that owns the device would be.
  void connectWithoutPermission() {
    if (::geteuid() != 0) QSKIP("needs root to become another user");
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) QSKIP("no user nobody");
    Pty pty; // root's: like /dev/ttyUSB0 to a user outside dialout
    QVERIFY(::chmod(pty.slavePath.c_str(), 0600) == 0); // whatever mode the system gave it

    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kDeniedDeviceVariable), QString::fromStdString(pty.slavePath));
    // The child runs as another user, who may have no right to the display of the user running the
    // tests.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // This folder belongs to the user who runs the tests, and nobody could not use it.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    child.setProcessEnvironment(env);
    // What the child prints about a failure goes to its error stream; merged, it appears in the
    // message of the last check.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // The child drops root itself in main(): no user change in a forked copy of this
    // many-threaded process, and no need for nobody to reach the test program.
    child.start();
    if (!child.waitForStarted(60000))
      QFAIL(qPrintable("the child never started: " + child.errorString()));
    // The result is kept and the output read before anything else, so that a child that hangs
    // still has its output reported when it is killed.
    const bool ended = child.waitForFinished(120000);
    const QByteArray output = child.readAll();
    if (!ended) {
      child.kill();
      QFAIL(qPrintable("the child never ended; its output:\n" + QString::fromLocal8Bit(output)));
    }
    // Looked at before the general check, which would otherwise report the missing right to change
    // user as a failure of the window.
    if (child.exitCode() == kCannotDropPrivileges) QSKIP("cannot change user here");
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             output.constData());
  }

  void farEndHangingUp() {
    Rig r;
    r.w->actConnReconnect->trigger(); // told in a box, as without automatic reconnection
    auto pty = std::make_unique<Pty>();
    r.link("cu.gw", pty->slavePath);
    r.connectTo("cu.gw");
    pty->send(frame(0xE102, "a") + frame(0xE102, "b"));
    QTRY_COMPARE(r.rows(), std::size_t(2));
    ::close(pty->slave);
    // The descriptor was just closed by hand. Without -1 here the destructor would close the
    // number again, and by then it could belong to another file.
    pty->slave = -1;
    // With the master gone the terminal hangs up, which the window's own descriptor on the slave
    // end gets to notice. The object stays and its destructor finds both ends marked closed.
    pty->closeMaster();
    QTRY_COMPARE(r.messages.size(), 1);
    QCOMPARE(r.messages[0].caption, "Serial port");
    QVERIFY(r.messages[0].text.contains("was disconnected"));
    QVERIFY(!r.w->Serial->isOpen());
    QCOMPARE(r.w->StatusPanel->text(), "No connection");
    QCOMPARE(r.w->windowTitle(), "Motlin");
    QVERIFY(!r.w->actSetClock->isEnabled());
    QVERIFY(r.errors.isEmpty());
    // Nothing keeps firing: one message, rows kept.
    QTest::qWait(200);
    QCOMPARE(r.messages.size(), 1);
    QCOMPARE(r.rows(), std::size_t(2));
  }

  // Each frame is FE, the payload's length, the command's two bytes, the payload, and the XOR of
  // all bytes after FE. For the coordinator that is 01 ^ E1 ^ 10 ^ 00 = F0.
  void deviceActionFrames_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("coordinator") << "actSetCoord" << hex("FE 01 E1 10 00 F0");
    QTest::newRow("router") << "actSetRouter" << hex("FE 01 E1 10 01 F1");
    QTest::newRow("end device") << "actSetEndDevice" << hex("FE 01 E1 10 02 F2");
    QTest::newRow("make sink") << "actMakeSink" << hex("FE 01 E1 11 01 F0");
    QTest::newRow("reset CC2480") << "actResetCC2480" << hex("FE 00 E1 FE 1F");
    QTest::newRow("reset MSP430") << "actResetMSP430" << hex("FE 00 E1 FF 1E");
    // Address 0200 with its low byte first, then a size of 1, both as the window offers them at
    // start.
    QTest::newRow("dump default") << "actMemoryDump" << hex("FE 03 E1 FD 00 02 01 1C");
    // Ten bytes of payload: the seconds in six, 00 4E 72 53 00 00 = 0x53724E00 = 1400000000, then
    // the nanoseconds in four, 00 65 CD 1D = 0x1DCD6500 = 500000000, both low byte first. Together
    // they are the 1400000000500 ms set on the clock below.
    QTest::newRow("set clock") << "actSetClock"
                               << hex("FE 0A E1 20 00 4E 72 53 00 00 00 65 CD 1D 11");
  }
  void deviceActionFrames() {
    QFETCH(QString, action);
    QFETCH(QByteArray, expected);
    Rig r;
    r.clock.t = 1400000000500;
    Pty pty;
    r.link("cu.gw", pty.slavePath);
    r.connectTo("cu.gw");
    // Takes away whatever the window may have written on connecting, so that the bytes read next
    // begin with the action's frame.
    pty.drain();
    r.w->findChild<QAction*>(action)->trigger();
    // Compared as hex text, so that a failure prints readable bytes.
    QCOMPARE(pty.receive(expected.size()).toHex(' ').toUpper(), expected.toHex(' ').toUpper());
    QVERIFY(r.errors.isEmpty());
  }

  // Set Clock is done on the port's thread: the frame, then a discipline without a reference.
  void setClockRestartsTheDiscipline() {
    Rig r;
    Pty pty;
    r.link("cu.gw", pty.slavePath);
    r.connectTo("cu.gw");
    // Two seconds before the moment at which the clock is set later. The first report carries
    // 1399999998 s and 500000000 ns, exactly this time, and the second one follows a second later
    // on both sides.
    r.clock.t = 1400000000500 - 2000;
    const QByteArray tick = motlin::test::le(1000, 4);
    pty.send(
        frame(0xE104, motlin::test::le(1399999998, 6) + motlin::test::le(500000000, 4) + tick));
    QTRY_COMPARE(r.rows(), std::size_t(1));
    r.clock.t += 1000;
    pty.send(
        frame(0xE104, motlin::test::le(1399999999, 6) + motlin::test::le(500000000, 4) + tick));
    // The discipline lives on the port's thread, so its state is polled. A value other than 0
    // shows that a reference has been taken, and only then does the later check for 0 prove a
    // restart.
    QTRY_VERIFY(r.w->Serial->reader().discipline().PrevDTSS != 0);
    QTRY_COMPARE(r.rows(), std::size_t(2));
    // Removes the answer to the second report; the next bytes read must be the Set Clock frame
    // alone.
    pty.drain();

    r.clock.t = 1400000000500;
    r.w->actSetClock->trigger();
    // Fifteen bytes: five around a payload of ten. Once they have arrived, the port's thread has
    // handled the action, so the state read next is the one after it.
    QCOMPARE(pty.receive(15), hex("FE 0A E1 20 00 4E 72 53 00 00 00 65 CD 1D 11"));
    const ClockDisciplineState d = r.w->Serial->reader().discipline();
    QCOMPARE(d.PrevDTSS, 0);
    // PrevTS is in nanoseconds and the clock in milliseconds, hence the factor. The product is
    // 1.4e18 and fits in 64 bits.
    QCOMPARE(d.PrevTS, 1400000000500 * 1000000);

    // The next time report only takes a reference: nothing goes back to the node.
    QByteArray report = hex("00 4E 72 53 00 00") + hex("00 00 00 00") + hex("E8 03 00 00");
    pty.send(frame(0xE104, report));
    QTRY_COMPARE(r.rows(), std::size_t(3));
    QCOMPARE(r.w->Serial->reader().discipline().PrevDTSS, 1400000000);
    // Asks for a single byte and gives up after about 100 ms, so any answer at all would fail the
    // test.
    QCOMPARE(pty.receive(1, 100).size(), 0);
    // The one after it is answered with a tick size and a time adjustment.
    r.clock.t += 10000;
    report = hex("0A 4E 72 53 00 00") + hex("00 00 00 00") + hex("E8 03 00 00");
    pty.send(frame(0xE104, report));
    QTRY_COMPARE(r.rows(), std::size_t(4));
    // Two frames back to back: a payload of 4 with five bytes around it is 9, a payload of 8 is
    // 13. The second frame therefore starts at byte 9.
    const QByteArray answer = pty.receive(9 + 13);
    QCOMPARE(answer.left(4), hex("FE 04 E1 21"));
    QCOMPARE(answer.mid(9, 4), hex("FE 08 E1 22"));
    // The second and the fourth report were answered; the first and the third only gave a
    // reference.
    QCOMPARE(r.w->lineCounters().reportsAnswered, 2u);
    // Two answers of two frames each, and the Set Clock frame: 2 * 2 + 1 = 5.
    QCOMPARE(r.w->lineCounters().framesSent, 5u);
  }

  // The field always shows "0x" and four places, with "_" for a blank. Only hexadecimal digits are
  // taken, and leaving the field fills the blanks.
  void dumpAddressField() {
    Rig r;
    QLineEdit* e = r.w->mkeDumpAddress;
    e->setFocus();
    e->setText(QString());
    // Position 2 is the first place after the fixed "0x".
    e->setCursorPosition(2);
    QTest::keyClicks(e, "g");
    QCOMPARE(e->displayText(), "0x____");
    QTest::keyClicks(e, "2");
    QCOMPARE(e->displayText(), "0x2___");
    // The handler for leaving the field is called directly. Blanks become zeros where they stand,
    // on the right: a lone 2 means 0x2000 and not 0x0002.
    r.w->mkeDumpAddressExit();
    QCOMPARE(e->displayText(), "0x2000");

    e->setText(QString());
    e->setCursorPosition(2);
    QTest::keyClicks(e, "a1z");
    // The a is shown as a capital, the 1 is taken as it is, and the z is refused without using up
    // a place.
    QCOMPARE(e->displayText(), "0xA1__");
    r.w->mkeDumpAddressExit();
    QCOMPARE(e->displayText(), "0xA100");

    // Blanks left at dump time: the conversion error reaches the error report, nothing is sent.
    Pty pty;
    r.link("cu.gw", pty.slavePath);
    r.connectTo("cu.gw");
    pty.drain();
    e->setText(QString());
    e->setCursorPosition(2);
    QTest::keyClicks(e, "12");
    // Triggering the action does not run the handler for leaving the field, so the two blanks are
    // still there when the address is converted.
    r.w->actMemoryDump->trigger();
    QCOMPARE(r.errors.size(), 1);
    QCOMPARE(r.errors[0].caption, ApplicationTitle());
    QVERIFY2(r.errors[0].text.startsWith("'12__' is not a valid hexadecimal address.\n\n"),
             qPrintable(r.errors[0].text));
    QCOMPARE(pty.receive(1, 100).size(), 0);

    e->setText("0x1234");
    r.w->speDumpSize->setValue(64);
    r.w->actMemoryDump->trigger();
    // Address 1234 goes out as 34 12 and the size 64 as 40; the check byte is 03 ^ E1 ^ FD ^ 34 ^
    // 12 ^ 40 = 79.
    QCOMPARE(pty.receive(8).toHex(' ').toUpper(),
             hex("FE 03 E1 FD 34 12 40 79").toHex(' ').toUpper());
  }

  void copyLine() {
    Rig r;
    QClipboard* cb = QGuiApplication::clipboard();
    // A known text to begin with: with no row to copy, the action must leave the clipboard alone
    // and not empty it.
    cb->setText("untouched");
    r.w->actPacketsCopyLine->trigger();
    QCOMPARE(cb->text(), "untouched");

    Pty pty;
    r.link("cu.gw", pty.slavePath);
    r.connectTo("cu.gw");
    // The next row takes its Id from this counter, so the two frames get 7 and 8 in place of 1 and
    // 2.
    r.w->state.intPacketId = 7;
    pty.send(frame(0x4687, hex("0A 1B FF")) + frame(0xE104, hex("01 02")));
    QTRY_COMPARE(r.rows(), std::size_t(2));
    r.w->bdsPackets.First();
    r.w->actPacketsCopyLine->trigger();
    // Tabs separate Id, length, command, name and data; the time stamp is not part of the line.
    QCOMPARE(cb->text(), "7\t3\t4687\tCC2480 Receive data indication\t0A 1B FF");
    r.w->bdsPackets.Last();
    r.w->actPacketsCopyLine->trigger();
    // The command E104 has no name here. Its place stays empty between two tabs, so the columns
    // still line up when pasted.
    QCOMPARE(cb->text(), "8\t2\tE104\t\t01 02");
  }

  void fileNewStartsAnEmptyCapture() {
    Rig r;
    Pty pty;
    r.link("cu.gw", pty.slavePath);
    r.connectTo("cu.gw");
    pty.send(frame(0xE102, "a") + frame(0xE102, "b"));
    QTRY_COMPARE(r.rows(), std::size_t(2));
    r.w->bdsPackets.First();
    // Decodes the first row into the memo, so that the check for an empty memo after New means
    // something.
    r.w->dbgPacketsCellClick();
    QVERIFY(!r.memo().isEmpty());
    // Exactly one day on, in milliseconds. The midnight that New stores must then differ from the
    // one of the window's start, which proves that it is worked out again.
    r.clock.t += 86400000;
    r.w->actFileNew->trigger();
    QVERIFY(!r.w->Serial->isOpen());
    QCOMPARE(r.w->StatusPanel->text(), "No connection");
    QCOMPARE(r.rows(), std::size_t(0));
    // The table is empty at once, while the grid's model is given time to follow.
    QTRY_COMPARE(r.w->dsPackets->rowCount(), 0);
    QCOMPARE(r.w->state.intPacketId, 1);
    QCOMPARE(r.w->state.TodayUnix, midnightSeconds(r.clock.t));
    QVERIFY(r.memo().isEmpty());
    // One entry is what the list starts with: the blank one that windowLayout finds.
    QCOMPARE(r.w->cmbSensorsDevice->count(), 1);
  }

  // The report puts a full stop after a message that lacks one and does not double one that is
  // there, as the first two texts show.
  void errorReport() {
    QCOMPARE(ErrorReportText("Invalid file header"),
             "Invalid file header.\n\nPress OK to ignore and risk data corruption.\n"
             "Press Cancel to kill the program.");
    QCOMPARE(ErrorReportText("Stream read error."),
             "Stream read error.\n\nPress OK to ignore and risk data corruption.\n"
             "Press Cancel to kill the program.");

    Rig r;
    SetApplicationTitle("MOTL - /dev/cu.x");
    // RunGuarded catches what the function throws and passes it to the error report, whose box is
    // answered by the Rig. With OK the program goes on, so kills stays at 0.
    RunGuarded([] { throw motlin::Error("sendCommand: Invalid parameter"); });
    QCOMPARE(r.errors.size(), 1);
    QCOMPARE(r.errors[0].caption, "MOTL - /dev/cu.x");
    QVERIFY(r.errors[0].text.startsWith("sendCommand: Invalid parameter.\n\n"));
    QCOMPARE(r.kills, 0);
    r.answerOk = false; // Cancel
    // A standard exception takes the same way as the program's own. The Rig only counts the ending
    // that Cancel asks for, which is why the test can go on after it.
    RunGuarded([] { throw std::runtime_error("boom"); });
    QCOMPARE(r.kills, 1);

    // Whatever escapes an event handler that nobody guarded is reported by the application.
    r.answerOk = true;
    // The exception leaves the handler inside the event loop, outside RunGuarded. This only works
    // because main() creates a MotlinApplication; with a plain QApplication it would not be turned
    // into a report.
    QTimer::singleShot(0, [] { throw motlin::Error("Stream write error"); });
    // The third report of this test, after the two from RunGuarded.
    QTRY_COMPARE(r.errors.size(), 3);
    QVERIFY(r.errors[2].text.startsWith("Stream write error.\n\n"));
  }
};

// The child of connectWithoutPermission: connects to a device it may not open and checks the box.
int connectToDeniedDevice(const std::string& device) {
  // Runs as the user nobody, so the Rig's folder and the link in it belong to that user. Only the
  // device behind the link is out of reach, and the refusal can come from nothing else.
  Rig r;
  r.link(QStringLiteral("cu.denied"), device);
  r.connectTo(QStringLiteral("cu.denied"));
  const QString expected =
      QStringLiteral("The selected serial port could not be open.\n") +
      r.dir.filePath(QStringLiteral("cu.denied")) +
      QStringLiteral(": Permission denied: add yourself to the group dialout, then log in again");
  // The whole text is compared, advice included, together with everything that must look as if
  // Connect had not been pressed. A child has no test framework around it, so the result is
  // gathered in one value for the exit status.
  bool right = r.messages.size() == 1 && r.messages[0].caption == "Open serial port" &&
               r.messages[0].text == expected && !r.w->Serial->isOpen() &&
               r.w->StatusPanel->text() == "No connection" && r.w->windowTitle() == "Motlin" &&
               ApplicationTitle() == "MOTL";
  if (!right) {
    // The user's number shows whether the change of user took place, and the first box's text what
    // was said instead; the parent prints both when it fails.
    std::fprintf(stderr, "uid %d: %lld boxes; %s\n", static_cast<int>(::getuid()),
                 static_cast<long long>(r.messages.size()),
                 r.messages.isEmpty() ? "" : qPrintable(r.messages[0].text));
  }
  return right ? 0 : 1;
}

// The order matters: first the change of user, then the folders in the environment, then the
// application, and only after it the choice between child and test run, since a window needs the
// application to exist.
int main(int argc, char** argv) {
  // The child of connectWithoutPermission drops root itself, first thing, while it has one
  // thread; started as root, it needs no right of the user nobody to be started at all.
  if (qEnvironmentVariableIsSet(kDeniedDeviceVariable)) {
    // The groups go first and the user last: once setuid() has given up root, the process may no
    // longer change its groups. Dropping the supplementary groups matters too, as one of them
    // might still open the device.
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
        ::setuid(nobody->pw_uid) != 0)
      return kCannotDropPrivileges;
  }
  // Whatever the window keeps (recovery captures) or reads at start goes to folders of the test's
  // own; children inherit them.
  QTemporaryDir xdg;
  // The children are left out so that they keep the folders passed on by the test that started
  // them; a window ended in a child then leaves its files where that test can find them.
  if (!qEnvironmentVariableIsSet(kDeniedDeviceVariable) &&
      !qEnvironmentVariableIsSet(motlin::test::kEndingChildVariable)) {
    qputenv("XDG_STATE_HOME", QFile::encodeName(xdg.filePath(QStringLiteral("state"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg.filePath(QStringLiteral("config"))));
  }
  MotlinApplication app(argc, argv);
  if (qEnvironmentVariableIsSet(kDeniedDeviceVariable))
    return connectToDeniedDevice(qEnvironmentVariable(kDeniedDeviceVariable).toStdString());
  // Passes on the return value of runEndingChild, which is 3 if the box or event loop comes back
  // instead of being ended by the signal.
  if (qEnvironmentVariableIsSet(motlin::test::kEndingChildVariable))
    return motlin::test::runEndingChild(
        qEnvironmentVariable(motlin::test::kEndingChildVariable),
        qEnvironmentVariableIntValue(motlin::test::kEndingPacketsVariable));
  int status = 0;
  {
    TestMainWindow t;
    // qExec() returns the number of failed tests. Joined with OR, the status stays 0 only if no
    // object had a failure; otherwise it is not a count, as 1 and 2 give 3.
    status |= QTest::qExec(&t, argc, argv);
  }
  // The objects are made, run and destroyed one after another in this order, so no two of them
  // exist at the same time.
  for (auto make :
       {makeTableModelTest, makePagesTest, makeFileCommandsTest, makeWindowUseTest,
        makePacketFilterTest, makeStartAndStatusTest, makeLongSessionTest, makeNetworkPageTest,
        makeNetworkMapTest, makeMapLayoutTest, makePageSettingsTest, makeSyncPageTest,
        makeHabitsTest, makeEndingTest, makeServiceWindowTest, makeOpenRecordingTest}) {
    // The function hands over ownership, so the object is deleted at the end of each pass.
    std::unique_ptr<QObject> t(make());
    status |= QTest::qExec(t.get(), argc, argv);
  }
  return status;
}

#include "test_app.moc"
