// The program as an unattended logger: started with --port and --record, then killed with
// SIGKILL (files hold every packet up to the last flush) or ended with SIGTERM (files complete).

#include "../app/app_fixture.h"
#include "capture_rows.h"
#include "temp_home.h" // settings and state in folders of this run

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace motlin;

namespace {

struct Stored {
  QList<int> ids;
  QStringList errors;
};

// Every file of the recording, in name order, as Open reads it.
Stored readRecording(const QString& folder) {
  Stored s;
  for (const QString& name :
       QDir(folder).entryList({QStringLiteral("motlin-*.mtq")}, QDir::Files, QDir::Name)) {
    try {
      test::VisitCaptureRows(
          QDir(folder).filePath(name).toStdString(),
          [&](const TVellBufDataset& packets) { s.ids << packets.fieldByName("Id").asInteger(); });
    } catch (const std::exception& e) {
      s.errors << QString::fromUtf8(e.what());
    }
  }
  return s;
}

QByteArray frames(int first, int count) {
  QByteArray out;
  for (int i = first; i < first + count; ++i) out += frame(0xE102, QByteArray::number(i));
  return out;
}

// The window lists serial devices under /dev only: the pseudo-terminal gets a name there.
struct Logger {
  Pty pty;
  QTemporaryDir folder;
  QString port =
      QStringLiteral("/dev/tty.motlin-logger-%1").arg(QCoreApplication::applicationPid());
  QProcess motlin;
  bool linked = false;

  Logger() {
    QFile::remove(port);
    linked = QFile::link(QString::fromStdString(pty.slavePath), port);
    if (!linked) return;
    motlin.setProgram(QStringLiteral(MOTLIN_PATH));
    motlin.setArguments(
        {QStringLiteral("--port"), port, QStringLiteral("--record"), folder.path()});
    motlin.setProcessChannelMode(QProcess::ForwardedChannels);
    motlin.start();
  }
  ~Logger() {
    if (motlin.state() != QProcess::NotRunning) {
      motlin.kill();
      motlin.waitForFinished(5000);
    }
    if (linked) QFile::remove(port);
  }
  // Sends frames until the files on disk hold at least `want` packets; how many they hold.
  int feedUntilOnDisk(int& sent, int want) {
    QElapsedTimer t;
    t.start();
    int onDisk = 0;
    while (t.elapsed() < 20000) {
      pty.send(frames(sent + 1, 100));
      sent += 100;
      QTest::qWait(50);
      onDisk = int(readRecording(folder.path()).ids.size());
      if (onDisk >= want) break;
    }
    return onDisk;
  }
};

} // namespace

class Logging : public QObject {
  Q_OBJECT
private slots:
  void killLeavesEveryFlushedPacket() {
    Logger l;
    if (!l.linked) QSKIP("no rights to add a device name under /dev");
    QVERIFY(l.motlin.waitForStarted(10000));
    int sent = 0;
    const int onDisk = l.feedUntilOnDisk(sent, 3000);
    QVERIFY2(onDisk >= 3000, qPrintable(QString::number(onDisk)));
    // More on the way while it dies.
    l.pty.send(frames(sent + 1, 500));
    sent += 500;
    ::kill(pid_t(l.motlin.processId()), SIGKILL);
    QVERIFY(l.motlin.waitForFinished(10000));

    const Stored s = readRecording(l.folder.path());
    for (const QString& e : s.errors)
      QVERIFY2(e.endsWith(QStringLiteral(".mtq: Stream read error")), qPrintable(e));
    QVERIFY(s.ids.size() >= onDisk);
    QVERIFY(s.ids.size() <= sent);
    for (int k = 0; k < s.ids.size(); ++k) QCOMPARE(s.ids[k], k + 1);
  }

  void terminationSignalClosesTheFilesComplete() {
    Logger l;
    if (!l.linked) QSKIP("no rights to add a device name under /dev");
    QVERIFY(l.motlin.waitForStarted(10000));
    int sent = 0;
    QVERIFY(l.feedUntilOnDisk(sent, 1) >= 1);
    // Frames sent before the port was open are not all received: count from what is on disk
    // once everything received has been flushed.
    QTest::qWait(1500);
    const int before = int(readRecording(l.folder.path()).ids.size());
    l.pty.send(frames(sent + 1, 777));
    QTest::qWait(1000); // read by the window, not necessarily flushed yet
    ::kill(pid_t(l.motlin.processId()), SIGTERM);
    QVERIFY(l.motlin.waitForFinished(10000));
    QCOMPARE(l.motlin.exitStatus(), QProcess::NormalExit);
    QCOMPARE(l.motlin.exitCode(), 0);
    const Stored s = readRecording(l.folder.path());
    QCOMPARE(s.errors, QStringList());
    QCOMPARE(s.ids.size(), before + 777);
    for (int k = 0; k < s.ids.size(); ++k) QCOMPARE(s.ids[k], k + 1);
  }
};

QTEST_MAIN(Logging)
#include "test_logger.moc"
