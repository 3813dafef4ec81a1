#include "app/app_title.h"
#include "app/command_line.h"
#include "app/error_report.h"
#include "app/main_window.h"
#include "app/quit_signals.h"
#include "store/recording_writer.h"

#include <cstdio>

int main(int argc, char** argv) {
  // Before the application object exists: --help and --version need no display.
  const motlin::CommandLine cmd = motlin::ParseCommandLine({argv + 1, argv + argc});
  switch (cmd.action) {
  case motlin::CommandLine::Action::Help:
  case motlin::CommandLine::Action::Version:
    std::fputs(cmd.text.c_str(), stdout);
    return 0;
  case motlin::CommandLine::Action::Error:
    std::fputs(cmd.text.c_str(), stderr);
    return 2;
  case motlin::CommandLine::Action::Run:
    break;
  }
  motlin::MotlinApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Motlin"));
  motlin::SetApplicationTitle(QStringLiteral("MOTL"));
  motlin::TfrmMain frmMain;
  motlin::EndOnTerminationSignals(&frmMain,
                                  [&frmMain](int signal) { frmMain.EndWithoutQuestion(signal); });
  // --record FOLDER records from the start; with --port PATH this is an unattended logger.
  if (!cmd.record.empty())
    frmMain.StartRecording(QString::fromStdString(cmd.record), motlin::kDefaultRecordingLimit);
  frmMain.show();
  if (!cmd.port.empty()) frmMain.ConnectAtStart(cmd.port, cmd.baudRate);
  return app.exec();
}
