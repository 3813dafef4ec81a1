#include "app/startup_warm_up.h"

#include "app/table_model.h"

#include <QDBusConnection>
#include <QFontMetrics>
#include <QGuiApplication>

#include <dlfcn.h>

namespace motlin {

StartupWarmUp::StartupWarmUp() {
  // Looked up rather than linked: Qt brings the library in where it uses it, and where it does not
  // there is nothing to warm.
  using Init = int (*)();
  if (const auto init = reinterpret_cast<Init>(::dlsym(RTLD_DEFAULT, "FcInit")))
    fontConfig_ = std::thread([init] { (void)init(); });
}

StartupWarmUp::~StartupWarmUp() {
  finish();
}

void StartupWarmUp::startWithApplication() {
  // Qt reads its font list from the configuration on the first text measured, and picks the
  // files of each font on its first use; the list and the picks are shared by every thread.
  threads_.emplace_back([fontConfig = std::move(fontConfig_)]() mutable {
    if (fontConfig.joinable()) fontConfig.join();
    (void)QFontMetrics(QGuiApplication::font()).height();
    QFont grid = GridFont();
    (void)QFontMetrics(grid).height();
    grid.setBold(true); // the Id column's title
    (void)QFontMetrics(grid).height();
  });
  // On these platforms the theme asks the session bus for a global menu when the menu bar is
  // made; connecting is the slow part (where there is no bus, a failed attempt to launch one).
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland")))
    threads_.emplace_back([] { (void)QDBusConnection::sessionBus(); });
}

void StartupWarmUp::finish() {
  if (fontConfig_.joinable()) fontConfig_.join();
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

} // namespace motlin
