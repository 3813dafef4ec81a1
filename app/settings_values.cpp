/*
 * Guards saved values on their way back into the program: the two readers turn a QVariant into a
 * value or nothing by its stored type, and the two restorers try a state on the live widget, look
 * at the outcome and put the earlier state back when it is unusable.
 */
#include "app/settings_values.h"

#include <QHeaderView>
#include <QSplitter>

#include <cmath>

namespace motlin {

std::optional<QByteArray> SettingBytes(const QVariant& v) {
  if (v.typeId() != QMetaType::QByteArray) return std::nullopt;
  const QByteArray b = v.toByteArray();
  if (b.isEmpty()) return std::nullopt;
  return b;
}

std::optional<double> SettingReal(const QVariant& v) {
  bool ok = false;
  // A value set in this process is still a double, one read from a file is text; another type
  // leaves ok false and gives nothing.
  const double d = v.typeId() == QMetaType::Double    ? v.toDouble(&ok)
                   : v.typeId() == QMetaType::QString ? v.toString().toDouble(&ok)
                                                      : 0.0;
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return d;
}

void RestoreColumns(QHeaderView* header, const std::optional<QByteArray>& state) {
  if (!state) return;
  const QByteArray before = header->saveState();
  const int count = header->count();
  // A state can only be judged once it is applied, so `before` is the way back.
  bool sane = header->restoreState(*state) && header->count() == count;
  int shown = 0;
  for (int c = 0; sane && c < count; ++c) {
    if (header->isSectionHidden(c)) continue;
    ++shown;
    if (header->sectionSize(c) <= 0) sane = false;
  }
  if (!sane || shown == 0) header->restoreState(before);
  // A live grid is never sized to its contents by the header.
  for (int c = 0; c < header->count(); ++c)
    if (header->sectionResizeMode(c) != QHeaderView::Interactive)
      header->setSectionResizeMode(c, QHeaderView::Interactive);
  // The saved state carries this flag too, so it is set again.
  header->setStretchLastSection(true);
}

void RestoreSplitter(QSplitter* splitter, const std::optional<QByteArray>& state) {
  if (!state) return;
  const QByteArray before = splitter->saveState();
  if (!splitter->restoreState(*state)) return;
  // A pane squeezed to nothing would look like a missing one.
  for (const int size : splitter->sizes())
    if (size <= 0) {
      splitter->restoreState(before);
      return;
    }
}

} // namespace motlin
