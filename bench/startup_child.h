#pragma once
// What both start-up children do once their window is built: show it and, when its first paint
// is over, print the monotonic clock in nanoseconds and leave.

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace startup {

class FirstPaint : public QObject {
public:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (!seen_ && e->type() == QEvent::Paint && watched->isWidgetType()) {
      seen_ = true;
      // The rest of this paint pass runs before the queued call.
      QTimer::singleShot(0, [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        std::printf("%lld\n", static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
        std::fflush(stdout);
        QCoreApplication::exit(0);
      });
    }
    return false;
  }

private:
  bool seen_ = false;
};

inline int showAndWait(QApplication& app, QWidget& window) {
  FirstPaint probe;
  app.installEventFilter(&probe);
  window.show();
  return app.exec();
}

} // namespace startup
