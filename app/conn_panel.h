#pragma once
// The connection setup panel: the port list with its reload button, the line settings and the
// Connect/Disconnect buttons, which follow their actions.

#include <QWidget>

#include <string>
#include <utility>
#include <vector>

class QAction;
class QComboBox;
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
};

// The sockets of running services, /run/motlin/*/*.sock then $XDG_RUNTIME_DIR/motlin/*.sock, as
// (name, socket path).
[[nodiscard]] std::vector<std::pair<std::string, std::string>> RunningServices();
// "NAME (service)" for a service's "unix:PATH" or "tcp:HOST:PORT".
[[nodiscard]] QString ServiceDisplayName(const std::string& path);

} // namespace motlin
