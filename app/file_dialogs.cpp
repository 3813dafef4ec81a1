#include "app/file_dialogs.h"

#include <QFileDialog>

namespace motlin {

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

QString ShowFileDialog(QWidget* parent, const FileDialogSpec& def) {
  QFileDialog dialog(parent, def.title);
  dialog.setSizeGripEnabled(true);
  dialog.setViewMode(QFileDialog::Detail);
  dialog.setNameFilters(QtNameFilters(def.filter));
  if (!def.defaultSuffix.isEmpty()) dialog.setDefaultSuffix(def.defaultSuffix);
  if (def.mode == FileDialogSpec::Mode::Open) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  }
  if (!def.folder.isEmpty()) dialog.setDirectory(def.folder);
  if (!def.proposed.isEmpty()) dialog.selectFile(def.proposed);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList chosen = dialog.selectedFiles();
  return chosen.isEmpty() ? QString() : chosen.first();
}

} // namespace motlin
