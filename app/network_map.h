#pragma once
// The Network page's map as a widget: the layout (map_layout.h) drawn by map_painter.h, with the
// view around it. The view zooms around the pointer, pans by dragging and keeps its zoom across
// refreshes until asked to fit all again; pointing at a node strengthens its links and shows its
// tip, clicking selects it, double-clicking activates it, and a search finds one by address.

#include "app/map_layout.h"
#include "app/map_painter.h"
#include "survey/node_summary.h"

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace motlin {

class NetworkMap final : public QWidget {
  Q_OBJECT
public:
  static constexpr std::size_t kMaxDrawn = MapLayout::kMaxDrawn;
  static constexpr int kUnknownHops = MapLayout::kUnknownHops;

  explicit NetworkMap(const NodeSummary& summary, QWidget* parent = nullptr);

  // Takes the nodes to draw from the summary and repaints.
  void refresh(std::int64_t nowMs);
  void setSelected(std::uint64_t uid);
  [[nodiscard]] std::uint64_t selected() const { return selected_; }
  [[nodiscard]] std::uint64_t hovered() const { return hovered_; }
  [[nodiscard]] const MapLayout& layout() const { return layout_; }

  // Where a node is drawn, in the map's own units; see MapLayout.
  [[nodiscard]] std::optional<QPointF> placeOf(std::uint64_t uid) const {
    return layout_.placeOf(uid);
  }
  [[nodiscard]] std::optional<int> hopsOf(std::uint64_t uid) const { return layout_.hopsOf(uid); }
  [[nodiscard]] std::size_t drawnCount() const { return layout_.drawnCount(); }
  [[nodiscard]] std::size_t leftOut() const { return layout_.leftOut(); }

  // The node drawn nearest `pos` (widget pixels), 0 when none is near.
  [[nodiscard]] std::uint64_t nodeAt(QPointF pos) const;

  // The view: map units to widget pixels and back.
  [[nodiscard]] QPointF toWidget(QPointF place) const;
  [[nodiscard]] QPointF fromWidget(QPointF pos) const;
  [[nodiscard]] double scale() const; // pixels per map unit
  [[nodiscard]] bool fitted() const { return fitted_; }
  // Zooms by `factor` keeping the map point under `pos` where it is.
  void zoomAt(QPointF pos, double factor);
  void panBy(QPointF pixels);
  // Shows all nodes again, following the map's size as nodes come and go.
  void fitAll();
  // Pans (keeping the zoom) so that the node is in view, when it is not.
  void bringIntoView(std::uint64_t uid);

  // The drawn node that `text` finds, as FindNode() says (app/map_search.h); 0 when none.
  [[nodiscard]] std::uint64_t find(const QString& text) const;
  // The hover tip of a drawn node; empty when it is not drawn.
  [[nodiscard]] QString tipText(std::uint64_t uid) const;
  // The labels of the last paint, with where they were drawn (widget pixels).
  [[nodiscard]] const DrawnLabels& drawnLabels() const { return drawnLabels_; }

signals:
  void nodeClicked(std::uint64_t uid);
  void nodeActivated(std::uint64_t uid);

protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void leaveEvent(QEvent* e) override;

private:
  [[nodiscard]] int markAt(QPointF pos) const;
  [[nodiscard]] QRectF mapArea() const;
  [[nodiscard]] double fitScale() const;
  void leaveFit();
  void setHovered(std::uint64_t uid);

  MapLayout layout_;
  bool fitted_ = true;
  double scale_ = 1; // while not fitted
  QPointF centre_;   // map point at the middle of the area, while not fitted
  std::uint64_t selected_ = 0;
  std::uint64_t hovered_ = 0;
  bool dragging_ = false;
  QPointF dragFrom_;
  DrawnLabels drawnLabels_;
};

} // namespace motlin
