// The window on a service: joining late, it takes the service's summaries of its whole recording
// and goes on from them; its rows keep the service's Ids, also across the service's rollover;
// the connection line and the clock state follow STATUS while the device comes and goes,
// Disconnect keeps the service's counters; and a window ended by a signal keeps in a recovery
// capture only what the service's recording does not hold.

#include "app/network_map.h"
#include "app/network_page.h"
#include "app/path_text.h"
#include "app/status_fields.h"
#include "app/sync_page.h"
#include "capture/packet_table.h"
#include "capture_rows.h"
#include "ending_child.h"
#include "long_line_server.h"
#include "service/service_client.h"
#include "store/capture_file.h"
#include "store/recovery_capture.h"
#include "survey/clock_json.h"
#include "survey/stats_report.h"
#include "survey/summary_message.h"
#include "tools/mtqtool.h"
#include "window_rig.h"

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QLocale>
#include <QProcess>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTest>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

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

// The service the tests run: the one built here, unless MOTLIN_TEST_MOTLIND names another.
QString motlindPath() {
  const QString other = qEnvironmentVariable("MOTLIN_TEST_MOTLIND");
  return other.isEmpty() ? QStringLiteral(MOTLIND_PATH) : other;
}

// motlind on `device`; ready once it listens.
std::unique_ptr<Child> startService(const QString& socket, const QString& device,
                                    const QStringList& extra, const QString& log) {
  QStringList args{QStringLiteral("--socket"), socket};
  args << extra << device;
  auto d = std::make_unique<Child>(motlindPath(), args, log);
  while (!d->err().contains("listening on") && d->p->state() == QProcess::Running) QTest::qWait(20);
  return d;
}

std::unique_ptr<Child> startSimulator(const QString& link, const QString& log,
                                      const QStringList& extra = {}) {
  QStringList args{QStringLiteral("--link"),  link,
                   QStringLiteral("--quiet"), QStringLiteral("--seed"),
                   QStringLiteral("3"),       QStringLiteral("--rate"),
                   QStringLiteral("20")};
  args << extra;
  auto s = std::make_unique<Child>(QStringLiteral(NODESIM_PATH), args, log);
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

// What `mtqtool stats --json` and `mtqtool clock --json` (without its reports) print over the
// recording.
struct ToolSummaries {
  std::string nodes, clock;
};
ToolSummaries toolSummaries(const QString& folder, std::int64_t intervalS) {
  std::ostringstream stats, clock, err;
  RunStats({"--json", folder.toStdString()}, stats, err);
  RunClock({"--json", "--interval", std::to_string(intervalS), folder.toStdString()}, clock, err);
  const std::string c = clock.str();
  const std::size_t reportsEnd = c.find("],\n");
  return {stats.str(), reportsEnd == std::string::npos ? c : c.substr(reportsEnd + 3)};
}

// The same of the window's summaries, with the same writers.
ToolSummaries windowSummaries(const TfrmMain& w) {
  ToolSummaries s;
  AppendStatsJson(s.nodes, w.nodes);
  AppendClockSummaryJson(s.clock, w.clocks);
  return s;
}

std::int64_t lastRecordedId(const QString& folder) {
  std::int64_t id = 0;
  ForEachCaptureRow(CaptureFilesIn(folder.toStdString()), [&](const TVellBufDataset& packets) {
    id = packets.fieldByName("Id").asInt64();
  });
  return id;
}

std::int64_t lastRowId(TfrmMain& w) {
  if (w.bdsPackets.isEmpty()) return 0;
  ActiveRowScope row(w.bdsPackets, w.bdsPackets.recordCount() - 1);
  return w.bdsPackets.fieldByName("Id").asInt64();
}

// The proto the service speaks: 2 and later hand a joining window their summaries.
int protoOf(const QString& socket) {
  return ServiceClient("unix:" + socket.toStdString()).proto();
}

QString clockField(const Rig& r) {
  return r.w->StatusFields1->text(StatusFields::Field::Clock);
}

} // namespace

class TestServiceJoin : public QObject {
  Q_OBJECT

private slots:
  // A "service" whose SUMMARY is one byte longer than any a service sends: the window's reader
  // ends the connection without holding the line or taking it, and the window goes on as it does
  // when a service goes away, with nothing of it in its summaries.
  void aSummaryLongerThanAServiceSendsIsRefused() {
    Rig r;
    const std::string socket = r.dir.filePath(QStringLiteral("long.sock")).toStdString();
    const std::string head = R"({"class":"SUMMARY","v":1)";
    LongLineServer server(socket, head, kMaxSummaryMessageBytes + 1 - head.size(), true);
    r.w->ConnectAtStart("unix:" + socket, 0);
    QVERIFY(r.w->Serial->isOpen());
    until([&] { return !r.w->Serial->isOpen() && server.answered() >= 1; });
    QVERIFY(server.endedByClient() >= 1);
    QCOMPARE(r.w->nodes.packets(), std::uint64_t{0});
    QCOMPARE(r.w->nodes.nodeCount(), std::size_t{0});
  }

  // Joining after the service stored frames, a node silent before the join: the window's
  // summaries are those of the tools over the recording, at the join and after more frames, and
  // its map has the rings of a window connected from the start.
  void aLateJoinSeesTheWholeRecording() {
    Rig early;
    Rig r;
    const QString link = r.dir.filePath(QStringLiteral("tty.sim"));
    const QString simLog = r.dir.filePath(QStringLiteral("sim.err"));
    const QString socket = r.dir.filePath(QStringLiteral("gw.sock"));
    const QString rec = r.dir.filePath(QStringLiteral("rec"));
    const QStringList simulated{QStringLiteral("--nodes"), QStringLiteral("200"),
                                QStringLiteral("--silent"), QStringLiteral("3@1-100000")};
    auto sim = startSimulator(link, simLog, simulated);
    auto d = startService(socket, link, {QStringLiteral("--record"), rec},
                          r.dir.filePath(QStringLiteral("motlind.err")));
    const auto ended = qScopeGuard([&] {
      d.reset();
      sim.reset();
    });
    if (protoOf(socket) < 2) QSKIP("this service hands over no SUMMARY (proto 1)");
    early.w->ConnectAtStart("unix:" + socket.toStdString(), 0);
    QVERIFY(early.w->Serial->isOpen());
    {
      // Long enough for node 3's silence to count as one: more than 10 s of the stamps.
      ServiceClient probe("unix:" + socket.toStdString());
      probe.watch(0);
      std::optional<std::int64_t> first;
      for (std::int64_t last = 0; !first || last - *first < 14'000'000'000;)
        if (const auto m = probe.next(1000); m && m->kind == ServiceMessage::Kind::Frame) {
          if (!first) first = m->frame.ns;
          last = m->frame.ns;
        }
    }
    sim.reset(); // nothing more until the window has joined
    until([&] { return d->err().contains("device lost"); });
    r.w->ConnectAtStart("unix:" + socket.toStdString(), 0);
    QVERIFY(r.w->Serial->isOpen());
    // The SUMMARY comes before the history, so once the grid has it all the summaries are in.
    until([&] { return lastRowId(*r.w) > 0 && lastRecordedId(rec) == lastRowId(*r.w); });
    SyncPage* sync = r.w->pgSync;
    QVERIFY(!sync->speInterval->isEnabled());
    const std::int64_t intervalS = r.w->clocks.intervalS();
    QCOMPARE(sync->speInterval->toolTip(),
             QStringLiteral("the service groups by %1 s").arg(intervalS));
    QCOMPARE(sync->speInterval->value(), int(intervalS));
    const auto sameAsTheTools = [&] {
      until([&] { return lastRowId(*r.w) > 0 && lastRecordedId(rec) == lastRowId(*r.w); });
      const ToolSummaries tools = toolSummaries(rec, intervalS);
      const ToolSummaries window = windowSummaries(*r.w);
      QCOMPARE(window.nodes, tools.nodes);
      QCOMPARE(window.clock, tools.clock);
    };
    sameAsTheTools();
    if (QTest::currentTestFailed()) return;
    {
      std::string nodes;
      AppendStatsJson(nodes, r.w->nodes);
      QVERIFY2(nodes.find("\"short\": \"0x0003\"") != std::string::npos, nodes.c_str());
      QVERIFY2(nodes.find("\"silent\": true") != std::string::npos, nodes.c_str());
    }

    // Every node on the same ring as in the window that saw every frame.
    until([&] { return lastRowId(*early.w) == lastRowId(*r.w); });
    NetworkPage* lateNetwork = r.w->pgNetwork;
    NetworkPage* earlyNetwork = early.w->pgNetwork;
    lateNetwork->refresh();
    earlyNetwork->refresh();
    const auto rings = [](const NodeSummary& nodes, const NetworkMap& map) {
      std::map<std::pair<std::uint64_t, int>, std::optional<int>> out;
      for (const NodeInfo* n : nodes.nodesInReadingOrder())
        out[{n->hasDevice ? n->device : 0, n->hasShort ? n->shortAddress : -1}] =
            map.hopsOf(n->uid);
      return out;
    };
    const auto lateRings = rings(r.w->nodes, *lateNetwork->map);
    QVERIFY(lateRings.size() > 3);
    QVERIFY(lateRings == rings(early.w->nodes, *earlyNetwork->map));

    // More frames, posted to the summaries taken over.
    const std::int64_t joinedAt = lastRowId(*r.w);
    sim = startSimulator(link, simLog, simulated);
    until([&] { return lastRowId(*r.w) > joinedAt + 200; });
    sim.reset();
    until([&] { return d->err().count("device lost") >= 2; });
    sameAsTheTools();
  }

  // Joining while the service still reads its folder at start: the pages say how far it is, and
  // the second SUMMARY, once the reading is done, brings the whole recording.
  void aJoinWhileTheServiceReadsItsFolder() {
    Rig r;
    const QString link = r.dir.filePath(QStringLiteral("tty.sim"));
    const QString socket = r.dir.filePath(QStringLiteral("gw.sock"));
    const QString rec = r.dir.filePath(QStringLiteral("rec"));
    const QStringList record{QStringLiteral("--record"), rec, QStringLiteral("--record-limit"),
                             QStringLiteral("0")};
    {
      // Two recording files of the simulator's frames.
      auto sim = startSimulator(link, r.dir.filePath(QStringLiteral("sim.err")));
      auto d = startService(socket, link, record, r.dir.filePath(QStringLiteral("first.err")));
      if (protoOf(socket) < 2) QSKIP("this service hands over no SUMMARY (proto 1)");
      ServiceClient probe("unix:" + socket.toStdString());
      probe.watch(0);
      for (int file = 0; file < 2; ++file) {
        for (int frames = 0; frames < 300;)
          if (const auto m = probe.next(1000); m && m->kind == ServiceMessage::Kind::Frame)
            ++frames;
        if (file == 0) {
          ::kill(pid_t(d->p->processId()), SIGHUP);
          until([&] { return CaptureFilesIn(rec.toStdString()).size() == 2; });
        }
      }
      QCOMPARE(d->stop(), 0);
    }
    // Without its state the service reads both files again, a step at each SIGUSR2.
    QVERIFY(QFile::remove(rec + QStringLiteral("/motlin-summary.json")));
    Pty pty;
    qputenv("MOTLIND_TEST_HOOKS", "1");
    auto d = startService(socket, QString::fromStdString(pty.slavePath), record,
                          r.dir.filePath(QStringLiteral("second.err")));
    qunsetenv("MOTLIND_TEST_HOOKS");
    r.w->ConnectAtStart("unix:" + socket.toStdString(), 0);
    QVERIFY(r.w->Serial->isOpen());
    NetworkPage* network = r.w->pgNetwork;
    SyncPage* sync = r.w->pgSync;
    for (int step = 0; step < 2; ++step) {
      const QString reading = QStringLiteral("reading the recording: %1 of 2 files").arg(step);
      until([&] { return network->reading->text() == reading; });
      QCOMPARE(sync->lblReading->text(), reading);
      QVERIFY(network->reading->isVisibleTo(network));
      ::kill(pid_t(d->p->processId()), SIGUSR2);
    }
    until([&] { return network->reading->text().isEmpty(); });
    QCOMPARE(sync->lblReading->text(), QString());
    // Frames after the reading go on from the second SUMMARY.
    pty.send(numbered(20));
    until([&] { return lastRowId(*r.w) > 0 && lastRecordedId(rec) == lastRowId(*r.w); });
    const ToolSummaries tools = toolSummaries(rec, r.w->clocks.intervalS());
    const ToolSummaries window = windowSummaries(*r.w);
    QCOMPARE(window.nodes, tools.nodes);
    QCOMPARE(window.clock, tools.clock);
    QCOMPARE(d->stop(), 0);
  }

  // At the service's rollover the window starts its table again, as at its own.
  void theServicesRolloverRestartsTheTable() {
    Rig r;
    Pty pty;
    const QString socket = r.dir.filePath(QStringLiteral("gw.sock"));
    const QString rec = r.dir.filePath(QStringLiteral("rec"));
    QDir().mkpath(rec);
    {
      // A recording whose next packet number is near the top: the service's Ids go on from it.
      ModuleState state;
      TVellBufDataset commands{"bdsCommands"}, packets{"bdsPackets"};
      SetupCommandTable(commands);
      SetupPacketTable(packets, commands, state);
      commands.Open();
      packets.Open();
      SaveCaptureFile((rec + QStringLiteral("/motlin-20270101T000000Z-000001.mtq")).toStdString(),
                      packets, 2147483645);
    }
    auto d = startService(socket, QString::fromStdString(pty.slavePath),
                          {QStringLiteral("--record"), rec},
                          r.dir.filePath(QStringLiteral("motlind.err")));
    if (protoOf(socket) < 2) QSKIP("this service starts its Ids at 1 (proto 1)");
    r.w->ConnectAtStart("unix:" + socket.toStdString(), 0);
    QVERIFY(r.w->Serial->isOpen());
    until([&] { return r.w->Serial->serviceStatus().has_value(); });
    pty.send(numbered(3));
    until([&] { return r.rows() == 3; });
    QCOMPARE(lastRowId(*r.w), std::int64_t{2147483647});
    pty.send(numbered(2));
    until([&] { return lastRowId(*r.w) == 2; });
    QCOMPARE(r.rows(), std::size_t(2));
    QCOMPARE(r.w->StatusFields1->text(StatusFields::Field::Notice),
             QStringLiteral("Packet Ids restarted at 1 after 2147483647; earlier packets are in ") +
                 PathText(rec.toStdString()));
    QCOMPARE(r.w->state.intPacketId, 3);
    QCOMPARE(d->stop(), 0);
  }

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
