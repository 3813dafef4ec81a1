#include "app/network_map.h"

#include "app/map_search.h"
#include "app/network_model.h"
#include "survey/stats_report.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>

namespace motlin {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kSpacing = 0.19;  // map units between neighbours on a ring, at the least
constexpr double kRoomy = 0.5;     // ... and while the ring has room
constexpr double kLaneGap = 0.22;  // a full ring's overflow lanes, outwards
constexpr double kMaxScale = 4000; // pixels per map unit
constexpr std::uint16_t kGatewayAddress = 0x0000;

const QColor kLinkFaint(0x80, 0x80, 0x80, 0x70);
const QColor kLinkStrong(0x20, 0x20, 0x20);
const QColor kMasterFaint(0x1f, 0x6f, 0xd0, 0x80);
const QColor kMasterStrong(0x1f, 0x6f, 0xd0);
const QColor kAlive(0x3c, 0xa0, 0x50);
const QColor kSilent(0xc8, 0xc8, 0xc8);
const QColor kSilentText(0x99, 0x99, 0x99);
const QColor kGatewayFill(0xf0, 0xc0, 0x40);
const QColor kRing(0x80, 0x80, 0x80, 0x40);

double normalised(double a) {
  a = std::fmod(a, kTwoPi);
  return a < 0 ? a + kTwoPi : a;
}

double circularDistance(double a, double b) {
  const double d = std::fabs(normalised(a) - normalised(b));
  return std::min(d, kTwoPi - d);
}

// Whether `x` keeps at least `gap` from every angle of the sorted `taken`.
bool isFree(const std::vector<double>& taken, double x, double gap) {
  if (taken.empty()) return true;
  const auto it = std::lower_bound(taken.begin(), taken.end(), x);
  const double after = it == taken.end() ? taken.front() : *it;
  const double before = it == taken.begin() ? taken.back() : *std::prev(it);
  const double slack = gap * 1e-9;
  return circularDistance(x, after) >= gap - slack && circularDistance(x, before) >= gap - slack;
}

// The middle of the widest gap between taken angles: where a node without a placed parent
// spreads the ring most evenly. The first one goes to the top.
double widestGapMiddle(const std::vector<double>& taken) {
  if (taken.empty()) return normalised(-std::numbers::pi / 2);
  double best = taken.front() + kTwoPi - taken.back();
  double middle = taken.back() + best / 2;
  for (std::size_t i = 1; i < taken.size(); ++i) {
    const double gap = taken[i] - taken[i - 1];
    if (gap > best) {
      best = gap;
      middle = taken[i - 1] + gap / 2;
    }
  }
  return normalised(middle);
}

// Moves `r` inside `bounds` where it sticks out (and fits).
QRectF clampedInto(QRectF r, const QRectF& bounds) {
  if (r.right() > bounds.right()) r.moveRight(bounds.right());
  if (r.left() < bounds.left()) r.moveLeft(bounds.left());
  if (r.bottom() > bounds.bottom()) r.moveBottom(bounds.bottom());
  if (r.top() < bounds.top()) r.moveTop(bounds.top());
  return r;
}

void drawArrows(QPainter& p, const std::vector<QLineF>& arrows, const QColor& colour, double width,
                double markRadius) {
  if (arrows.empty()) return;
  QPainterPath heads;
  std::vector<QLineF> shafts;
  shafts.reserve(arrows.size());
  for (const QLineF& a : arrows) {
    const double len = a.length();
    if (len < 2 * markRadius + 8) continue;
    const QPointF u = (a.p2() - a.p1()) / len;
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

} // namespace

NetworkMap::NetworkMap(const NodeSummary& summary, QWidget* parent)
    : QWidget(parent), summary_(summary) {
  setObjectName(QStringLiteral("mapNetwork"));
  setMinimumSize(200, 200);
  setMouseTracking(true); // the hovered node's links and labels
  setFocusPolicy(Qt::StrongFocus);
  marks_.push_back({0, 0, {0, 0}, 0, true, false, QStringLiteral("gateway"), {}, {}});
  linked_.resize(1);
}

double NetworkMap::radiusOf(int ring, int lane) {
  return ring + lane * kLaneGap;
}

QPointF NetworkMap::place(const Place& p) const {
  const double r = radiusOf(p.ring, p.lane);
  return {r * std::cos(p.angle), r * std::sin(p.angle)};
}

void NetworkMap::unplace(const Place& p) {
  auto& taken = taken_[{p.ring, p.lane}];
  const auto it = std::lower_bound(taken.begin(), taken.end(), p.angle);
  if (it != taken.end() && *it == p.angle) taken.erase(it);
}

NetworkMap::Place NetworkMap::placeNear(int ring, int hops, std::optional<double> ideal) {
  for (int lane = 0;; ++lane) {
    auto& taken = taken_[{ring, lane}];
    const double radius = radiusOf(ring, lane);
    if (static_cast<double>(taken.size() + 1) * kSpacing / radius > kTwoPi) continue; // full
    const double target = ideal ? normalised(*ideal) : widestGapMiddle(taken);
    // The free place nearest the target that keeps `gap` to the others: the target itself, or
    // next to a taken place.
    const auto nearest = [&](double gap) -> std::optional<double> {
      if (isFree(taken, target, gap)) return target;
      std::optional<double> best;
      double bestDistance = 10;
      for (const double t : taken)
        for (const double x : {normalised(t + gap), normalised(t - gap)})
          if (const double d = circularDistance(x, target);
              d < bestDistance && isFree(taken, x, gap)) {
            bestDistance = d;
            best = x;
          }
      return best;
    };
    const auto packed = nearest(kSpacing / radius);
    if (!packed) continue;
    // Roomy while that keeps the node about as near its target, packed closer otherwise.
    const auto roomy = nearest(kRoomy / radius);
    const double chosen = roomy && circularDistance(*roomy, target) <=
                                       circularDistance(*packed, target) + kSpacing / radius
                              ? *roomy
                              : *packed;
    taken.insert(std::lower_bound(taken.begin(), taken.end(), chosen), chosen);
    return {ring, lane, chosen, hops};
  }
}

void NetworkMap::refresh(std::int64_t nowMs) {
  nowMs_ = nowMs;
  struct Drawn {
    std::size_t slot;
    const NodeInfo* node;
  };
  std::vector<Drawn> drawn;
  drawn.reserve(std::min(summary_.nodeCount(), kMaxDrawn));
  // By network address, the most recently heard node of each.
  std::unordered_map<std::uint16_t, const NodeInfo*> byShort;
  summary_.forRecent([&](std::size_t slot, const NodeInfo& n) {
    drawn.push_back({slot, &n});
    if (n.hasShort) byShort.emplace(n.shortAddress, &n);
    return drawn.size() < kMaxDrawn;
  });
  leftOut_ = summary_.nodeCount() - drawn.size();
  drawnNodes_ = drawn.size();
  std::sort(drawn.begin(), drawn.end(),
            [](const Drawn& a, const Drawn& b) { return a.node->uid < b.node->uid; });

  // Vertices: the drawn nodes, and the gateway as one more unless it is a node of its own. The
  // coordinator's node (0x0000) and the gateway's own device (heard only in its own reports) are
  // both the square: the first is its vertex when drawn, the second speaks for it and is folded
  // into it, never drawn apart.
  const int count = static_cast<int>(drawn.size());
  int gateway = count;
  int own = -1; // the gateway's own device most recently heard
  std::unordered_map<std::uint16_t, int> vertexOf;
  for (int i = 0; i < count; ++i) {
    const NodeInfo& n = *drawn[static_cast<std::size_t>(i)].node;
    if (n.ownReports && (own < 0 || n.lastSeq > drawn[static_cast<std::size_t>(own)].node->lastSeq))
      own = i;
    if (!n.hasShort || byShort[n.shortAddress] != &n) continue;
    vertexOf.emplace(n.shortAddress, i);
    if (n.shortAddress == kGatewayAddress) gateway = i;
  }
  int folded = -1;
  if (own >= 0 && own != gateway) {
    if (gateway < count)
      folded = own;
    else
      gateway = own;
  }
  vertexOf.emplace(kGatewayAddress, gateway);
  const int vertices = count + 1;
  const auto vertex = [&](std::uint16_t a) {
    const auto it = vertexOf.find(a);
    return it == vertexOf.end() ? -1 : it->second;
  };
  std::vector<std::vector<int>> adjacent(static_cast<std::size_t>(vertices));
  std::vector<std::vector<int>> children(static_cast<std::size_t>(vertices));
  std::vector<int> masterOf(static_cast<std::size_t>(vertices), -1);
  for (int i = 0; i < count; ++i) {
    const NodeInfo& n = *drawn[static_cast<std::size_t>(i)].node;
    if (vertex(n.shortAddress) != i) continue; // no address, or an older node of the same
    for (const std::uint16_t a : n.neighbours)
      if (const int j = vertex(a); j >= 0 && j != i) {
        adjacent[static_cast<std::size_t>(i)].push_back(j);
        adjacent[static_cast<std::size_t>(j)].push_back(i);
      }
    if (n.hasTiming && n.master != n.shortAddress)
      if (const int m = vertex(n.master); m >= 0) {
        masterOf[static_cast<std::size_t>(i)] = m;
        children[static_cast<std::size_t>(m)].push_back(i);
      }
  }

  // Hops breadth first, level by level. A node that names its master hangs from it; only when
  // its master cannot be reached do its neighbour lists place it.
  constexpr int kUnvisited = -2;
  std::vector<int> hops(static_cast<std::size_t>(vertices), kUnvisited);
  std::vector<int> parent(static_cast<std::size_t>(vertices), -1);
  std::vector<std::vector<int>> levels{{gateway}};
  hops[static_cast<std::size_t>(gateway)] = 0;
  const auto spread = [&](bool strict) {
    for (std::size_t h = 0; h < levels.size(); ++h)
      for (std::size_t k = 0; k < levels[h].size(); ++k) {
        const int u = levels[h][k];
        const auto visit = [&](int v) {
          const auto sv = static_cast<std::size_t>(v);
          if (hops[sv] != kUnvisited || (strict && masterOf[sv] >= 0 && masterOf[sv] != u)) return;
          hops[sv] = static_cast<int>(h) + 1;
          parent[sv] = u;
          if (levels.size() <= h + 1) levels.emplace_back();
          levels[h + 1].push_back(v);
        };
        for (const int v : children[static_cast<std::size_t>(u)]) visit(v);
        for (const int v : adjacent[static_cast<std::size_t>(u)]) visit(v);
      }
  };
  spread(true);
  spread(false);
  const int deepest = static_cast<int>(levels.size()) - 1;
  // Nodes no path reaches go outside the known rings; they move out when the rings grow past
  // them, and stay out when the rings shrink again.
  outerRing_ = std::max(outerRing_, deepest + 1);
  if (outerRing_ > deepest + 1) {
    bool anyOuter = false;
    for (const auto& [uid, p] : places_) anyOuter = anyOuter || p.hops == kUnknownHops;
    if (!anyOuter) outerRing_ = deepest + 1;
  }

  // Places of nodes no longer drawn (or now the gateway) are given back.
  std::unordered_set<std::uint64_t> keep;
  keep.reserve(drawn.size());
  for (int i = 0; i < count; ++i)
    if (i != gateway && i != folded) keep.insert(drawn[static_cast<std::size_t>(i)].node->uid);
  for (auto it = places_.begin(); it != places_.end();)
    if (!keep.count(it->first)) {
      unplace(it->second);
      it = places_.erase(it);
    } else {
      ++it;
    }

  // Where each node would sit in a radial tree: its share of its parent's wedge, in proportion
  // to the nodes below it, in the order the placed ones already have. A newcomer (or a node whose
  // hop count changed) takes the free place nearest that; the others keep theirs.
  std::vector<std::vector<int>> below(static_cast<std::size_t>(vertices));
  std::vector<double> weight(static_cast<std::size_t>(vertices), 1);
  for (std::size_t h = levels.size(); h-- > 1;)
    for (const int v : levels[h]) {
      below[static_cast<std::size_t>(parent[static_cast<std::size_t>(v)])].push_back(v);
      weight[static_cast<std::size_t>(parent[static_cast<std::size_t>(v)])] +=
          weight[static_cast<std::size_t>(v)];
    }
  std::vector<double> wedgeStart(static_cast<std::size_t>(vertices), -std::numbers::pi / 2);
  std::vector<double> wedgeWidth(static_cast<std::size_t>(vertices), kTwoPi);
  std::vector<double> ideal(static_cast<std::size_t>(vertices), 0);
  for (const auto& level : levels)
    for (const int u : level) {
      const auto su = static_cast<std::size_t>(u);
      auto& kids = below[su];
      if (kids.empty()) continue;
      std::vector<std::pair<double, int>> keyed;
      double total = 0;
      for (const int v : kids) {
        const auto sv = static_cast<std::size_t>(v);
        const auto it = places_.find(drawn[sv].node->uid);
        keyed.emplace_back(it != places_.end() && it->second.hops == hops[sv]
                               ? normalised(it->second.angle - wedgeStart[su])
                               : 10.0 + v,
                           v);
        total += weight[sv];
      }
      std::sort(keyed.begin(), keyed.end());
      double start = wedgeStart[su];
      for (const auto& [key, v] : keyed) {
        const auto sv = static_cast<std::size_t>(v);
        wedgeStart[sv] = start;
        wedgeWidth[sv] = wedgeWidth[su] * weight[sv] / total;
        ideal[sv] = start + wedgeWidth[sv] / 2;
        start += wedgeWidth[sv];
      }
    }
  std::vector<int> order;
  order.reserve(drawn.size());
  for (std::size_t h = 1; h < levels.size(); ++h)
    order.insert(order.end(), levels[h].begin(), levels[h].end());
  for (int i = 0; i < count; ++i)
    if (hops[static_cast<std::size_t>(i)] == kUnvisited && i != folded) order.push_back(i);
  for (const int i : order) {
    const auto si = static_cast<std::size_t>(i);
    const std::uint64_t uid = drawn[si].node->uid;
    const bool known = hops[si] != kUnvisited;
    const int h = known ? hops[si] : kUnknownHops;
    const auto it = places_.find(uid);
    if (it != places_.end()) {
      if (it->second.hops == h && (known || it->second.ring > deepest)) continue;
      unplace(it->second);
    }
    places_[uid] = known ? placeNear(h, h, ideal[si]) : placeNear(outerRing_, h, std::nullopt);
  }

  // Marks, the gateway first.
  marks_.clear();
  markOfUid_.clear();
  std::vector<int> markOfVertex(static_cast<std::size_t>(vertices), -1);
  const auto textsOf = [](const NodeInfo& n, Mark& m) {
    m.address = n.hasShort ? QString::fromStdString(ShortAddressText(n.shortAddress)) : QString();
    m.device = n.hasDevice ? QString::fromStdString(DeviceText(n.device)) : QString();
    m.label = !m.address.isEmpty() ? m.address : m.device.right(6);
  };
  if (const int speaker = folded >= 0 ? folded : gateway; speaker < count) {
    const Drawn& d = drawn[static_cast<std::size_t>(speaker)];
    marks_.push_back(
        {d.node->uid, d.slot, {0, 0}, 0, true, NodeSilent(*d.node, nowMs), {}, {}, {}});
    Mark& g = marks_.back();
    textsOf(*d.node, g);
    g.address = QStringLiteral("0x0000");
    if (!g.device.isEmpty()) g.label = g.device.right(6);
    if (folded >= 0) markOfUid_.emplace(drawn[static_cast<std::size_t>(gateway)].node->uid, 0);
  } else {
    marks_.push_back(
        {0, 0, {0, 0}, 0, true, false, QStringLiteral("gateway"), QStringLiteral("0x0000"), {}});
  }
  markOfVertex[static_cast<std::size_t>(gateway)] = 0;
  double largest = 1;
  for (int i = 0; i < count; ++i) {
    if (i == gateway || i == folded) continue;
    const Drawn& d = drawn[static_cast<std::size_t>(i)];
    const Place& p = places_.at(d.node->uid);
    largest = std::max(largest, radiusOf(p.ring, p.lane));
    markOfVertex[static_cast<std::size_t>(i)] = static_cast<int>(marks_.size());
    marks_.push_back(
        {d.node->uid, d.slot, place(p), p.hops, false, NodeSilent(*d.node, nowMs), {}, {}, {}});
    textsOf(*d.node, marks_.back());
  }
  for (std::size_t m = 0; m < marks_.size(); ++m)
    if (marks_[m].uid) markOfUid_.emplace(marks_[m].uid, static_cast<int>(m));
  extent_ = largest + 0.6;

  // Lines once per pair, dashed when one side does not list the other; arrows to masters.
  links_.clear();
  arrows_.clear();
  linked_.assign(marks_.size(), {});
  const auto lists = [&](int who, std::uint16_t whom) {
    if (who >= count) return true; // the gateway's own list is not known
    const NodeInfo& n = *drawn[static_cast<std::size_t>(who)].node;
    if (!n.hasHeartbeat) return true;
    return std::find(n.neighbours.begin(), n.neighbours.end(), whom) != n.neighbours.end();
  };
  const auto addressOf = [&](int v) {
    return v >= count ? kGatewayAddress : drawn[static_cast<std::size_t>(v)].node->shortAddress;
  };
  std::unordered_set<std::uint64_t> pairs;
  for (int i = 0; i < count; ++i) {
    const auto si = static_cast<std::size_t>(i);
    const NodeInfo& n = *drawn[si].node;
    if (vertex(n.shortAddress) != i) continue;
    const int a = markOfVertex[si];
    for (const int j : adjacent[si]) {
      const int b = markOfVertex[static_cast<std::size_t>(j)];
      const std::uint64_t key =
          (std::uint64_t(std::min(a, b)) << 32) | std::uint32_t(std::max(a, b));
      if (!pairs.insert(key).second) continue;
      links_.push_back({a, b, !lists(i, addressOf(j)) || !lists(j, n.shortAddress)});
      linked_[static_cast<std::size_t>(a)].push_back(b);
      linked_[static_cast<std::size_t>(b)].push_back(a);
    }
    if (const int m = masterOf[si]; m >= 0) {
      const int b = markOfVertex[static_cast<std::size_t>(m)];
      arrows_.emplace_back(a, b);
      linked_[static_cast<std::size_t>(a)].push_back(b);
      linked_[static_cast<std::size_t>(b)].push_back(a);
    }
  }
  // Repainted only when what is drawn changed: a live network refreshes a few times a second
  // while its picture mostly stays the same.
  std::uint64_t drawnState = 1469598103934665603ull;
  const auto mix = [&](std::uint64_t v) { drawnState = (drawnState ^ v) * 1099511628211ull; };
  mix(summary_.nodeCount());
  mix(leftOut_);
  for (const Mark& m : marks_) {
    mix(m.uid);
    mix(static_cast<std::uint64_t>(std::llround(m.place.x() * 1e6)));
    mix(static_cast<std::uint64_t>(std::llround(m.place.y() * 1e6)));
    mix(m.silent);
    mix(qHash(m.label));
  }
  for (const Link& l : links_)
    mix((std::uint64_t(l.a) << 33) ^ (std::uint64_t(l.b) << 1) ^ l.oneSided);
  for (const auto& [a, b] : arrows_) mix((std::uint64_t(a) << 32) ^ std::uint64_t(b));
  if (drawnState != drawnState_) {
    drawnState_ = drawnState;
    update();
  }
}

std::size_t NetworkMap::drawnCount() const {
  return drawnNodes_;
}

int NetworkMap::markOf(std::uint64_t uid) const {
  const auto it = markOfUid_.find(uid);
  return uid && it != markOfUid_.end() ? it->second : -1;
}

std::optional<QPointF> NetworkMap::placeOf(std::uint64_t uid) const {
  const int m = markOf(uid);
  if (m < 0) return std::nullopt;
  return marks_[static_cast<std::size_t>(m)].place;
}

std::optional<int> NetworkMap::hopsOf(std::uint64_t uid) const {
  const int m = markOf(uid);
  if (m < 0) return std::nullopt;
  return marks_[static_cast<std::size_t>(m)].hops;
}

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

QRectF NetworkMap::mapArea() const {
  return {0, 0, static_cast<double>(width()),
          std::max(1.0, static_cast<double>(height() - fontMetrics().height() - 4))};
}

double NetworkMap::fitScale() const {
  const QRectF a = mapArea();
  return std::max(1e-3, (std::min(a.width(), a.height()) / 2 - 14) / extent_);
}

double NetworkMap::scale() const {
  return fitted_ ? fitScale() : scale_;
}

QPointF NetworkMap::toWidget(QPointF place) const {
  const QPointF centre = fitted_ ? QPointF(0, 0) : centre_;
  return mapArea().center() + (place - centre) * scale();
}

QPointF NetworkMap::fromWidget(QPointF pos) const {
  const QPointF centre = fitted_ ? QPointF(0, 0) : centre_;
  return centre + (pos - mapArea().center()) / scale();
}

void NetworkMap::leaveFit() {
  if (!fitted_) return;
  scale_ = fitScale();
  centre_ = {0, 0};
  fitted_ = false;
}

void NetworkMap::zoomAt(QPointF pos, double factor) {
  leaveFit();
  const QPointF under = fromWidget(pos);
  scale_ = std::clamp(scale_ * factor, fitScale() / 4, kMaxScale);
  centre_ = under - (pos - mapArea().center()) / scale_;
  update();
}

void NetworkMap::panBy(QPointF pixels) {
  leaveFit();
  centre_ -= pixels / scale_;
  update();
}

void NetworkMap::fitAll() {
  fitted_ = true;
  update();
}

void NetworkMap::bringIntoView(std::uint64_t uid) {
  const int m = markOf(uid);
  if (m < 0 || fitted_) return;
  const QRectF inner = mapArea().adjusted(30, 30, -30, -30);
  if (inner.contains(toWidget(marks_[static_cast<std::size_t>(m)].place))) return;
  centre_ = marks_[static_cast<std::size_t>(m)].place;
  update();
}

int NetworkMap::markAt(QPointF pos) const {
  const double reach = std::clamp(scale() * 0.075, 3.5, 7.0) + 4;
  int best = -1;
  double bestDistance = reach * reach;
  for (std::size_t i = 0; i < marks_.size(); ++i) {
    const QPointF d = toWidget(marks_[i].place) - pos;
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
  return m < 0 ? 0 : marks_[static_cast<std::size_t>(m)].uid;
}

std::uint64_t NetworkMap::find(const QString& text) const {
  std::vector<SearchedNode> nodes;
  for (const Mark& m : marks_) nodes.push_back({m.uid, m.address, m.device});
  return FindNode(text, nodes);
}

QString NetworkMap::tipText(std::uint64_t uid) const {
  const int i = uid ? markOf(uid) : 0;
  if (i < 0) return {};
  const Mark& m = marks_[static_cast<std::size_t>(i)];
  QStringList lines;
  lines
      << QStringLiteral("Device: %1").arg(m.device.isEmpty() ? QStringLiteral("unknown") : m.device)
      << QStringLiteral("Network address: %1")
             .arg(m.address.isEmpty() ? QStringLiteral("unknown") : m.address)
      << QStringLiteral("Hops: %1")
             .arg(m.hops == 0              ? QStringLiteral("0 (gateway)")
                  : m.hops == kUnknownHops ? QStringLiteral("unknown")
                                           : QString::number(m.hops));
  const NodeInfo* n = m.uid ? summary_.slot(m.slot) : nullptr;
  if (n && n->uid == m.uid) {
    if (n->lastHasTime) {
      const std::int64_t age = nowMs_ - n->lastHeardMs();
      lines << (NodeSilent(*n, nowMs_) ? QStringLiteral("Last heard: silent for %1")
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
    const int m = markAt(help->pos());
    QToolTip::showText(help->globalPos(),
                       m >= 0 ? tipText(marks_[static_cast<std::size_t>(m)].uid)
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
  p.fillRect(rect(), palette().base());
  p.setRenderHint(QPainter::Antialiasing, true);
  const QRectF area = mapArea();
  const double s = scale();
  const double markRadius = std::clamp(s * 0.075, 3.5, 7.0);
  std::vector<QPointF> at(marks_.size());
  for (std::size_t i = 0; i < marks_.size(); ++i) at[i] = toWidget(marks_[i].place);

  // Rings, with their hop counts on the left.
  const QPointF centre = at.front();
  int rings = 0;
  for (const Mark& m : marks_)
    rings = std::max(rings, m.hops == kUnknownHops ? outerRing_ : m.hops);
  p.setPen(QPen(kRing, 1, Qt::DotLine));
  QFont small = font();
  small.setPointSizeF(font().pointSizeF() * 0.85);
  for (int r = 1; r <= rings; ++r) p.drawEllipse(centre, r * s, r * s);
  p.setFont(small);
  p.setPen(kSilentText);
  for (int r = 1; r <= rings && s >= 25; ++r)
    p.drawText(centre + QPointF(-r * s + 3, -3),
               r == outerRing_ && r > 1 && rings == outerRing_ &&
                       std::any_of(marks_.begin(), marks_.end(),
                                   [](const Mark& m) { return m.hops == kUnknownHops; })
                   ? QStringLiteral("?")
                   : QString::number(r));
  p.setFont(font());

  // Links: faint, the selected and hovered nodes' strong.
  const int chosen = markOf(selected_), pointed = markOf(hovered_);
  const auto strong = [&](int a, int b) {
    return (chosen >= 0 && (a == chosen || b == chosen)) ||
           (pointed >= 0 && (a == pointed || b == pointed));
  };
  const auto visible = [&](const QPointF& a, const QPointF& b) {
    return QRectF(a, b).normalized().adjusted(-1, -1, 1, 1).intersects(area);
  };
  std::vector<QLineF> lines[2][2]; // [strong][one-sided]
  for (const Link& l : links_) {
    const QPointF a = at[static_cast<std::size_t>(l.a)], b = at[static_cast<std::size_t>(l.b)];
    if (visible(a, b)) lines[strong(l.a, l.b)][l.oneSided].emplace_back(a, b);
  }
  // Faint lines without antialiasing: at 200 nodes they are most of a frame's cost.
  for (int st = 0; st < 2; ++st)
    for (int one = 0; one < 2; ++one) {
      p.setRenderHint(QPainter::Antialiasing, st == 1);
      QPen pen(st ? kLinkStrong : kLinkFaint, st ? 2 : 1, one ? Qt::DashLine : Qt::SolidLine);
      p.setPen(pen);
      p.drawLines(lines[st][one].data(), static_cast<int>(lines[st][one].size()));
    }
  std::vector<QLineF> arrows[2];
  for (const auto& [a, b] : arrows_) {
    const QPointF from = at[static_cast<std::size_t>(a)], to = at[static_cast<std::size_t>(b)];
    if (visible(from, to)) arrows[strong(a, b)].emplace_back(from, to);
  }
  p.setRenderHint(QPainter::Antialiasing, false);
  drawArrows(p, arrows[0], kMasterFaint, 1, markRadius);
  p.setRenderHint(QPainter::Antialiasing, true);
  drawArrows(p, arrows[1], kMasterStrong, 2, markRadius);

  // Marks.
  const QRectF inView = area.adjusted(-10, -10, 10, 10);
  p.setPen(QPen(palette().text().color(), 1));
  for (std::size_t i = 1; i < marks_.size(); ++i) {
    if (!inView.contains(at[i])) continue;
    p.setBrush(marks_[i].silent ? kSilent : kAlive);
    p.drawEllipse(at[i], markRadius, markRadius);
  }
  p.setBrush(kGatewayFill);
  const double half = markRadius + 2;
  p.drawRect(QRectF(centre - QPointF(half, half), QSizeF(2 * half, 2 * half)));
  for (const int m : {chosen, pointed}) {
    if (m < 0) continue;
    p.setPen(QPen(palette().highlight().color(), m == chosen ? 3 : 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(at[static_cast<std::size_t>(m)], markRadius + 4, markRadius + 4);
  }

  paintLabels(p, at);

  p.setPen(palette().text().color());
  QString footer = QStringLiteral("%1 nodes").arg(summary_.nodeCount());
  if (leftOut_ > 0) footer += QStringLiteral(", %1 heard least recently not drawn").arg(leftOut_);
  p.drawText(QRectF(4, area.bottom(), width() - 8, height() - area.bottom()),
             Qt::AlignLeft | Qt::AlignVCenter, footer);
}

void NetworkMap::paintLabels(QPainter& p, const std::vector<QPointF>& at) {
  drawnLabels_.clear();
  const QFontMetricsF fm(font());
  const double h = fm.height();
  const double markRadius = std::clamp(scale() * 0.075, 3.5, 7.0);
  const QRectF bounds = mapArea().adjusted(1, 1, -1, -1);
  const auto beside = [&](std::size_t i, int side) {
    const double w = fm.horizontalAdvance(marks_[i].label) + 4;
    const QPointF c = at[i];
    const double gap = markRadius + 3;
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
    if (side == 0 && r.right() > bounds.right()) r = beside(i, 1);
    return clampedInto(r, bounds);
  };

  std::vector<std::size_t> inView;
  std::vector<QRectF> markRects;
  for (std::size_t i = 0; i < marks_.size(); ++i)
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
    std::vector<std::size_t> wanted;
    for (const std::uint64_t uid : {selected_, hovered_}) {
      const int m = markOf(uid);
      if (m < 0) continue;
      wanted.push_back(static_cast<std::size_t>(m));
      for (const int other : linked_[static_cast<std::size_t>(m)])
        wanted.push_back(static_cast<std::size_t>(other));
    }
    std::vector<bool> done(marks_.size(), false);
    for (const std::size_t i : wanted) {
      if (done[i] || !bounds.contains(at[i])) continue;
      done[i] = true;
      chosen.emplace_back(i, spotFor(i, false).value_or(fitted(i, 0)));
    }
  }

  QColor back = palette().base().color();
  back.setAlpha(0xd0);
  for (const auto& [i, r] : chosen) {
    const Mark& m = marks_[i];
    p.fillRect(r, back);
    p.setPen(m.silent ? kSilentText : palette().text().color());
    p.drawText(r, Qt::AlignCenter, m.label);
    drawnLabels_.emplace_back(m.uid, r);
  }
}

void NetworkMap::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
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

void NetworkMap::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  if (const std::uint64_t uid = nodeAt(e->position())) emit nodeActivated(uid);
}

void NetworkMap::wheelEvent(QWheelEvent* e) {
  const int steps = e->angleDelta().y();
  if (steps == 0) return QWidget::wheelEvent(e);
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
  setHovered(0);
  QWidget::leaveEvent(e);
}

// The legend: a sample and its words per entry.
namespace {

enum class Sample { Line, Dashed, Arrow, Node, Silent, Gateway, Ring };
struct LegendEntry {
  Sample sample;
  const char* words;
};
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
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

int NetworkMapLegend::layOut(int width, std::vector<QPointF>* at) const {
  const QFontMetrics fm = fontMetrics();
  const int h = fm.height() + 4;
  int x = 4, y = 2;
  for (const LegendEntry& e : kLegend) {
    const int w = kSampleWidth + 4 + fm.horizontalAdvance(QString::fromUtf8(e.words)) + 12;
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
      p.drawArc(QRectF(middle.x() - 10, mid - 4, 20, 20), 30 * 16, 120 * 16);
      break;
    }
    p.setPen(palette().text().color());
    p.drawText(QPointF(right.x() + 4, mid + fm.ascent() / 2.0 - 1), QString::fromUtf8(e.words));
  }
}

} // namespace motlin
