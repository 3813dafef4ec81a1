#include "app/map_layout.h"

#include "app/network_model.h"
#include "survey/stats_report.h"

#include <QHashFunctions>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>

namespace motlin {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;
constexpr double kSpacing = 0.19; // map units between neighbours on a ring, at the least
constexpr double kRoomy = 0.5;    // ... and while the ring has room
constexpr double kLaneGap = 0.22; // a full ring's overflow lanes, outwards
constexpr std::uint16_t kGatewayAddress = 0x0000;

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

} // namespace

MapLayout::MapLayout(const NodeSummary& summary) : summary_(summary) {
  marks_.push_back({0, 0, {0, 0}, 0, true, false, QStringLiteral("gateway"), {}, {}});
  linked_.resize(1);
}

double MapLayout::radiusOf(int ring, int lane) {
  return ring + lane * kLaneGap;
}

QPointF MapLayout::place(const Place& p) {
  const double r = radiusOf(p.ring, p.lane);
  return {r * std::cos(p.angle), r * std::sin(p.angle)};
}

void MapLayout::unplace(const Place& p) {
  auto& taken = taken_[{p.ring, p.lane}];
  const auto it = std::lower_bound(taken.begin(), taken.end(), p.angle);
  if (it != taken.end() && *it == p.angle) taken.erase(it);
}

MapLayout::Place MapLayout::placeNear(int ring, int hops, std::optional<double> ideal) {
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

bool MapLayout::refresh(std::int64_t nowMs) {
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
  // Worth a repaint only when what is drawn changed: a live network refreshes a few times a second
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
  if (drawnState == drawnState_) return false;
  drawnState_ = drawnState;
  return true;
}

int MapLayout::markOf(std::uint64_t uid) const {
  const auto it = markOfUid_.find(uid);
  return uid && it != markOfUid_.end() ? it->second : -1;
}

std::optional<QPointF> MapLayout::placeOf(std::uint64_t uid) const {
  const int m = markOf(uid);
  if (m < 0) return std::nullopt;
  return marks_[static_cast<std::size_t>(m)].place;
}

std::optional<int> MapLayout::hopsOf(std::uint64_t uid) const {
  const int m = markOf(uid);
  if (m < 0) return std::nullopt;
  return marks_[static_cast<std::size_t>(m)].hops;
}

} // namespace motlin
