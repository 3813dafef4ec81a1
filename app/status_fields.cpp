/*
 * Keeps the status bar's permanent labels and words two of them. StatusFields makes one
 * ElidedLabel for each Field, hidden until setText() gives it words, and limits their widths when
 * the bar is resized. A label cuts its text only while painting, so text() stays whole for callers
 * and the tool tip. The two free functions only build strings; showing them is the caller's part.
 */
#include "app/status_fields.h"

#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QStatusBar>
#include <QStyle>
#include <QToolTip>

#include <cmath>

namespace motlin {

namespace {

// In the order of Field: labels_[i] is named kNames[i], so the two lists change together.
constexpr const char* kNames[] = {"lblClockStatus", "StatusRecording", "lblDropped", "lblNotice"};

} // namespace

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QString ElidedLabel::shownText() const {
  return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const {
  const QSize full = QLabel::minimumSizeHint();
  if (fewWidth_ < 0) fewWidth_ = fontMetrics().horizontalAdvance(QStringLiteral("Conn\u2026"));
  const int few = fewWidth_ + contentsMargins().left() + contentsMargins().right() + 2 * margin();
  // A text shorter than the sample asks for its own width, not for more.
  return {std::min(full.width(), few), full.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
  style()->drawItemText(&p, r, static_cast<int>(alignment()), palette(), isEnabled(),
                        fontMetrics().elidedText(text(), Qt::ElideMiddle, r.width()),
                        foregroundRole());
}

bool ElidedLabel::event(QEvent* e) {
  // The whole text, as set, whatever the width; a tool tip set by hand still wins.
  if (e->type() == QEvent::ToolTip && toolTip().isEmpty()) {
    if (!text().isEmpty())
      QToolTip::showText(static_cast<QHelpEvent*>(e)->globalPos(), text(), this);
    return true;
  }
  // The cached width belongs to the old font; minimumSizeHint() measures again when it finds a
  // negative value.
  if (e->type() == QEvent::FontChange) fewWidth_ = -1;
  return QLabel::event(e);
}

bool StatusFields::eventFilter(QObject* watched, QEvent* e) {
  // A bar 1200 pixels wide allows each label 400; below 180 pixels the floor of 60 holds.
  if (e->type() == QEvent::Resize)
    for (QLabel* l : labels_)
      l->setMaximumWidth(std::max(60, static_cast<QWidget*>(watched)->width() / 3));
  return QObject::eventFilter(watched, e);
}

StatusFields::StatusFields(QStatusBar* bar) : QObject(bar) {
  bar->installEventFilter(this);
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    auto* l = new ElidedLabel(bar);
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
  // Rounded before the sign is chosen: −400000 ns gives "−0.4", while −40000 ns gives "0.0"
  // without a sign.
  QString amount = QString::number(std::abs(ms), 'f', 1);
  if (amount != QLatin1String("0.0")) amount.prepend(ms < 0 ? QChar(0x2212) : QChar(u'+'));
  QString text = QStringLiteral("Clock: %1 ms").arg(amount);
  if (sent.tickSent) text += QStringLiteral(", tick %1").arg(sent.tick);
  return text;
}

QString DroppedStatusText(std::uint64_t dropped) {
  return dropped == 0 ? QString() : QStringLiteral("Dropped: %1 frames").arg(dropped);
}

} // namespace motlin
