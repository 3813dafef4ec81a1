#pragma once
// Room for a page on a small screen. A page lays itself out in a body that scrolls when the window
// leaves it less room than its parts need (a 1280×720 screen at a scale of 1.5 is 853×480), so a
// chart or a table is never squeezed below a readable size nor a label cut: the page scrolls.

class QTableView;
class QWidget;

namespace motlin {

// The least height of a page's chart: its axis titles whole, its labels apart.
inline constexpr int kMinChartHeight = 180;
// The least number of rows a page's table shows whole.
inline constexpr int kMinTableRows = 6;

// Fills `page` with a scroll area and returns the widget inside it, for the page's own layout.
[[nodiscard]] QWidget* ScrollingBody(QWidget* page);

// Keeps `view` tall enough for its title row, `rows` rows and a horizontal scroll bar.
void ShowAtLeastRows(QTableView* view, int rows = kMinTableRows);

} // namespace motlin
