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

  // Lists the serial devices of `folder` into `ports` (name, path) and the port list, choosing
  // the one at `chosenPath` (none when it is not there), without emitting the list's signals.
  void listPorts(const QString& folder, std::vector<std::pair<std::string, std::string>>& ports,
                 const std::string& chosenPath);
};

} // namespace motlin
