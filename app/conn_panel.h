#pragma once
// The connection setup panel: the port list with its reload button, the line settings and the
// Connect/Disconnect buttons, which follow their actions.

#include <QWidget>

#include <string>
#include <utility>
#include <vector>

class QAction;
class QComboBox;
class QFileSystemWatcher;
class QPushButton;
class QToolButton;

namespace motlin {

class ConnPanel final : public QWidget {
  Q_OBJECT
public:
  ConnPanel(QAction* enumerate, QAction* open, QAction* close, QWidget* parent);

  QToolButton* btnEnumerateSerial = nullptr;
  QComboBox *cmbSerialSelect = nullptr, *cmbBaudRate = nullptr, *cmbDataBits = nullptr,
            *cmbParity = nullptr, *cmbStopBits = nullptr;
  QPushButton *btnOpenSerial = nullptr, *btnCloseSerial = nullptr;

  // Lists the serial devices of `folder`, then the running services (as "unix:SOCKET"), into
  // `ports` (name, path) and the port list, choosing
  // the one at `chosenPath` (none when it is not there), without emitting the list's signals.
  // `extraPath`, when not empty and not found by the scan, is listed last under its full path
  // as long as it exists.
  void listPorts(const QString& folder, std::vector<std::pair<std::string, std::string>>& ports,
                 const std::string& chosenPath, const std::string& extraPath = {});

signals:
  // Once listed, the list follows the folder: a device that appears or goes is listed again,
  // the port chosen kept (or the one asked for at the last listing, once it appears).
  void portsRelisted();

private:
  void folderChanged();

  QFileSystemWatcher* folderWatch_ = nullptr;
  QString folder_;
  std::vector<std::pair<std::string, std::string>>* ports_ = nullptr;
  std::string chosenPath_, extraPath_;
};

// The sockets of running services, /run/motlin/*/*.sock then $XDG_RUNTIME_DIR/motlin/*.sock, as
// (name, socket path).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> RunningServices();
// "NAME (service)" for a service's "unix:PATH" or "tcp:HOST:PORT".
[[nodiscard]] QString ServiceDisplayName(const std::string& path);

} // namespace motlin
