#pragma once
// A window child that has received `packets` packets and then waits in a box (or its event loop),
// printing "ready" once the box is up, for a parent that ends it with a signal. Shared by the
// window tests and the signal benchmark.

#include "app/error_report.h"
#include "app/main_window.h"
#include "app/quit_signals.h"
#include "app_fixture.h"
#include "store/recording_writer.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace motlin::test {

inline constexpr const char* kEndingChildVariable = "MOTLIN_TEST_ENDING_CHILD";
inline constexpr const char* kEndingPacketsVariable = "MOTLIN_TEST_ENDING_PACKETS";
// A folder to record into from the start; unset: no recording.
inline constexpr const char* kEndingRecordVariable = "MOTLIN_TEST_ENDING_RECORD";
// A service ("unix:SOCKET") to connect to instead of a pseudo-terminal; it already holds the
// packets, which the window takes as its history.
inline constexpr const char* kEndingServiceVariable = "MOTLIN_TEST_ENDING_SERVICE";
// How many frames are sent last, for the port's thread to queue while the window takes none.
inline constexpr int kQueuedAtEnd = 300;

// `where`: "error report", "message box", "save question", "event loop", or "queued frames" and
// "queued frames, Cancel" (the last kQueuedAtEnd frames wait in the port thread's queue when the
// program is ended by a signal, or by Cancel on the error report).
inline int runEndingChild(const QString& where, int packets) {
  QTemporaryDir dir;
  FakeClock clock;
  TfrmMain w(clock, dir.path());
  // As main() does.
  EndOnTerminationSignals(&w, [&w](int signal) { w.EndWithoutQuestion(signal); });
  if (const QByteArray folder = qgetenv(kEndingRecordVariable); !folder.isEmpty())
    w.StartRecording(QFile::decodeName(folder), kDefaultRecordingLimit);
  w.show();
  Pty pty;
  if (const QByteArray service = qgetenv(kEndingServiceVariable); !service.isEmpty()) {
    w.ConnectAtStart(service.toStdString(), 0);
    QElapsedTimer waited;
    waited.start();
    while (w.bdsPackets.recordCount() < std::size_t(packets) && waited.elapsed() < 60000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  } else if (packets > 0) {
    QFile::link(QString::fromStdString(pty.slavePath), dir.filePath(QStringLiteral("cu.gw")));
    w.actEnumerateSerial->trigger();
    w.cmbSerialSelect->setCurrentIndex(w.cmbSerialSelect->findText(QStringLiteral("cu.gw")));
    w.actConnOpen->trigger();
    // In pieces the pseudo-terminal's buffer holds, the window reading between them.
    QElapsedTimer waited;
    waited.start();
    for (int i = 0; i < packets; i += 100) {
      QByteArray bytes;
      for (int k = i; k < std::min(packets, i + 100); ++k)
        bytes += frame(0xE102, QByteArray::number(k));
      pty.send(bytes);
      while (w.bdsPackets.recordCount() < std::size_t(std::min(packets, i + 100)) &&
             waited.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
  }
  if (where.startsWith(QLatin1String("queued frames"))) {
    QByteArray bytes;
    for (int k = packets; k < packets + kQueuedAtEnd; ++k)
      bytes += frame(0xE102, QByteArray::number(k));
    pty.send(bytes);
    // No event is processed: the window takes none of them.
    QElapsedTimer waited;
    waited.start();
    while (w.Serial->reader().queue().waitingFrames() < std::size_t(kQueuedAtEnd) &&
           waited.elapsed() < 60000)
      QThread::msleep(5);
    std::printf("ready\n");
    std::fflush(stdout);
    if (where.endsWith(QLatin1String("Cancel"))) {
      // Answered at once, so that no pass of the event loop takes the frames first; Cancel then
      // ends the process as the program's own Cancel does.
      ErrorBox() = [](const QString&, const QString&) { return false; };
      ReportError(QStringLiteral("Stream write error"));
    } else {
      // What the signal's handler runs, at the moment the frames are still waiting.
      w.EndWithoutQuestion(SIGTERM);
    }
  }
  // Runs inside the box's own event loop, once it is up.
  QTimer::singleShot(0, [] {
    std::printf("ready\n");
    std::fflush(stdout);
  });
  if (where == QLatin1String("error report")) {
    ErrorBox() = DefaultErrorBox;
    ReportError(QStringLiteral("Stream write error"));
  } else if (where == QLatin1String("message box")) {
    w.MessageBox(QStringLiteral("Open serial port"),
                 QStringLiteral("The selected serial port could not be open."));
  } else if (where == QLatin1String("save question")) {
    w.close(); // asks "Save the captured packets?"
  } else {
    QCoreApplication::exec();
  }
  std::fprintf(stderr, "the box returned: the signal did not end the program\n");
  return 3;
}

} // namespace motlin::test
