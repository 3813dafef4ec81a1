// Open Recording over a recording folder and a time range, and Open of several files: one table in
// the order read holding the newest rows, the Network and Synchronisation pages over every row
// read (as the tools see the same range), the line above the grid, the caption and Cancel.

#include "node_sim.h" // before any Qt header: Qt's emit macro would meet the simulator's own

#include "app/capture_loader.h"
#include "app/command_line.h"
#include "app/coverage_line.h"
#include "capture/capture_session.h"
#include "capture/packet_table.h"
#include "store/capture_file.h"
#include "survey/clock_json.h"
#include "survey/stats_report.h"
#include "tools/mtqtool.h"
#include "window_rig.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <algorithm>
#include <sstream>

using namespace motlin;
using namespace motlin::test;

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kStartNs = 1'700'000'000 * kSecond; // 2023-11-14 22:13:20
constexpr std::size_t kRowsPerFile = 3000;

// The row times (ms of the rows' clock) of each file written, in order.
using FileTimes = std::vector<std::vector<std::int64_t>>;

// Plays the node simulator into capture files of `rowsPerFile` rows each, numbered on from file to
// file as a recording numbers them; `name(k)` names file k (from 1).
template <class Name>
FileTimes writeSimulatorFiles(std::size_t files, std::size_t rowsPerFile, Name name) {
  nodesim::SimConfig config;
  config.nodes = 12;
  config.rate = 3;
  nodesim::NodeSim sim(config, kStartNs);
  CaptureSession s(0);
  TVellBufDataset& t = s.bdsPackets;
  FileTimes times(1);
  std::vector<nodesim::OutFrame> out;
  const auto post = [&](std::int64_t ns) {
    for (const nodesim::OutFrame& f : out) {
      const nodesim::Bytes& b = f.bytes;
      if (b.size() < 5 || b[0] != 0xFE || times.size() > files) continue;
      const std::size_t length = std::min<std::size_t>(b[1], b.size() - 5);
      t.Append();
      t.fieldByName("TimeStampUnix").setInt64(ns / kSecond);
      t.fieldByName("TimeStampMs").setInt64(ns / 1'000'000 % 1000);
      t.fieldByName("Length").setInt64(static_cast<std::int64_t>(length));
      t.fieldByName("Command").setInt64(b[2] << 8 | b[3]);
      t.fieldByName("Data").setBytes({b.data() + 4, std::min(length, kPacketDataSize)});
      t.Post();
      times.back().push_back(RowLocalMs(ns / kSecond, ns / 1'000'000 % 1000));
      if (t.recordCount() == rowsPerFile) {
        SaveCaptureFile(name(times.size()), t, s.state.intPacketId);
        t.ClearData();
        times.emplace_back();
      }
    }
    out.clear();
  };
  sim.start(kStartNs, out);
  post(kStartNs);
  while (times.size() <= files) {
    const std::int64_t ns = sim.nextDue();
    sim.emitNext(ns, out);
    post(ns);
  }
  times.pop_back();
  return times;
}

QString timeArg(std::int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
      .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

// What the tool writes; a failure shows as its status and message instead, so a comparison fails
// with it.
std::string toolOutput(int (*run)(const ToolArgs&, std::ostream&, std::ostream&),
                       const ToolArgs& args) {
  std::ostringstream out, err;
  const int status = run(args, out, err);
  return status == 0 ? out.str() : "status " + std::to_string(status) + ": " + err.str();
}

} // namespace

class TestOpenRecording : public QObject {
  Q_OBJECT
  QTemporaryDir dir_;
  QString folder_;
  FileTimes times_;

private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    folder_ = dir_.filePath(QStringLiteral("ttyUSB0"));
    QVERIFY(QDir().mkpath(folder_));
    times_ = writeSimulatorFiles(8, kRowsPerFile, [this](std::size_t k) {
      return QStringLiteral("%1/motlin-20231114T221320Z-%2.mtq")
          .arg(folder_)
          .arg(k, 6, 10, QLatin1Char('0'))
          .toStdString();
    });
    QCOMPARE(times_.size(), std::size_t(8));
  }

  // The range by rows of the recording: from the row at `from`, up to the row at `to` (left out);
  // -1 leaves that end open.
  void opensARecordingOverARange_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::newRow("whole recording") << -1 << -1;
    QTest::newRow("a range inside files") << 4500 << 20500;
    QTest::newRow("from a time on") << 9000 << -1;
    QTest::newRow("fewer rows than the grid holds") << 3100 << 8000;
  }
  void opensARecordingOverARange() {
    QFETCH(int, from);
    QFETCH(int, to);
    std::vector<std::int64_t> all;
    for (const auto& f : times_) all.insert(all.end(), f.begin(), f.end());
    const QString since = from < 0 ? QString() : timeArg(all[std::size_t(from)]);
    const QString until = to < 0 ? QString() : timeArg(all[std::size_t(to)]);
    // What the range holds, and which files hold it, from the rows written.
    TimeRange range;
    if (from >= 0) range.since = all[std::size_t(from)];
    if (to >= 0) range.until = all[std::size_t(to)];
    std::size_t inRange = 0, files = 0;
    std::int64_t first = -1, last = -1;
    for (const auto& f : times_) {
      bool used = false;
      for (const std::int64_t t : f) {
        if (!range.holds(t)) continue;
        ++inRange;
        used = true;
        if (first < 0) first = t;
        last = t;
      }
      files += used;
    }

    Rig r;
    r.w->AskRecordingRange = [&](const RecordingRangeChoice&) {
      return std::optional<RecordingRangeChoice>({folder_, since, until});
    };
    r.w->actFileOpenRecording->trigger();
    QVERIFY(r.w->Loader->loading());
    QVERIFY(!r.w->StatusBar1->findChild<QWidget*>(QStringLiteral("pnlLoadProgress"))->isHidden());
    r.waitLoaded();
    QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.value(0).text));
    QVERIFY(r.w->StatusBar1->findChild<QWidget*>(QStringLiteral("pnlLoadProgress"))->isHidden());

    QCOMPARE(r.w->windowTitle(), QStringLiteral("Motlin - ttyUSB0 recording, %1 - %2, %3 files")
                                     .arg(RowClockText(first), RowClockText(last))
                                     .arg(files));
    QCOMPARE(r.rows(), std::min(inRange, kPacketTableCapacity));
    // The grid keeps the newest rows: its last row is the range's last.
    {
      ActiveRowScope end(r.w->bdsPackets, r.rows() - 1);
      QCOMPARE(RowLocalMs(r.w->bdsPackets.fieldByName("TimeStampUnix").asInt64(),
                          r.w->bdsPackets.fieldByName("TimeStampMs").asInt64()),
               last);
    }
    const CoverageLine* line = r.w->pgPackets->lblGridCoverage;
    if (inRange > kPacketTableCapacity)
      QCOMPARE(line->text(), QStringLiteral("Newest 10,000 of %1 packets since %2 \u00b7 Network "
                                            "and Synchronisation cover all \u00b7 Sensors and PTP "
                                            "Timings show the table's")
                                 .arg(GroupedNumber(inRange), RowClockText(first)));
    QCOMPARE(line->isHidden(), inRange <= kPacketTableCapacity);

    // The pages say what the tools say over the same range.
    ToolArgs args{"--json"};
    if (!since.isEmpty()) args.insert(args.end(), {"--since", since.toStdString()});
    if (!until.isEmpty()) args.insert(args.end(), {"--until", until.toStdString()});
    args.push_back(folder_.toStdString());
    std::string stats;
    AppendStatsJson(stats, r.w->nodes);
    QCOMPARE(QString::fromStdString(stats), QString::fromStdString(toolOutput(RunStats, args)));
    QCOMPARE(r.w->nodes.packets(), std::uint64_t(inRange));
    std::string clock;
    AppendClockSummaryJson(clock, r.w->clocks);
    const std::string tool = toolOutput(RunClock, args);
    const std::size_t tail = tool.find("],\n");
    QVERIFY(tail != std::string::npos);
    QCOMPARE(QString::fromStdString(clock), QString::fromStdString(tool.substr(tail + 3)));
    QVERIFY(r.w->clocks.all().reports() > 0);
    // Another interval regroups every row read, not only the grid's.
    r.w->setClockIntervalS(7);
    ToolArgs regrouped{"--interval", "7"};
    regrouped.insert(regrouped.end(), args.begin(), args.end());
    const std::string tool7 = toolOutput(RunClock, regrouped);
    clock.clear();
    AppendClockSummaryJson(clock, r.w->clocks);
    QCOMPARE(QString::fromStdString(clock),
             QString::fromStdString(tool7.substr(tool7.find("],\n") + 3)));
    // Nothing to save: every row is in the recording already.
    QVERIFY(!r.w->HasUnsavedPackets());
    QVERIFY(r.w->state.CurrentFileName.empty());

    // New forgets the recording.
    r.w->actFileNew->trigger();
    QCOMPARE(r.w->windowTitle(), QStringLiteral("Motlin"));
    QVERIFY(line->isHidden());
  }

  void rangeFromTheCommandLine() {
    const CommandLine c = ParseCommandLine(
        {"--since", "2023-11-14 22:15", "--until=2023-11-14 22:20", folder_.toStdString()});
    QCOMPARE(int(c.action), int(CommandLine::Action::Run));
    QCOMPARE(QString::fromStdString(c.recording), folder_);
    QVERIFY(c.files.empty());
    Rig r;
    r.w->OpenRecordingAtStart(c.recording, c.since, c.until);
    r.waitLoaded();
    QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.value(0).text));
    QVERIFY2(r.w->windowTitle().startsWith(QStringLiteral("Motlin - ttyUSB0 recording, 22:15:")),
             qPrintable(r.w->windowTitle()));
    std::string stats;
    AppendStatsJson(stats, r.w->nodes);
    QCOMPARE(QString::fromStdString(stats),
             QString::fromStdString(toolOutput(
                 RunStats, {"--json", "--since", c.since, "--until", c.until, c.recording})));
  }

  void refusesWhatItCannotRead_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("since");
    QTest::addColumn<QString>("error");
    QTest::newRow("bad time") << ""
                              << "half past"
                              << "bad time \"half past\"";
    QTest::newRow("no such folder") << "missing"
                                    << ""
                                    << "Unable to open folder";
  }
  void refusesWhatItCannotRead() {
    QFETCH(QString, folder);
    QFETCH(QString, since);
    QFETCH(QString, error);
    Rig r;
    r.w->OpenAtStart(QStringList{QString::fromStdString(
        QStringLiteral("%1/motlin-20231114T221320Z-000001.mtq").arg(folder_).toStdString())});
    const std::size_t before = r.rows();
    r.w->AskRecordingRange = [&](const RecordingRangeChoice&) {
      return std::optional<RecordingRangeChoice>(
          {folder.isEmpty() ? folder_ : dir_.filePath(folder), since, QString()});
    };
    r.w->actFileOpenRecording->trigger();
    QVERIFY(!r.w->Loader->loading());
    QCOMPARE(r.errors.size(), 1);
    QVERIFY2(r.errors[0].text.contains(error), qPrintable(r.errors[0].text));
    QCOMPARE(r.rows(), before); // nothing changed
  }

  // A file cut off in the middle gives the rows before the cut; the files after it are still read,
  // as the tools read them, and the error names the file.
  void readsPastADamagedFile() {
    const QString damaged = dir_.filePath(QStringLiteral("damaged/ttyUSB0"));
    QVERIFY(QDir().mkpath(damaged));
    for (const int k : {1, 2, 3}) {
      const QString name =
          QStringLiteral("motlin-20231114T221320Z-%1.mtq").arg(k, 6, 10, QLatin1Char('0'));
      QVERIFY(QFile::copy(QDir(folder_).filePath(name), QDir(damaged).filePath(name)));
    }
    QFile cut(QDir(damaged).filePath(QStringLiteral("motlin-20231114T221320Z-000002.mtq")));
    QVERIFY(cut.resize(cut.size() / 2));
    Rig r;
    r.w->AskRecordingRange = [&](const RecordingRangeChoice&) {
      return std::optional<RecordingRangeChoice>({damaged, QString(), QString()});
    };
    r.w->actFileOpenRecording->trigger();
    r.waitLoaded();
    QCOMPARE(r.errors.size(), 1);
    QVERIFY2(r.errors[0].text.startsWith(cut.fileName() + QStringLiteral(": ")),
             qPrintable(r.errors[0].text));
    QVERIFY(r.rows() > 2 * kRowsPerFile && r.rows() < 3 * kRowsPerFile);
    std::ostringstream out, err;
    QCOMPARE(RunStats({"--json", damaged.toStdString()}, out, err), 1);
    std::string stats;
    AppendStatsJson(stats, r.w->nodes);
    QCOMPARE(QString::fromStdString(stats), QString::fromStdString(out.str()));
  }

  // Open takes several files, read in the order chosen into one table.
  void opensSeveralFilesInTheOrderChosen() {
    Rig r;
    QStringList chosen;
    for (const int k : {3, 1, 2, 5})
      chosen << QStringLiteral("%1/motlin-20231114T221320Z-%2.mtq")
                    .arg(folder_)
                    .arg(k, 6, 10, QLatin1Char('0'));
    r.answers << chosen.join(QLatin1Char('\n'));
    r.w->actFileOpen->trigger();
    QCOMPARE(r.dialogs.size(), 1);
    r.waitLoaded();
    QVERIFY2(r.errors.isEmpty(), qPrintable(r.errors.value(0).text));
    QCOMPARE(r.rows(), kPacketTableCapacity);
    // The newest 10,000 of the 12,000 read: the last 1,000 of file 3 (numbered on after file 1 and
    // 2 went back), then files 1, 2 and 5, in that order and numbered on.
    std::vector<std::int64_t> expected;
    for (const int k : {3, 1, 2, 5}) {
      const auto& f = times_[std::size_t(k - 1)];
      expected.insert(expected.end(), f.begin(), f.end());
    }
    expected.erase(expected.begin(), expected.end() - std::ptrdiff_t(kPacketTableCapacity));
    std::int64_t previousId = 0;
    for (std::size_t p = 0; p < r.rows(); ++p) {
      ActiveRowScope row(r.w->bdsPackets, p);
      const TVellBufDataset& t = r.w->bdsPackets;
      QCOMPARE(RowLocalMs(t.fieldByName("TimeStampUnix").asInt64(),
                          t.fieldByName("TimeStampMs").asInt64()),
               expected[p]);
      QVERIFY(t.fieldByName("Id").asInt64() > previousId);
      previousId = t.fieldByName("Id").asInt64();
    }
    QCOMPARE(r.w->state.intPacketId, std::int32_t(previousId + 1));
    QCOMPARE(r.w->pgPackets->lblGridCoverage->text(),
             QStringLiteral("Newest 10,000 of 12,000 packets since %1 \u00b7 Network and "
                            "Synchronisation cover all \u00b7 Sensors and PTP Timings show the table's")
                 .arg(RowClockText(times_[2].front())));
    QCOMPARE(r.w->nodes.packets(), std::uint64_t(4 * kRowsPerFile));
    QCOMPARE(r.w->windowTitle(), QStringLiteral("Motlin")); // no recording is open
    // Save says what it keeps.
    r.w->actFileSave->trigger();
    QCOMPARE(r.dialogs.size(), 2);
    QCOMPARE(r.dialogs[1].title, QStringLiteral("Save MTQ file: the 10,000 packets in the table"));
  }

  // Cancel keeps what was read and reads no further.
  void cancelKeepsWhatWasRead() {
    Rig r;
    QStringList chosen;
    for (const int k : {1, 2, 3, 4})
      chosen << QStringLiteral("%1/motlin-20231114T221320Z-%2.mtq")
                    .arg(folder_)
                    .arg(k, 6, 10, QLatin1Char('0'));
    r.answers << chosen.join(QLatin1Char('\n'));
    auto* cancel = r.w->StatusBar1->findChild<QPushButton*>(QStringLiteral("btnLoadCancel"));
    QVERIFY(cancel);
    connect(r.w->Loader, &CaptureLoader::fileRead, cancel, [cancel] { cancel->click(); });
    QSignalSpy finished(r.w->Loader, &CaptureLoader::finished);
    r.w->actFileOpen->trigger();
    r.waitLoaded();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(r.rows(), 2 * kRowsPerFile); // the first file, opened at once, and the one after it
    QCOMPARE(r.w->nodes.packets(), std::uint64_t(2 * kRowsPerFile));
    QVERIFY(r.w->pgPackets->lblGridCoverage->isHidden()); // the grid holds all that was read
    {
      ActiveRowScope end(r.w->bdsPackets, r.rows() - 1);
      QCOMPARE(RowLocalMs(r.w->bdsPackets.fieldByName("TimeStampUnix").asInt64(),
                          r.w->bdsPackets.fieldByName("TimeStampMs").asInt64()),
               times_[1].back());
    }
  }

  // A connection made while files are read stops the reading: live rows follow the files' rows.
  void connectingStopsTheLoad() {
    Rig r;
    Pty pty;
    r.link(QStringLiteral("cu.gw"), pty.slavePath);
    QStringList chosen;
    for (const int k : {1, 2, 3, 4})
      chosen << QStringLiteral("%1/motlin-20231114T221320Z-%2.mtq")
                    .arg(folder_)
                    .arg(k, 6, 10, QLatin1Char('0'));
    r.answers << chosen.join(QLatin1Char('\n'));
    connect(r.w->Loader, &CaptureLoader::fileRead, r.w.get(), [&r] {
      if (!r.w->Serial->isOpen()) r.connectTo(QStringLiteral("cu.gw"));
    });
    r.w->actFileOpen->trigger();
    r.waitLoaded();
    QVERIFY(r.w->Serial->isOpen());
    QCOMPARE(r.rows(), 2 * kRowsPerFile);
  }
};

QObject* makeOpenRecordingTest() {
  return new TestOpenRecording;
}

#include "test_open_recording.moc"
