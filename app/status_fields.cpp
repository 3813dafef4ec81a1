#include "app/status_fields.h"

#include <QLabel>
#include <QStatusBar>

#include <cmath>

namespace motlin {

namespace {

constexpr const char* kNames[] = {"lblClockStatus", "StatusRecording", "lblNotice"};

} // namespace

StatusFields::StatusFields(QStatusBar* bar) : QObject(bar) {
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    auto* l = new QLabel(bar);
    l->setObjectName(QString::fromLatin1(kNames[i]));
    l->hide();
    bar->addPermanentWidget(l);
    labels_[i] = l;
  }
}

void StatusFields::setText(Field field, const QString& text) {
  QLabel* l = label(field);
  if (l->text() != text) l->setText(text);
  l->setVisible(!text.isEmpty());
}

QString StatusFields::text(Field field) const {
  return label(field)->text();
}

QString ClockStatusText(const ClockCommandsSent& sent) {
  if (!sent.answered) return QStringLiteral("Clock: no reference");
  const double ms = static_cast<double>(sent.adjustNs) / 1e6;
  QString amount = QString::number(std::abs(ms), 'f', 1);
  if (amount != QLatin1String("0.0")) amount.prepend(ms < 0 ? QChar(0x2212) : QChar(u'+'));
  QString text = QStringLiteral("Clock: %1 ms").arg(amount);
  if (sent.tickSent) text += QStringLiteral(", tick %1").arg(sent.tick);
  return text;
}

} // namespace motlin
