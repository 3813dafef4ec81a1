#include "app/port_watcher.h"

#include <QDir>
#include <QFileInfo>

namespace motlin {

namespace {

constexpr int kAttemptIntervalMs = 1000;

} // namespace

PortWatcher::PortWatcher(QString byIdFolder, QObject* parent)
    : QObject(parent), byIdFolder_(std::move(byIdFolder)) {
  timer_.setInterval(kAttemptIntervalMs);
  connect(&timer_, &QTimer::timeout, this, &PortWatcher::tick);
}

void PortWatcher::connected(const QString& devicePath) {
  path_ = devicePath;
  stableName_.clear();
  const QString device = QFileInfo(devicePath).canonicalFilePath();
  if (device.isEmpty()) return;
  const QDir dir(byIdFolder_);
  for (const QFileInfo& link :
       dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
    if (link.canonicalFilePath() == device) {
      stableName_ = link.absoluteFilePath();
      return;
    }
  }
}

void PortWatcher::watch(const QString& devicePath) {
  if (devicePath != path_) connected(devicePath);
  timer_.start();
}

void PortWatcher::stop() {
  timer_.stop();
}

QString PortWatcher::look() const {
  // A service is back when its socket is (one over TCP can only be tried).
  if (path_.startsWith(QLatin1String("tcp:"))) return path_;
  if (path_.startsWith(QLatin1String("unix:")))
    return QFileInfo::exists(path_.mid(5)) ? path_ : QString();
  // The adapter's stable name follows it to whatever number the system gives it this time.
  if (!stableName_.isEmpty()) {
    const QString now = QFileInfo(stableName_).canonicalFilePath();
    if (!now.isEmpty()) return now == QFileInfo(path_).canonicalFilePath() ? path_ : now;
  }
  return QFileInfo::exists(path_) ? path_ : QString();
}

void PortWatcher::tick() {
  const QString back = look();
  if (!back.isEmpty()) emit returned(back);
}

} // namespace motlin
