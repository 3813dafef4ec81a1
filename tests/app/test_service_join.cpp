// The window on a service whose device comes and goes: the connection line and the clock state
// follow STATUS, Disconnect keeps the service's counters; and a window ended by a signal keeps in
// a recovery capture only what the service's recording does not hold.

#include "app/network_page.h"
#include "app/path_text.h"
#include "app/status_fields.h"
#include "app/sync_page.h"
#include "capture/packet_table.h"
#include "ending_child.h"
#include "service/service_client.h"
#include "store/capture_file.h"
#include "store/recovery_capture.h"
#include "window_rig.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLocale>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>

using namespace motlin;
using namespace motlin::test;

namespace {

QByteArray numbered(int n) {
  QByteArray out;
  for (int i = 0; i < n; ++i) out += frame(0xE102, QByteArray::number(i) + QByteArray(20, char(i)));
  return out;
}

// A child process ended by its PID whatever the outcome, its standard error in a file.
struct Child {
  std::unique_ptr<QProcess> p = std::make_unique<QProcess>();
  QString log;
  Child(const QString& program, const QStringList& args, const QString& logFile) : log(logFile) {
    p->setStandardErrorFile(log, QIODevice::Append);
    p->setStandardOutputFile(QProcess::nullDevice());
    p->start(program, args);
    p->waitForStarted();
  }
  ~Child() {
    if (p->state() != QProcess::NotRunning) {
      p->kill();
      p->waitForFinished();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  [[nodiscard]] QByteArray err() const {
    QFile f(log);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  int stop() {
    p->terminate();
    p->waitForFinished(-1);
    return p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
  }
};

// motlind on `device`; ready once it listens.
std::unique_ptr<Child> startService(const QString& socket, const QString& device,
                                    const QStringList& extra, const QString& log) {
  QStringList args{QStringLiteral("--socket"), socket};
  args << extra << device;
  auto d = std::make_unique<Child>(QStringLiteral(MOTLIND_PATH), args, log);
  while (!d->err().contains("listening on") && d->p->state() == QProcess::Running) QTest::qWait(20);
  return d;
}

std::unique_ptr<Child> startSimulator(const QString& link, const QString& log) {
  auto s =
      std::make_unique<Child>(QStringLiteral(NODESIM_PATH),
                              QStringList{QStringLiteral("--link"), link, QStringLiteral("--quiet"),
                                          QStringLiteral("--seed"), QStringLiteral("3"),
                                          QStringLiteral("--rate"), QStringLiteral("20")},
                              log);
  while (!QFileInfo::exists(link)) QTest::qWait(20);
  return s;
}

QStringList recovered() {
  return QDir(QString::fromStdString(RecoveryFolder()))
      .entryList({QStringLiteral("*.mtq")}, QDir::Files, QDir::Name);
}

// Waits for a state of the window, its events running; the harness's timeout bounds it.
template <class F> void until(F done) {
  while (!done()) QTest::qWait(20);
}

QString clockField(const Rig& r) {
  return r.w->StatusFields1->text(StatusFields::Field::Clock);
}

} // namespace

class TestServiceJoin : public QObject {
  Q_OBJECT

private slots:
  void theDeviceBehindTheServiceGoesAndComesBack() {
    Rig r;
    const QString link = r.dir.filePath(QStringLiteral("tty.sim"));
    const QString simLog = r.dir.filePath(QStringLiteral("sim.err"));
    const QString socket = r.dir.filePath(QStringLiteral("gw.sock"));
    auto sim = startSimulator(link, simLog);
    auto d = startService(socket, link, {}, r.dir.filePath(QStringLiteral("motlind.err")));
    const auto ended = qScopeGuard([&] {
      d.reset();
      sim.reset();
    });
    const std::string address = "unix:" + socket.toStdString();
    r.w->ConnectAtStart(address, 0);
    QVERIFY2(r.messages.isEmpty(), r.messages.isEmpty() ? "" : qPrintable(r.messages[0].text));
    const QString connected = QStringLiteral("Connected: gw (service) - ") + PathText(address);
    QCOMPARE(r.w->StatusPanel->text(), connected);
    // The service answers the node's time reports: the field says where its discipline stands.
    until([&] { return r.rows() > 0 && clockField(r) != QStringLiteral("Clock: no reference"); });
    QVERIFY2(
        clockField(r).startsWith(QStringLiteral("Clock: ") +
                                 QString::fromStdString(r.w->Serial->serviceStatus()->clockState)),
        qPrintable(clockField(r)));
    SyncPage* sync = r.w->pgSync;

    // Unplugged: the window's clock at the first STATUS that says so, no reference at once.
    r.clock.t = 1734169800000 + 17 * 60000 + 42000; // 09:50:00 + 17:42
    sim.reset();
    const QString lost = QStringLiteral("gw (service): device lost at 10:07:42, waiting");
    until([&] { return r.w->StatusPanel->text() == lost; });
    QCOMPARE(clockField(r), QStringLiteral("Clock: no reference"));
    QCOMPARE(sync->stateWord(), QStringLiteral("no reference"));

    // Back: connected again, and the clock state is the one STATUS gives, also on the page.
    sim = startSimulator(link, simLog);
    until([&] { return r.w->StatusPanel->text() == connected; });
    until([&] { return clockField(r) != QStringLiteral("Clock: no reference"); });
    const auto shown = [&] {
      const std::optional<ServiceStatus> s = r.w->Serial->serviceStatus();
      const QString word = QString::fromStdString(s->clockState);
      return clockField(r).startsWith(QStringLiteral("Clock: ") + word) &&
             sync->stateWord() == word;
    };
    until(shown);

    // Disconnect keeps what the service counted last.
    sim.reset();
    QTRY_VERIFY(r.w->lineCounters().framesReceived > 0);
    const LineCounters before = r.w->lineCounters();
    r.w->actConnCloseExecute();
    const LineCounters after = r.w->lineCounters();
    QVERIFY(after.framesReceived >= before.framesReceived);
    QVERIFY(after.bytesReceived >= before.bytesReceived);
    QVERIFY(after.reconnects >= 1);
    NetworkPage* network = r.w->pgNetwork;
    network->refresh();
    const QString health = network->lineHealth->text();
    QVERIFY2(health.startsWith(QStringLiteral("Line closed at 10:07:42: ")), qPrintable(health));
    QVERIFY2(health.contains(QStringLiteral(" %1 frames received")
                                 .arg(QLocale::c().toString(qulonglong(after.framesReceived)))),
             qPrintable(health));
  }

  // A window ended by SIGTERM writes a recovery capture of the service's frames only when the
  // service's recording does not hold them.
  void aSignalKeepsWhatTheServiceDidNotRecord_data() {
    QTest::addColumn<QString>("recording");
    QTest::addColumn<bool>("kept");
    QTest::newRow("recording writes") << "folder" << false;
    QTest::newRow("recording cannot write") << "file" << true;
    QTest::newRow("no recording") << "none" << true;
  }
  void aSignalKeepsWhatTheServiceDidNotRecord() {
    QFETCH(QString, recording);
    QFETCH(bool, kept);
    QDir(QString::fromStdString(RecoveryFolder())).removeRecursively();
    QTemporaryDir dir;
    Pty pty;
    const QString socket = dir.filePath(QStringLiteral("gw.sock"));
    const QString rec = dir.filePath(QStringLiteral("rec"));
    QStringList extra;
    if (recording == QLatin1String("file")) {
      // A file where the folder should be: the service starts, its recording cannot write.
      std::ofstream(rec.toStdString()) << "x";
      extra << QStringLiteral("--record") << rec << QStringLiteral("--record-optional");
    } else if (recording == QLatin1String("folder")) {
      extra << QStringLiteral("--record") << rec;
    }
    auto d = startService(socket, QString::fromStdString(pty.slavePath), extra,
                          dir.filePath(QStringLiteral("motlind.err")));
    QVERIFY2(d->p->state() == QProcess::Running, d->err().constData());
    if (recording == QLatin1String("file"))
      while (!d->err().contains("recording cannot write: ")) QTest::qWait(20);
    constexpr int kPackets = 40;
    {
      // Stored by the service once a watcher has them all.
      ServiceClient probe("unix:" + socket.toStdString());
      probe.watch(0);
      // The periodic STATUS comes to watchers only: the watch is in force once it comes.
      for (std::optional<ServiceMessage> m; !m || m->kind != ServiceMessage::Kind::Status;)
        m = probe.next(1000);
      pty.send(numbered(kPackets));
      int frames = 0;
      while (frames < kPackets)
        if (const auto m = probe.next(1000); m && m->kind == ServiceMessage::Kind::Frame) ++frames;
    }

    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kEndingChildVariable), QStringLiteral("event loop"));
    env.insert(QString::fromLatin1(kEndingPacketsVariable), QString::number(kPackets));
    env.insert(QString::fromLatin1(kEndingServiceVariable), QStringLiteral("unix:") + socket);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    child.start();
    QVERIFY2(child.waitForStarted(-1), qPrintable(child.errorString()));
    QByteArray out;
    while (!out.contains("ready\n") && child.state() == QProcess::Running) {
      child.waitForReadyRead(1000);
      out += child.readAllStandardOutput();
    }
    QVERIFY2(out.contains("ready\n"), child.readAllStandardError().constData());
    ::kill(pid_t(child.processId()), SIGTERM);
    child.waitForFinished(-1);
    const QByteArray err = child.readAllStandardError();
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, err.constData());
    const QStringList files = recovered();
    QCOMPARE(files.size(), kept ? 1 : 0);
    QCOMPARE(err.contains("unsaved packets kept in "), kept);
    if (kept) {
      // Every packet the window had, with the service's Ids.
      ModuleState state;
      TVellBufDataset commands{"bdsCommands"}, packets{"bdsPackets"};
      SetupCommandTable(commands);
      SetupPacketTable(packets, commands, state);
      commands.Open();
      packets.Open();
      OpenCaptureFile(RecoveryFolder() + "/" + files[0].toStdString(), packets, state.intPacketId,
                      [] {});
      QCOMPARE(packets.recordCount(), std::size_t(kPackets));
      QCOMPARE(state.intPacketId, kPackets + 1);
    }
    // A service whose recording lost frames says so as it ends.
    QCOMPARE(d->stop(), recording == QLatin1String("file") ? 1 : 0);
    QDir(QString::fromStdString(RecoveryFolder())).removeRecursively();
  }
};

QObject* makeServiceJoinTest() {
  return new TestServiceJoin;
}

#include "test_service_join.moc"
