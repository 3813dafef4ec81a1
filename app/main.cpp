#include "app/app_title.h"
#include "app/error_report.h"
#include "app/main_window.h"
#include "app/quit_signals.h"
#include "store/recording_writer.h"

#include <QAction>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
  motlin::MotlinApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Motlin"));
  motlin::SetApplicationTitle(QStringLiteral("MOTL"));
  // --record FOLDER records from the start; with --port PATH this is an unattended logger.
  QString recordFolder, port;
  const QStringList args = QCoreApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i] == QStringLiteral("--record") && i + 1 < args.size()) {
      recordFolder = args[++i];
    } else if (args[i] == QStringLiteral("--port") && i + 1 < args.size()) {
      port = args[++i];
    } else {
      std::fprintf(stderr, "usage: motlin [--port PATH] [--record FOLDER]\n");
      return 2;
    }
  }
  motlin::TfrmMain frmMain;
  motlin::QuitOnTerminationSignals(&frmMain);
  if (!recordFolder.isEmpty()) frmMain.StartRecording(recordFolder, motlin::kDefaultRecordingLimit);
  if (!port.isEmpty()) {
    // As if chosen in the port list and connected.
    frmMain.Serial->settings.devicePath = port.toStdString();
    frmMain.actEnumerateSerialExecute();
    frmMain.actConnOpen->trigger();
  }
  frmMain.show();
  return app.exec();
}
