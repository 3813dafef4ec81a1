// The reference for bench_startup: an empty Qt main window of the program's first size, started
// as a program is and left on the screen until it is ended.

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow w;
  w.resize(1200, 680);
  w.show();
  return app.exec();
}
