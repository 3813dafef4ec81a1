#pragma once
// The Connection menu's commands and what follows from them: listing the ports, Connect and
// Disconnect, a device that went away and the watch for its return, the connection at start, and
// the clock field while connected. The window's handlers of the same names call these.

#include <QString>

#include <string>

namespace motlin {

class TfrmMain;

class ConnectionCommands {
public:
  explicit ConnectionCommands(TfrmMain& w) : w_(w) {}

  void actEnumerateSerialExecute();
  void cmbSerialSelectChange();
  void actConnOpenExecute();
  void actConnCloseExecute();
  void actConnReconnectExecute();
  void choosePort(const std::string& path);
  void ConnectAtStart(const std::string& path, int baudRate);
  void updateClockStatus();
  // The port's thread found the device gone: closed, and watched for when Reconnect is on.
  void deviceLost();
  // The watched device is back: opened again with the same settings.
  void deviceReturned(const QString& devicePath);
  void stopWatching();

private:
  void showConnected();
  void setConnectedActions(bool connected);

  TfrmMain& w_;
};

} // namespace motlin
