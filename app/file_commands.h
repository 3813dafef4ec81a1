#pragma once
// The File menu's commands (New, Clean, Open, Save, Save as, Export) and the measurement pages'
// Export buttons, with their dialogs. The window's handlers of the same names call these.

#include "app/file_dialogs.h"

#include <QString>
#include <QStringList>

namespace motlin {

class TfrmMain;

// The filter of the CSV save dialogs.
[[nodiscard]] QString CsvFilter();

class FileCommands {
public:
  explicit FileCommands(TfrmMain& w) : w_(w) {}

  void newCapture();
  // The Id counter is at its top: the table starts again at Id 1 as at New, with the port, the
  // recording (in a new file) and the measurement pages going on.
  void restartIds();
  void clean();
  void open();
  void openAccept(const QString& path);
  void openAccept(const std::string& path); // bytes, as the system names the file
  void save();
  void saveAsBefore(FileDialogSpec& dialog);
  void saveAs();
  void saveAsAccept(const QString& path);
  void exportPackets();
  void exportPacketsAccept(const QString& path);
  void exportSensors();
  void exportPTPTiming();
  void exportClockHistory();
  void exportNodes();

  // Several capture files as one, in the order given (Open with several chosen, `motlin
  // FILE.mtq...`): the first as Open reads it, the rest by the window's capture loader.
  void openSeveral(const QStringList& paths);
  void openSeveral(const std::vector<std::string>& paths); // bytes

  // The dialog, with read-only files refused as the save dialogs do.
  QString askFile(const FileDialogSpec& def);
  // An export's dialog, in the folder of the last export.
  QString askExport(FileDialogSpec def);

private:
  TfrmMain& w_;
};

} // namespace motlin
