#include "app/app_title.h"
#include "app/error_report.h"
#include "app/main_window.h"
#include "app/quit_signals.h"
#include "store/recording_writer.h"

#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
  motlin::MotlinApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Motlin"));
  motlin::SetApplicationTitle(QStringLiteral("MOTL"));
  // --record FOLDER: record from the start, for an unattended logger.
  QString recordFolder;
  const QStringList args = QCoreApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i] == QStringLiteral("--record") && i + 1 < args.size()) {
      recordFolder = args[++i];
    } else {
      std::fprintf(stderr, "usage: motlin [--record FOLDER]\n");
      return 2;
    }
  }
  motlin::TfrmMain frmMain;
  motlin::QuitOnTerminationSignals(&frmMain);
  if (!recordFolder.isEmpty()) frmMain.StartRecording(recordFolder, motlin::kDefaultRecordingLimit);
  frmMain.show();
  return app.exec();
}
