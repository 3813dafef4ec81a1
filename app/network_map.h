#pragma once
// The Network page's map: a mark per node around the gateway, lines for the neighbour lists of
// the last heartbeats (dashed where only one side lists the other), arrows from each node to its
// PTP master, silent nodes greyed. A node keeps its place for as long as it is drawn, so a
// newcomer takes a free place and moves nobody. At most kMaxDrawn nodes are drawn, the most
// recently heard.

#include "survey/node_summary.h"

#include <QPointF>
#include <QWidget>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace motlin {

class NetworkMap final : public QWidget {
  Q_OBJECT
public:
  static constexpr std::size_t kMaxDrawn = 500;

  explicit NetworkMap(const NodeSummary& summary, QWidget* parent = nullptr);

  // Takes the nodes to draw from the summary and repaints.
  void refresh(std::int64_t nowMs);
  void setSelected(std::uint64_t uid);
  [[nodiscard]] std::uint64_t selected() const { return selected_; }

  // Where a node is drawn, in the map's own units (the gateway at 0,0); none when not drawn.
  [[nodiscard]] std::optional<QPointF> placeOf(std::uint64_t uid) const;
  [[nodiscard]] std::size_t drawnCount() const { return marks_.size(); }
  [[nodiscard]] std::size_t leftOut() const { return leftOut_; }
  // The node drawn nearest `pos` (widget pixels), 0 when none is near.
  [[nodiscard]] std::uint64_t nodeAt(QPointF pos) const;

signals:
  void nodeClicked(std::uint64_t uid);
  void nodeActivated(std::uint64_t uid);

protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
  struct Mark {
    std::uint64_t uid;
    QPointF place;
    bool silent;
    bool hasShort;
    std::uint16_t shortAddress;
    QString label;
  };
  struct Line {
    QPointF from, to;
    bool oneSided;
  };
  [[nodiscard]] static QPointF placeOfIndex(int index);
  [[nodiscard]] QPointF toWidget(QPointF place) const;

  const NodeSummary& summary_;
  std::unordered_map<std::uint64_t, int> indexOf_; // uid -> place number, while drawn
  std::vector<int> freeIndices_;                   // places given back, smallest last
  int nextIndex_ = 2; // the first places stay clear of the gateway's mark
  std::vector<Mark> marks_;
  std::vector<Line> lines_;
  std::vector<Line> arrows_;
  std::size_t leftOut_ = 0;
  double extent_ = 1;
  std::uint64_t selected_ = 0;
};

} // namespace motlin
