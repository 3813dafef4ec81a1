#include "app/app_title.h"
#include "app/command_line.h"
#include "app/error_report.h"
#include "app/main_window.h"
#include "app/quit_signals.h"
#include "app/settings.h"
#include "store/recording_writer.h"

#include <QTimer>

#include <cstdio>
#include <optional>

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
  frmMain.Serial->tokenFile = cmd.tokenFile;
  // What the last run left, then the command line over it.
  std::optional<motlin::WindowSettings> settings;
  if (!cmd.noSettings) settings.emplace(motlin::WindowSettings::DefaultPath());
  if (!settings || !settings->restore(frmMain)) motlin::FitToScreen(frmMain);
  // A signal ends the program at once, but keeps what a normal exit keeps: the packets, and the
  // settings.
  motlin::EndOnTerminationSignals(&frmMain, [&frmMain, &settings](int signal) {
    if (settings) settings->save(frmMain);
    frmMain.EndWithoutQuestion(signal);
  });
  // --record FOLDER records from the start; with --port PATH this is an unattended logger.
  // Paths from the command line stay bytes: a name that is not UTF-8 is still the same file.
  if (!cmd.record.empty())
    frmMain.StartRecording(cmd.record, frmMain.recordLimit() ? frmMain.recordLimit()
                                                             : motlin::kDefaultRecordingLimit);
  frmMain.show();
  // Once the window is on the screen, so that a box it raises opens over it.
  QTimer::singleShot(0, &frmMain, [&frmMain, &cmd] {
    frmMain.OpenAtStart(cmd.files);
    if (!cmd.recording.empty()) frmMain.OpenRecordingAtStart(cmd.recording, cmd.since, cmd.until);
    if (!cmd.port.empty()) frmMain.ConnectAtStart(cmd.port, cmd.baudRate);
  });
  const int status = app.exec();
  if (settings) settings->save(frmMain);
  return status;
}
