// Start-up from the command line (`--port`, `--baud`, `--help`, `--version`) and the status bar's
// clock field.

#include "app/command_line.h"
#include "app/deferred_icon.h"
#include "app/port_watcher.h"
#include "app/status_fields.h"
#include "window_rig.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProxyStyle>
#include <QStyle>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <memory>

using namespace motlin;
using namespace motlin::test;

// Drives the parser, the built program and a whole window, and compares what each returns, prints
// or shows. Pairs of slots named X_data and X form table tests: Qt Test runs X once per row, and
// the row's columns come back through QFETCH and QTEST. Window tests build their own Rig, whose
// folder stands in for the device folder and whose messages list collects the boxes, and use a Pty
// as the device. State reached through the event loop is awaited with QTRY macros, so the order of
// linking, sending and waiting inside a test matters. No test leaves state for the next one.
class TestStartAndStatus : public QObject {
  Q_OBJECT
private slots:
  // Rows that end in Help, Version or Error expect an empty port and baud 0 even where the
  // arguments gave them: "--port x --baud 12345" must not hand back "x". For Run rows the expected
  // text is empty, and since it is compared as a prefix, those rows say nothing about the text.
  void parsesTheCommandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("text"); // start of --help/--version text or of the error
    using A = CommandLine::Action;
    QTest::newRow("none") << QStringList{} << int(A::Run) << "" << 0 << "";
    QTest::newRow("port") << QStringList{"--port", "/dev/ttyUSB0"} << int(A::Run) << "/dev/ttyUSB0"
                          << 0 << "";
    // The "--name=value" and "--name value" spellings are mixed on one line here and in the next
    // row, with the two options in either order.
    QTest::newRow("port and baud") << QStringList{"--port=/tmp/gw", "--baud", "115200"}
                                   << int(A::Run) << "/tmp/gw" << 115200 << "";
    QTest::newRow("baud first") << QStringList{"--baud=921600", "--port", "x"} << int(A::Run) << "x"
                                << 921600 << "";
    QTest::newRow("help wins") << QStringList{"--port", "x", "--help"} << int(A::Help) << "" << 0
                               << "Usage: motlin [--port PATH [--baud RATE]]";
    QTest::newRow("version") << QStringList{"--version"} << int(A::Version) << "" << 0
                             << "motlin 0.3";
    // A missing value and an empty one are told apart: a bare "--port" at the end "needs a value",
    // while "--port=" has a value, which then fails as a device path.
    QTest::newRow("port without a path")
        << QStringList{"--port"} << int(A::Error) << "" << 0 << "motlin: --port needs a value";
    QTest::newRow("empty path") << QStringList{"--port="} << int(A::Error) << "" << 0
                                << "motlin: --port needs a device path";
    QTest::newRow("baud not offered")
        << QStringList{"--port", "x", "--baud", "12345"} << int(A::Error) << "" << 0
        << "motlin: unsupported baud rate 12345";
    // The whole word has to be a number. Reading just the leading digits would turn "9600x" into
    // 9600 and lose the error this row expects.
    QTest::newRow("baud not a number")
        << QStringList{"--port", "x", "--baud", "9600x"} << int(A::Error) << "" << 0
        << "motlin: unsupported baud rate 9600x";
    QTest::newRow("baud alone") << QStringList{"--baud", "9600"} << int(A::Error) << "" << 0
                                << "motlin: --baud needs --port";
    // A Qt option gets no special treatment: the parser rejects it like any other unknown
    // argument, naming the first word and not its value.
    QTest::newRow("unknown") << QStringList{"-platform", "xcb"} << int(A::Error) << "" << 0
                             << "motlin: unknown argument -platform";
    QTest::newRow("record without a folder")
        << QStringList{"--record"} << int(A::Error) << "" << 0 << "motlin: --record needs a value";
    QTest::newRow("record empty") << QStringList{"--port", "x", "--record="} << int(A::Error) << ""
                                  << 0 << "motlin: --record needs a folder";
    QTest::newRow("service on its socket")
        << QStringList{"--port", "unix:/run/motlin/gw/gw.sock"} << int(A::Run)
        << "unix:/run/motlin/gw/gw.sock" << 0 << "";
    // The test creates no file called "t", so parsing must succeed without it. The next two rows
    // hold the rule from both sides: a tcp: port requires a token file, and a token file requires
    // a tcp: port.
    QTest::newRow("service over TCP") << QStringList{"--port", "tcp:gw:4520", "--token-file", "t"}
                                      << int(A::Run) << "tcp:gw:4520" << 0 << "";
    QTest::newRow("TCP without a token")
        << QStringList{"--port", "tcp:gw:4520"} << int(A::Error) << "" << 0
        << "motlin: --port tcp:HOST:PORT needs --token-file";
    QTest::newRow("token without TCP")
        << QStringList{"--port", "unix:/x.sock", "--token-file=t"} << int(A::Error) << "" << 0
        << "motlin: --token-file needs --port tcp:HOST:PORT";
    QTest::newRow("bad time") << QStringList{"--since", "yesterday", "/tmp"} << int(A::Error) << ""
                              << 0 << "motlin: bad time \"yesterday\"";
    // A value that itself starts with a dash is given after "=". The time is accepted here; the
    // error comes from pairing a time range with a capture file instead of a folder.
    QTest::newRow("range of files") << QStringList{"--until=-1h", "a.mtq"} << int(A::Error) << ""
                                    << 0 << "motlin: --since and --until need one recording FOLDER";
  }
  void parsesTheCommandLine() {
    QFETCH(QStringList, args);
    std::vector<std::string> argv;
    for (const QString& a : args) argv.push_back(a.toStdString());
    const CommandLine c = ParseCommandLine(argv);
    // QTEST looks a column up by the type of its first argument, so the enum is cast to int and
    // the std::string converted to QString to match the columns declared above.
    QTEST(int(c.action), "action");
    QTEST(QString::fromStdString(c.port), "port");
    QTEST(c.baudRate, "baud");
    QFETCH(QString, text);
    // The full text is the failure message, so a wrong row shows the parser's own wording. A
    // prefix is enough, which keeps the rest of the usage and version text free to change.
    QVERIFY2(QString::fromStdString(c.text).startsWith(text), c.text.c_str());
  }

  // Captures named on the command line are opened in the order given; "--" ends the options.
  void capturesAndNoSettingsFromTheCommandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("noSettings");
    QTest::newRow("one file") << QStringList{"a.mtq"} << QStringList{"a.mtq"} << false;
    // "/dev/x" is taken as the value of --port and must not turn up among the files. The expected
    // order, b before a, would also catch a parser that sorted them.
    QTest::newRow("several, with options between")
        << QStringList{"b.mtq", "--no-settings", "--port", "/dev/x", "a.mtq"}
        << QStringList{"b.mtq", "a.mtq"} << true;
    // Both words would look like options or a special name before "--"; after it they are kept
    // letter for letter.
    QTest::newRow("a name like an option after --")
        << QStringList{"--", "--port.mtq", "-"} << QStringList{"--port.mtq", "-"} << false;
    QTest::newRow("no settings alone") << QStringList{"--no-settings"} << QStringList{} << true;
  }
  void capturesAndNoSettingsFromTheCommandLine() {
    QFETCH(QStringList, args);
    std::vector<std::string> argv;
    for (const QString& a : args) argv.push_back(a.toStdString());
    const CommandLine c = ParseCommandLine(argv);
    // Checked before the columns, so a rejected command line fails here and not as a puzzling
    // empty file list.
    QCOMPARE(int(c.action), int(CommandLine::Action::Run));
    QStringList files;
    for (const std::string& f : c.files) files << QString::fromStdString(f);
    QTEST(files, "files");
    QTEST(c.noSettings, "noSettings");
  }

  void recordFolderFromTheCommandLine() {
    const CommandLine c = ParseCommandLine({"--record", "/tmp/logs", "--port=/tmp/gw"});
    QCOMPARE(int(c.action), int(CommandLine::Action::Run));
    QCOMPARE(QString::fromStdString(c.record), "/tmp/logs");
    QCOMPARE(QString::fromStdString(c.port), "/tmp/gw");
    QCOMPARE(QString::fromStdString(ParseCommandLine({"--record=/x"}).record), "/x");
  }

  // The informational options answer before anything needs a display.
  void helpAndVersionNeedNoDisplay() {
    // Each option runs in a fresh process, since the point is what happens before the application
    // object exists.
    for (const auto& [arg, start] :
         {std::pair{"--help", "Usage: motlin"}, std::pair{"--version", "motlin 0.3"}}) {
      QProcess p;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.remove(QStringLiteral("DISPLAY"));
      env.remove(QStringLiteral("WAYLAND_DISPLAY"));
      // With xcb forced and no display named, creating a QApplication would abort the process.
      // Exit code 0 and the expected output therefore show that the answer came first.
      env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
      p.setProcessEnvironment(env);
      p.start(QStringLiteral(MOTLIN_PATH), {QString::fromLatin1(arg)});
      QVERIFY(p.waitForFinished(20000));
      QCOMPARE(p.exitCode(), 0);
      QVERIFY2(p.readAllStandardOutput().startsWith(start), arg);
    }
    // A bad argument has its own exit code, 2, and reports on standard error, so scripts can tell
    // it from a help request. This run keeps the test's own environment.
    QProcess p;
    p.start(QStringLiteral(MOTLIN_PATH), {QStringLiteral("--bogus")});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().contains("unknown argument --bogus"));
  }

  // A device outside the device folder is chosen, connected as Connect would, and stays in the
  // port list through Connect's re-listing for as long as it exists.
  void connectsAtStartToAnyPath() {
    Rig r;
    Pty pty;
    // A second temporary folder, apart from the Rig's, so the device cannot be found by listing
    // the device folder.
    QTemporaryDir elsewhere;
    const QString path = elsewhere.filePath(QStringLiteral("gateway"));
    QVERIFY(QFile::link(QString::fromStdString(pty.slavePath), path));
    // A device inside the listed folder, leading to the same terminal. It makes the count below 2
    // and is the one entry left at the end.
    r.link("cu.other", pty.slavePath);
    r.w->ConnectAtStart(path.toStdString(), 115200);
    QVERIFY(r.messages.isEmpty());
    QVERIFY(r.w->Serial->isOpen());
    QCOMPARE(r.w->StatusPanel->text(), "Connected: " + path + " - 115200 8N1");
    QCOMPARE(r.w->windowTitle(), "Motlin - " + path);
    QCOMPARE(r.w->cmbSerialSelect->currentText(), path);
    QCOMPARE(r.w->cmbSerialSelect->count(), 2); // after the folder's own device

    r.w->actConnOpen->setEnabled(true);
    // Called while the port is still open. The re-listing on the way could drop a path that the
    // folder does not contain, so the selection is checked again afterwards.
    r.w->actConnOpenExecute(); // reconnects, re-listing on the way
    QVERIFY(r.w->Serial->isOpen());
    QCOMPARE(r.w->cmbSerialSelect->currentText(), path);

    // Closed before the link is removed, so the removal is not taken for a lost connection.
    // Removing the link leaves the terminal itself alone, and cu.other stays listed.
    r.w->actConnClose->trigger();
    QFile::remove(path);
    r.w->actEnumerateSerial->trigger();
    QCOMPARE(r.w->cmbSerialSelect->findText(path), -1);
    QCOMPARE(r.w->cmbSerialSelect->count(), 1);
  }

  // Without automatic reconnection the box names the device and the system's reason; with it,
  // a device that is not there yet is waited for (a not-a-terminal file exists: it gets the box).
  void connectAtStartFailsLikeConnect_data() {
    // An empty reason narrows the check to the path followed by ": ", because the wording for a
    // file that is no terminal is left open. The missing device with reconnection on is not a row
    // here; the next test covers it.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing") << QStringLiteral("/nonexistent/gateway") << false
                             << QString::fromLocal8Bit(std::strerror(ENOENT));
    QTest::newRow("not a terminal") << QStringLiteral("file") << false << QString();
    QTest::newRow("not a terminal, reconnecting") << QStringLiteral("file") << true << QString();
  }
  void connectAtStartFailsLikeConnect() {
    QFETCH(QString, path);
    QFETCH(bool, reconnect);
    QFETCH(QString, reason);
    Rig r;
    // Set in both cases because a new window starts with reconnection on.
    r.w->actConnReconnect->setChecked(reconnect);
    // The table cannot know the Rig's temporary folder, so a relative name is completed here:
    // "file" becomes "elsewhere-file" in that folder, created as an empty regular file.
    // "/nonexistent/gateway" is used as it is.
    if (!path.startsWith('/')) {
      path = r.dir.filePath(QStringLiteral("elsewhere-") + path);
      QFile(path).open(QIODevice::WriteOnly);
    }
    // Baud 0 is what the parser yields when --baud is absent, so this also covers a start without
    // a rate.
    r.w->ConnectAtStart(path.toStdString(), 0);
    QCOMPARE(r.messages.size(), 1);
    QCOMPARE(r.messages[0].caption, "Open serial port");
    // The box's first line as Connect gives it; the second names the device and why.
    QCOMPARE(r.messages[0].text.section(QLatin1Char('\n'), 0, 0),
             "The selected serial port could not be open.");
    QVERIFY2(r.messages[0].text.section(QLatin1Char('\n'), 1).startsWith(path + ": " + reason),
             qPrintable(r.messages[0].text));
    QVERIFY(!r.w->Serial->isOpen());
    QCOMPARE(r.w->StatusPanel->text(), "No connection");
    // Holds for the reconnecting row too: once the box has been shown, the window must not go on
    // waiting in the background.
    QVERIFY(!r.w->Watcher->watching());
    QVERIFY(r.errors.isEmpty());
  }

  // `motlin --port /dev/ttyUSB0 --record ...` started before the gateway is plugged in: the
  // window waits for the device and connects when it appears, with no box for nobody to answer.
  void connectAtStartWaitsForADeviceToAppear() {
    Rig r;
    QVERIFY(r.w->actConnReconnect->isChecked()); // the default
    Pty pty;
    // Even the parent folder is absent at first, so waiting has to work without a folder to watch
    // and must later notice first the folder, then the link in it.
    const QString path = r.dir.filePath(QStringLiteral("later/ttyUSB0"));
    r.w->ConnectAtStart(path.toStdString(), 115200);
    QVERIFY(r.messages.isEmpty());
    QVERIFY(r.w->Watcher->watching());
    QCOMPARE(r.w->StatusPanel->text(), "Waiting for " + path + " to appear");
    // Close has to be available during the wait, although no port is open, so that the user can
    // end it.
    QVERIFY(r.w->actConnClose->isEnabled());

    QVERIFY(QDir(r.dir.path()).mkpath(QStringLiteral("later")));
    QVERIFY(QFile::link(QString::fromStdString(pty.slavePath), path));
    QTRY_VERIFY_WITH_TIMEOUT(r.w->Serial->isOpen(), 10000);
    // The rate given at the start must survive the wait; it is not passed a second time.
    QCOMPARE(r.w->StatusPanel->text(), "Connected: " + path + " - 115200 8N1");
    QVERIFY(!r.w->Watcher->watching());
    QVERIFY(r.messages.isEmpty());
  }

  // The ports are listed once the window is on the screen, activated or not, and again whenever
  // the folder changes; none is chosen for the user, so Connect waits for a choice.
  void portListFillsAtStartAndWhenAPortAppears_data() {
    QTest::addColumn<bool>("linkedBeforeStart");
    QTest::newRow("the port there before the window") << true;
    QTest::newRow("the port linked a moment after") << false;
  }
  void portListFillsAtStartAndWhenAPortAppears() {
    QFETCH(bool, linkedBeforeStart);
    Rig r;
    Pty sim, adapter;
    if (linkedBeforeStart) r.link("tty.motlin-sim", sim.slavePath);
    r.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(r.w.get()));
    if (!linkedBeforeStart) {
      // Lets events queued by showing the window run before the link exists, so in this row the
      // port has to arrive through the folder change and not the first listing.
      QCoreApplication::processEvents();
      r.link("tty.motlin-sim", sim.slavePath);
    }
    QTRY_COMPARE(r.w->cmbSerialSelect->count(), 1);
    QCOMPARE(r.w->cmbSerialSelect->itemText(0), "tty.motlin-sim");
    // Even a single port is not selected automatically.
    QCOMPARE(r.w->cmbSerialSelect->currentIndex(), -1);
    QVERIFY(!r.w->actConnOpen->isEnabled());

    r.choose("tty.motlin-sim");
    QVERIFY(r.w->actConnOpen->isEnabled());
    // Another port comes: the choice stays.
    r.link("ttyUSB0", adapter.slavePath);
    QTRY_COMPARE(r.w->cmbSerialSelect->count(), 2);
    QCOMPARE(r.w->cmbSerialSelect->currentText(), "tty.motlin-sim");
    QVERIFY(r.w->actConnOpen->isEnabled());
    // The chosen one goes: nothing is chosen, until it is back.
    QVERIFY(QFile::remove(r.dir.filePath("tty.motlin-sim")));
    // The selection is cleared but the choice is remembered: when the same name returns below, it
    // is selected again without a call to choose, and the other port is never picked in its place.
    QTRY_COMPARE(r.w->cmbSerialSelect->count(), 1);
    QCOMPARE(r.w->cmbSerialSelect->currentIndex(), -1);
    QVERIFY(!r.w->actConnOpen->isEnabled());
    r.link("tty.motlin-sim", sim.slavePath);
    QTRY_COMPARE(r.w->cmbSerialSelect->count(), 2);
    QCOMPARE(r.w->cmbSerialSelect->currentText(), "tty.motlin-sim");
    QVERIFY(r.w->actConnOpen->isEnabled());
  }

  // Icons read on first use draw exactly what the icons read at once draw, in every mode and at
  // every scale, and read their file once, on the first question that needs it.
  void deferredIconsDrawWhatTheIconWould_data() {
    QTest::addColumn<QString>("path");
    for (const char* name : {"connect", "disconnect", "record", "reload_ports", "conn_panel"})
      QTest::newRow(name) << QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name));
  }
  void deferredIconsDrawWhatTheIconWould() {
    QFETCH(QString, path);
    // The same file is read at once and through the deferred icon, so the reference images come
    // from Qt's own icon and not from stored pictures.
    const QIcon now(path);
    const QIcon later = DeferredFileIcon(path);
    QVERIFY(!later.isNull());
    for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active})
      for (const int side : {16, 22, 32})
        for (const qreal scale : {1.0, 1.5, 2.0}) {
          // The size is in logical pixels and is multiplied by the scale: 16 at 1.5 asks for 24
          // device pixels. Testing for a null reference keeps two failed loads from comparing as
          // equal.
          const QImage want = now.pixmap(QSize(side, side), scale, mode).toImage();
          const QImage got = later.pixmap(QSize(side, side), scale, mode).toImage();
          QVERIFY2(!want.isNull() && got == want,
                   qPrintable(QStringLiteral("%1 px at %2, mode %3").arg(side).arg(scale).arg(mode)));
        }
    QCOMPARE(later.actualSize(QSize(24, 24)), now.actualSize(QSize(24, 24)));
    // Deferring the read must not hide a missing file: such an icon still reports itself as null.
    QVERIFY(DeferredFileIcon(QStringLiteral(":/icons/no_such_icon.svg")).isNull());
  }

  void deferredIconReadsOnceOnFirstUse() {
    // Counts the calls of the maker function. It is declared before the icon, so the captured
    // reference outlives it.
    int made = 0;
    const QIcon icon = DeferredIcon([&made] {
      ++made;
      return QIcon(QStringLiteral(":/icons/connect.svg"));
    });
    QAction action;
    action.setIcon(icon); // what a window's action does with it
    const QIcon copy = action.icon();
    // Setting the icon on an action and copying it back must not trigger the read; otherwise
    // building a window would load all its icons.
    QCOMPARE(made, 0);
    QVERIFY(!copy.pixmap(QSize(24, 24)).isNull());
    (void)icon.pixmap(QSize(16, 16), 2.0);
    (void)action.icon().availableSizes();
    // Three icon objects have been asked by now: the copy, the original and a new one from the
    // action. They share one result, so the count is 1 and not 3.
    QCOMPARE(made, 1);
  }

  // The window's style hands out the bars' overflow icons unread; drawn, they are the base
  // style's, for either direction of the text.
  void overflowIconsAreTheBaseStyles() {
    std::unique_ptr<QStyle> style(NewStyleWithDeferredOverflowIcons());
    // The cast is needed to reach baseStyle(), which supplies the reference icons; the test fails
    // here if the factory returns another kind of style.
    auto* proxy = qobject_cast<QProxyStyle*>(style.get());
    QVERIFY(proxy != nullptr);
    for (const QStyle::StandardPixmap which :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton})
      for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        // The direction travels in the option, so a deferred icon has to keep it until it is
        // drawn. Otherwise the right-to-left case could draw the left-to-right arrow.
        QStyleOption option;
        option.direction = direction;
        const QIcon want = proxy->baseStyle()->standardIcon(which, &option);
        const QIcon got = style->standardIcon(which, &option);
        QVERIFY(!got.isNull());
        for (const int side : {8, 16, 32})
          QCOMPARE(got.pixmap(QSize(side, side)).toImage(), want.pixmap(QSize(side, side)).toImage());
      }
    // Any other icon is the base style's as it is.
    const QIcon file = style->standardIcon(QStyle::SP_FileIcon);
    QCOMPARE(file.pixmap(QSize(16, 16)).toImage(),
             proxy->baseStyle()->standardIcon(QStyle::SP_FileIcon).pixmap(QSize(16, 16)).toImage());
  }

  void clockStatusText_data() {
    QTest::addColumn<bool>("answered");
    QTest::addColumn<qint64>("adjustNs");
    QTest::addColumn<bool>("tickSent");
    QTest::addColumn<QString>("text");
    // Without an answer the other values are ignored, although an adjustment of 5 ns and a sent
    // tick are both given.
    QTest::newRow("no reference") << false << qint64(5) << true << "Clock: no reference";
    // Nanoseconds become milliseconds with one decimal: -412000 is -0.412 and shows as 0.4 after
    // U+2212, the true minus sign, not a hyphen. In the next row 3000360000 is 3000.36 and rounds
    // to +3000.4.
    QTest::newRow("behind") << true << qint64(-412000) << true
                            << QString::fromUtf8("Clock: \u22120.4 ms, tick 1000");
    QTest::newRow("ahead") << true << qint64(3000360000) << true << "Clock: +3000.4 ms, tick 1000";
    // -20000 ns is -0.02 ms, which rounds to zero; the sign must then go as well, so neither
    // "+0.0" nor a negative zero appears.
    QTest::newRow("nothing to adjust")
        << true << qint64(-20000) << true << "Clock: 0.0 ms, tick 1000";
    QTest::newRow("no tick size yet") << true << qint64(1000000) << false << "Clock: +1.0 ms";
  }
  void clockStatusText() {
    QFETCH(bool, answered);
    QFETCH(qint64, adjustNs);
    QFETCH(bool, tickSent);
    // The tick size is 1000 in every row, so the "no tick size yet" row shows that the flag, not
    // the number, decides whether it is printed.
    ClockCommandsSent sent{answered, adjustNs, tickSent, 1000};
    QTEST(ClockStatusText(sent), "text");
  }

  // Beside the connection panel, which keeps its text: nothing while disconnected, the state of
  // the discipline while connected.
  void clockFieldFollowsTheDiscipline() {
    Rig r;
    Pty pty;
    r.link("cu.gw", pty.slavePath);
    QLabel* field = r.w->StatusFields1->label(StatusFields::Field::Clock);
    // isHidden() asks about the label's own state; isVisible() would also be false whenever the
    // window itself is not on the screen.
    QVERIFY(field->isHidden());
    r.connectTo("cu.gw");
    QVERIFY(r.w->Serial->isOpen());
    QCOMPARE(field->text(), "Clock: no reference");
    QVERIFY(!field->isHidden());

    // The window's clock and the node's stamp start out equal: 1400000000500 ms is 1400000000 s
    // plus 500000000 ns, the two numbers packed into the frame below.
    r.clock.t = 1400000000500;
    const QByteArray tick = le(1000, 4);
    pty.send(frame(0xE104, le(1400000000, 6) + le(500000000, 4) + tick));
    // The row has to arrive before the clock moves on; otherwise the first frame could be measured
    // against the second frame's time and show a false difference.
    QTRY_COMPARE(r.rows(), std::size_t(1));
    r.clock.t += 1000;
    pty.send(frame(0xE104, le(1400000001, 6) + le(500000000, 4) + tick));
    QTRY_COMPARE(field->text(), QStringLiteral("Clock: 0.0 ms, tick 1000"));
    r.clock.t += 1000; // the node has run 0.4 ms ahead
    // The window's clock stands at .500 s and the node's stamp at .5004 s. The node is 400000 ns
    // ahead, so the adjustment is negative and reads as 0.4 ms with a minus sign.
    pty.send(frame(0xE104, le(1400000002, 6) + le(500400000, 4) + tick));
    QTRY_COMPARE(field->text(), QString::fromUtf8("Clock: \u22120.4 ms, tick 1000"));
    QVERIFY(r.w->StatusPanel->text().startsWith("Connected: "));

    r.w->actConnClose->trigger();
    QVERIFY(field->isHidden());
    QCOMPARE(r.w->StatusPanel->text(), "No connection");
  }
};

// The object has no parent, so it belongs to the caller. The function lets a runner create the
// test without seeing the class, which is defined in this source file.
QObject* makeStartAndStatusTest() {
  return new TestStartAndStatus;
}

#include "test_start_and_status.moc"
