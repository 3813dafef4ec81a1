#pragma once
// The line above the packet grid that says what the grid holds when the Network and
// Synchronisation pages cover more packets than it keeps (a recording, several files, a
// service): "Newest 10,000 of 1,234,567 packets since 03:00:01 · Network and Synchronisation
// cover all · Sensors and PTP Timings show the table's". Hidden otherwise, so a plain capture's
// page looks as it always did. It wraps on a narrow window rather than being cut.

#include <QLabel>
#include <QString>

#include <cstdint>
#include <optional>

namespace motlin {

class CoverageLine final : public QLabel {
  Q_OBJECT
public:
  explicit CoverageLine(QWidget* parent = nullptr);

  // The grid holds `inGrid` of the `covered` packets the pages saw, the first of them at
  // `sinceMs` (row time; nothing: unknown). Shown only while `covered` exceeds `inGrid`.
  void setCounts(std::uint64_t inGrid, std::uint64_t covered, std::optional<std::int64_t> sinceMs);
  // A line of the caller's own words; empty hides it.
  void setLine(const QString& text);
  // "the 10,000 packets in the table" while the line is shown; empty otherwise.
  [[nodiscard]] const QString& keeps() const { return keeps_; }

private:
  QString keeps_;
};

// 1234567 as "1,234,567".
[[nodiscard]] QString GroupedNumber(std::uint64_t n);
// A row time (milliseconds of the rows' own clock) as the grid shows its time of day, "03:00:01".
[[nodiscard]] QString RowClockText(std::int64_t ms);

} // namespace motlin
