#pragma once
// The window's file dialogs, described by what the window asks of them, so tests can answer them.
// Filters are written in the window's own form, "Description|pattern|Description|pattern".

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace motlin {

struct FileDialogSpec {
  enum class Mode { Open, Save };
  Mode mode = Mode::Save;
  QString title;
  QString filter;        // "MTQ Files(*.mtq)|*.mtq|All File Types(*.*)|*.*"
  QString defaultSuffix; // without the dot; empty: the name is used exactly as entered
  QString proposed;      // file name the dialog starts with
  QString folder;        // where it starts when no file is proposed; empty: the current folder
};

// The last folder each kind of file dialog was answered in.
struct FileFolders {
  QString open, save, exportCsv;
  QString recording; // Open Recording's folder
};

// Shows the dialog; returns the chosen path, empty when cancelled.
using FileDialogFn = std::function<QString(const FileDialogSpec&)>;
// An open dialog that takes several files: the chosen paths in the order chosen, none for cancel.
using FilesDialogFn = std::function<QStringList(const FileDialogSpec&)>;

// The filter as Qt's name filters: "Description (pattern pattern)", one per choice. "*.*" becomes
// "*", which also matches names without a dot.
[[nodiscard]] QStringList QtNameFilters(const QString& filter);

// QFileDialog: resizable, detailed list; the open dialog takes existing files only, the save
// dialog asks before replacing a file.
[[nodiscard]] QString ShowFileDialog(QWidget* parent, const FileDialogSpec& def);
[[nodiscard]] QStringList ShowOpenFilesDialog(QWidget* parent, const FileDialogSpec& def);

} // namespace motlin
