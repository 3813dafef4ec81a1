/*
 * Shows the node layout in a widget and turns mouse, wheel and key input into changes of the view,
 * the selection and the hovered node. Painting, hit testing and zooming all go through the same
 * mapping, toWidget() and fromWidget(), which rests on mapArea(), scale() and a centre point.
 * While fitted_ is set, scale and centre are worked out afresh from the widget's size and the
 * layout's extent; the first zoom or pan freezes them into scale_ and centre_ through leaveFit().
 * Handlers change state and call update(), and paintEvent() draws from that state.
 */
#include "app/network_map.h"

#include "app/map_painter.h"
#include "app/map_search.h"
#include "app/network_model.h"
#include "survey/stats_report.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace motlin {

namespace {

// The upper bound of zoomAt(); the lower one moves with the fit scale.
constexpr double kMaxScale = 4000; // pixels per map unit

} // namespace

NetworkMap::NetworkMap(const NodeSummary& summary, QWidget* parent)
    : QWidget(parent), layout_(summary) {
  setObjectName(QStringLiteral("mapNetwork"));
  setMinimumSize(200, 200);
  setMouseTracking(true); // the hovered node's links and labels
  setFocusPolicy(Qt::StrongFocus);
}

void NetworkMap::refresh(std::int64_t nowMs) {
  if (layout_.refresh(nowMs)) update();
}

// Does not emit nodeClicked(); only a mouse press does. Setting the same uid again causes no
// repaint.
void NetworkMap::setSelected(std::uint64_t uid) {
  if (selected_ == uid) return;
  selected_ = uid;
  update();
}

void NetworkMap::setHovered(std::uint64_t uid) {
  if (hovered_ == uid) return;
  hovered_ = uid;
  update();
}

// Leaves a strip one text line plus 4 pixels high at the bottom outside the map. The height is
// kept at 1 or more, even when the widget is lower than that strip.
QRectF NetworkMap::mapArea() const {
  return {0, 0, static_cast<double>(width()),
          std::max(1.0, static_cast<double>(height() - fontMetrics().height() - 4))};
}

// Fits the extent, taken as a radius around the map's origin, into half the shorter side less a 14
// pixel margin. An area of 400 by 300 with extent 4 gives (150 - 14) / 4 = 34 pixels per unit. In
// a very small area the difference turns negative, and the floor of 1e-3 keeps the scale positive
// for the divisions in fromWidget() and panBy().
double NetworkMap::fitScale() const {
  const QRectF a = mapArea();
  return std::max(1e-3, (std::min(a.width(), a.height()) / 2 - 14) / layout_.extent());
}

double NetworkMap::scale() const {
  return fitted_ ? fitScale() : scale_;
}

// While fitted, the origin is the centre and centre_ is ignored, as it may still hold the value of
// an earlier zoom. fromWidget() must stay the exact inverse.
QPointF NetworkMap::toWidget(QPointF place) const {
  const QPointF centre = fitted_ ? QPointF(0, 0) : centre_;
  return mapArea().center() + (place - centre) * scale();
}

QPointF NetworkMap::fromWidget(QPointF pos) const {
  const QPointF centre = fitted_ ? QPointF(0, 0) : centre_;
  return centre + (pos - mapArea().center()) / scale();
}

// Takes over the scale and centre now on screen, so the step from fitted to free does not make the
// map jump. Callers must run it before they read or change scale_ or centre_.
void NetworkMap::leaveFit() {
  if (!fitted_) return;
  scale_ = fitScale();
  centre_ = {0, 0};
  fitted_ = false;
}

void NetworkMap::zoomAt(QPointF pos, double factor) {
  leaveFit();
  // Read with the old scale, before the next line changes it. With the area's middle at x 200,
  // scale 10 and centre 0, pointer x 300 is map x 10. Doubling the scale gives centre 10 - 100 /
  // 20 = 5, and map x 10 is again drawn at 200 + (10 - 5) * 20 = 300.
  const QPointF under = fromWidget(pos);
  scale_ = std::clamp(scale_ * factor, fitScale() / 4, kMaxScale);
  // Uses the scale after clamping; the unclamped one would shift the map at the zoom limits.
  centre_ = under - (pos - mapArea().center()) / scale_;
  update();
}

void NetworkMap::panBy(QPointF pixels) {
  leaveFit();
  // The centre moves against the drag so that the map follows the pointer: 40 pixels to the right
  // at scale 20 move it 2 units to the left.
  centre_ -= pixels / scale_;
  update();
}

void NetworkMap::fitAll() {
  fitted_ = true;
  update();
}

void NetworkMap::bringIntoView(std::uint64_t uid) {
  const int m = layout_.markOf(uid);
  // Nothing to do for a node that is not drawn, or while fitted, when the view already covers the
  // whole layout.
  if (m < 0 || fitted_) return;
  // A node within 30 pixels of the edge counts as out of view, so it gets centred rather than left
  // at the border.
  const QRectF inner = mapArea().adjusted(30, 30, -30, -30);
  if (inner.contains(toWidget(layout_.marks()[static_cast<std::size_t>(m)].place))) return;
  centre_ = layout_.marks()[static_cast<std::size_t>(m)].place;
  update();
}

int NetworkMap::markAt(QPointF pos) const {
  // Compares squared distances, which saves the root. Starting at the squared reach rejects marks
  // further away than the mark's radius plus 4 pixels, and on equal distances the later mark wins.
  const double reach = MarkRadius(scale()) + 4;
  int best = -1;
  double bestDistance = reach * reach;
  for (std::size_t i = 0; i < layout_.marks().size(); ++i) {
    const QPointF d = toWidget(layout_.marks()[i].place) - pos;
    const double dd = d.x() * d.x() + d.y() * d.y();
    if (dd <= bestDistance) {
      bestDistance = dd;
      best = static_cast<int>(i);
    }
  }
  return best;
}

std::uint64_t NetworkMap::nodeAt(QPointF pos) const {
  const int m = markAt(pos);
  return m < 0 ? 0 : layout_.marks()[static_cast<std::size_t>(m)].uid;
}

std::uint64_t NetworkMap::find(const QString& text) const {
  std::vector<SearchedNode> nodes;
  for (const MapLayout::Mark& m : layout_.marks()) nodes.push_back({m.uid, m.address, m.device});
  return FindNode(text, nodes);
}

QString NetworkMap::tipText(std::uint64_t uid) const {
  // A uid of 0 means the first mark, without a lookup. event() asks only after markAt() has found
  // a mark, so the list is not empty then.
  const int i = uid ? layout_.markOf(uid) : 0;
  if (i < 0) return {};
  const MapLayout::Mark& m = layout_.marks()[static_cast<std::size_t>(i)];
  QStringList lines;
  lines
      << QStringLiteral("Device: %1").arg(m.device.isEmpty() ? QStringLiteral("unknown") : m.device)
      << QStringLiteral("Network address: %1")
             .arg(m.address.isEmpty() ? QStringLiteral("unknown") : m.address)
      << QStringLiteral("Hops: %1")
             .arg(m.hops == 0              ? QStringLiteral("0 (gateway)")
                  : m.hops == kUnknownHops ? QStringLiteral("unknown")
                                           : QString::number(m.hops));
  const NodeInfo* n = m.uid ? layout_.summary().slot(m.slot) : nullptr;
  // The slot is read from the live summary, while the mark dates from the last layout. Comparing
  // uids keeps another node's readings out of this tip if the slot has changed hands.
  if (n && n->uid == m.uid) {
    if (n->lastHasTime) {
      const std::int64_t age = layout_.nowMs() - n->lastHeardMs();
      lines << (NodeSilent(*n, layout_.nowMs()) ? QStringLiteral("Last heard: silent for %1")
                                                : QStringLiteral("Last heard: %1 ago"))
                   .arg(AgeText(age));
    }
    if (n->hasReport)
      lines << QStringLiteral("Last readings: %1 °C, %2 V, luminance %3")
                   .arg(QString::number(n->temperatureC(), 'f', 2),
                        QString::number(n->voltageV(), 'f', 2), QString::number(n->rawLuminance));
    if (n->hasTiming)
      lines << QStringLiteral("PTP master: %1")
                   .arg(QString::fromStdString(ShortAddressText(n->master)));
    if (n->hasHeartbeat) lines << QStringLiteral("Neighbours: %1").arg(n->neighbours.size());
  }
  return lines.join(QLatin1Char('\n'));
}

bool NetworkMap::event(QEvent* e) {
  if (e->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(e);
    // Uses markAt() instead of nodeAt(), whose 0 could mean either no mark or a mark with uid 0.
    // Away from the marks the tip explains the controls.
    const int m = markAt(help->pos());
    QToolTip::showText(help->globalPos(),
                       m >= 0 ? tipText(layout_.marks()[static_cast<std::size_t>(m)].uid)
                              : QStringLiteral("Wheel: zoom; drag: move; Home: fit all.\nClick a "
                                               "node to find it in the table; double-click to "
                                               "show its readings on the Sensors page."),
                       this);
    return true;
  }
  return QWidget::event(e);
}

void NetworkMap::paintEvent(QPaintEvent*) {
  QPainter p(this);
  MapFrame frame{mapArea(), scale(), {}, selected_, hovered_};
  frame.at.reserve(layout_.marks().size());
  // The positions are in the same order as the layout's marks, so one index serves both lists.
  for (const MapLayout::Mark& m : layout_.marks()) frame.at.push_back(toWidget(m.place));
  drawnLabels_ = PaintNetworkMap(p, *this, layout_, frame);
}

void NetworkMap::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  // A press on a node selects and reports it and never starts a drag. The selection is set before
  // the signal, so a receiver already sees it in selected().
  if (const std::uint64_t uid = nodeAt(e->position())) {
    setSelected(uid);
    emit nodeClicked(uid);
    return;
  }
  dragging_ = true;
  dragFrom_ = e->position();
  setCursor(Qt::ClosedHandCursor);
}

void NetworkMap::mouseMoveEvent(QMouseEvent* e) {
  if (dragging_) {
    panBy(e->position() - dragFrom_);
    // Moves the reference point along, so that the next event pans only by the distance since this
    // one. Hovering is not updated during a drag.
    dragFrom_ = e->position();
    return;
  }
  setHovered(nodeAt(e->position()));
}

void NetworkMap::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !dragging_) return;
  dragging_ = false;
  unsetCursor();
}

// Qt delivers an ordinary press first, so nodeClicked() has already gone out when nodeActivated()
// follows. The base handler is not called, as it would treat the second press as another click.
void NetworkMap::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  if (const std::uint64_t uid = nodeAt(e->position())) emit nodeActivated(uid);
}

void NetworkMap::wheelEvent(QWheelEvent* e) {
  const int steps = e->angleDelta().y();
  if (steps == 0) return QWidget::wheelEvent(e);
  // A usual wheel notch reports 120, giving a factor of 1.2, and -120 gives 1 / 1.2. Finer devices
  // send parts of it: 60 gives about 1.095, and two such steps equal one notch.
  zoomAt(e->position(), std::pow(1.2, steps / 120.0));
  e->accept();
}

void NetworkMap::keyPressEvent(QKeyEvent* e) {
  const QPointF middle = mapArea().center();
  switch (e->key()) {
  case Qt::Key_Home:
    fitAll();
    return;
  case Qt::Key_Plus:
  // On many keyboards plus is the shifted equals key, so zooming in works without Shift too.
  case Qt::Key_Equal:
    zoomAt(middle, 1.5);
    return;
  case Qt::Key_Minus:
    zoomAt(middle, 1 / 1.5);
    return;
  default:
    QWidget::keyPressEvent(e);
  }
}

void NetworkMap::leaveEvent(QEvent* e) {
  // No more move events arrive once the pointer is outside, so the last node would otherwise stay
  // highlighted.
  setHovered(0);
  QWidget::leaveEvent(e);
}

} // namespace motlin
