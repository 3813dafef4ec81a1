#pragma once
// The line above the packet grid that says what the grid holds when the Network and
// Synchronisation pages cover more packets than it keeps (a recording, several files, a
// service): "Newest 10,000 of 1,234,567 packets since 03:00:01 · Network and Synchronisation
// cover all · Sensors and PTP Timings show the table's". Hidden otherwise, so a plain capture's
// page looks as it always did. On a window too narrow for it, it is shortened with "…" and the
// whole line is its tool tip.
//
// Its counts change with every batch of frames, so it paints itself: a new text is one repaint of
// one line, never a layout of the page (a QLabel lays its text out again, and its parent's too),
// and while the counts keep changing it is repainted at most a few times a second; text() is
// always the newest.

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

namespace motlin {

class CoverageLine final : public QWidget {
  Q_OBJECT
public:
  explicit CoverageLine(QWidget* parent = nullptr);

  [[nodiscard]] const QString& text() const { return text_; }
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

  // The grid holds `inGrid` of the `covered` packets the pages saw, the first of them at
  // `sinceMs` (row time; nothing: unknown). Shown only while `covered` exceeds `inGrid`.
  void setCounts(std::uint64_t inGrid, std::uint64_t covered, std::optional<std::int64_t> sinceMs);
  // A line of the caller's own words; empty hides it.
  void setLine(const QString& text);
  // "the 10,000 packets in the table" while the line is shown; empty otherwise.
  [[nodiscard]] const QString& keeps() const { return keeps_; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

private:
  static constexpr int kRepaintGapMs = 400;
  void updateToolTip();
  void repaintSoon();

  QString text_;
  QString keeps_;
  bool elided_ = false;
  QElapsedTimer painted_; // since the last paint
  QBasicTimer repaint_;   // a repaint held back until kRepaintGapMs after the last
};

// 1234567 as "1,234,567".
[[nodiscard]] QString GroupedNumber(std::uint64_t n);
// A row time (milliseconds of the rows' own clock) as the grid shows its time of day, "03:00:01".
[[nodiscard]] QString RowClockText(std::int64_t ms);

} // namespace motlin
