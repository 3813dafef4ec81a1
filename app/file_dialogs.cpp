#include "app/file_dialogs.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QFileDialog>
#include <QMimeDatabase>
#include <QStyle>

namespace motlin {

namespace {

// Icons and type names from the name and the kind of entry alone. The stock provider asks the
// MIME database, which opens and reads a file to guess its type: a FIFO with no writer, a device
// or a /proc file can block that read for good, and the dialog with it.
class NameOnlyIconProvider final : public QAbstractFileIconProvider {
public:
  QIcon icon(IconType type) const override {
    return QApplication::style()->standardIcon(
        type == Folder || type == Drive ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
  }
  QIcon icon(const QFileInfo& info) const override { return icon(info.isDir() ? Folder : File); }
  QString type(const QFileInfo& info) const override {
    if (info.isDir()) return QStringLiteral("Folder");
    if (!info.isFile()) return QStringLiteral("Special file");
    const QMimeType mime =
        QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    return mime.comment().isEmpty() ? mime.name() : mime.comment();
  }
};

} // namespace

QStringList QtNameFilters(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    // A description that already shows its patterns in parentheses keeps only its words.
    if (description.endsWith(QLatin1Char(')'))) {
      const qsizetype open = description.lastIndexOf(QLatin1Char('('));
      if (open > 0) description = description.left(open).trimmed();
    }
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts))
      patterns << (p.trimmed() == QLatin1String("*.*") ? QStringLiteral("*") : p.trimmed());
    out << QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' ')));
  }
  return out;
}

namespace {

QStringList showDialog(QWidget* parent, const FileDialogSpec& def, bool several) {
  QFileDialog dialog(parent, def.title);
  // Qt's own dialog, so that the provider below is the only one that looks at the files.
  dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontUseCustomDirectoryIcons);
  NameOnlyIconProvider icons;
  dialog.setIconProvider(&icons);
  dialog.setSizeGripEnabled(true);
  dialog.setViewMode(QFileDialog::Detail);
  dialog.setNameFilters(QtNameFilters(def.filter));
  if (!def.defaultSuffix.isEmpty()) dialog.setDefaultSuffix(def.defaultSuffix);
  if (def.mode == FileDialogSpec::Mode::Open) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  }
  if (!def.folder.isEmpty()) dialog.setDirectory(def.folder);
  if (!def.proposed.isEmpty()) dialog.selectFile(def.proposed);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

} // namespace

QString ShowFileDialog(QWidget* parent, const FileDialogSpec& def) {
  const QStringList chosen = showDialog(parent, def, false);
  return chosen.isEmpty() ? QString() : chosen.first();
}

QStringList ShowOpenFilesDialog(QWidget* parent, const FileDialogSpec& def) {
  return showDialog(parent, def, true);
}

} // namespace motlin
