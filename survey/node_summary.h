#pragma once
// What the packet rows say about every node of the network: counts, the last readings of its
// sensor reports, its PTP figures and its last neighbour list. Updated in O(1) per posted row;
// memory grows with the number of nodes, never with the number of packets.
//
// Attribution of a row, in reading order:
// - a row carrying a sensor report (the Sensors table's rule) belongs to the report's device D;
//   when it is a Receive data indication its source address S is bound to D from then on, and an
//   address-only node of S (rows S brought before) is merged into D's node;
// - any other Receive data indication belongs to the device S is bound to, or else to the
//   address-only node of S;
// - every other row belongs to no node.
// Rows counted on a node never move: an address bound to a second device counts for the second
// from then on.

#include "store/time_math.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <unordered_map>
#include <vector>

namespace motlin {

class TVellBufDataset;
class TVellField;

// The stored fields of one packet row.
struct SummaryRow {
  std::int64_t id = 0;
  bool hasTime = true; // TimeStampUnix is not empty
  std::int64_t unixSeconds = 0;
  std::int64_t ms = 0;
  std::int64_t length = 0;
  bool hasCommand = true;
  std::uint16_t command = 0;
  std::span<const std::uint8_t> data; // the stored Data field (84 bytes)
  // Whether Id, Length and Data are not empty (the clock summary reads no row without them).
  bool hasId = true, hasLength = true, hasData = true;
};

// A time a node was not heard for longer than its silent-after time: from its row before to its
// row after, as the rows stamp them.
struct NodeSilence {
  std::int64_t fromUnixSeconds = 0, fromMs = 0;
  std::int64_t toUnixSeconds = 0, toMs = 0;
  std::uint64_t seq = 0; // reading position of the row that ended it
};

struct NodeInfo {
  static constexpr std::size_t kGapHistory = 16;
  static constexpr std::size_t kSilenceHistory = 16;
  static constexpr std::int64_t kMinSilenceMs = 10000;

  std::uint64_t uid = 0;      // never reused by another node of the same summary
  std::uint64_t firstSeq = 0; // reading position of its first row
  std::uint64_t lastSeq = 0;  // ... and of its last
  bool hasDevice = false;     // false: an address-only node
  std::uint64_t device = 0;
  bool hasShort = false;
  std::uint16_t shortAddress = 0; // the last network address whose row counted for it
  bool ownReports = false;        // a sensor report of it came in one of the gateway's own rows
  std::uint64_t packets = 0;
  std::uint64_t sensorReports = 0;
  std::uint64_t heartbeats = 0;
  std::uint64_t ptpMessages = 0;
  std::int64_t firstId = 0;
  std::int64_t lastId = 0;
  bool lastHasTime = false; // its last row's time stamp
  std::int64_t lastUnixSeconds = 0;
  std::int64_t lastMs = 0;
  // The last sensor report, raw.
  bool hasReport = false;
  std::uint16_t rawTemperature = 0, rawVoltage = 0, rawLuminance = 0;
  // The last 76-byte report.
  bool hasTiming = false;
  std::uint16_t master = 0;
  std::uint64_t pathDelayNs = 0;
  std::int64_t lastAdjustNs = 0;
  std::uint32_t tickNs = 0;
  // The last heartbeat's neighbour addresses, in the log's order.
  bool hasHeartbeat = false;
  std::uint64_t heartbeatSeq = 0;
  std::vector<std::uint16_t> neighbours;
  // Gaps between its rows (ms), newest last within the ring.
  std::array<std::uint32_t, kGapHistory> gaps{};
  std::uint8_t gapCount = 0;
  std::uint8_t gapNext = 0;
  // Its silences: exact sums over all, and the latest few, oldest first within the ring.
  std::uint64_t silences = 0;
  Int128 silentTotalMs = 0;
  std::int64_t longestSilenceMs = 0;
  std::array<NodeSilence, kSilenceHistory> lastSilences{};
  std::uint8_t silenceCount = 0;
  std::uint8_t silenceNext = 0;

  // The gateway's own device (its reports come without a source address), or the coordinator.
  [[nodiscard]] bool isGateway() const { return ownReports || (hasShort && shortAddress == 0); }
  [[nodiscard]] double temperatureC() const;
  [[nodiscard]] double voltageV() const;
  // Its last row's time as milliseconds of the local clock (saturated); 0 without a time.
  [[nodiscard]] std::int64_t lastHeardMs() const;
  // The median of its last gaps; 0 before it has one.
  [[nodiscard]] std::int64_t usualIntervalMs() const;
  // Silent once not heard for longer than this: 3 × its usual interval, at least 10 s.
  [[nodiscard]] std::int64_t silentAfterMs() const;
  // Whether not being heard for `gapMs` is a silence, by what its gaps were so far.
  // (A gap within the 10 s floor never is, whatever the median: most rows need no median.)
  [[nodiscard]] bool silentFor(std::int64_t gapMs) const {
    return gapMs > kMinSilenceMs && gapMs > silentAfterMs();
  }
  // Silent at `nowMs` (the local clock's ms); a node without a time is never silent.
  [[nodiscard]] bool silentAt(std::int64_t nowMs) const;
  // Visits the kept silences, oldest first.
  template <class Visit> void forSilences(Visit&& visit) const {
    const std::size_t start = (silenceNext + kSilenceHistory - silenceCount) % kSilenceHistory;
    for (std::size_t i = 0; i < silenceCount; ++i)
      visit(lastSilences[(start + i) % kSilenceHistory]);
  }
  // Counts a silence of `gapMs` and keeps it as the newest.
  void addSilence(const NodeSilence& silence, std::int64_t gapMs);

private:
  friend class NodeSummary;
  friend struct SummaryCodec;
  std::int32_t newer_ = -1; // recency list, by slot
  std::int32_t older_ = -1;
  bool alive_ = false;
};

// Whether a row of `command` is one of the gateway's own (Local sensor report, Send data request,
// ...): every row but a Receive data indication comes without a source network address.
[[nodiscard]] constexpr bool IsGatewayOwnRow(std::int64_t command) {
  return command != 0x4687;
}

// A row's time stamp as milliseconds of the local clock, saturated to 64 bits.
[[nodiscard]] std::int64_t RowLocalMs(std::int64_t unixSeconds, std::int64_t ms);
// later − earlier in milliseconds, saturated to 64 bits (both may be anywhere a file puts them).
[[nodiscard]] std::int64_t MsBetween(std::int64_t later, std::int64_t earlier);

class NodeSummary {
public:
  static constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();
  // Past `maxNodes` the least recently heard node is dropped.
  explicit NodeSummary(std::size_t maxNodes = kUnbounded);

  void post(const SummaryRow& row);
  void clear();

  [[nodiscard]] std::size_t maxNodes() const { return maxNodes_; }
  [[nodiscard]] std::size_t nodeCount() const { return count_; }
  [[nodiscard]] std::uint64_t packets() const { return packets_; }
  [[nodiscard]] std::uint64_t droppedNodes() const { return dropped_; }
  // The first and the last row posted.
  [[nodiscard]] const SummaryRow& firstRow() const { return first_; }
  [[nodiscard]] const SummaryRow& lastRow() const { return last_; }
  [[nodiscard]] std::uint64_t commandCount(std::uint16_t command) const {
    const auto it = commands_.find(command);
    return it == commands_.end() ? 0 : it->second;
  }
  // The commands seen and their packets, by command word.
  [[nodiscard]] std::vector<std::pair<std::uint16_t, std::uint64_t>> commandCounts() const;
  // Whether `node` is silent at the time of the last row posted (never when it has none).
  [[nodiscard]] bool silentAtEnd(const NodeInfo& node) const;

  // Slots hold the nodes; a slot is reused after its node went (merged or dropped), under a new
  // uid.
  [[nodiscard]] std::size_t slotCount() const { return slots_.size(); }
  [[nodiscard]] const NodeInfo* slot(std::size_t i) const {
    return i < slots_.size() && slots_[i].alive_ ? &slots_[i] : nullptr;
  }
  // The nodes in the reading order of their first row.
  [[nodiscard]] std::vector<const NodeInfo*> nodesInReadingOrder() const;
  // Visits nodes from the most recently heard on, while `visit(slot, node)` returns true.
  template <class Visit> void forRecent(Visit&& visit) const {
    for (std::int32_t s = newest_; s >= 0; s = slots_[static_cast<std::size_t>(s)].older_)
      if (!visit(static_cast<std::size_t>(s), slots_[static_cast<std::size_t>(s)])) return;
  }

  // The node changes since the last take, for a view that lists the nodes: uids of nodes that
  // came and went. When more happened than fits, `overflow` says to relist them all.
  struct Changes {
    std::vector<std::uint64_t> added;
    std::vector<std::uint64_t> removed;
    bool overflow = false;
  };
  [[nodiscard]] Changes takeChanges();

private:
  friend struct SummaryCodec;
  std::int32_t deviceNode(std::uint64_t device);
  std::int32_t addressNode(std::uint16_t address);
  std::int32_t newNode();
  void dropNode(std::int32_t s);
  void touch(std::int32_t s);
  void unlink(std::int32_t s);
  void count(NodeInfo& n, const SummaryRow& row);
  void mergeInto(NodeInfo& into, const NodeInfo& from);
  void journal(std::uint64_t uid, bool added);
  void trim(std::int32_t keep);

  std::size_t maxNodes_;
  std::vector<NodeInfo> slots_;
  std::vector<std::int32_t> free_;
  std::size_t count_ = 0;
  std::int32_t newest_ = -1, oldest_ = -1;
  std::unordered_map<std::uint64_t, std::int32_t> byDevice_;
  std::unordered_map<std::uint16_t, std::int32_t> byAddress_; // address-only nodes
  std::unordered_map<std::uint16_t, std::uint64_t> bound_;    // address -> device
  // Only the commands seen: a table of all 65,536 would cost every summary half a megabyte and
  // every report a walk over it.
  std::unordered_map<std::uint16_t, std::uint64_t> commands_;
  std::uint64_t packets_ = 0, seq_ = 0, nextUid_ = 1, dropped_ = 0;
  SummaryRow first_, last_; // their data spans are not kept
  Changes changes_;
};

// The packet table's fields the summary reads, looked up once.
class SummaryFieldRefs {
public:
  explicit SummaryFieldRefs(const TVellBufDataset& bdsPackets);
  // The active row of the table.
  [[nodiscard]] SummaryRow row() const;

private:
  const TVellField *id_, *unix_, *ms_, *length_, *command_, *data_;
};

// The summary anew from every row of the packet table, in table order, without moving its cursor:
// after Open (whose rows were posted in file order before being put in Id order) and New.
void RebuildNodeSummary(const TVellBufDataset& bdsPackets, NodeSummary& summary);
// Has the packet table's after-post hook also post every row to `summary`, after what it did.
void ChainNodeSummary(TVellBufDataset& bdsPackets, NodeSummary& summary);

} // namespace motlin
