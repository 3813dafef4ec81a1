#pragma once
// The status bar's fields beside the connection panel (which stays the bar's one stretching
// panel): the clock discipline's state, and room for more of the same kind (a recording state).
// A field with no text is hidden, so an idle one takes no room.

#include "capture/module_state.h"

#include <QLabel>
#include <QObject>
#include <QString>

#include <array>

class QStatusBar;

namespace motlin {

// A status bar field: when its text does not fit, the middle gives way to "…" (the start and the
// end both say something: "Connected: /home/…/ttyUSB0 - 115200 8N1"), and the tool tip holds the
// whole text. It asks for room for its whole text but can be squeezed to a few characters, so
// the fields keep their order and none pushes another out of sight.
class ElidedLabel : public QLabel {
  Q_OBJECT
public:
  explicit ElidedLabel(QWidget* parent = nullptr) : ElidedLabel(QString(), parent) {}
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
  // What is painted at the current width.
  [[nodiscard]] QString shownText() const;
  [[nodiscard]] QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* e) override;
  bool event(QEvent* e) override;

private:
  // The width of the shortest text it shows, measured once per font: a bar lays its fields out
  // again at every field it is given and every change of text.
  mutable int fewWidth_ = -1;
};

class StatusFields final : public QObject {
  Q_OBJECT
public:
  // Notice: what the window wants noticed once (recovered captures waiting, Ids restarted).
  enum class Field { Clock, Recording, Dropped, Notice, Count };

  explicit StatusFields(QStatusBar* bar);

protected:
  // Each field may take a third of the bar at most, so the connection panel keeps the rest.
  bool eventFilter(QObject* watched, QEvent* e) override;

public:
  void setText(Field field, const QString& text);
  [[nodiscard]] QString text(Field field) const;
  [[nodiscard]] QLabel* label(Field field) const {
    return labels_[static_cast<std::size_t>(field)];
  }

private:
  std::array<QLabel*, static_cast<std::size_t>(Field::Count)> labels_{};
};

// "Clock: no reference" until a report has been answered, then the last adjustment and tick size
// sent: "Clock: −0.4 ms, tick 1000".
[[nodiscard]] QString ClockStatusText(const ClockCommandsSent& sent);

// "Dropped: N frames" once the window fell so far behind that the oldest waiting frames had to
// go; nothing (a hidden field) while none were.
[[nodiscard]] QString DroppedStatusText(std::uint64_t dropped);

} // namespace motlin
