// The program's window for bench_startup, started as main() starts it.

#include "app/app_title.h"
#include "app/error_report.h"
#include "app/main_window.h"
#include "startup_child.h"

int main(int argc, char** argv) {
  motlin::MotlinApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Motlin"));
  motlin::SetApplicationTitle(QStringLiteral("MOTL"));
  motlin::TfrmMain w;
  return startup::showAndWait(app, w);
}
