#pragma once
// How well the clocks are in step, over a whole capture: the gateway's time reports (computer
// reading minus node time at each report, and the node's tick size) and every node's clock
// adjustments as its long sensor reports tell them. Updated in O(1) per posted packet row and
// rebuilt from the packet rows, like the measurement tables; the Synchronisation page and
// `mtqtool clock` both read it, so they cannot disagree.
//
// Memory is bounded: running sums for the summaries, a chart history of at most
// kHistoryPerNode reports of the gateway, kAdjustHistoryPerNode adjustments per remote node (what
// the Synchronisation page draws) and kHistoryTotal in all, the oldest dropped first; the node list
// holds at most `nodeCap` nodes, the least recently heard dropped first (the tool passes no cap and
// lists every node).

#include "measure/measure_tables.h"
#include "store/stream.h"
#include "survey/json_text.h"
#include "survey/node_summary.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace motlin {

inline constexpr std::uint16_t kTimeReportCommand = 0xE104;
inline constexpr std::int64_t kTimeReportMinLength = 14; // 48-bit s, 32-bit ns, 32-bit tick
inline constexpr std::int64_t kDefaultClockIntervalS = 60;
inline constexpr std::int64_t kMaxClockIntervalS = 86400;
inline constexpr std::size_t kHistoryPerNode = 10000;
// A node reports its adjustment several times a second at full rate: fifty nodes at 10,000 each
// would take the window's memory up for a quarter of an hour.
inline constexpr std::size_t kAdjustHistoryPerNode = 2000;
inline constexpr std::size_t kHistoryTotal = 1000000;
inline constexpr std::size_t kWindowNodeCap = 10000;
// Intervals kept (the latest by k) under a node cap: a week's of one a minute. Without a cap (the
// tool) every one is kept.
inline constexpr std::size_t kWindowIntervals = 10000;
inline constexpr std::size_t kNoNodeCap = std::numeric_limits<std::size_t>::max();

// One time report of the gateway, its integers exact.
struct TimeReportRow {
  std::int32_t id = 0;
  std::int64_t unixSeconds = 0; // the row's stored time stamp
  std::int64_t ms = 0;
  Int128 nodeNs = 0;   // seconds × 10^9 + nanoseconds of the report, whatever the nanoseconds
  Int128 stampNs = 0;  // (TimeStampUnix × 1000 + TimeStampMs) × 10^6
  Int128 offsetNs = 0; // stampNs − nodeNs: computer minus node
  std::uint32_t tick = 0;
};

// A row's time stamp in milliseconds, held to the 64-bit range (a crafted file's seconds may not
// fit once multiplied).
[[nodiscard]] std::int64_t RowStampMs(std::int64_t unixSeconds, std::int64_t ms);

// The row's time report: command word 0xE104 and Length of at least 14.
[[nodiscard]] std::optional<TimeReportRow> TimeReportOf(std::int32_t id, std::int64_t unixSeconds,
                                                        std::int64_t ms, std::uint16_t command,
                                                        std::int64_t length,
                                                        std::span<const std::uint8_t> data);

// Mean and population standard deviation. Values are summed less the first one, exactly, so a
// small spread around a large mean (tick sizes, path delays) keeps its digits.
class Spread {
public:
  void add(Int128 v);
  [[nodiscard]] std::uint64_t count() const { return n_; }
  [[nodiscard]] double mean() const;
  [[nodiscard]] double sd() const;

private:
  friend struct SummaryCodec;
  std::uint64_t n_ = 0;
  Int128 base_ = 0, sum_ = 0;
  long double sumSq_ = 0;
};

// Root mean square about zero and the largest magnitude, exact.
class Magnitude {
public:
  void add(Int128 v);
  [[nodiscard]] std::uint64_t count() const { return n_; }
  [[nodiscard]] double rms() const;
  [[nodiscard]] Int128 maxAbs() const { return maxAbs_; }
  [[nodiscard]] double mean() const; // signed mean

private:
  friend struct SummaryCodec;
  std::uint64_t n_ = 0;
  Int128 sum_ = 0, maxAbs_ = 0;
  long double sumSq_ = 0;
};

// The offsets and ticks of a set of time reports.
struct ReportStats {
  Magnitude offset;
  Spread tick;
  void add(const TimeReportRow& r) {
    offset.add(r.offsetNs);
    tick.add(r.tick);
  }
  [[nodiscard]] std::uint64_t reports() const { return offset.count(); }
};

// One interval of a grid fixed to the clock, k = floor(stamp_ns / (S × 10^9)), so that any part
// of a session read alone (the window's rolled table, a saved capture) groups its reports alike.
struct ClockInterval {
  std::int64_t k = 0;
  std::int64_t intervalS = 0;
  std::int64_t startUnix = 0, startMs = 0; // time of its first report in reading order
  ReportStats stats;
  // The time text of k × S seconds; none outside the years 0001-9999.
  [[nodiscard]] std::optional<std::string> beginsText() const;
};

struct AdjustPoint {
  std::int32_t id = 0;
  std::int64_t stampMs = 0; // the row's computer time, ms
  std::int64_t adjust = 0;  // ns
  std::uint64_t seq = 0;    // posting order among all history entries
};
struct ReportPoint {
  TimeReportRow report;
  std::uint64_t seq = 0;
};

// The gateway's report history, oldest first: a ring whose whole capacity is taken at its first
// report. At one report a second a growing list would take the memory up for hours before its
// cap; this way it is the cap's from the start.
class ReportRing {
public:
  class const_iterator {
  public:
    const_iterator(const ReportRing* ring, std::size_t i) : ring_(ring), i_(i) {}
    const ReportPoint& operator*() const { return (*ring_)[i_]; }
    const ReportPoint* operator->() const { return &(*ring_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

  private:
    const ReportRing* ring_;
    std::size_t i_;
  };

  explicit ReportRing(std::size_t capacity = 0) : capacity_(capacity) {}
  [[nodiscard]] std::size_t capacity() const { return capacity_; }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] const ReportPoint& operator[](std::size_t i) const {
    return buffer_[(head_ + i) % capacity_];
  }
  [[nodiscard]] const ReportPoint& front() const { return (*this)[0]; }
  [[nodiscard]] const ReportPoint& back() const { return (*this)[size_ - 1]; }
  [[nodiscard]] const_iterator begin() const { return {this, 0}; }
  [[nodiscard]] const_iterator end() const { return {this, size_}; }
  // When full, the oldest goes first.
  void push_back(const ReportPoint& p);
  void pop_front() {
    head_ = (head_ + 1) % capacity_;
    --size_;
  }

private:
  std::vector<ReportPoint> buffer_;
  std::size_t capacity_, head_ = 0, size_ = 0;
};

// A node's counted adjustments: those whose adjustment time differs from the one of its previous
// report that the PTP Timings table took (the first always counts).
struct ClockNode {
  std::uint64_t device = 0;
  std::uint64_t firstSeen = 0; // order of its first taken report
  std::uint64_t lastHeard = 0; // order of its latest taken report
  std::int64_t lastTimeS = 0;
  std::uint32_t lastTimeNS = 0;
  std::uint16_t master = 0;
  // The gateway's own reports come without a network address (Local sensor report, Send data
  // request); a node's through the network carry its source address.
  bool gateway = false;
  std::int32_t address = -1; // the last source address, -1 when none was seen
  Magnitude adjust;
  Spread delay, tick;
  // Its adjustments in the interval of the grid of its latest counted one.
  std::int64_t intervalK = 0;
  Magnitude intervalAdjust;
  std::deque<AdjustPoint> history;
  std::list<std::uint32_t>::iterator lru;
  [[nodiscard]] std::uint64_t adjustments() const { return adjust.count(); }
};

// The packet table's fields that the summary reads, looked up once.
struct ClockRowFields {
  SummaryFieldRefs row;
  explicit ClockRowFields(const TVellBufDataset& bdsPackets) : row(bdsPackets) {}
};

class ClockSummary {
public:
  explicit ClockSummary(std::int64_t intervalS = kDefaultClockIntervalS,
                        std::size_t nodeCap = kWindowNodeCap,
                        std::size_t historyPerNode = kHistoryPerNode,
                        std::size_t historyTotal = kHistoryTotal,
                        std::size_t intervalCap = kWindowIntervals);
  // A copy's nodes point into its own recency list, not the original's.
  ClockSummary(const ClockSummary& other);
  ClockSummary& operator=(const ClockSummary& other);
  ClockSummary(ClockSummary&&) noexcept = default;
  ClockSummary& operator=(ClockSummary&&) noexcept = default;
  ~ClockSummary() = default;

  // Takes the packet table's current row; cheap for rows that are neither a time report nor a
  // long sensor report. Returns the time report when the row was one.
  const TimeReportRow* post(const ClockRowFields& row) { return post(row.row.row()); }
  // The same row as its values, as the node summary takes it.
  const TimeReportRow* post(const SummaryRow& row);
  // The two kinds of row the summary reads, as post() finds them.
  void postReport(const TimeReportRow& r);
  static constexpr std::int32_t kOwnReport = -1; // `source` of the gateway's own reports
  void postAdjustment(std::int32_t id, std::int64_t stampMs, const PTPTimingReport& t,
                      std::int32_t source = kOwnReport);
  void clear();
  // Everything anew from the rows of `bdsPackets` in table order, the cursor left where it was.
  void rebuild(const TVellBufDataset& bdsPackets);

  // The interval length; changing it regroups only what comes next, so callers rebuild.
  void setIntervalS(std::int64_t s) { intervalS_ = s; }
  [[nodiscard]] std::int64_t intervalS() const { return intervalS_; }

  [[nodiscard]] const ReportStats& all() const { return all_; }
  // Signed mean of every offset.
  [[nodiscard]] double offsetMean() const { return all_.offset.mean(); }
  // Intervals with reports, in ascending k; the window keeps only the latest few hundred.
  [[nodiscard]] const std::map<std::int64_t, ClockInterval>& intervals() const {
    return intervals_;
  }
  // The interval of the latest report; none before the first.
  [[nodiscard]] const ClockInterval* currentInterval() const;
  [[nodiscard]] const std::optional<TimeReportRow>& lastReport() const { return lastReport_; }
  // How many of the latest reports (at most kSettleReports) lie within kSettleOffsetNs.
  [[nodiscard]] int recentInStep() const { return recentInStep_; }
  [[nodiscard]] int recentCount() const { return recentCount_; }
  static constexpr int kSettleReports = 10;
  static constexpr std::int64_t kSettleOffsetNs = 1000000;

  [[nodiscard]] const ReportRing& reportHistory() const { return gateway_; }
  // The nodes in the order of their first taken report.
  [[nodiscard]] std::vector<const ClockNode*> nodes() const;
  [[nodiscard]] std::size_t nodeCount() const { return index_.size(); }
  // History entries held in all (gateway included).
  [[nodiscard]] std::size_t historySize() const { return historySize_; }
  // Entries of the order that trims the history: one per node with history, and the gateway's.
  [[nodiscard]] std::size_t queueSize() const { return oldest_.size(); }
  // Grows with every change that a view would show.
  [[nodiscard]] std::uint64_t revision() const { return revision_; }

private:
  friend struct SummaryCodec;
  static constexpr std::uint32_t kGatewaySlot = std::numeric_limits<std::uint32_t>::max();
  [[nodiscard]] std::int64_t intervalOf(Int128 stampNs) const;
  void trimHistory();
  void evictOldestNode();
  [[nodiscard]] std::uint64_t frontSeq(std::uint32_t slot) const;
  void frontMoved(std::uint32_t slot, std::uint64_t before);

  std::int64_t intervalS_;
  std::size_t nodeCap_, perNode_, total_, intervalCap_;
  ReportStats all_;
  std::map<std::int64_t, ClockInterval> intervals_;
  std::int64_t currentK_ = 0;
  std::optional<TimeReportRow> lastReport_;
  std::uint32_t recentBits_ = 0; // one bit per latest report: within kSettleOffsetNs
  int recentCount_ = 0, recentInStep_ = 0;

  ReportRing gateway_;
  std::vector<ClockNode> slots_;
  std::vector<std::uint32_t> freeSlots_;
  std::unordered_map<std::uint64_t, std::uint32_t> index_;
  std::list<std::uint32_t> lru_; // least recently heard first
  // Every non-empty history by the posting order of its oldest entry: the first is the one to
  // trim past the total. One entry per history, whatever was posted and dropped.
  std::set<std::pair<std::uint64_t, std::uint32_t>> oldest_;
  std::size_t historySize_ = 0;
  std::uint64_t seq_ = 0, heard_ = 0, revision_ = 0;
};

// What the clock discipline says of itself, for the state word.
enum class DisciplineState {
  NotRunning,   // no connection: the word follows the rows alone
  NoReference,  // connected, the next time report only takes a reference
  HasReference, // connected, reports are answered
  // Connected to a service, which runs the discipline and says where it stands itself.
  Settling,
  InStep,
};

// The state word the Synchronisation page shows and the service reports:
//   "no reference" - the clock discipline holds no reference (none since it started or since Set
//                    Clock); without a connection, when the rows hold no time report;
//   "in step"      - the last 10 time reports all had offsets within 1 ms;
//   "settling"     - otherwise, or when the discipline says so itself.
[[nodiscard]] const char* ClockStateWord(DisciplineState discipline, const ClockSummary& summary);

// One interval as `mtqtool clock` prints it, in the manner of linuxptp's logs:
// "<start> interval <begins>: reports N rms R max M tick T +/- D" (ns, rounded).
[[nodiscard]] std::string ClockIntervalLine(const ClockInterval& in);

// The gateway's kept report history as CSV, as the other exports write theirs: a header line
// "Id,Time,Node ns,Offset ns,Tick ns", then each row preceded by a line feed. Time is the row's
// time as "YYYY-MM-DDTHH:MM:SS.mmm" (empty outside the years 0001-9999).
void WriteClockHistoryCsv(Stream& out, const ClockSummary& summary);
// The same into a file through a temporary file renamed over `path` once complete.
void ExportClockHistoryCsv(const std::string& path, const ClockSummary& summary);

} // namespace motlin
