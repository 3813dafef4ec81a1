#include "app/network_map.h"

#include "app/network_model.h"
#include "survey/stats_report.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>

namespace motlin {

namespace {

constexpr double kGoldenAngle = 2.399963229728653; // radians: places spread evenly, none moves
constexpr double kMarkRadius = 5;                  // pixels
constexpr std::uint16_t kGatewayAddress = 0x0000;

} // namespace

NetworkMap::NetworkMap(const NodeSummary& summary, QWidget* parent)
    : QWidget(parent), summary_(summary) {
  setObjectName(QStringLiteral("mapNetwork"));
  setMinimumSize(200, 200);
  setMouseTracking(false);
  setToolTip(QStringLiteral("Click a node to find it in the table; double-click to show its "
                            "readings on the Sensors page"));
}

QPointF NetworkMap::placeOfIndex(int index) {
  const double r = std::sqrt(static_cast<double>(index));
  const double a = index * kGoldenAngle;
  return {r * std::cos(a), r * std::sin(a)};
}

std::optional<QPointF> NetworkMap::placeOf(std::uint64_t uid) const {
  for (const Mark& m : marks_)
    if (m.uid == uid) return m.place;
  return std::nullopt;
}

void NetworkMap::refresh(std::int64_t nowMs) {
  std::vector<const NodeInfo*> drawn;
  drawn.reserve(std::min(summary_.nodeCount(), kMaxDrawn));
  summary_.forRecent([&](std::size_t, const NodeInfo& n) {
    drawn.push_back(&n);
    return drawn.size() < kMaxDrawn;
  });
  leftOut_ = summary_.nodeCount() - drawn.size();
  std::sort(drawn.begin(), drawn.end(),
            [](const NodeInfo* a, const NodeInfo* b) { return a->uid < b->uid; });

  // Places of nodes no longer drawn are given back; the others keep theirs.
  std::unordered_map<std::uint64_t, int> kept;
  kept.reserve(drawn.size());
  for (const NodeInfo* n : drawn)
    if (const auto it = indexOf_.find(n->uid); it != indexOf_.end()) kept.emplace(*it);
  for (const auto& [uid, index] : indexOf_)
    if (!kept.count(uid)) freeIndices_.push_back(index);
  std::sort(freeIndices_.begin(), freeIndices_.end(), std::greater<>());
  indexOf_ = std::move(kept);

  marks_.clear();
  std::unordered_map<std::uint16_t, std::size_t> markOfShort;
  std::unordered_map<std::uint16_t, const NodeInfo*> nodeOfShort;
  int largest = 1;
  for (const NodeInfo* n : drawn) {
    QPointF place(0, 0);
    if (!(n->hasShort && n->shortAddress == kGatewayAddress)) {
      auto it = indexOf_.find(n->uid);
      if (it == indexOf_.end()) {
        int index = nextIndex_;
        if (!freeIndices_.empty()) {
          index = freeIndices_.back();
          freeIndices_.pop_back();
        } else {
          ++nextIndex_;
        }
        it = indexOf_.emplace(n->uid, index).first;
      }
      largest = std::max(largest, it->second);
      place = placeOfIndex(it->second);
    }
    QString label = n->hasShort ? QString::fromStdString(ShortAddressText(n->shortAddress))
                                : QString::fromStdString(DeviceText(n->device)).right(6);
    marks_.push_back({n->uid, place, NodeSilent(*n, nowMs), n->hasShort, n->shortAddress, label});
    if (n->hasShort) {
      markOfShort[n->shortAddress] = marks_.size() - 1;
      nodeOfShort[n->shortAddress] = n;
    }
  }
  extent_ = std::sqrt(static_cast<double>(largest)) + 0.6;

  const auto placeOfShort = [&](std::uint16_t a) -> std::optional<QPointF> {
    if (const auto it = markOfShort.find(a); it != markOfShort.end())
      return marks_[it->second].place;
    if (a == kGatewayAddress) return QPointF(0, 0);
    return std::nullopt;
  };
  const auto lists = [&](std::uint16_t who, std::uint16_t whom) {
    const auto it = nodeOfShort.find(who);
    if (it == nodeOfShort.end() || !it->second->hasHeartbeat) return true; // not known otherwise
    const auto& l = it->second->neighbours;
    return std::find(l.begin(), l.end(), whom) != l.end();
  };
  lines_.clear();
  arrows_.clear();
  std::unordered_map<std::uint32_t, bool> pairs;
  for (const NodeInfo* n : drawn) {
    if (!n->hasShort) continue;
    const QPointF from = *placeOfShort(n->shortAddress);
    for (std::uint16_t other : n->neighbours) {
      if (other == n->shortAddress) continue;
      const std::uint32_t key =
          (static_cast<std::uint32_t>(std::min(other, n->shortAddress)) << 16) |
          std::max(other, n->shortAddress);
      if (!pairs.emplace(key, true).second) continue; // once per pair
      if (const auto to = placeOfShort(other))
        lines_.push_back({from, *to, !lists(other, n->shortAddress)});
    }
    if (n->hasTiming && n->master != n->shortAddress)
      if (const auto to = placeOfShort(n->master)) arrows_.push_back({from, *to, false});
  }
  update();
}

void NetworkMap::setSelected(std::uint64_t uid) {
  if (selected_ == uid) return;
  selected_ = uid;
  update();
}

QPointF NetworkMap::toWidget(QPointF place) const {
  const double scale = (std::min(width(), height() - 20) / 2.0 - 12) / extent_;
  return {width() / 2.0 + place.x() * scale, (height() - 20) / 2.0 + place.y() * scale};
}

std::uint64_t NetworkMap::nodeAt(QPointF pos) const {
  std::uint64_t best = 0;
  double bestDistance = (kMarkRadius + 4) * (kMarkRadius + 4);
  for (const Mark& m : marks_) {
    const QPointF d = toWidget(m.place) - pos;
    const double dd = d.x() * d.x() + d.y() * d.y();
    if (dd <= bestDistance) {
      bestDistance = dd;
      best = m.uid;
    }
  }
  return best;
}

void NetworkMap::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().base());
  p.setRenderHint(QPainter::Antialiasing, marks_.size() <= 100);

  QPen link(QColor(0x70, 0x70, 0x70), 1);
  for (const Line& l : lines_) {
    link.setStyle(l.oneSided ? Qt::DashLine : Qt::SolidLine);
    p.setPen(link);
    p.drawLine(toWidget(l.from), toWidget(l.to));
  }
  // PTP master relations: arrows in a colour of their own, ending at the master's mark.
  const QColor ptp(0x1f, 0x6f, 0xd0);
  p.setPen(QPen(ptp, 1.5));
  p.setBrush(ptp);
  for (const Line& a : arrows_) {
    const QPointF from = toWidget(a.from), to = toWidget(a.to);
    const QPointF d = to - from;
    const double len = std::hypot(d.x(), d.y());
    if (len < 2 * kMarkRadius + 2) continue;
    const QPointF u = d / len;
    const QPointF tip = to - u * (kMarkRadius + 1);
    p.drawLine(from + u * kMarkRadius, tip);
    const QPointF n(-u.y(), u.x());
    QPainterPath head;
    head.moveTo(tip);
    head.lineTo(tip - u * 7 + n * 3.5);
    head.lineTo(tip - u * 7 - n * 3.5);
    head.closeSubpath();
    p.drawPath(head);
  }

  // The gateway, whether or not it is a node of the summary.
  const QPointF centre = toWidget({0, 0});
  p.setPen(QPen(palette().text().color(), 1));
  p.setBrush(QColor(0xf0, 0xc0, 0x40));
  p.drawRect(QRectF(centre - QPointF(7, 7), QSizeF(14, 14)));

  const bool labels = marks_.size() <= 80;
  for (const Mark& m : marks_) {
    const QPointF c = toWidget(m.place);
    const bool chosen = m.uid == selected_;
    p.setPen(
        QPen(chosen ? palette().highlight().color() : palette().text().color(), chosen ? 3 : 1));
    p.setBrush(m.silent ? QColor(0xc8, 0xc8, 0xc8) : QColor(0x3c, 0xa0, 0x50));
    p.drawEllipse(c, kMarkRadius, kMarkRadius);
    if (chosen) {
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(c, kMarkRadius + 4, kMarkRadius + 4);
    }
    if (labels || chosen) {
      p.setPen(m.silent ? QColor(0x99, 0x99, 0x99) : palette().text().color());
      p.drawText(c + QPointF(kMarkRadius + 2, -kMarkRadius), m.label);
    }
  }

  p.setPen(palette().text().color());
  QString footer = QStringLiteral("%1 nodes").arg(summary_.nodeCount());
  if (leftOut_ > 0) footer += QStringLiteral(", %1 heard least recently not drawn").arg(leftOut_);
  p.drawText(QRectF(4, height() - 18, width() - 8, 16), Qt::AlignLeft | Qt::AlignVCenter, footer);
}

void NetworkMap::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  if (const std::uint64_t uid = nodeAt(e->position())) {
    setSelected(uid);
    emit nodeClicked(uid);
  }
}

void NetworkMap::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  if (const std::uint64_t uid = nodeAt(e->position())) emit nodeActivated(uid);
}

} // namespace motlin
