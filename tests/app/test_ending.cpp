// Nothing lost when the program is ended: termination signals whatever box is open, Cancel on the
// error report, the Id counter at its top; recovered captures announced at the next start; file
// dialogs that never read special files.

#include "app/error_report.h"
#include "app/file_dialogs.h"
#include "app/main_window.h"
#include "app/status_fields.h"
#include "app_fixture.h"
#include "capture/packet_table.h"
#include "ending_child.h"
#include "store/capture_file.h"
#include "store/recovery_capture.h"
#include "window_rig.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QTest>
#include <QTreeView>

#include <atomic>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

using namespace motlin;
using namespace motlin::test;

namespace {

// The recovery captures now in the (test's own) recovery folder.
QStringList recovered() {
  return QDir(QString::fromStdString(RecoveryFolder()))
      .entryList({QStringLiteral("*.mtq")}, QDir::Files, QDir::Name);
}

void clearRecovered() {
  QDir(QString::fromStdString(RecoveryFolder())).removeRecursively();
}

// An empty packet table as the window has it.
struct PacketTable {
  TVellBufDataset commands{"bdsCommands"}, packets{"bdsPackets"};
  ModuleState state;
  PacketTable() {
    SetupCommandTable(commands);
    SetupPacketTable(packets, commands, state);
    commands.Open();
    packets.Open();
  }
};

// The Ids of a capture file, read as Open reads it.
QList<qint64> idsOf(const QString& path) {
  PacketTable t;
  OpenCaptureFile(path.toStdString(), t.packets, t.state.intPacketId, [] {});
  QList<qint64> ids;
  for (std::size_t i = 0; i < t.packets.recordCount(); ++i) {
    ActiveRowScope row(t.packets, i);
    ids << t.packets.fieldByName("Id").asInt64();
  }
  return ids;
}

QList<qint64> range(qint64 first, qint64 last) {
  QList<qint64> out;
  for (qint64 i = first; i <= last; ++i) out << i;
  return out;
}

// Presses a key, closes or clicks a button of the box that is about to open; returns what the
// error report answered.
bool answerErrorReport(const QString& how) {
  QTimer::singleShot(0, [how] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    if (how == QLatin1String("Esc"))
      QTest::keyClick(box, Qt::Key_Escape);
    else if (how == QLatin1String("close button"))
      box->close();
    else if (how == QLatin1String("OK button"))
      box->button(QMessageBox::Ok)->click();
    else
      box->button(QMessageBox::Cancel)->click();
  });
  return DefaultErrorBox(QStringLiteral("MOTL"), ErrorReportText(QStringLiteral("boom")));
}

} // namespace

class TestEnding : public QObject {
  Q_OBJECT
private slots:
  void init() { clearRecovered(); }

  // Only the Cancel button ends the program; Esc and the title bar's close button go on.
  void errorReportAnswers_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("goOn");
    QTest::newRow("Esc") << "Esc" << true;
    QTest::newRow("close button") << "close button" << true;
    QTest::newRow("OK button") << "OK button" << true;
    QTest::newRow("Cancel button") << "Cancel button" << false;
  }
  void errorReportAnswers() {
    QFETCH(QString, how);
    QFETCH(bool, goOn);
    QCOMPARE(answerErrorReport(how), goOn);
  }

  // Cancel keeps the packets that are in no file before the program ends, without a question.
  void cancelKeepsUnsavedPackets() {
    Rig r;
    Pty pty;
    r.link("cu.gw", pty.slavePath);
    r.connectTo("cu.gw");
    pty.send(frame(0xE102, "a") + frame(0xE102, "b") + frame(0xE102, "c"));
    QTRY_COMPARE(r.rows(), std::size_t(3));
    r.answerOk = false;
    RunGuarded([] { throw std::runtime_error("boom"); });
    QCOMPARE(r.kills, 1);
    const QStringList files = recovered();
    QCOMPARE(files.size(), 1);
    QCOMPARE(idsOf(QString::fromStdString(RecoveryFolder()) + "/" + files[0]), range(1, 3));
    // Nothing is asked again, and nothing is written twice.
    RunGuarded([] { throw std::runtime_error("boom"); });
    QCOMPARE(recovered().size(), 1);
  }

  // A signal ends the window promptly whatever box is open, asking nothing; every packet that
  // was in no file is in the recovery capture, whose path is on standard error.
  void signalEndsTheWindow_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("packets");
    QTest::newRow("error report, SIGTERM") << "error report" << SIGTERM << 500;
    QTest::newRow("message box, SIGINT") << "message box" << SIGINT << 200;
    QTest::newRow("save question, SIGHUP") << "save question" << SIGHUP << 300;
    QTest::newRow("event loop, SIGTERM") << "event loop" << SIGTERM << 20;
    QTest::newRow("start-up box, nothing received") << "message box" << SIGTERM << 0;
  }
  void signalEndsTheWindow() {
    QFETCH(QString, where);
    QFETCH(int, signal);
    QFETCH(int, packets);
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kEndingChildVariable), where);
    env.insert(QString::fromLatin1(kEndingPacketsVariable), QString::number(packets));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start();
    QVERIFY2(child.waitForStarted(60000), qPrintable(child.errorString()));
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    while (!out.contains("ready\n") && waited.elapsed() < 120000 &&
           child.state() == QProcess::Running) {
      child.waitForReadyRead(1000);
      out += child.readAllStandardOutput();
    }
    QVERIFY2(out.contains("ready\n"), child.readAllStandardError().constData());
    ::kill(pid_t(child.processId()), signal);
    const bool ended = child.waitForFinished(60000);
    const QByteArray err = child.readAllStandardError();
    if (!ended) child.kill();
    QVERIFY2(ended, ("did not end within 60 s: " + err).constData());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, err.constData());
    const QStringList files = recovered();
    if (packets == 0) {
      QCOMPARE(files.size(), 0);
      return;
    }
    QCOMPARE(files.size(), 1);
    const QString path = QString::fromStdString(RecoveryFolder()) + "/" + files[0];
    QVERIFY2(err.contains(("unsaved packets kept in " + path).toUtf8()), err.constData());
    QCOMPARE(idsOf(path), range(1, packets));
  }

  // Frames still waiting in the port thread's queue when the program is ended (by a signal or by
  // Cancel on the error report) reach the recording (or the recovery capture when there is none):
  // every frame sent before the end is in a file.
  void queuedFramesAtTheEndAreKept_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("recording");
    QTest::newRow("signal, recording") << "queued frames" << true;
    QTest::newRow("signal, no recording") << "queued frames" << false;
    QTest::newRow("Cancel, recording") << "queued frames, Cancel" << true;
    QTest::newRow("Cancel, no recording") << "queued frames, Cancel" << false;
  }
  void queuedFramesAtTheEndAreKept() {
    QFETCH(QString, where);
    QFETCH(bool, recording);
    const int packets = 200;
    QTemporaryDir rec;
    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kEndingChildVariable), where);
    env.insert(QString::fromLatin1(kEndingPacketsVariable), QString::number(packets));
    if (recording) env.insert(QString::fromLatin1(kEndingRecordVariable), rec.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start();
    QVERIFY2(child.waitForStarted(60000), qPrintable(child.errorString()));
    const bool ended = child.waitForFinished(120000);
    const QByteArray out = child.readAllStandardOutput();
    const QByteArray err = child.readAllStandardError();
    if (!ended) child.kill();
    QVERIFY2(ended, ("did not end: " + err).constData());
    QVERIFY2(out.contains("ready\n"), err.constData());
    QVERIFY2(child.exitCode() == 0, err.constData());
    QList<qint64> ids;
    const QDir folder(rec.path());
    for (const QString& f : folder.entryList({QStringLiteral("*.mtq")}, QDir::Files, QDir::Name))
      ids += idsOf(folder.filePath(f));
    // Kept in the recording when it ran, and then no recovery capture is needed.
    const QStringList kept = recovered();
    QCOMPARE(kept.size(), recording ? 0 : 1);
    for (const QString& f : kept) ids += idsOf(QString::fromStdString(RecoveryFolder()) + "/" + f);
    QCOMPARE(ids, range(1, packets + kQueuedAtEnd));
  }

  // The next start says that recovered captures wait, and the first Open starts in their folder.
  void recoveredCapturesAreAnnounced() {
    {
      Rig before;
      QVERIFY(before.w->StatusFields1->text(StatusFields::Field::Notice).isEmpty());
    }
    PacketTable t;
    const std::string kept = WriteRecoveryCapture({&t.packets}, 1);
    QVERIFY(QFileInfo(QString::fromStdString(kept)).isFile());
    // Two in the same second keep both.
    const std::string second = WriteRecoveryCapture({&t.packets}, 1, std::time(nullptr));
    QVERIFY(second != kept);

    Rig r;
    const QString folder = QString::fromStdString(RecoveryFolder());
    // Once the window is on the screen: reading the folder waits for its first paint.
    QVERIFY(r.w->StatusFields1->text(StatusFields::Field::Notice).isEmpty());
    r.w->show();
    QTRY_VERIFY(r.w->StatusFields1->text(StatusFields::Field::Notice).contains(folder));
    r.w->actFileOpen->trigger();
    r.w->actFileOpen->trigger();
    QCOMPARE(r.dialogs.size(), 2);
    QCOMPARE(r.dialogs[0].folder, folder);
    QCOMPARE(r.dialogs[1].folder, QString()); // later ones: where the user last was
  }

  // A capture whose Ids reach the top, then live packets: the counter never wraps. The table
  // restarts at Id 1, the packets it held are kept in a recovery capture, the status bar says so.
  void idsAtTheTopRollOver() {
    constexpr qint64 top = INT32_MAX;
    Rig r;
    // Ten rows up to top - 3; the next live ones take top - 2 .. top.
    {
      PacketTable t;
      t.state.intPacketId = std::int32_t(top - 12);
      CaptureFixtureRows(t.packets, 10);
      SaveCaptureFile(r.dir.filePath("top.mtq").toStdString(), t.packets, t.state.intPacketId);
    }
    r.w->actFileOpenAccept(r.dir.filePath("top.mtq"));
    QCOMPARE(r.rows(), std::size_t(10)); // Open keeps the stored Ids
    QCOMPARE(r.w->state.intPacketId, std::int32_t(top - 2));
    Pty pty;
    r.link("cu.gw", pty.slavePath);
    r.connectTo("cu.gw");
    for (int i = 0; i < 3; ++i) {
      pty.send(frame(0xE102, "t"));
      QTRY_COMPARE(r.rows(), std::size_t(11 + i));
    }
    QVERIFY(r.w->StatusFields1->text(StatusFields::Field::Notice).isEmpty());
    QCOMPARE(recovered().size(), 0);
    pty.send(frame(0xE102, "after"));
    QTRY_COMPARE(r.w->state.intPacketId, 2);
    QCOMPARE(r.rows(), std::size_t(1));
    {
      ActiveRowScope row(r.w->bdsPackets, 0);
      QCOMPARE(r.w->bdsPackets.fieldByName("Id").asInt64(), qint64(1));
    }
    QVERIFY(r.w->StatusFields1->text(StatusFields::Field::Notice)
                .startsWith("Packet Ids restarted at 1"));
    const QStringList files = recovered();
    QCOMPARE(files.size(), 1);
    QCOMPARE(idsOf(QString::fromStdString(RecoveryFolder()) + "/" + files[0]),
             range(top - 12, top));
    for (int i = 0; i < 5; ++i) pty.send(frame(0xE102, "more"));
    QTRY_COMPARE(r.rows(), std::size_t(6));
    QCOMPARE(r.w->state.intPacketId, 7);
  }

  // The file dialogs never read a special file to guess its type: over a folder holding a FIFO
  // with no writer and links to it and to a /proc file, the dialog lists them and closes.
  void fileDialogOverSpecialFiles() {
    QTemporaryDir dir;
    const QString fifo = dir.filePath("pipe.mtq");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QVERIFY(QFile::link(fifo, dir.filePath("link-to-pipe.mtq")));
    {
      QFile plain(dir.filePath("plain.mtq"));
      QVERIFY(plain.open(QIODevice::WriteOnly));
      plain.write("x");
    }
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    // Through /proc: opening the link opens the FIFO again, which blocks with no writer.
    const int held = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(held >= 0);
    QVERIFY(QFile::link(QStringLiteral("/proc/self/fd/%1").arg(held), dir.filePath("proc.mtq")));
    QVERIFY(QFile::link(QStringLiteral("/proc/self/fd/%1").arg(held), dir.filePath("proc")));
    // A blocked dialog would never return: the watchdog ends the test program with a message.
    std::atomic<bool> done{false};
    std::thread watchdog([&done] {
      for (int i = 0; i < 600 && !done; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!done) {
        std::fprintf(stderr, "FAIL: the file dialog blocked on a special file\n");
        std::_Exit(1);
      }
    });
    int listed = -1;
    QList<int> counts;
    QTimer poll;
    poll.setInterval(50);
    QElapsedTimer waited;
    waited.start();
    connect(&poll, &QTimer::timeout, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
      if (view != nullptr && view->model() != nullptr)
        listed = view->model()->rowCount(view->rootIndex());
      if (listed >= 2 || waited.elapsed() > 20000) dialog->reject();
    });
    poll.start();
    for (FileDialogSpec::Mode mode : {FileDialogSpec::Mode::Open, FileDialogSpec::Mode::Save}) {
      FileDialogSpec def;
      def.mode = mode;
      def.title = QStringLiteral("Open MTQ file");
      def.filter = QStringLiteral("MTQ Files(*.mtq)|*.mtq|All File Types(*.*)|*.*");
      def.folder = dir.path();
      listed = -1;
      waited.restart();
      const QString chosen = ShowFileDialog(nullptr, def);
      counts << listed;
      QVERIFY(chosen.isEmpty());
    }
    done = true;
    watchdog.join();
    ::close(held);
    // The plain file and the folder at least; whether the special entries show is Qt's choice.
    for (const int n : counts) QVERIFY2(n >= 2, qPrintable(QString::number(n)));
  }

private:
  // `n` packet rows numbered from the state's counter.
  static void CaptureFixtureRows(TVellBufDataset& packets, int n) {
    for (int i = 0; i < n; ++i) {
      packets.Append();
      packets.fieldByName("Length").setInt64(0);
      packets.fieldByName("Command").setInt64(0xE102);
      packets.Post();
    }
  }
};

QObject* makeEndingTest() {
  return new TestEnding;
}

#include "test_ending.moc"
