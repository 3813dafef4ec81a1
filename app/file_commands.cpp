/*
 * Carries out the File menu and Export commands on state the window owns, reached through w_, the
 * only member here. Dialogs answer with a QString, empty for cancel, and localPath turns it into
 * the byte string that the loading and writing code takes. Several commands go back through the
 * window's actions instead of calling each other directly, so New, Save and the accept steps run
 * as if the user had chosen them. CurrentFileName links the commands: opening sets it, New empties
 * it, and Save without it turns into Save as.
 */
#include "app/file_commands.h"

#include "app/capture_loader.h"
#include "app/main_window.h"
#include "app/path_text.h"
#include "app/port_watcher.h"
#include "app/recording_control.h"
#include "capture/packet_table.h"
#include "measure/csv_export.h"
#include "measure/measure_tables.h"
#include "store/capture_file.h"
#include "store/safe_file.h"

#include <QFile>
#include <QFileInfo>

#include <utility>

namespace motlin {

namespace {

// QtNameFilters reads these as pairs split at the bars, so each description needs its pattern:
// this one becomes "MTQ Files (*.mtq)" and "All File Types (*)".
const char kMtqOpenFilter[] = "MTQ Files(*.mtq)|*.mtq|All File Types(*.*)|*.*";
const char kMtqSaveFilter[] = "MTQ Files (*.mtq)|*.mtq|All File (*.*)|*.*";
const char kCsvFilter[] = "Comma separated value (*.csv)|*.csv|All files (*.*)|*.*";

std::string localPath(const QString& path) {
  return LocalPath(path);
}

// Deletes the first row until none is left; a table that is not active is left as it is. `hold`
// lives until the return, so it spans the whole loop.
void emptyTable(TVellBufDataset& table) {
  if (!table.active()) return;
  ControlsDisabler hold(table);
  while (!table.isEmpty()) {
    table.First();
    table.Delete();
  }
}

FileDialogSpec mtqDialog(FileDialogSpec::Mode mode, const char* title, const char* filter) {
  FileDialogSpec def;
  def.mode = mode;
  def.title = QString::fromLatin1(title);
  def.filter = QString::fromLatin1(filter);
  def.defaultSuffix = QStringLiteral("mtq");
  return def;
}

} // namespace

QString CsvFilter() {
  return QString::fromLatin1(kCsvFilter);
}

// The background load and the connection are dealt with first, since either could still bring in
// rows while the tables are being emptied.
void FileCommands::newCapture() {
  w_.Loader->abandon();
  if (w_.Serial->isOpen() || w_.Watcher->watching()) w_.actConnCloseExecute();
  w_.setWindowTitle(QStringLiteral("Motlin")); // no recording is open any more
  w_.pgPackets->lblGridCoverage->setLine(QString());
  // Ids restart: a running recording goes on in a new file.
  w_.Recording->roll();
  w_.unsavedPackets_ = false;
  w_.state.TodayUnix = midnightSeconds(w_.clock().now());
  w_.bdsSensors.InvalidateCalculatedFields();
  w_.bdsPTPTiming.InvalidateCalculatedFields();
  // With no name, the next Save asks for one instead of writing the new rows over the capture that
  // was open before.
  w_.state.CurrentFileName.clear();
  w_.showingOpenedCapture_ = false;
  ClearMeasureViews(w_.views);
  w_.clocks.clear();
  w_.clocksChanged();
  emptyTable(w_.bdsPackets);
  w_.nodes.clear();
  // Set back only once the table is empty, so that Id 1 cannot meet a row left from the old
  // numbering.
  w_.state.intPacketId = 1;
  w_.pgPackets->memo().Clear();
  w_.pgPackets->captureRestarted();
}

void FileCommands::restartIds() {
  // Rolled before the counter goes back to 1: the Ids before and after overlap and must not share
  // one recording file.
  w_.Recording->roll();
  w_.unsavedPackets_ = false;
  // The table no longer matches the file it came from: Save asks for a name.
  w_.state.CurrentFileName.clear();
  emptyTable(w_.bdsPackets);
  w_.state.intPacketId = 1;
  w_.pgPackets->memo().Clear();
}

// New clears the measurement views and closes the connection, so the device lists are copied
// beforehand, and put back after connecting again.
void FileCommands::clean() {
  const DeviceListsSnapshot saved = SaveDeviceLists(w_.views);
  w_.actFileNewExecute();
  w_.actConnOpenExecute();
  RestoreDeviceLists(w_.views, saved);
}

// Asks again until the user cancels or names a file that is new or writable. Each round shows the
// same `def`, so a refused name is not carried over.
QString FileCommands::askFile(const FileDialogSpec& def) {
  for (;;) {
    const QString path = w_.FileDialog(def);
    if (path.isEmpty() || def.mode == FileDialogSpec::Mode::Open) return path;
    if (!QFileInfo::exists(path) || w_.FileIsWritable(path)) return path;
    w_.MessageBox(def.title, QStringLiteral("%1\nThis file is set read-only.\n"
                                            "Try again with a different file name.")
                                 .arg(path));
  }
}

// `def` is a copy, so setting the folder leaves the caller's spec alone. After /data/run/a.csv,
// the next export of whichever kind starts in /data/run; a cancel changes nothing.
QString FileCommands::askExport(FileDialogSpec def) {
  def.folder = w_.folders.exportCsv;
  const QString path = askFile(def);
  if (!path.isEmpty()) w_.folders.exportCsv = QFileInfo(path).absolutePath();
  return path;
}

void FileCommands::open() {
  FileDialogSpec def = mtqDialog(FileDialogSpec::Mode::Open, "Open MTQ file", kMtqOpenFilter);
  // The first Open after recovered captures were found starts among them; later ones where the
  // user last was.
  const QString once = std::exchange(w_.openFolderOnce_, QString());
  // The one-time folder is already used up here, even if the user cancels this dialog.
  def.folder = once.isEmpty() ? w_.folders.open : once;
  const QStringList paths = w_.OpenFilesDialog(def);
  if (paths.isEmpty()) return;
  w_.folders.open = QFileInfo(paths.back()).absolutePath();
  if (paths.size() == 1)
    w_.actFileOpenAccept(paths.front());
  else
    openSeveral(paths);
}

void FileCommands::openSeveral(const QStringList& paths) {
  std::vector<std::string> bytes;
  for (const QString& p : paths) bytes.push_back(localPath(p));
  openSeveral(bytes);
}

void FileCommands::openSeveral(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  // Runs before the loader starts, because the New inside it abandons a running load. If it
  // throws, the remaining files are not queued.
  openAccept(paths.front());
  if (paths.size() == 1) return;
  // The rest follow the first as one capture, read a file at a time while the window goes on.
  CaptureLoader::Job job;
  job.files = paths;
  // `files` still lists the first path; with three files, this count leaves the second and third
  // to read.
  job.alreadyRead = 1;
  job.append = true;
  w_.Loader->start(std::move(job));
}

void FileCommands::openAccept(const QString& path) {
  openAccept(localPath(path));
}

void FileCommands::openAccept(const std::string& path) {
  // The header is checked before anything changes; New runs once it has passed.
  bool started = false;
  const auto open = [&] {
    OpenCaptureFile(path, w_.bdsPackets, w_.state.intPacketId, [&] {
      // `started` is set after New returns, so a refused header leaves the present capture and its
      // lists untouched.
      w_.actFileNewExecute();
      started = true;
    });
  };
  // The rows were posted in file order and then put in Id order: the device lists follow the
  // table, also when loading stopped part way.
  const auto relist = [&] {
    if (started) {
      RebuildDeviceLists(w_.bdsPackets, w_.views);
      RebuildNodeSummary(w_.bdsPackets, w_.nodes);
      w_.clocks.rebuild(w_.bdsPackets);
      w_.clocksChanged();
    }
  };
  try {
    open();
  } catch (...) {
    // Rows read before the failure stay in the table, so the lists are rebuilt from them before
    // the exception goes on to the caller.
    relist();
    throw;
  }
  relist();
  // Reached only after a complete load. After a partial one the name stays empty from New, so Save
  // cannot replace the source file with fewer rows.
  w_.state.CurrentFileName = path;
  w_.showingOpenedCapture_ = true;
}

void FileCommands::save() {
  const QString path = QFile::decodeName(QByteArray::fromStdString(w_.state.CurrentFileName));
  // Save as comes back to this method through saveAsAccept, by then with a name that askFile has
  // let through.
  if (path.isEmpty() || (QFileInfo::exists(path) && !w_.FileIsWritable(path))) {
    w_.runAction("actFileSaveAs");
    return;
  }
  SaveCaptureFile(w_.state.CurrentFileName, w_.bdsPackets, w_.state.intPacketId);
  // Cleared only after the write returns; if it throws, the packets still count as unsaved.
  w_.unsavedPackets_ = false;
}

void FileCommands::saveAsBefore(FileDialogSpec& dialog) {
  if (!w_.state.CurrentFileName.empty())
    dialog.proposed = QFile::decodeName(QByteArray::fromStdString(w_.state.CurrentFileName));
}

void FileCommands::saveAs() {
  FileDialogSpec def = mtqDialog(FileDialogSpec::Mode::Save, "Save MTQ file", kMtqSaveFilter);
  // Where the other pages cover more than the table, the title says what the file will hold.
  const QString keeps = w_.pgPackets->lblGridCoverage->keeps();
  if (!keeps.isEmpty()) def.title += QStringLiteral(": ") + keeps;
  def.folder = w_.folders.save;
  // May propose the current file, which then decides where the dialog starts instead of `folder`.
  w_.actFileSaveAsBeforeExecute(def);
  const QString path = askFile(def);
  if (path.isEmpty()) return;
  w_.folders.save = QFileInfo(path).absolutePath();
  w_.actFileSaveAsAccept(path);
}

void FileCommands::saveAsAccept(const QString& path) {
  // Set before the action runs, since save() takes its target from CurrentFileName.
  w_.state.CurrentFileName = localPath(path);
  w_.runAction("actFileSave");
}

void FileCommands::exportPackets() {
  FileDialogSpec def;
  def.mode = FileDialogSpec::Mode::Save;
  def.title = QStringLiteral("Export CSV");
  def.filter = QString::fromLatin1(kCsvFilter);
  def.defaultSuffix = QStringLiteral("csv");
  const QString path = askExport(def);
  if (!path.isEmpty()) w_.actFileExportAccept(path);
}

void FileCommands::exportPacketsAccept(const QString& path) {
  ExportPacketsCsv(localPath(path), w_.bdsPackets);
}

void FileCommands::exportSensors() {
  // SaveDialog is shared with the other exports, so each sets its own title before asking.
  w_.SaveDialog.title = QStringLiteral("Save CSV file from Sensors data as");
  const QString path = askExport(w_.SaveDialog);
  if (!path.isEmpty()) ExportSensorsCsv(localPath(path), w_.bdsSensors);
}

void FileCommands::exportPTPTiming() {
  w_.SaveDialog.title = QStringLiteral("Save CSV file from PTP timing data as");
  const QString path = askExport(w_.SaveDialog);
  if (!path.isEmpty()) ExportPTPTimingCsv(localPath(path), w_.bdsPTPTiming);
}

void FileCommands::exportClockHistory() {
  // Works on a copy, so the csv suffix set below does not stay in the shared SaveDialog.
  FileDialogSpec def = w_.SaveDialog;
  def.title = QStringLiteral("Save CSV file from the time reports as");
  def.defaultSuffix = QStringLiteral("csv");
  QString path = askExport(def);
  if (path.isEmpty()) return;
  // A name typed without a suffix still gets one, whichever dialog answered.
  if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".csv");
  ExportClockHistoryCsv(localPath(path), w_.clocks);
}

void FileCommands::exportNodes() {
  w_.SaveDialog.title = QStringLiteral("Save CSV file from the node table as");
  const QString path = askExport(w_.SaveDialog);
  if (path.isEmpty()) return;
  SafeFileWriter file(localPath(path));
  file.stream().writeBuffer(w_.pgNetwork->tableCsv().toStdString());
  // Comes last, so an exception while the table's text is built or written leaves the file
  // uncommitted.
  file.commit();
}

} // namespace motlin
