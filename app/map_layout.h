#pragma once
// Where the Network page's map puts every node: the gateway in the middle and each node on the
// ring of its hop count, found breadth first from the gateway over the PTP master tree where a
// node reports its master and over the neighbour lists of the last heartbeats otherwise.
// Children are placed near their parent; a node keeps its place while others come and go and
// moves only when its hop count changes. Plain geometry in the map's own units (ring n at radius
// about n), so it is worked out and checked without a widget. At most kMaxDrawn nodes are laid
// out, the most recently heard.

#include "survey/node_summary.h"

#include <QPointF>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace motlin {

class MapLayout {
public:
  static constexpr std::size_t kMaxDrawn = 500;
  // Hop count of a node that no path from the gateway reaches (placed outside the known rings).
  static constexpr int kUnknownHops = -1;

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

  explicit MapLayout(const NodeSummary& summary);

  // Takes the nodes to lay out from the summary; true when what would be drawn changed.
  bool refresh(std::int64_t nowMs);

  [[nodiscard]] const NodeSummary& summary() const { return summary_; }
  [[nodiscard]] std::int64_t nowMs() const { return nowMs_; }
  // The gateway first.
  [[nodiscard]] const std::vector<Mark>& marks() const { return marks_; }
  [[nodiscard]] const std::vector<Link>& links() const { return links_; }
  [[nodiscard]] const std::vector<std::pair<int, int>>& arrows() const { return arrows_; }
  // Per mark: the marks joined to it by a line or an arrow.
  [[nodiscard]] const std::vector<int>& linked(int mark) const {
    return linked_[static_cast<std::size_t>(mark)];
  }
  // The mark of a node, -1 when not drawn (or 0).
  [[nodiscard]] int markOf(std::uint64_t uid) const;
  // Where a node is, none when not drawn. The gateway's own device and the coordinator's node
  // are both the gateway's mark.
  [[nodiscard]] std::optional<QPointF> placeOf(std::uint64_t uid) const;
  // Its hop count from the gateway (0 for the gateway, kUnknownHops when unreached); none when
  // not drawn.
  [[nodiscard]] std::optional<int> hopsOf(std::uint64_t uid) const;
  [[nodiscard]] std::size_t drawnCount() const { return drawnNodes_; }
  [[nodiscard]] std::size_t leftOut() const { return leftOut_; }
  // The ring of nodes no path reaches.
  [[nodiscard]] int outerRing() const { return outerRing_; }
  // The radius that holds every mark, with a margin for its label.
  [[nodiscard]] double extent() const { return extent_; }

private:
  struct Place {
    int ring = 0; // hop count, or the ring outside the known ones
    int lane = 0; // a full ring spills onto lanes just outside it
    double angle = 0;
    int hops = 0;
  };
  using Lane = std::pair<int, int>; // ring, lane

  [[nodiscard]] static double radiusOf(int ring, int lane);
  [[nodiscard]] static QPointF place(const Place& p);
  void unplace(const Place& p);
  [[nodiscard]] Place placeNear(int ring, int hops, std::optional<double> ideal);

  const NodeSummary& summary_;
  std::int64_t nowMs_ = 0;
  std::unordered_map<std::uint64_t, Place> places_; // uid -> place, while drawn
  std::map<Lane, std::vector<double>> taken_;       // angles taken on each lane, sorted
  std::vector<Mark> marks_;
  std::unordered_map<std::uint64_t, int> markOfUid_;
  std::vector<Link> links_;
  std::vector<std::pair<int, int>> arrows_; // node, its master
  std::vector<std::vector<int>> linked_;
  std::size_t leftOut_ = 0;
  std::size_t drawnNodes_ = 0; // the gateway's folded device included
  int outerRing_ = 1;
  double extent_ = 1;
  std::uint64_t drawnState_ = 0; // a digest of what the last refresh laid out
};

} // namespace motlin
