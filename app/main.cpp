#include "app/app_title.h"
#include "app/error_report.h"
#include "app/main_window.h"

int main(int argc, char** argv) {
  motlin::MotlinApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Motlin"));
  motlin::SetApplicationTitle(QStringLiteral("MOTL"));
  motlin::TfrmMain frmMain;
  frmMain.show();
  return app.exec();
}
