/*
 * Formats and paints the one-line summary of how much of the capture the grid holds. setCounts
 * composes the text and setLine stores it, shows or hides the widget and asks for a repaint, which
 * repaintSoon may hold back. The tool tip is recomputed whenever the text, width or font changes,
 * since each can alter whether the text fits.
 */
#include "app/coverage_line.h"

#include <QDateTime>
#include <QEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QTimeZone>

namespace motlin {

QString GroupedNumber(std::uint64_t n) {
  QString digits = QString::number(n);
  // Works from the right so that earlier insertions do not move later positions: 1234567 gets
  // commas at 4, then at 1.
  for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, QLatin1Char(','));
  return digits;
}

QString RowClockText(std::int64_t ms) {
  // The rows' clock is the computer's local time counted as UTC: shown as it is, not converted.
  return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()).toString(QStringLiteral("HH:mm:ss"));
}

CoverageLine::CoverageLine(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("lblGridCoverage"));
  setContentsMargins(4, 2, 4, 2);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setVisible(false);
}

QSize CoverageLine::sizeHint() const {
  const QMargins m = contentsMargins();
  return {fontMetrics().horizontalAdvance(text_) + m.left() + m.right(),
          fontMetrics().height() + m.top() + m.bottom()};
}

QSize CoverageLine::minimumSizeHint() const {
  const QMargins m = contentsMargins();
  // A minimum width of 0 lets the window become narrower than the text, which is then elided.
  return {0, fontMetrics().height() + m.top() + m.bottom()};
}

void CoverageLine::paintEvent(QPaintEvent*) {
  // Counts from any paint, including those caused by a resize or exposure, so the gap is measured
  // from what was last drawn.
  painted_.start();
  QPainter p(this);
  const QRect r = contentsRect();
  p.setPen(palette().color(QPalette::WindowText));
  p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter,
             fontMetrics().elidedText(text_, Qt::ElideRight, r.width()));
}

void CoverageLine::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateToolTip();
}

void CoverageLine::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    updateGeometry();
    updateToolTip();
  }
}

void CoverageLine::timerEvent(QTimerEvent* event) {
  if (event->timerId() != repaint_.timerId()) return QWidget::timerEvent(event);
  // A QBasicTimer repeats until stopped, and one repaint is wanted.
  repaint_.stop();
  update();
}

void CoverageLine::repaintSoon() {
  // The pending repaint will draw the newest text_, so further changes need no timer of their own.
  if (repaint_.isActive()) return;
  const qint64 since = painted_.isValid() ? painted_.elapsed() : kRepaintGapMs;
  if (!isVisible() || since >= kRepaintGapMs)
    update();
  else
    repaint_.start(static_cast<int>(kRepaintGapMs - since), Qt::CoarseTimer, this);
}

void CoverageLine::updateToolTip() {
  const bool elided = fontMetrics().horizontalAdvance(text_) > contentsRect().width();
  // A line that stays elided goes on, because its text may have changed and the tip must match it.
  if (elided == elided_ && !elided) return;
  elided_ = elided;
  setToolTip(elided ? text_ : QString());
}

void CoverageLine::setCounts(std::uint64_t inGrid, std::uint64_t covered,
                             std::optional<std::int64_t> sinceMs) {
  if (covered <= inGrid) {
    setLine(QString());
    return;
  }
  const QString since =
      sinceMs ? QStringLiteral(" since %1").arg(RowClockText(*sinceMs)) : QString();
  // Sensors and PTP Timings draw the table's rows only: the line says so for them too.
  setLine(QStringLiteral("Newest %1 of %2 packets%3 \u00b7 Network and Synchronisation cover all "
                         "\u00b7 Sensors and PTP Timings show the table's")
              .arg(GroupedNumber(inGrid), GroupedNumber(covered), since));
  // Set after setLine, which clears keeps_ on each call, even when the text is unchanged.
  keeps_ = QStringLiteral("the %1 packets in the table").arg(GroupedNumber(inGrid));
}

void CoverageLine::setLine(const QString& text) {
  keeps_.clear();
  if (text == text_) return;
  const bool shown = !text_.isEmpty();
  text_ = text;
  setVisible(!text.isEmpty());
  updateToolTip();
  // Appearing and disappearing are not delayed; only a change from one text to another is.
  if (shown && !text.isEmpty())
    repaintSoon(); // only the counts changed
  else
    update();
}

} // namespace motlin
