// Long unattended sessions: recording from the window, the question before packets are dropped,
// a full disk under a recording, and reconnecting after the device was unplugged.

#include "app/app_title.h"
#include "app/port_watcher.h"
#include "app/recording_control.h"
#include "app/save_question.h"
#include "capture_rows.h"
#include "window_rig.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include <sys/mount.h>

using namespace motlin;
using namespace motlin::test;

namespace {

// Unlike a plain sleep, the nested event loop keeps timers and socket notifiers running for about
// ms milliseconds, so the window can go on working while the test waits.
void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// What a capture file gave when read back: the Ids in row order, the Id the next packet would get,
// and the error text, which stays empty when no exception was thrown.
struct Stored {
  QList<int> ids;
  int next = 0;
  QString error;
};

// A capture file as Open reads it.
Stored openCapture(const QString& path) {
  Stored s;
  try {
    s.next = VisitCaptureRows(
        QFile::encodeName(path).toStdString(),
        [&](const TVellBufDataset& packets) { s.ids << packets.fieldByName("Id").asInteger(); });
  } catch (const std::exception& e) {
    s.error = QString::fromUtf8(e.what());
  }
  return s;
}

// Sorted by name; callers rely on that order to tell the first file from the second and to join
// Ids across files.
QStringList recordingFiles(const QString& dir) {
  return QDir(dir).entryList({QStringLiteral("motlin-*.mtq")}, QDir::Files, QDir::Name);
}

// Both ends are included: range(1, 3) gives 1, 2, 3, and range(1, 0) gives an empty list.
QList<int> range(int first, int last) {
  QList<int> out;
  for (int i = first; i <= last; ++i) out << i;
  return out;
}

struct Session : Rig {
  // Held by pointer so a test can swap in a fresh terminal after an unplug while the window stays
  // the same.
  std::unique_ptr<Pty> pty = std::make_unique<Pty>();
  QTemporaryDir rec;
  SaveAnswer answer = SaveAnswer::Discard;
  int questions = 0;
  QList<RecordChoice> proposals;
  QString recordInto;

  Session() {
    link(QStringLiteral("tty.rig"), pty->slavePath);
    recordInto = rec.path();
    w->AskSaveCaptured = [this] {
      ++questions;
      return answer;
    };
    w->AskRecordFolder = [this](const RecordChoice& proposed) -> std::optional<RecordChoice> {
      proposals << proposed;
      return RecordChoice{recordInto, proposed.sizeLimit};
    };
  }
  QString linkPath() const { return dir.filePath(QStringLiteral("tty.rig")); }
  // `n` text-output frames; waits until the window has them all.
  void send(int n) {
    const std::size_t before = rows();
    QByteArray bytes;
    for (int i = 0; i < n; ++i) bytes += frame(0xE102, QByteArray::number(i));
    pty->send(bytes);
    QTRY_COMPARE_WITH_TIMEOUT(rows(), std::min<std::size_t>(before + std::size_t(n), 10000), 10000);
  }
  // The link first, as a device goes: a link left even for a moment to a closed terminal could
  // lead the window to whichever program's terminal takes that number next.
  void unplug() {
    QFile::remove(linkPath());
    pty->closeMaster();
  }
  void replug(const std::string& target) {
    QFile::remove(linkPath());
    link(QStringLiteral("tty.rig"), target);
  }
};

} // namespace

class TestLongSession : public QObject {
  Q_OBJECT
private slots:
  // Qt Test calls this before each test function and each data row, so a title changed by one test
  // does not reach the next.
  void init() { SetApplicationTitle(QStringLiteral("MOTL")); }

  void recordingFollowsTheCapture() {
    Session s;
    TfrmMain& w = *s.w;
    QVERIFY(!w.actFileRecord->isChecked());
    QVERIFY(!w.StatusRecording->isVisible());
    s.connectTo(QStringLiteral("tty.rig"));
    w.actFileRecord->trigger();
    QVERIFY(w.actFileRecord->isChecked());
    QCOMPARE(s.proposals.size(), 1);
    QCOMPARE(s.proposals[0].sizeLimit, std::uint64_t(10'000'000'000));
    s.send(30);
    // Called by hand so that the packet count in the status text is current now, without waiting
    // for a timer.
    w.Recording->tick();
    QCOMPARE(
        w.StatusRecording->text(),
        QStringLiteral("Recording: %1 (30 packets)").arg(QDir::toNativeSeparators(s.rec.path())));
    // The recording field is the last one of the status bar.
    const QList<QLabel*> fields =
        w.StatusBar1->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    QVERIFY(fields.contains(w.StatusRecording));
    QVERIFY(fields.indexOf(w.StatusPanel) < fields.indexOf(w.StatusRecording));

    // New restarts the Ids, so the recording goes on in a new file; nothing is asked.
    w.actFileNew->trigger();
    QCOMPARE(s.questions, 0);
    QCOMPARE(s.rows(), std::size_t(0));
    s.connectTo(QStringLiteral("tty.rig"));
    s.send(5);
    // The second trigger switches recording off, before the files are read back below.
    w.actFileRecord->trigger();
    QVERIFY(!w.actFileRecord->isChecked());
    QVERIFY(!w.Recording->active());

    const QStringList files = recordingFiles(s.rec.path());
    QCOMPARE(files.size(), 2);
    QVERIFY(files[0].endsWith(QStringLiteral("-000001.mtq")));
    const Stored first = openCapture(s.rec.filePath(files[0]));
    QCOMPARE(first.error, QString());
    QCOMPARE(first.ids, range(1, 30));
    // The counter read back continues after the last Id: 30 packets give 31.
    QCOMPARE(first.next, 31);
    QCOMPARE(openCapture(s.rec.filePath(files[1])).ids, range(1, 5));
    QCOMPARE(s.errors.size(), 0);
    // What went to the recording is kept: dropping it asks nothing.
    w.actFileNew->trigger();
    QCOMPARE(s.questions, 0);
  }

  // Each row runs the test below once, with a new Session, so the question count starts from 0 for
  // every command.
  void theQuestionGuardsUnkeptPackets_data() {
    QTest::addColumn<QString>("command");
    for (const char* c : {"New", "Open", "Clean", "Exit"}) QTest::newRow(c) << QString(c);
  }
  void theQuestionGuardsUnkeptPackets() {
    QFETCH(QString, command);
    Session s;
    TfrmMain& w = *s.w;
    // Exit is recognised by the window no longer being visible, so it has to be visible first.
    w.show();
    s.connectTo(QStringLiteral("tty.rig"));
    const auto run = [&] {
      if (command == "New") w.actFileNew->trigger();
      if (command == "Open") w.actFileOpen->trigger();
      if (command == "Clean") w.actFileClean->trigger();
      if (command == "Exit") w.actFileExit->trigger();
    };
    // Nothing captured yet: nothing to ask about.
    s.answer = SaveAnswer::Cancel;
    // Exit is left out of the empty case because it would close the window needed for the
    // remaining steps.
    if (command != "Exit") {
      run();
      QCOMPARE(s.questions, 0);
    }
    s.connectTo(QStringLiteral("tty.rig"));
    s.send(3);
    // Open has already shown its dialog in the empty case; clearing the log lets the counts below
    // start from 0.
    s.dialogs.clear();

    // Cancel: the command does nothing at all.
    run();
    QCOMPARE(s.questions, 1);
    QCOMPARE(s.rows(), std::size_t(3));
    QVERIFY(s.dialogs.isEmpty());
    QVERIFY(w.isVisible());
    QVERIFY(w.Serial->isOpen());

    // Save, with the dialog cancelled: still nothing.
    s.answer = SaveAnswer::Save;
    // No file name is queued in answers, so the save dialog ends as cancelled and the command must
    // stop there.
    run();
    QCOMPARE(s.questions, 2);
    QCOMPARE(s.dialogs.size(), 1);
    QCOMPARE(s.rows(), std::size_t(3));
    QVERIFY(w.isVisible());

    // Discard: the command runs, and asks only once although Open and Clean run New inside.
    s.answer = SaveAnswer::Discard;
    run();
    QCOMPARE(s.questions, 3);
    if (command == "Exit") {
      QVERIFY(!w.isVisible());
      return;
    }
    if (command == "Open") {
      // One save dialog from the previous step plus this open dialog make two.
      QCOMPARE(s.dialogs.size(), 2);
      QCOMPARE(s.dialogs[1].title, QStringLiteral("Open MTQ file"));
      return; // the open dialog was cancelled: the capture stays
    }
    QCOMPARE(s.rows(), std::size_t(0));
  }

  void savedOrRecordedPacketsAskNothing() {
    Session s;
    TfrmMain& w = *s.w;
    s.connectTo(QStringLiteral("tty.rig"));
    s.send(3);
    // Save answered in the question: the capture is saved, then New runs.
    s.answer = SaveAnswer::Save;
    // The queued name answers the save dialog that the question leads to.
    s.answers << s.dir.filePath(QStringLiteral("kept.mtq"));
    w.actFileNew->trigger();
    QCOMPARE(s.questions, 1);
    QCOMPARE(openCapture(s.dir.filePath(QStringLiteral("kept.mtq"))).ids, range(1, 3));
    QCOMPARE(s.rows(), std::size_t(0));

    // After a Save, nothing to ask; after more packets, again.
    s.connectTo(QStringLiteral("tty.rig"));
    s.send(2);
    s.answer = SaveAnswer::Cancel;
    w.actFileSave->trigger(); // Save As, as no file is current after New
    s.answers << s.dir.filePath(QStringLiteral("again.mtq"));
    w.actFileSave->trigger();
    // The answer is Cancel here, so an unwanted question would raise the count and stop the
    // command. Clean leaves the port open, so the next send needs no new connection.
    w.actFileClean->trigger();
    QCOMPARE(s.questions, 1);
    QVERIFY(w.Serial->isOpen());
    s.send(2);
    w.actFileClean->trigger();
    QCOMPARE(s.questions, 2);
    // The two rows are those sent after the first Clean; the cancelled second one left them in
    // place.
    QCOMPARE(s.rows(), std::size_t(2));

    // While recording, arrivals are kept by the recording.
    w.actFileRecord->trigger();
    w.actFileNew->trigger(); // earlier packets were not recorded: asked (and cancelled)
    QCOMPARE(s.questions, 3);
    s.answer = SaveAnswer::Discard;
    w.actFileNew->trigger();
    QCOMPARE(s.questions, 4);
    s.connectTo(QStringLiteral("tty.rig"));
    // These four arrive with the recording already running, so the New below leaves the count at
    // 4.
    s.send(4);
    w.actFileNew->trigger();
    QCOMPARE(s.questions, 4);
    w.actFileRecord->trigger();
  }

  void aFolderThatCannotTakeFilesIsToldAtOnce() {
    Session s;
    TfrmMain& w = *s.w;
    // A regular file cannot have a folder below it, so creating plain/sub fails for root as well,
    // which a test built on permissions would not ensure.
    QFile plain(s.rec.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    s.recordInto = s.rec.filePath(QStringLiteral("plain/sub"));
    w.actFileRecord->trigger();
    QCOMPARE(s.messages.size(), 1);
    QVERIFY(s.messages[0].text.startsWith(
        QStringLiteral("Unable to create file \"%1/motlin-").arg(s.recordInto)));
    QVERIFY(!w.actFileRecord->isChecked());
    QVERIFY(!w.Recording->active());
    QVERIFY(!w.StatusRecording->isVisible());
  }

  void fullDiskStopsTheRecordingOnly() {
    QTemporaryDir small;
    // The size is 128 KiB, small enough to fill quickly. Mounting needs privileges, so without
    // them the test is skipped, not failed.
    if (::mount("tmpfs", QFile::encodeName(small.path()).constData(), "tmpfs", 0, "size=131072") !=
        0)
      QSKIP("no rights to mount a small file system here");
    // Locals are destroyed in reverse order: the Session goes first, then this unmounts, then the
    // temporary folder is removed. It also runs when a failed check returns early, and MNT_DETACH
    // detaches the mount even if files on it are still open.
    struct Unmount {
      QString path;
      ~Unmount() { ::umount2(QFile::encodeName(path).constData(), MNT_DETACH); }
    } unmount{small.path()};
    Session s;
    TfrmMain& w = *s.w;
    s.recordInto = small.path();
    s.connectTo(QStringLiteral("tty.rig"));
    w.actFileRecord->trigger();
    // Several flushes fit before the disk is full.
    for (int round = 0; round < 400 && w.Recording->active(); ++round) {
      s.send(50);
      // Gives the recording time to write between batches; the loop ends as soon as it stops, or
      // after 400 batches of 50.
      spin(100);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!w.Recording->active(), 10000);
    QCOMPARE(s.messages.size(), 1);
    // The disk can run out while writing to an open file or while starting the next one, so either
    // message is accepted.
    QVERIFY2(s.messages[0].text.contains(QStringLiteral("Stream write error")) ||
                 s.messages[0].text.contains(QStringLiteral("Unable to create file")),
             qPrintable(s.messages[0].text));
    QVERIFY(!w.actFileRecord->isChecked());
    QVERIFY(!w.StatusRecording->isVisible());
    QCOMPARE(s.errors.size(), 0);
    // The capture goes on.
    QVERIFY(w.Serial->isOpen());
    const int next = w.state.intPacketId;
    s.send(10);
    QCOMPARE(w.state.intPacketId, next + 10);
    QCOMPARE(s.messages.size(), 1);
    // What did not reach the disk is asked about.
    s.answer = SaveAnswer::Cancel;
    w.actFileNew->trigger();
    QCOMPARE(s.questions, 1);
    // Everything the recording wrote opens, in Id order from 1.
    QList<int> ids;
    // Joining the files in name order and comparing with one unbroken range shows gaps, repeats
    // and wrong order, also across file borders.
    for (const QString& f : recordingFiles(small.path())) {
      const Stored stored = openCapture(QDir(small.path()).filePath(f));
      QCOMPARE(stored.error, QString());
      ids += stored.ids;
    }
    // How many packets fit is not known beforehand. The lower bound, six batches of 50, keeps the
    // comparison below from passing on an empty list.
    QVERIFY2(ids.size() > 300, qPrintable(QString::number(ids.size())));
    QCOMPARE(ids, range(1, int(ids.size())));
  }

  void unplugAndReplugReconnects() {
    Session s;
    TfrmMain& w = *s.w;
    QVERIFY(w.actConnReconnect->isCheckable());
    QVERIFY(w.actConnReconnect->isChecked());
    s.connectTo(QStringLiteral("tty.rig"));
    w.actFileRecord->trigger();
    s.send(3);
    s.unplug();
    const QString waiting = QStringLiteral("Waiting for %1 to return").arg(s.linkPath());
    QTRY_COMPARE(w.StatusPanel->text(), waiting);
    QVERIFY(!w.Serial->isOpen());
    QCOMPARE(s.messages.size(), 0);
    QCOMPARE(w.cmbSerialSelect->findText(QStringLiteral("tty.rig")), -1);
    // Disconnect stays available while waiting, as it is how the user ends the watch.
    QVERIFY(w.actConnClose->isEnabled());
    QCOMPARE(s.rows(), std::size_t(3));

    // Back, but not yet openable (a folder in its place): tried again, silently.
    QTemporaryDir notADevice;
    s.replug(notADevice.path().toStdString());
    // Long enough for the watcher to find the name again and try to open it; the waiting text must
    // survive the failed attempt.
    spin(2500);
    QVERIFY(!w.Serial->isOpen());
    QCOMPARE(s.messages.size(), 0);
    QCOMPARE(w.StatusPanel->text(), waiting);

    s.pty = std::make_unique<Pty>();
    QElapsedTimer took;
    took.start();
    s.replug(s.pty->slavePath);
    QTRY_VERIFY_WITH_TIMEOUT(w.Serial->isOpen(), 30000);
    qInfo("reconnected %lld ms after the device returned", took.elapsed());
    QVERIFY(w.StatusPanel->text().startsWith(QStringLiteral("Connected: ") + s.linkPath()));
    QVERIFY(w.cmbSerialSelect->currentText() == QStringLiteral("tty.rig"));
    s.send(2);
    // Three packets before the unplug and two after make 6 the next Id.
    QCOMPARE(w.state.intPacketId, 6); // Ids go on
    QVERIFY(w.Recording->active());
    QCOMPARE(s.errors.size(), 0);

    // The user's Disconnect ends the watch.
    s.unplug();
    QTRY_COMPARE(w.StatusPanel->text(), waiting);
    w.actConnClose->trigger();
    QCOMPARE(w.StatusPanel->text(), QStringLiteral("No connection"));
    QVERIFY(!w.actConnClose->isEnabled());
    s.pty = std::make_unique<Pty>();
    s.replug(s.pty->slavePath);
    // The device is back under its name, yet the port must stay closed for the whole wait.
    spin(2500);
    QVERIFY(!w.Serial->isOpen());

    // Without the option, a lost device is told in a box, as before, and not watched.
    w.actConnReconnect->trigger();
    QVERIFY(!w.actConnReconnect->isChecked());
    s.connectTo(QStringLiteral("tty.rig"));
    QVERIFY(w.Serial->isOpen());
    s.unplug();
    // No message was shown in the steps before, so this box is the first.
    QTRY_COMPARE(s.messages.size(), 1);
    QCOMPARE(w.StatusPanel->text(), QStringLiteral("No connection"));
    w.actFileRecord->trigger();
  }

  void watcherFollowsTheStableName() {
    // /dev/serial/by-id names an adapter whatever number it gets.
    QTemporaryDir dev;
    QTemporaryDir byId;
    const QString usb0 = dev.filePath(QStringLiteral("ttyUSB0"));
    const QString usb1 = dev.filePath(QStringLiteral("ttyUSB1"));
    const QString stable = byId.filePath(QStringLiteral("usb-Maker_Gateway_A4001-if00-port0"));
    // Plain files are enough here, as the watcher is tested on names and links alone. The
    // temporary QFile closes at the end of the statement and leaves an empty file behind.
    QFile(usb0).open(QIODevice::WriteOnly);
    QFile::link(usb0, stable);
    PortWatcher watcher(byId.path());
    // Told while the link still exists: once both names are gone, nothing would tie ttyUSB0 to its
    // stable name.
    watcher.connected(usb0);
    QFile::remove(usb0);
    QFile::remove(stable);
    watcher.watch(usb0);
    QCOMPARE(watcher.look(), QString());
    QFile(usb1).open(QIODevice::WriteOnly);
    QCOMPARE(watcher.look(), QString()); // another adapter
    QFile::link(usb1, stable);
    // The link is resolved to the real path, so the expected value is made canonical too, in case
    // the temporary folder is itself reached through a link.
    QCOMPARE(watcher.look(), QFileInfo(usb1).canonicalFilePath());
    QSignalSpy returned(&watcher, &PortWatcher::returned);
    // After the direct calls to look, this checks that the watcher finds the device by itself
    // while the event loop runs, within 3 seconds.
    QVERIFY(returned.wait(3000));
    QCOMPARE(returned.takeFirst().at(0).toString(), QFileInfo(usb1).canonicalFilePath());
    watcher.stop();
    QVERIFY(!watcher.watching());
  }
};

// The object has no parent, so the caller owns it. This factory lets code elsewhere create the
// test without seeing the class, which is defined only in this source.
QObject* makeLongSessionTest() {
  return new TestLongSession;
}

#include "test_long_session.moc"
