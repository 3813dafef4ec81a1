/*
 * Paints a finished MapLayout back to front: rings, links, arrows, marks, labels and footer, so
 * that later layers cover earlier ones. The frame gives a pixel position for each mark in the
 * layout's order, the gateway first, and links and arrows index that same list. PaintNetworkMap
 * returns the label rectangles it drew, each with its node's uid. The legend widget draws its
 * samples with the same colours and arrow routine, and one layout method serves both its height
 * and its painting, so the two agree.
 */
#include "app/map_painter.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <optional>

namespace motlin {

namespace {

// The fourth number is alpha: the faint colours let crossing lines show through, while the strong
// ones are opaque.
const QColor kLinkFaint(0x80, 0x80, 0x80, 0x70);
const QColor kLinkStrong(0x20, 0x20, 0x20);
const QColor kMasterFaint(0x1f, 0x6f, 0xd0, 0x80);
const QColor kMasterStrong(0x1f, 0x6f, 0xd0);
const QColor kAlive(0x3c, 0xa0, 0x50);
const QColor kSilent(0xc8, 0xc8, 0xc8);
const QColor kSilentText(0x99, 0x99, 0x99);
const QColor kGatewayFill(0xf0, 0xc0, 0x40);
const QColor kRing(0x80, 0x80, 0x80, 0x40);

// Moves `r` inside `bounds` where it sticks out (and fits).
QRectF clampedInto(QRectF r, const QRectF& bounds) {
  // Left is tested after right and top after bottom, so a rectangle too big for the bounds ends up
  // showing its start: 120 wide in 0..100, it first moves to -20 and then to 0.
  if (r.right() > bounds.right()) r.moveRight(bounds.right());
  if (r.left() < bounds.left()) r.moveLeft(bounds.left());
  if (r.bottom() > bounds.bottom()) r.moveBottom(bounds.bottom());
  if (r.top() < bounds.top()) r.moveTop(bounds.top());
  return r;
}

// Draws arrows from p1 to p2, trimmed to the edges of the marks at both ends. Unless the list is
// empty, the painter is left with no pen and no brush, so callers set their own before drawing on.
void drawArrows(QPainter& p, const std::vector<QLineF>& arrows, const QColor& colour, double width,
                double markRadius) {
  if (arrows.empty()) return;
  QPainterPath heads;
  std::vector<QLineF> shafts;
  shafts.reserve(arrows.size());
  for (const QLineF& a : arrows) {
    const double len = a.length();
    // Too short to show a shaft and head between the marks: under 22 pixels at radius 7. This also
    // keeps a zero length out of the division below.
    if (len < 2 * markRadius + 8) continue;
    const QPointF u = (a.p2() - a.p1()) / len;
    // For an arrow from x = 0 to 100 with radius 5, the tip is at 94, the shaft runs from 5 to 90
    // and the head's base is at 87. The shaft stops short so that its thick end does not blunt the
    // tip.
    const QPointF tip = a.p2() - u * (markRadius + 1);
    shafts.emplace_back(a.p1() + u * markRadius, tip - u * 4);
    const QPointF n(-u.y(), u.x());
    heads.moveTo(tip);
    heads.lineTo(tip - u * 7 + n * 3.5);
    heads.lineTo(tip - u * 7 - n * 3.5);
    heads.closeSubpath();
  }
  p.setPen(QPen(colour, width));
  p.drawLines(shafts.data(), static_cast<int>(shafts.size()));
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawPath(heads);
  p.setBrush(Qt::NoBrush);
}

// Chooses all rectangles before painting any, because one label without room changes which labels
// are shown at all.
DrawnLabels paintLabels(QPainter& p, const QWidget& w, const MapLayout& layout, const MapFrame& f) {
  const auto& marks = layout.marks();
  const std::vector<QPointF>& at = f.at;
  DrawnLabels drawn;
  const QFontMetricsF fm(w.font());
  const double h = fm.height();
  const double markRadius = MarkRadius(f.scale);
  const QRectF bounds = f.area.adjusted(1, 1, -1, -1);
  const auto beside = [&](std::size_t i, int side) {
    const double w = fm.horizontalAdvance(marks[i].label) + 4;
    const QPointF c = at[i];
    const double gap = markRadius + 3;
    // In order of preference: right, left, above, below.
    switch (side) {
    case 0:
      return QRectF(c.x() + gap, c.y() - h / 2, w, h);
    case 1:
      return QRectF(c.x() - gap - w, c.y() - h / 2, w, h);
    case 2:
      return QRectF(c.x() - w / 2, c.y() - gap - h, w, h);
    default:
      return QRectF(c.x() - w / 2, c.y() + gap, w, h);
    }
  };
  // A label that runs past the edge goes to the mark's other side, and never out of view.
  const auto fitted = [&](std::size_t i, int side) {
    QRectF r = beside(i, side);
    // Only the right-hand spot flips; the others are just pushed inwards. That can slide a label
    // over its own mark, which spotFor accepts.
    if (side == 0 && r.right() > bounds.right()) r = beside(i, 1);
    return clampedInto(r, bounds);
  };

  std::vector<std::size_t> inView;
  std::vector<QRectF> markRects;
  for (std::size_t i = 0; i < marks.size(); ++i)
    if (bounds.contains(at[i])) {
      inView.push_back(i);
      markRects.emplace_back(at[i].x() - markRadius, at[i].y() - markRadius, 2 * markRadius,
                             2 * markRadius);
    }
  std::vector<std::pair<std::size_t, QRectF>> chosen;
  // A spot beside the mark that covers no label placed so far (nor, when `marksToo`, another
  // node's mark).
  const auto spotFor = [&](std::size_t i, bool marksToo) -> std::optional<QRectF> {
    for (int side = 0; side < 4; ++side) {
      const QRectF r = fitted(i, side);
      if (std::any_of(chosen.begin(), chosen.end(),
                      [&](const auto& c) { return c.second.intersects(r); }))
        continue;
      // A mark whose square contains this node's centre is not counted as an obstacle; that
      // exempts the node's own mark.
      if (marksToo && std::any_of(markRects.begin(), markRects.end(), [&](const QRectF& m) {
            return m.intersects(r) && !m.contains(at[i]);
          }))
        continue;
      return r;
    }
    return std::nullopt;
  };
  // Every label when each finds such a spot...
  bool all = true;
  // Greedy in mark order: a label once placed does not move to make room for a later one, and the
  // first failure ends the attempt.
  for (const std::size_t i : inView) {
    const auto r = spotFor(i, true);
    if (!r) {
      all = false;
      break;
    }
    chosen.emplace_back(i, *r);
  }
  if (!all) {
    // ... else those of the selected and hovered nodes and their neighbours.
    chosen.clear();
    // The selected node and its neighbours come first and so get the better spots. A uid of 0 has
    // no mark and adds nothing.
    std::vector<std::size_t> wanted;
    for (const std::uint64_t uid : {f.selected, f.hovered}) {
      const int m = layout.markOf(uid);
      if (m < 0) continue;
      wanted.push_back(static_cast<std::size_t>(m));
      for (const int other : layout.linked(m)) wanted.push_back(static_cast<std::size_t>(other));
    }
    // A node can be wanted more than once, for instance when the hovered node is a neighbour of
    // the selected one.
    std::vector<bool> done(marks.size(), false);
    for (const std::size_t i : wanted) {
      if (done[i] || !bounds.contains(at[i])) continue;
      done[i] = true;
      // Marks may be covered here, and if all four sides hit other labels the first spot is used
      // anyway, so each wanted node in view gets its label.
      chosen.emplace_back(i, spotFor(i, false).value_or(fitted(i, 0)));
    }
  }

  QColor back = w.palette().base().color();
  back.setAlpha(0xd0);
  for (const auto& [i, r] : chosen) {
    const MapLayout::Mark& m = marks[i];
    p.fillRect(r, back);
    p.setPen(m.silent ? kSilentText : w.palette().text().color());
    p.drawText(r, Qt::AlignCenter, m.label);
    drawn.emplace_back(m.uid, r);
  }
  return drawn;
}

} // namespace

// The scale is pixels per map unit. 80 gives a radius of 6, while 40 would give 3 and is raised to
// 3.5, and 100 would give 7.5 and is cut to 7.
double MarkRadius(double scale) {
  return std::clamp(scale * 0.075, 3.5, 7.0);
}

DrawnLabels PaintNetworkMap(QPainter& p, const QWidget& w, const MapLayout& layout,
                            const MapFrame& f) {
  const auto& marks = layout.marks();
  p.fillRect(w.rect(), w.palette().base());
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRectF area = f.area;
  const double s = f.scale;
  const double markRadius = MarkRadius(s);
  const std::vector<QPointF>& at = f.at;

  // Rings, with their hop counts on the left.
  const QPointF centre = at.front();
  // Unreached nodes count as sitting on the outer ring: hops 1 and 2 plus an unreached node with
  // outer ring 4 draw four rings, ring 3 being empty.
  int rings = 0;
  for (const MapLayout::Mark& m : marks)
    rings = std::max(rings, m.hops == MapLayout::kUnknownHops ? layout.outerRing() : m.hops);
  p.setPen(QPen(kRing, 1, Qt::DotLine));
  QFont small = w.font();
  small.setPointSizeF(w.font().pointSizeF() * 0.85);
  for (int r = 1; r <= rings; ++r) p.drawEllipse(centre, r * s, r * s);
  p.setFont(small);
  p.setPen(kSilentText);
  // Numbers are left out when rings are under 25 pixels apart. The outermost ring reads "?"
  // instead of a number if it is the outer ring, beyond ring 1, and unreached nodes exist.
  for (int r = 1; r <= rings && s >= 25; ++r)
    p.drawText(centre + QPointF(-r * s + 3, -3),
               r == layout.outerRing() && r > 1 && rings == layout.outerRing() &&
                       std::any_of(marks.begin(), marks.end(),
                                   [](const MapLayout::Mark& m) {
                                     return m.hops == MapLayout::kUnknownHops;
                                   })
                   ? QStringLiteral("?")
                   : QString::number(r));
  // paintLabels measures with the widget's font, so the painter must be back on it or the text
  // would not match its rectangles.
  p.setFont(w.font());

  // Links: faint, the selected and hovered nodes' strong.
  const int chosen = layout.markOf(f.selected), pointed = layout.markOf(f.hovered);
  const auto strong = [&](int a, int b) {
    return (chosen >= 0 && (a == chosen || b == chosen)) ||
           (pointed >= 0 && (a == pointed || b == pointed));
  };
  const auto visible = [&](const QPointF& a, const QPointF& b) {
    // Tests the line's bounding box, so a diagonal passing a corner may be kept needlessly. The
    // extra pixel matters: a level or upright line has a box of no height or width, which
    // intersects nothing.
    return QRectF(a, b).normalized().adjusted(-1, -1, 1, 1).intersects(area);
  };
  std::vector<QLineF> lines[2][2]; // [strong][one-sided]
  for (const MapLayout::Link& l : layout.links()) {
    const QPointF a = at[static_cast<std::size_t>(l.a)], b = at[static_cast<std::size_t>(l.b)];
    if (visible(a, b)) lines[strong(l.a, l.b)][l.oneSided].emplace_back(a, b);
  }
  // Faint lines without antialiasing: at 200 nodes they are most of a frame's cost.
  for (int st = 0; st < 2; ++st)
    for (int one = 0; one < 2; ++one) {
      // The strong group is drawn second, on top of the faint one.
      p.setRenderHint(QPainter::Antialiasing, st == 1);
      QPen pen(st ? kLinkStrong : kLinkFaint, st ? 2 : 1, one ? Qt::DashLine : Qt::SolidLine);
      p.setPen(pen);
      p.drawLines(lines[st][one].data(), static_cast<int>(lines[st][one].size()));
    }
  std::vector<QLineF> arrows[2];
  for (const auto& [a, b] : layout.arrows()) {
    const QPointF from = at[static_cast<std::size_t>(a)], to = at[static_cast<std::size_t>(b)];
    if (visible(from, to)) arrows[strong(a, b)].emplace_back(from, to);
  }
  p.setRenderHint(QPainter::Antialiasing, false);
  drawArrows(p, arrows[0], kMasterFaint, 1, markRadius);
  p.setRenderHint(QPainter::Antialiasing, true);
  drawArrows(p, arrows[1], kMasterStrong, 2, markRadius);

  // Marks.
  const QRectF inView = area.adjusted(-10, -10, 10, 10);
  p.setPen(QPen(w.palette().text().color(), 1));
  // Mark 0 is the gateway, drawn afterwards as a square so that nearby nodes do not cover it.
  for (std::size_t i = 1; i < marks.size(); ++i) {
    // The margin of 10 exceeds the largest radius, 7, so a mark cut by the edge is still drawn.
    if (!inView.contains(at[i])) continue;
    p.setBrush(marks[i].silent ? kSilent : kAlive);
    p.drawEllipse(at[i], markRadius, markRadius);
  }
  p.setBrush(kGatewayFill);
  const double half = markRadius + 2;
  p.drawRect(QRectF(centre - QPointF(half, half), QSizeF(2 * half, 2 * half)));
  // A node both selected and hovered gets the 3-pixel ring both times, so hovering does not thin
  // it.
  for (const int m : {chosen, pointed}) {
    if (m < 0) continue;
    p.setPen(QPen(w.palette().highlight().color(), m == chosen ? 3 : 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(at[static_cast<std::size_t>(m)], markRadius + 4, markRadius + 4);
  }

  DrawnLabels labels = paintLabels(p, w, layout, f);

  p.setPen(w.palette().text().color());
  // The count covers nodes not drawn too: 620 nodes with 500 drawn read "620 nodes, 120 heard
  // least recently not drawn".
  QString footer = QStringLiteral("%1 nodes").arg(layout.summary().nodeCount());
  if (layout.leftOut() > 0)
    footer += QStringLiteral(", %1 heard least recently not drawn").arg(layout.leftOut());
  // Uses the strip between the map area and the widget's lower edge, which the frame's area has to
  // leave free.
  p.drawText(QRectF(4, area.bottom(), w.width() - 8, w.height() - area.bottom()),
             Qt::AlignLeft | Qt::AlignVCenter, footer);
  return labels;
}

// The legend: a sample and its words per entry.
namespace {

enum class Sample { Line, Dashed, Arrow, Node, Silent, Gateway, Ring };
struct LegendEntry {
  Sample sample;
  const char* words;
};
// Drawn in this order; paintEvent pairs entry k with the k-th position from layOut.
constexpr LegendEntry kLegend[] = {
    {Sample::Line, "hear each other"},
    {Sample::Dashed, "only one lists the other"},
    {Sample::Arrow, "to its PTP master"},
    {Sample::Node, "node"},
    {Sample::Silent, "silent"},
    {Sample::Gateway, "gateway"},
    {Sample::Ring, "ring: hops from the gateway"},
};
constexpr int kSampleWidth = 26;

} // namespace

NetworkMapLegend::NetworkMapLegend(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("lgdNetworkMap"));
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Makes a parent layout ask heightForWidth, so the legend gets more height when its entries
  // wrap.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// Flows the entries into rows and returns the height needed; `at` may be null when only that is
// wanted. With a font height of 16 a row takes 20, so one row needs 24 and two need 44.
int NetworkMapLegend::layOut(int width, std::vector<QPointF>* at) const {
  const QFontMetrics fm = fontMetrics();
  const int h = fm.height() + 4;
  int x = 4, y = 2;
  for (const LegendEntry& e : kLegend) {
    const int w = kSampleWidth + 4 + fm.horizontalAdvance(QString::fromUtf8(e.words)) + 12;
    // The first entry of a row stays even if it is too wide, which avoids leaving an empty row.
    if (x > 4 && x + w > width) {
      x = 4;
      y += h;
    }
    if (at) at->emplace_back(x, y);
    x += w;
  }
  return y + h + 2;
}

int NetworkMapLegend::heightForWidth(int width) const {
  return layOut(width, nullptr);
}

QSize NetworkMapLegend::sizeHint() const {
  return {400, heightForWidth(400)};
}

QSize NetworkMapLegend::minimumSizeHint() const {
  // The height follows the current width, since wrapping decides it; 400 is used while the width
  // is 0.
  return {100, heightForWidth(width() > 0 ? width() : 400)};
}

void NetworkMapLegend::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  std::vector<QPointF> at;
  (void)layOut(width(), &at);
  const QFontMetrics fm = fontMetrics();
  const double h = fm.height() + 4;
  for (std::size_t k = 0; k < at.size(); ++k) {
    const LegendEntry& e = kLegend[k];
    const double mid = at[k].y() + h / 2;
    const QPointF left(at[k].x(), mid), right(at[k].x() + kSampleWidth, mid);
    const QPointF middle = (left + right) / 2;
    p.setBrush(Qt::NoBrush);
    switch (e.sample) {
    case Sample::Line:
      p.setPen(QPen(kLinkStrong, 1.5));
      p.drawLine(left, right);
      break;
    case Sample::Dashed:
      p.setPen(QPen(kLinkStrong, 1.5, Qt::DashLine));
      p.drawLine(left, right);
      break;
    case Sample::Arrow:
      // drawArrows trims by the mark radius, 4 here, so the line is lengthened by 4 at each end to
      // fill the sample.
      drawArrows(p, {QLineF(left - QPointF(4, 0), right + QPointF(4, 0))}, kMasterStrong, 1.5, 4);
      break;
    case Sample::Node:
    case Sample::Silent:
      p.setPen(QPen(palette().text().color(), 1));
      p.setBrush(e.sample == Sample::Node ? kAlive : kSilent);
      p.drawEllipse(middle, 4.5, 4.5);
      break;
    case Sample::Gateway:
      p.setPen(QPen(palette().text().color(), 1));
      p.setBrush(kGatewayFill);
      p.drawRect(QRectF(middle - QPointF(6, 6), QSizeF(12, 12)));
      break;
    case Sample::Ring:
      p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1, Qt::DotLine));
      // Qt counts arc angles in sixteenths of a degree: from 30 through 120 degrees, the top of a
      // circle centred below the row's middle.
      p.drawArc(QRectF(middle.x() - 10, mid - 4, 20, 20), 30 * 16, 120 * 16);
      break;
    }
    p.setPen(palette().text().color());
    // The point is the text's baseline, so it lies about half the ascent below the middle.
    p.drawText(QPointF(right.x() + 4, mid + fm.ascent() / 2.0 - 1), QString::fromUtf8(e.words));
  }
}

} // namespace motlin
