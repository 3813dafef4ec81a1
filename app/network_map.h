#pragma once
// The Network page's map: the gateway in the middle and every node on the ring of its hop count,
// found breadth first from the gateway over the PTP master tree where a node reports its master
// and over the neighbour lists of the last heartbeats otherwise. Children are placed near their
// parent; a node keeps its place while others come and go and moves only when its hop count
// changes. Lines join nodes that list each other (dashed where only one side does), arrows point
// to each node's PTP master, silent nodes are grey. The view zooms around the pointer, pans by
// dragging and keeps its zoom across refreshes until asked to fit all again. At most kMaxDrawn
// nodes are drawn, the most recently heard.

#include "survey/node_summary.h"

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace motlin {

class NetworkMap final : public QWidget {
  Q_OBJECT
public:
  static constexpr std::size_t kMaxDrawn = 500;
  // Hop count of a node that no path from the gateway reaches (drawn outside the known rings).
  static constexpr int kUnknownHops = -1;

  explicit NetworkMap(const NodeSummary& summary, QWidget* parent = nullptr);

  // Takes the nodes to draw from the summary and repaints.
  void refresh(std::int64_t nowMs);
  void setSelected(std::uint64_t uid);
  [[nodiscard]] std::uint64_t selected() const { return selected_; }
  [[nodiscard]] std::uint64_t hovered() const { return hovered_; }

  // Where a node is drawn, in the map's own units (the gateway at 0,0, ring n at radius about n);
  // none when not drawn. The gateway's own device and the coordinator's node are both the square.
  [[nodiscard]] std::optional<QPointF> placeOf(std::uint64_t uid) const;
  // Its hop count from the gateway (0 for the gateway, kUnknownHops when unreached); none when
  // not drawn.
  [[nodiscard]] std::optional<int> hopsOf(std::uint64_t uid) const;
  [[nodiscard]] std::size_t drawnCount() const;
  [[nodiscard]] std::size_t leftOut() const { return leftOut_; }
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
  [[nodiscard]] const std::vector<std::pair<std::uint64_t, QRectF>>& drawnLabels() const {
    return drawnLabels_;
  }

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
  struct Place {
    int ring = 0; // hop count, or the ring outside the known ones
    int lane = 0; // a full ring spills onto lanes just outside it
    double angle = 0;
    int hops = 0;
  };
  struct Mark {
    std::uint64_t uid; // 0: the gateway with no node of its own
    std::size_t slot;  // in the summary
    QPointF place;
    int hops;
    bool gateway;
    bool silent;
    QString label;
    QString address; // "0x0123", empty when unknown
    QString device;  // 16 hex digits, empty when unknown
  };
  struct Link {
    int a, b; // marks
    bool oneSided;
  };
  using Lane = std::pair<int, int>; // ring, lane

  [[nodiscard]] static double radiusOf(int ring, int lane);
  [[nodiscard]] QPointF place(const Place& p) const;
  void unplace(const Place& p);
  [[nodiscard]] Place placeNear(int ring, int hops, std::optional<double> ideal);
  [[nodiscard]] int markAt(QPointF pos) const;
  [[nodiscard]] int markOf(std::uint64_t uid) const;
  [[nodiscard]] QRectF mapArea() const;
  [[nodiscard]] double fitScale() const;
  void leaveFit();
  void setHovered(std::uint64_t uid);
  void paintLabels(class QPainter& p, const std::vector<QPointF>& at);

  const NodeSummary& summary_;
  std::int64_t nowMs_ = 0;
  std::unordered_map<std::uint64_t, Place> places_; // uid -> place, while drawn
  std::map<Lane, std::vector<double>> taken_;       // angles taken on each lane, sorted
  std::vector<Mark> marks_;                         // the gateway first
  std::unordered_map<std::uint64_t, int> markOfUid_;
  std::vector<Link> links_;
  std::vector<std::pair<int, int>> arrows_; // node, its master
  std::vector<std::vector<int>> linked_;    // per mark: marks joined by a line or an arrow
  std::size_t leftOut_ = 0;
  std::size_t drawnNodes_ = 0; // the gateway's folded device included
  int outerRing_ = 1;          // where nodes of unknown hop count go
  double extent_ = 1;
  bool fitted_ = true;
  double scale_ = 1; // while not fitted
  QPointF centre_;   // map point at the middle of the area, while not fitted
  std::uint64_t selected_ = 0;
  std::uint64_t hovered_ = 0;
  bool dragging_ = false;
  QPointF dragFrom_;
  std::vector<std::pair<std::uint64_t, QRectF>> drawnLabels_;
  std::uint64_t drawnState_ = 0; // a digest of what the last refresh drew
};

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
