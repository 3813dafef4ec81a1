#include "app/file_commands.h"

#include "app/main_window.h"
#include "app/path_text.h"
#include "app/port_watcher.h"
#include "app/recording_control.h"
#include "capture/capture_session.h"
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

const char kMtqOpenFilter[] = "MTQ Files(*.mtq)|*.mtq|All File Types(*.*)|*.*";
const char kMtqSaveFilter[] = "MTQ Files (*.mtq)|*.mtq|All File (*.*)|*.*";
const char kCsvFilter[] = "Comma separated value (*.csv)|*.csv|All files (*.*)|*.*";

std::string localPath(const QString& path) {
  return LocalPath(path);
}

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

void FileCommands::newCapture() {
  if (w_.Serial->isOpen() || w_.Watcher->watching()) w_.actConnCloseExecute();
  // Ids restart: a running recording goes on in a new file.
  w_.Recording->roll();
  w_.unsavedPackets_ = false;
  w_.state.TodayUnix = midnightSeconds(w_.clock().now());
  w_.bdsSensors.InvalidateCalculatedFields();
  w_.bdsPTPTiming.InvalidateCalculatedFields();
  w_.state.CurrentFileName.clear();
  w_.showingOpenedCapture_ = false;
  ClearMeasureViews(w_.views);
  w_.clocks.clear();
  w_.clocksChanged();
  emptyTable(w_.bdsPackets);
  w_.nodes.clear();
  w_.state.intPacketId = 1;
  w_.pgPackets->memo().Clear();
  w_.pgPackets->captureRestarted();
}

void FileCommands::restartIds() {
  w_.Recording->roll();
  w_.unsavedPackets_ = false;
  // The table no longer matches the file it came from: Save asks for a name.
  w_.state.CurrentFileName.clear();
  emptyTable(w_.bdsPackets);
  w_.state.intPacketId = 1;
  w_.pgPackets->memo().Clear();
}

void FileCommands::clean() {
  const DeviceListsSnapshot saved = SaveDeviceLists(w_.views);
  w_.actFileNewExecute();
  w_.actConnOpenExecute();
  RestoreDeviceLists(w_.views, saved);
}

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
  def.folder = once.isEmpty() ? w_.folders.open : once;
  const QString path = askFile(def);
  if (path.isEmpty()) return;
  w_.folders.open = QFileInfo(path).absolutePath();
  w_.actFileOpenAccept(path);
}

void FileCommands::openSeveral(const QStringList& paths) {
  std::vector<std::string> bytes;
  for (const QString& p : paths) bytes.push_back(localPath(p));
  openSeveral(bytes);
}

void FileCommands::openSeveral(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  openAccept(paths.front());
  if (paths.size() == 1) return;
  // The rest follow the first as one capture. Ids are kept while they go on rising from file to
  // file (the files of one recording); a file whose Ids would go back is numbered on from the
  // last packet, so the rows stay in the order given. Save asks for a name: no one file holds
  // them.
  w_.state.CurrentFileName.clear();
  TVellBufDataset& packets = w_.bdsPackets;
  TVellField& id = packets.fieldByName("Id");
  const bool idReadOnly = id.readOnly();
  CaptureSession next(w_.clock().now());
  for (std::size_t k = 1; k < paths.size(); ++k) {
    std::exception_ptr failure;
    try {
      next.open(paths[k]);
    } catch (...) {
      failure = std::current_exception(); // the rows read before the fault still come
    }
    TVellBufDataset& rows = next.bdsPackets;
    if (!rows.isEmpty()) {
      std::int64_t last = 0;
      if (!packets.isEmpty()) {
        ActiveRowScope end(packets, packets.recordCount() - 1);
        last = id.asInt64();
      }
      rows.First();
      const std::int64_t first = rows.fieldByName("Id").asInt64();
      const std::int64_t shift = first <= last ? last + 1 - first : 0;
      ControlsDisabler suspended(packets);
      try {
        for (rows.First(); !rows.eof(); rows.Next()) {
          while (packets.recordCount() >= kPacketTableCapacity) {
            packets.First();
            packets.Delete();
          }
          packets.Append(); // numbers the row, which then takes the file's Id
          id.setReadOnly(false);
          id.setInt64(rows.field(0).asInt64() + shift);
          id.setReadOnly(idReadOnly);
          for (int f = 1; f <= 5; ++f) {
            if (f == 5)
              packets.field(f).setBytes(rows.field(f).asBytes());
            else
              packets.field(f).setInt64(rows.field(f).asInt64());
          }
          packets.Post();
        }
      } catch (...) {
        id.setReadOnly(idReadOnly);
        if (packets.state() != DatasetState::Browse) packets.Cancel();
        throw;
      }
      packets.Last();
      w_.state.intPacketId =
          std::max<std::int32_t>(w_.state.intPacketId, static_cast<std::int32_t>(id.asInt64() + 1));
    }
    if (failure) std::rethrow_exception(failure);
  }
}

void FileCommands::openAccept(const QString& path) {
  openAccept(localPath(path));
}

void FileCommands::openAccept(const std::string& path) {
  // The header is checked before anything changes; New runs once it has passed.
  bool started = false;
  const auto open = [&] {
    OpenCaptureFile(path, w_.bdsPackets, w_.state.intPacketId, [&] {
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
    relist();
    throw;
  }
  relist();
  w_.state.CurrentFileName = path;
  w_.showingOpenedCapture_ = true;
}

void FileCommands::save() {
  const QString path = QFile::decodeName(QByteArray::fromStdString(w_.state.CurrentFileName));
  if (path.isEmpty() || (QFileInfo::exists(path) && !w_.FileIsWritable(path))) {
    w_.runAction("actFileSaveAs");
    return;
  }
  SaveCaptureFile(w_.state.CurrentFileName, w_.bdsPackets, w_.state.intPacketId);
  w_.unsavedPackets_ = false;
}

void FileCommands::saveAsBefore(FileDialogSpec& dialog) {
  if (!w_.state.CurrentFileName.empty())
    dialog.proposed = QFile::decodeName(QByteArray::fromStdString(w_.state.CurrentFileName));
}

void FileCommands::saveAs() {
  FileDialogSpec def = mtqDialog(FileDialogSpec::Mode::Save, "Save MTQ file", kMtqSaveFilter);
  def.folder = w_.folders.save;
  w_.actFileSaveAsBeforeExecute(def);
  const QString path = askFile(def);
  if (path.isEmpty()) return;
  w_.folders.save = QFileInfo(path).absolutePath();
  w_.actFileSaveAsAccept(path);
}

void FileCommands::saveAsAccept(const QString& path) {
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
  file.commit();
}

} // namespace motlin
