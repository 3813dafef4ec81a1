// The File commands (New, Clean, Open, Save, Save as) and the three CSV exports, driven through
// the window's actions and buttons with the dialogs answered by the test.

#include "app/app_title.h"
#include "measure/csv_export.h"
#include "measure/measure_tables.h"
#include "window_rig.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

using namespace motlin;
using namespace motlin::test;

namespace {

// A report's device number as the choosers and the CSV exports show it: sixteen upper-case hex
// digits, so 0xA becomes 000000000000000A.
const QString kA = QStringLiteral("000000000000000A");
const QString kB = QStringLiteral("000000000000000B");

// Both time fields get the same value. The other numbers the export test expects, such as 1500 and
// -1500, are not set here, so a change to Report's defaults or to reportBytes shows up there.
Report report(std::uint64_t device, std::uint64_t seconds) {
  Report r;
  r.device = device;
  r.seconds = seconds;
  r.adjustSeconds = seconds;
  return r;
}

// A window connected to a pseudo-terminal.
struct FileRig : Rig {
  // Being a member of the derived struct, the terminal is created after Rig's window and destroyed
  // before it; the constructor body can therefore use both.
  Pty pty;
  FileRig() {
    link("cu.gw", pty.slavePath);
    connectTo("cu.gw");
  }
  QString path(const QString& name) const { return dir.filePath(name); }
  // n is the total number of rows, not the number of new ones: after three packets, one more is
  // awaited with received(4), while after Clean counting starts from zero. The event loop runs
  // during the wait, which is how the window gets to read the terminal.
  bool received(std::size_t n) {
    return QTest::qWaitFor([&] { return rows() == n; });
  }
  QString currentFile() const { return QString::fromStdString(w->state.CurrentFileName); }
};

// A file that cannot be opened gives an empty array, so a missing file shows up in the callers as
// a wrong size or content.
QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Must return void, because QVERIFY leaves the function with a bare return.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// Every packet row as the grid shows it.
QStringList packetRows(TVellBufDataset& t) {
  QStringList out;
  for (std::size_t i = 0; i < t.recordCount(); ++i) {
    // Fields are read through the dataset's active row, so each row has to be made active before
    // its cells are taken.
    ActiveRowScope row(t, i);
    QStringList cells;
    for (const char* f : {"Id", "TimeStamp", "Length", "cmdHex", "cmdName", "DataHex"})
      cells << QString::fromStdString(t.fieldByName(f).displayText());
    out << cells.join('|');
  }
  return out;
}

// Includes the blank first entry that stands for "no device", which is why the expected lists
// begin with "".
QStringList items(const QComboBox* c) {
  QStringList out;
  for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
  return out;
}

// A packet takes 121 bytes in the file whatever its payload, so sizes alone tell how many were
// saved: one gives 215, three give 457, four give 578. The 94 are the 93 bytes before the first
// row and one closing byte.
constexpr qint64 captureSize(qint64 packets) {
  return 94 + 121 * packets;
}

} // namespace

// Each test builds its own FileRig, so windows, folders and terminals are not shared. Answers are
// queued before the action is triggered, because the dialog is answered while trigger() runs; a
// dialog that finds no answer queued counts as cancelled. The rig records dialogs, errors and
// messages in order, and the tests check their counts to prove that nothing extra popped up.
class TestFileCommands : public QObject {
  Q_OBJECT
private slots:
  // Runs before every test and every data row; the error captions are compared with this title.
  void init() { SetApplicationTitle(QStringLiteral("MOTL")); }

  void savedCaptureReopensAsItWas() {
    FileRig r;
    TfrmMain& w = *r.w;
    // Packets 1 and 3 report devices A and B; packet 2 carries only text and must add no device to
    // the choosers.
    r.pty.send(reportFrame(report(0xA, 100)) + frame(0xE102, "hi") + reportFrame(report(0xB, 101)));
    QVERIFY(r.received(3));
    const QStringList before = packetRows(w.bdsPackets);
    // intPacketId is the Id the next packet will get: three received, so 4.
    QCOMPARE(w.state.intPacketId, 4);

    // No file yet: Save goes to Save As.
    const QString file = r.path("capture.mtq");
    r.answers << file;
    w.actFileSave->trigger();
    QCOMPARE(r.dialogs.size(), 1);
    const FileDialogSpec save = r.dialogs[0];
    QCOMPARE(save.mode, FileDialogSpec::Mode::Save);
    QCOMPARE(save.title, "Save MTQ file");
    QCOMPARE(save.filter, "MTQ Files (*.mtq)|*.mtq|All File (*.*)|*.*");
    QCOMPARE(save.defaultSuffix, "mtq");
    QVERIFY(save.proposed.isEmpty());
    QCOMPARE(QFileInfo(file).size(), captureSize(3));
    QCOMPARE(r.currentFile(), file);
    QVERIFY(w.Serial->isOpen()); // saving leaves the capture running

    // More arrives; then the file is opened again: the connection closes and the saved capture
    // comes back with its devices listed and nothing chosen.
    r.pty.send(frame(0xE102, "later"));
    // This fourth packet is not in the file. Opening must drop it and take the next Id back from 5
    // to 4, otherwise the comparisons below fail.
    QVERIFY(r.received(4));
    r.answers << file;
    w.actFileOpen->trigger();
    QCOMPARE(r.dialogs.size(), 2);
    const FileDialogSpec open = r.dialogs[1];
    QCOMPARE(open.mode, FileDialogSpec::Mode::Open);
    QCOMPARE(open.title, "Open MTQ file");
    QCOMPARE(open.filter, "MTQ Files(*.mtq)|*.mtq|All File Types(*.*)|*.*");
    QCOMPARE(open.defaultSuffix, "mtq");
    QCOMPARE(r.errors.size(), 0);
    QVERIFY(!w.Serial->isOpen());
    QCOMPARE(w.StatusPanel->text(), "No connection");
    QCOMPARE(packetRows(w.bdsPackets), before);
    // The grid's model can follow the dataset a little later, so its row count is retried rather
    // than compared once.
    QTRY_COMPARE(w.dsPackets->rowCount(), 3);
    QCOMPARE(w.state.intPacketId, 4);
    QCOMPARE(r.currentFile(), file);
    for (QComboBox* c : {w.cmbSensorsDevice, w.cmbPTPTimingDevice}) {
      QCOMPARE(items(c), QStringList({"", kA, kB}));
      QCOMPARE(c->currentIndex(), 0);
    }
    QCOMPARE(w.bdsSensors.recordCount(), std::size_t(0));
    QCOMPARE(w.bdsPTPTiming.recordCount(), std::size_t(0));
    // A device chosen now is rebuilt from the loaded packets.
    userChooses(w.cmbSensorsDevice, 2);
    QCOMPARE(w.bdsSensors.recordCount(), std::size_t(1));
    QCOMPARE(w.bdsSensors.fieldByName("Id").asInteger(), 3);

    // The next packet continues the saved numbering.
    r.connectTo("cu.gw");
    r.pty.send(frame(0xE102, "next"));
    // Connecting keeps the loaded rows: three from the file and the new one make four.
    QVERIFY(r.received(4));
    w.bdsPackets.Last();
    QCOMPARE(w.bdsPackets.fieldByName("Id").asInteger(), 4);

    // Save after Open writes back into the opened file without a dialog.
    w.actFileSave->trigger();
    QCOMPARE(r.dialogs.size(), 2);
    QCOMPARE(QFileInfo(file).size(), captureSize(4));

    // Save As proposes the current file; cancelling it changes nothing.
    w.actFileSaveAs->trigger();
    QCOMPARE(r.dialogs.size(), 3);
    QCOMPARE(r.dialogs[2].proposed, file);
    QCOMPARE(r.currentFile(), file);
    QCOMPARE(QFileInfo(file).size(), captureSize(4));

    // After New there is no file: Save shows the dialog, and an empty capture is 94 bytes.
    w.actFileNew->trigger();
    QVERIFY(r.currentFile().isEmpty());
    const QString empty = r.path("empty.mtq");
    r.answers << empty;
    w.actFileSave->trigger();
    QCOMPARE(r.dialogs.size(), 4);
    const QByteArray bytes = readFile(empty);
    QCOMPARE(bytes.size(), 94);
    // The 16 bytes that precede everything else. The damage test below changes them one at a time:
    // byte 0 is the signature's length, byte 7 its last letter, byte 8 belongs to the major
    // version and byte 10 to the minor one. The last four hold the next packet number, 1 for an
    // empty capture.
    QCOMPARE(bytes.left(16), hex("04000000 4D4F544C 0000 0300 01000000"));
    QCOMPARE(bytes.back(), char(0x03));
    QCOMPARE(r.errors.size(), 0);
  }

  // The "after" column tells how far Open got: "unchanged" means it was refused before New ran,
  // "new" that New ran but no row was read, "partial" that the rows before the damage stay,
  // "opened" that the file was accepted.
  void badFilesAreRefusedWithTheirMessage_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message"); // %1: the file's path; alternatives split by '|'
    QTest::addColumn<QString>("after");   // unchanged, new, partial, opened
    QTest::newRow("missing file") << "missing"
                                  << "Unable to open file \"%1\": No such file or directory"
                                  << "unchanged";
    // Only regular files are captures: a pipe without a writer would block the window for ever.
    QTest::newRow("named pipe") << "fifo"
                                << "Unable to open file \"%1\": Not a regular file"
                                << "unchanged";
    QTest::newRow("folder") << "folder"
                            << "Unable to open file \"%1\": Is a directory"
                            << "unchanged";
    QTest::newRow("signature length 5") << "length"
                                        << "%1: Invalid file header"
                                        << "unchanged";
    QTest::newRow("wrong signature") << "signature"
                                     << "%1: Invalid file header"
                                     << "unchanged";
    QTest::newRow("major version 1") << "major"
                                     << "%1: File version doesn't match program version"
                                     << "unchanged";
    // Only the major version has to match; a different minor one opens without an error.
    QTest::newRow("minor version 7") << "minor"
                                     << ""
                                     << "opened";
    // At 14 bytes the signature and version are whole but the packet number is cut in half, so the
    // failure comes after the old capture has been cleared.
    QTest::newRow("ends before the packet number") << "short"
                                                   << "%1: Stream read error"
                                                   << "new";
    // Either message is accepted for a row that breaks off.
    QTest::newRow("cut inside the third row") << "cut"
                                              << "%1: Stream read error|%1: Invalid Format"
                                              << "partial";
  }
  void badFilesAreRefusedWithTheirMessage() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(QString, after);
    FileRig r;
    TfrmMain& w = *r.w;
    // A good file of three packets (devices A, then B in the third), saved while capturing.
    r.pty.send(reportFrame(report(0xA, 100)) + frame(0xE102, "hi") + reportFrame(report(0xB, 101)));
    QVERIFY(r.received(3));
    const QString good = r.path("good.mtq");
    r.answers << good;
    w.actFileSaveAs->trigger();
    QByteArray bytes = readFile(good);
    QCOMPARE(bytes.size(), captureSize(3));
    // One packet more than the file holds, so that the live capture (four rows, next Id 5) can be
    // told from the opened file (three rows, next Id 4).
    r.pty.send(frame(0xE102, "more"));
    QVERIFY(r.received(4));
    const QStringList capture = packetRows(w.bdsPackets);

    const QString bad = r.path("bad.mtq");
    if (kind == "length") bytes[0] = 5;
    if (kind == "signature") bytes[7] = 'X';
    if (kind == "major") bytes[8] = 1;
    if (kind == "minor") bytes[10] = 7;
    if (kind == "short") bytes.truncate(14);
    // Keeps two whole rows and 50 of the third row's 121 bytes: 16 + 77 + 242 + 50 = 385.
    if (kind == "cut") bytes.truncate(16 + 77 + 121 * 2 + 50);
    if (kind == "fifo")
      QCOMPARE(::mkfifo(QFile::encodeName(bad).constData(), 0600), 0);
    else if (kind == "folder")
      QVERIFY(QDir().mkdir(bad));
    else if (kind != "missing")
      writeFile(bad, bytes);

    r.answers << bad;
    w.actFileOpen->trigger();
    if (message.isEmpty()) {
      QCOMPARE(r.errors.size(), 0);
    } else {
      QCOMPARE(r.errors.size(), 1);
      bool matched = false;
      // Only the start is compared, up to "Press OK"; the path is put in for %1 first.
      for (const QString& m : message.split('|'))
        matched =
            matched || r.errors[0].text.startsWith(QString(m).replace("%1", bad) + ".\n\nPress OK");
      QVERIFY2(matched, qPrintable(r.errors[0].text));
    }

    if (after == "unchanged") {
      QVERIFY(w.Serial->isOpen());
      // The caption carries the device path while the connection is open. Once New has closed it,
      // only the title is left, as the "new" case checks.
      QCOMPARE(r.errors[0].caption,
               "MOTL - " + QString::fromStdString(w.Serial->settings.devicePath));
      QCOMPARE(packetRows(w.bdsPackets), capture);
      QCOMPARE(w.state.intPacketId, 5);
      QCOMPARE(r.currentFile(), good);
      QCOMPARE(items(w.cmbSensorsDevice), QStringList({"", kA, kB}));
      return;
    }
    // New has run in every other case.
    QVERIFY(!w.Serial->isOpen());
    if (after == "new") {
      QCOMPARE(r.errors[0].caption, "MOTL");
      QCOMPARE(r.rows(), std::size_t(0));
      QCOMPARE(w.state.intPacketId, 1);
      QVERIFY(r.currentFile().isEmpty());
      QCOMPARE(items(w.cmbSensorsDevice), QStringList({""}));
    } else if (after == "partial") {
      QCOMPARE(packetRows(w.bdsPackets), capture.mid(0, 2));
      // The next Id comes from the header, which was read whole, so it is 4 although only two rows
      // were loaded.
      QCOMPARE(w.state.intPacketId, 4);
      // Without a file name, a later Save asks for one instead of writing the shortened capture
      // over the damaged file.
      QVERIFY(r.currentFile().isEmpty());
      // Device B reports only in the third row, which was lost.
      QCOMPARE(items(w.cmbSensorsDevice), QStringList({"", kA}));
      QCOMPARE(items(w.cmbPTPTimingDevice), QStringList({"", kA}));
      // Loading that stops on an error must still switch the dataset's controls back on, or the
      // grid would no longer follow it.
      QVERIFY(!w.bdsPackets.ControlsDisabled());
    } else {
      QCOMPARE(packetRows(w.bdsPackets), capture.mid(0, 3));
      QCOMPARE(w.state.intPacketId, 4);
      QCOMPARE(r.currentFile(), bad);
    }
  }

  void saveOnAReadOnlyFileGoesToSaveAs() {
    // Tests run as root, for whom every file is writable: the read-only decision is the window's
    // injectable check, which the test answers.
    FileRig r;
    TfrmMain& w = *r.w;
    r.pty.send(frame(0xE102, "a"));
    QVERIFY(r.received(1));
    const QString locked = r.path("locked.mtq");
    const QString other = r.path("other.mtq");
    r.answers << locked;
    w.actFileSaveAs->trigger();
    QCOMPARE(QFileInfo(locked).size(), captureSize(1));

    // The path is captured by value: the window keeps this function, and the local string is
    // destroyed before the rig.
    w.FileIsWritable = [locked](const QString& p) { return p != locked; };
    r.pty.send(frame(0xE102, "b"));
    QVERIFY(r.received(2));
    r.answers << locked << other; // the dialog refuses the read-only file and asks again
    w.actFileSave->trigger();
    // One dialog from the first Save As and two from Save: the answer naming the locked file is
    // turned down, and the next one is taken.
    QCOMPARE(r.dialogs.size(), 3);
    QCOMPARE(r.dialogs[1].title, "Save MTQ file");
    QCOMPARE(r.dialogs[1].proposed, locked);
    QCOMPARE(r.messages.size(), 1);
    QVERIFY(r.messages[0].text.contains(locked));
    QVERIFY(r.messages[0].text.contains("read-only"));
    // The locked file still holds the single packet of its first save; both packets went to the
    // other file.
    QCOMPARE(QFileInfo(locked).size(), captureSize(1));
    QCOMPARE(QFileInfo(other).size(), captureSize(2));
    QCOMPARE(r.currentFile(), other);
    QCOMPARE(r.errors.size(), 0);
  }

  // Ids against the file order: the grid and both choosers follow Id order.
  void openSortsRowsAndListsById() {
    FileRig r;
    TfrmMain& w = *r.w;
    r.pty.send(reportFrame(report(0xA, 100)) + frame(0xE102, "hi") + reportFrame(report(0xB, 101)));
    QVERIFY(r.received(3));
    const QString path = r.path("backwards.mtq");
    r.answers << path;
    w.actFileSaveAs->trigger();
    QByteArray bytes = readFile(path);
    // Overwrites the low byte of each row's Id, at offsets 97, 218 and 339, with 3, 2 and 1.
    // Device B's report, last in the file, thereby becomes packet 1, so B must be listed before A.
    for (int k = 0; k < 3; ++k) bytes[16 + 77 + 121 * k + 4] = char(3 - k);
    writeFile(path, bytes);
    r.answers << path;
    w.actFileOpen->trigger();
    QCOMPARE(r.errors.size(), 0);
    QCOMPARE(items(w.cmbSensorsDevice), QStringList({"", kB, kA}));
    QCOMPARE(items(w.cmbPTPTimingDevice), QStringList({"", kB, kA}));
    QCOMPARE(w.cmbSensorsDevice->currentIndex(), 0);
    QCOMPARE(w.bdsPackets.recordCount(), std::size_t(3));
    for (std::size_t i = 0; i < 3; ++i) {
      ActiveRowScope row(w.bdsPackets, i);
      QCOMPARE(w.bdsPackets.fieldByName("Id").asInt64(), std::int64_t(i + 1));
    }
  }

  void failedSaveKeepsTheFileNameAndReports() {
    FileRig r;
    TfrmMain& w = *r.w;
    r.pty.send(frame(0xE102, "a"));
    QVERIFY(r.received(1));
    const QString nowhere = r.path("no-such-folder/x.mtq");
    r.answers << nowhere;
    w.actFileSaveAs->trigger();
    QCOMPARE(r.errors.size(), 1);
    QVERIFY2(r.errors[0].text.startsWith("Unable to create file \"" + nowhere +
                                         "\": No such file or directory.\n\n"),
             qPrintable(r.errors[0].text));
    // The chosen name becomes the current file even though writing failed, and the packets stay in
    // the table.
    QCOMPARE(r.currentFile(), nowhere);
    QCOMPARE(r.rows(), std::size_t(1));
  }

  void cleanWhileConnectedKeepsTheDeviceChoices() {
    FileRig r;
    TfrmMain& w = *r.w;
    QVERIFY(w.actFileClean->isEnabled());
    r.pty.send(reportFrame(report(0xA, 100)) + reportFrame(report(0xB, 101)));
    QVERIFY(r.received(2));
    // The two choosers get different devices, so that a mix-up between them would be noticed after
    // Clean.
    userChooses(w.cmbSensorsDevice, 2);
    userChooses(w.cmbPTPTimingDevice, 1);
    QCOMPARE(w.bdsSensors.recordCount(), std::size_t(1));
    // Fills the text log first; otherwise finding it empty after Clean would prove nothing.
    w.bdsPackets.First();
    w.ShowCurrentPacket();
    QVERIFY(!r.memo().isEmpty());

    w.actFileClean->trigger();
    QCOMPARE(r.errors.size(), 0);
    QVERIFY(w.Serial->isOpen());
    QVERIFY(w.StatusPanel->text().startsWith("Connected"));
    QVERIFY(w.actFileClean->isEnabled());
    QCOMPARE(r.rows(), std::size_t(0));
    QCOMPARE(w.state.intPacketId, 1);
    QVERIFY(r.memo().isEmpty());
    QVERIFY(r.currentFile().isEmpty());
    QCOMPARE(w.bdsSensors.recordCount(), std::size_t(0));
    QCOMPARE(w.bdsPTPTiming.recordCount(), std::size_t(0));
    // The devices stay listed although the packets that introduced them are gone.
    for (QComboBox* c : {w.cmbSensorsDevice, w.cmbPTPTimingDevice})
      QCOMPARE(items(c), QStringList({"", kA, kB}));
    QCOMPARE(w.cmbSensorsDevice->currentIndex(), 2);
    QCOMPARE(w.cmbPTPTimingDevice->currentIndex(), 1);
    QCOMPARE(w.lstSensorsDevice.currentText(), kB.toStdString());

    // The chosen devices' tables fill again from new reports.
    r.pty.send(reportFrame(report(0xB, 102)) + reportFrame(report(0xA, 103)));
    QVERIFY(r.received(2));
    QCOMPARE(w.bdsSensors.recordCount(), std::size_t(1));
    QCOMPARE(w.bdsPTPTiming.recordCount(), std::size_t(1));

    // Clean needs the connection.
    w.actConnClose->trigger();
    QVERIFY(!w.actFileClean->isEnabled());
  }

  void exportsWriteTheirTables() {
    FileRig r;
    TfrmMain& w = *r.w;
    // Three two-byte values and the report, whose length of 76 is the third value: 6 + 76 = 82,
    // the Length expected in the CSV.
    const QByteArray payload = le(0x796F, 2) + le(2, 2) + le(76, 2) + reportBytes(report(0xA, 100));
    r.pty.send(frame(0x6600, hex("00 01")) + frame(0x4687, payload));
    QVERIFY(r.received(2));
    userChooses(w.cmbSensorsDevice, 1);
    userChooses(w.cmbPTPTimingDevice, 1);

    const QString packets = r.path("packets.csv");
    r.answers << packets;
    w.actFileExport->trigger();
    QCOMPARE(r.dialogs.size(), 1);
    QCOMPARE(r.dialogs[0].title, "Export CSV");
    QCOMPARE(r.dialogs[0].defaultSuffix, "csv");
    QCOMPARE(r.dialogs[0].filter, "Comma separated value (*.csv)|*.csv|All files (*.*)|*.*");
    // The file ends without a line break after the last row. Id and Length are unquoted, and the
    // data is upper-case hex separated by spaces.
    QCOMPARE(
        readFile(packets),
        QByteArray("Id,TimeStamp,Length,Cmd,Command Name,Data\n"
                   "1,\"14-12-24 09:49:05\",2,\"6600\",\"CC2480 Start request ACK\",\"00 01\"\n"
                   "2,\"14-12-24 09:49:05\",82,\"4687\",\"CC2480 Receive data indication\",\"") +
            payload.toHex(' ').toUpper() + "\"");
    // The Packets page's button runs the same action.
    r.answers << r.path("again.csv");
    w.btnPacketExport->click();
    QCOMPARE(readFile(r.path("again.csv")), readFile(packets));

    // With no default suffix the name is used exactly as given, here without an extension.
    const QString sensors = r.path("sensors");
    r.answers << sensors;
    w.btnSensorExport->click();
    QCOMPARE(r.dialogs.size(), 3);
    QCOMPARE(r.dialogs[2].title, "Save CSV file from Sensors data as");
    QVERIFY(r.dialogs[2].defaultSuffix.isEmpty());
    QCOMPARE(r.dialogs[2].filter, r.dialogs[0].filter);
    // Worked out with the program's own scale, offset and number formatting, so the expected text
    // follows them. The leading 2 in the row is the Id of the packet that carried the report.
    const std::string temp = FloatToStr(700 * kTempScale - kTempOffset);
    QCOMPARE(readFile(sensors),
             QByteArray(kSensorsCsvHeader) + "\n2,\"000000000000000A\",\"100\",\"" +
                 QByteArray::fromStdString(temp) + "\",\"100\",\"3\",\"100\",\"512\"");

    const QString ptp = r.path("ptp.txt");
    r.answers << ptp;
    w.btnPTPExport->click();
    QCOMPARE(r.dialogs[3].title, "Save CSV file from PTP timing data as");
    // The measured time depends on the window's current day, so the expected value is computed
    // from the same state.
    const std::string time = FloatToStr(CalcMeasureTime(100, 5, w.state.TodayUnix));
    QCOMPARE(readFile(ptp), QByteArray(kPTPTimingCsvHeader) + "\n2,\"000000000000000A\",\"" +
                                QByteArray::fromStdString(time) + "\",1500,-1500");

    // A cancelled dialog writes nothing; a failed export is reported and the views resume.
    w.btnSensorExport->click();
    QCOMPARE(r.dialogs.size(), 5);
    QCOMPARE(r.errors.size(), 0);
    r.answers << r.path("missing/ptp.csv");
    w.btnPTPExport->click();
    QCOMPARE(r.errors.size(), 1);
    QVERIFY(r.errors[0].text.startsWith("Unable to create file"));
    // An export that fails must leave all three tables with their controls enabled, or their grids
    // would stop updating.
    QVERIFY(!w.bdsPTPTiming.ControlsDisabled());
    QVERIFY(!w.bdsSensors.ControlsDisabled());
    QVERIFY(!w.bdsPackets.ControlsDisabled());
  }
};

// The class is defined only in this source file, so the caller receives it as a plain QObject,
// allocated with new.
QObject* makeFileCommandsTest() {
  return new TestFileCommands;
}

#include "test_file_commands.moc"
