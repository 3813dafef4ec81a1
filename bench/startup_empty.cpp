// The reference for bench_startup: an empty Qt main window.

#include "startup_child.h"

#include <QMainWindow>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow w;
  w.resize(1200, 680); // as the program's first window
  return startup::showAndWait(app, w);
}
