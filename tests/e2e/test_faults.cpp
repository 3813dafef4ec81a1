// Faults on the serial line: a device that hangs up in the middle of a frame, and many connects
// and disconnects under traffic.

#include "temp_home.h" // settings and state in folders of this run
#include "../app/app_fixture.h"
#include "app/error_report.h"
#include "app/main_window.h"
#include "app/recording_control.h"
#include "link/port_reader.h"
#include "recorded_ids.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <thread>

using namespace motlin;

namespace {

void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

int countEntries(const char* dir) {
  return static_cast<int>(
      QDir(QString::fromLatin1(dir)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

struct Rig {
  QTemporaryDir dir;
  Pty pty;
  FakeClock clock;
  QStringList boxes;
  std::unique_ptr<TfrmMain> win;

  Rig() {
    QFile::link(QString::fromStdString(pty.slavePath), dir.filePath(QStringLiteral("tty.rig")));
    ErrorBox() = [this](const QString&, const QString& text) {
      boxes << text;
      return true;
    };
    win = std::make_unique<TfrmMain>(clock, dir.path());
    win->MessageBox = [this](const QString&, const QString& text) { boxes << text; };
    win->AskSaveCaptured = [] { return SaveAnswer::Discard; };
    win->FormActivate();
    win->cmbSerialSelect->setCurrentIndex(
        win->cmbSerialSelect->findText(QStringLiteral("tty.rig")));
  }
};

} // namespace

class Faults : public QObject {
  Q_OBJECT
private slots:
  void hangUpInTheMiddleOfAFrame() {
    Rig r;
    r.win->actConnOpen->trigger();
    QVERIFY(r.win->actConnClose->isEnabled());
    const QByteArray good = frame(0xE102, "ok");
    const QByteArray half = frame(0xE102, "unfinished").left(7);
    r.pty.send(good + good + half);
    spin(200);
    QCOMPARE(r.win->bdsPackets.recordCount(), std::size_t(2));
    r.pty.closeMaster();
    spin(500);
    // Disconnected without a box, waiting for the device to return; nothing captured lost, the
    // unfinished bytes kept for later.
    QCOMPARE(r.boxes.size(), 0);
    QVERIFY(!r.win->Serial->isOpen());
    QVERIFY(r.win->StatusPanel->text().startsWith(QStringLiteral("Waiting for ")));
    QCOMPARE(r.win->bdsPackets.recordCount(), std::size_t(2));
    QCOMPARE(QByteArray::fromStdString(r.win->state.strRxBuf), half);
    // And no loop keeps spinning on the dead device, nor while watching for it.
    const std::clock_t before = std::clock();
    spin(500);
    QVERIFY(double(std::clock() - before) / CLOCKS_PER_SEC < 0.2);
  }

  // Frames read by the port's thread while the window's thread was busy, still waiting when the
  // program ends: they become rows as usual, numbered on, and the recording gets them.
  void framesWaitingAtExitAreRecorded() {
    Rig r;
    QTemporaryDir rec;
    r.win->StartRecording(rec.path(), kDefaultRecordingLimit);
    r.win->actConnOpen->trigger();
    QVERIFY(r.win->actConnClose->isEnabled());
    r.pty.send(frame(0xE102, "first"));
    QTRY_COMPARE(r.win->bdsPackets.recordCount(), std::size_t(1));
    // No event loop runs from here on: the window's thread is busy.
    r.pty.send(frame(0xE102, "waiting").repeated(500));
    for (int i = 0; i < 1000 && r.win->Serial->reader().queue().waitingFrames() < 500; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QCOMPARE(r.win->Serial->reader().queue().waitingFrames(), std::size_t(500));
    QCOMPARE(r.win->bdsPackets.recordCount(), std::size_t(1));
    r.win.reset(); // the program ends
    const std::vector<std::int64_t> ids = RecordedIds(rec.path());
    QCOMPARE(ids.size(), std::size_t(501));
    for (std::size_t k = 0; k < ids.size(); ++k) QCOMPARE(ids[k], std::int64_t(k + 1));
    QVERIFY(r.boxes.isEmpty());
  }

  void manyConnectsUnderTrafficLeakNothing() {
    Rig r;
    // One round first, so that lazily made resources exist before counting.
    r.win->actConnOpen->trigger();
    r.win->actConnClose->trigger();
    spin(50);
    const int fds = countEntries("/proc/self/fd");
    const int threads = countEntries("/proc/self/task");
    const QByteArray burst = frame(0xE102, "traffic").repeated(50);
    for (int i = 0; i < 100; ++i) {
      r.win->actConnOpen->trigger();
      QVERIFY(r.win->actConnClose->isEnabled());
      r.pty.send(burst);
      spin(5);
      r.win->actConnClose->trigger();
      QVERIFY(!r.win->actConnClose->isEnabled());
    }
    spin(100);
    QCOMPARE(countEntries("/proc/self/fd"), fds);
    QCOMPARE(countEntries("/proc/self/task"), threads);
    QVERIFY(r.boxes.isEmpty());
    QVERIFY(r.win->bdsPackets.recordCount() > 0);
  }
};

QTEST_MAIN(Faults)
#include "test_faults.moc"
