#pragma once
// The status bar's fields beside the connection panel (which stays the bar's one stretching
// panel): the clock discipline's state, and room for more of the same kind (a recording state).
// A field with no text is hidden, so an idle one takes no room.

#include "capture/module_state.h"

#include <QObject>
#include <QString>

#include <array>

class QLabel;
class QStatusBar;

namespace motlin {

class StatusFields final : public QObject {
  Q_OBJECT
public:
  // Notice: what the window wants noticed once (recovered captures waiting, Ids restarted).
  enum class Field { Clock, Recording, Notice, Count };

  explicit StatusFields(QStatusBar* bar);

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

} // namespace motlin
