#pragma once
// Drawing the Network page's map from its layout: rings with their hop counts, lines between
// nodes that hear each other (dashed where only one side lists the other), arrows to PTP
// masters, the marks, the labels that fit, a footer; and the legend that says what they mean.

#include "app/map_layout.h"

#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <utility>
#include <vector>

class QPainter;

namespace motlin {

// One paint's view of the layout.
struct MapFrame {
  QRectF area;             // the map's part of the widget, pixels
  double scale = 1;        // pixels per map unit
  std::vector<QPointF> at; // each mark of the layout, pixels
  std::uint64_t selected = 0, hovered = 0;
};
using DrawnLabels = std::vector<std::pair<std::uint64_t, QRectF>>;

// The radius of a node's mark at a scale, in pixels.
[[nodiscard]] double MarkRadius(double scale);
// Paints the map on `widget` (its palette, font and size); returns the labels drawn and where.
DrawnLabels PaintNetworkMap(QPainter& p, const QWidget& widget, const MapLayout& layout,
                            const MapFrame& frame);

// What the map's lines, arrows, colours and marks mean, in a row (or more when narrow).
class NetworkMapLegend final : public QWidget {
  Q_OBJECT
public:
  explicit NetworkMapLegend(QWidget* parent = nullptr);
  [[nodiscard]] bool hasHeightForWidth() const override { return true; }
  [[nodiscard]] int heightForWidth(int width) const override;
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* e) override;

private:
  // The top-left corner of each entry for a given width; the height used.
  [[nodiscard]] int layOut(int width, std::vector<QPointF>* at) const;
};

} // namespace motlin
