// The window as a client of motlind, on a pseudo-terminal the test writes to: the service in the
// port list, the grid filled with the service's frames and stamps, device actions and Set Clock
// written by the service, no clock command of the window's own, Reconnect across a restart.

#include "app/packets_page.h"
#include "app/path_text.h"
#include "app/status_fields.h"
#include "capture/command_frames.h"
#include "capture/packet_table.h"
#include "service/service_client.h"
#include "store/capture_file.h"
#include "window_rig.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <filesystem>
#include <tuple>

using motlin::test::Rig;

namespace {

using Row = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::string>;

std::vector<Row> rowsOf(motlin::TVellBufDataset& packets) {
  std::vector<Row> rows;
  for (std::size_t p = 0; p < packets.recordCount(); ++p) {
    motlin::ActiveRowScope row(packets, p);
    rows.emplace_back(
        packets.fieldByName("Id").asInt64(), packets.fieldByName("TimeStampUnix").asInt64(),
        packets.fieldByName("TimeStampMs").asInt64(), packets.fieldByName("Data").asString());
  }
  return rows;
}

std::vector<Row> recordedRows(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".mtq") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  std::vector<Row> rows;
  for (const std::string& f : files) {
    motlin::ModuleState state;
    motlin::TVellBufDataset commands{"bdsCommands"};
    motlin::TVellBufDataset packets{"bdsPackets"};
    motlin::SetupCommandTable(commands);
    motlin::SetupPacketTable(packets, commands, state);
    commands.Open();
    packets.Open();
    motlin::OpenCaptureFile(f, packets, state.intPacketId, [&] { packets.ClearData(); });
    const std::vector<Row> more = rowsOf(packets);
    rows.insert(rows.end(), more.begin(), more.end());
  }
  return rows;
}

QByteArray numbered(int from, int n) {
  QByteArray out;
  for (int i = from; i < from + n; ++i)
    out += frame(0xE102, QByteArray::number(i) + QByteArray(20, char(i)));
  return out;
}

QByteArray bytesOf(const std::vector<std::uint8_t>& v) {
  return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size()));
}

class TestServiceWindow : public QObject {
  Q_OBJECT

private slots:
  void theWindowFollowsAServiceAndReconnectsToIt() {
    Rig r;
    const std::string runtime = r.dir.filePath(QStringLiteral("run")).toStdString();
    std::filesystem::create_directories(runtime + "/motlin");
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime));
    const std::string socket = runtime + "/motlin/gw.sock";
    const std::string rec = r.dir.filePath(QStringLiteral("rec")).toStdString();
    const std::string log = r.dir.filePath(QStringLiteral("motlind.err")).toStdString();
    Pty pty;
    // motlind, ended by its PID whatever the outcome.
    auto start = [&] {
      auto d = std::make_unique<QProcess>();
      d->setStandardErrorFile(QString::fromStdString(log), QIODevice::Append);
      d->start(QStringLiteral(MOTLIND_PATH),
               {QStringLiteral("--socket"), QString::fromStdString(socket),
                QStringLiteral("--record"), QString::fromStdString(rec),
                QString::fromStdString(pty.slavePath)});
      d->waitForStarted();
      for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i) QTest::qWait(20);
      return d;
    };
    auto stop = [](QProcess& d) {
      d.terminate();
      if (!d.waitForFinished(30000)) d.kill();
      return d.exitStatus() == QProcess::NormalExit ? d.exitCode() : -1;
    };
    std::unique_ptr<QProcess> d = start();
    const auto killed = qScopeGuard([&] {
      if (d && d->state() != QProcess::NotRunning) {
        d->kill();
        d->waitForFinished();
      }
      qputenv("XDG_RUNTIME_DIR", oldRuntime);
    });
    QVERIFY(std::filesystem::exists(socket));
    pty.send(numbered(0, 30));
    {
      // Taken by the service before the window joins: one more frame reaches a watcher.
      motlin::ServiceClient probe("unix:" + socket);
      probe.watch(0);
      // The periodic STATUS comes to watchers only: the watch is in force once it comes.
      std::optional<motlin::ServiceMessage> s;
      while ((s = probe.next(5000)) && s->kind != motlin::ServiceMessage::Kind::Status) {
      }
      QVERIFY(s);
      pty.send(numbered(30, 1));
      std::optional<motlin::ServiceMessage> m;
      for (int i = 0; i < 20 && (m = probe.next(5000)); ++i)
        if (m->kind == motlin::ServiceMessage::Kind::Frame) break;
      QVERIFY2(m && m->kind == motlin::ServiceMessage::Kind::Frame,
               (m ? m->line : std::string("nothing")).c_str());
    }

    // Listed by its socket, connected, the grid full of the service's history at once.
    r.w->actEnumerateSerial->trigger();
    QVERIFY(r.w->cmbSerialSelect->findText(QStringLiteral("gw (service)")) >= 0);
    r.connectTo(QStringLiteral("gw (service)"));
    QVERIFY2(r.messages.isEmpty(), r.messages.isEmpty() ? "" : qPrintable(r.messages[0].text));
    QVERIFY(r.w->Serial->isOpen());
    QTRY_COMPARE(r.rows(), std::size_t(31));
    pty.send(numbered(31, 20));
    QTRY_COMPARE(r.rows(), std::size_t(51));
    QTRY_COMPARE(r.w->StatusFields1->text(motlin::StatusFields::Field::Clock),
                 QStringLiteral("Clock: no reference"));

    // Device actions and Set Clock are written by the service; nothing else is.
    pty.drain();
    r.w->actResetCC2480->trigger();
    const QByteArray reset = bytesOf(motlin::BuildFrame(motlin::CmdResetCC2480()));
    QCOMPARE(pty.receive(reset.size(), 5000), reset);
    r.w->actSetClock->trigger();
    const QByteArray setClock = pty.receive(16, 5000);
    QVERIFY(setClock.size() >= 4);
    QCOMPARE(quint8(setClock[0]), quint8(0xFE));
    QCOMPARE(quint8(setClock[3]), quint8(0x20));
    QVERIFY(pty.receive(1, 300).isEmpty());

    // The rows carry the recording's Ids: the selected one names the packet the tools name, and
    // Save goes on from the last.
    {
      const std::vector<Row> recorded = recordedRows(rec);
      QCOMPARE(recorded.size(), std::size_t(51));
      QVERIFY(rowsOf(r.w->bdsPackets) == recorded);
      const auto& [id, seconds, ms, data] = recorded[19];
      QVERIFY(r.w->pgPackets->goToPacket(id));
      QCOMPARE(r.w->bdsPackets.fieldByName("Data").asString(), data);
      QCOMPARE(r.w->bdsPackets.fieldByName("TimeStampMs").asInt64(), ms);
      QVERIFY2(r.w->pgPackets->lblPacketCaption->text().contains(QString::number(id)),
               qPrintable(r.w->pgPackets->lblPacketCaption->text()));
      QCOMPARE(std::int64_t{r.w->state.intPacketId}, std::get<0>(recorded.back()) + 1);
    }

    // The service ends and comes back: the window waits for it and goes on.
    r.w->actConnReconnect->setChecked(true);
    QCOMPARE(stop(*d), 0);
    QTRY_VERIFY(!r.w->Serial->isOpen());
    QTRY_VERIFY(r.w->StatusPanel->text().startsWith(QStringLiteral("Waiting for")));
    r.w->actEnumerateSerial->trigger();
    QCOMPARE(r.w->cmbSerialSelect->findText(QStringLiteral("gw (service)")), -1);
    d = start();
    QTRY_VERIFY_WITH_TIMEOUT(r.w->Serial->isOpen(), 10000);
    pty.send(numbered(51, 10));
    QTRY_VERIFY(!r.w->bdsPackets.isEmpty() && r.w->state.intPacketId > 1 &&
                rowsOf(r.w->bdsPackets).size() >= 10 &&
                std::get<3>(rowsOf(r.w->bdsPackets).back()) ==
                    std::get<3>(recordedRows(rec).back()));
    QCOMPARE(stop(*d), 0);
    r.w->actConnReconnect->setChecked(false);
    QTRY_VERIFY(!r.w->Serial->isOpen());
    r.w->actConnCloseExecute();

    // Every row is the service's, with the service's Id and stamp, in its order. A service that
    // starts its Ids again starts the table again, as the window's own rollover does: the rows
    // before it are in the service's recording.
    const std::vector<Row> recorded = recordedRows(rec);
    QCOMPARE(recorded.size(), std::size_t(61));
    std::size_t from = 0;
    for (std::size_t i = 1; i < recorded.size(); ++i)
      if (std::get<0>(recorded[i]) <= std::get<0>(recorded[i - 1])) from = i;
    QVERIFY(rowsOf(r.w->bdsPackets) ==
            std::vector<Row>(recorded.begin() + std::ptrdiff_t(from), recorded.end()));
    if (from > 0)
      QCOMPARE(r.w->StatusFields1->text(motlin::StatusFields::Field::Notice),
               QStringLiteral("Packet Ids restarted at %1 after %2; earlier packets are in ")
                       .arg(std::get<0>(recorded[from]))
                       .arg(std::get<0>(recorded[from - 1])) +
                   motlin::PathText(rec));
  }
};

} // namespace

QObject* makeServiceWindowTest() {
  return new TestServiceWindow;
}

#include "test_service_window.moc"
