#pragma once
// Waits for a serial device that went away to come back: the same path, or the same adapter under
// another number, found by its stable name in /dev/serial/by-id. Looks once a second (a timer, no
// busy loop) and says returned() each time the device is there; the window then tries to connect
// and stops the watch once connected, so a failed attempt is simply tried again a second later.

#include <QObject>
#include <QString>
#include <QTimer>

namespace motlin {

class PortWatcher final : public QObject {
  Q_OBJECT
public:
  explicit PortWatcher(QString byIdFolder = QStringLiteral("/dev/serial/by-id"),
                       QObject* parent = nullptr);

  // Remembers the stable name of a device just opened, for a later watch().
  void connected(const QString& devicePath);
  // Starts looking for the device last connected at `devicePath`.
  void watch(const QString& devicePath);
  void stop();
  [[nodiscard]] bool watching() const { return timer_.isActive(); }
  [[nodiscard]] const QString& path() const { return path_; }
  // One look now: the path to open when the device is back, empty otherwise.
  [[nodiscard]] QString look() const;

signals:
  void returned(const QString& devicePath);

private:
  void tick();

  QString byIdFolder_;
  QString path_;
  QString stableName_; // by-id link of the device at path_; empty when there is none
  QTimer timer_;
};

} // namespace motlin
