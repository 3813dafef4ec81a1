/*
 * Condenses packet rows into running clock statistics and writes them out as text. post()
 * recognises a row as a time report or a node's adjustment and hands it to postReport() or
 * postAdjustment(), which update the sums, the interval of the grid and a bounded history. The
 * gateway's ring and the nodes' deques share one sequence counter, one total size and the ordered
 * set `oldest_`. A change to the front of a history must therefore be passed to frontMoved(), and
 * its entries counted in historySize_, or trimming would pick the wrong entry.
 */
#include "survey/clock_summary.h"

#include "decode/byte_view.h"
#include "measure/csv_export.h"
#include "store/safe_file.h"
#include "survey/node_summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace motlin {

namespace {

constexpr Int128 kNsPerS = 1000000000;
constexpr Int128 kNsPerMs = 1000000;

Int128 absOf(Int128 v) {
  return v < 0 ? -v : v;
}

} // namespace

std::int64_t RowStampMs(std::int64_t unixSeconds, std::int64_t ms) {
  return RowTimeMs(unixSeconds, ms);
}

std::optional<TimeReportRow> TimeReportOf(std::int32_t id, std::int64_t unixSeconds,
                                          std::int64_t ms, std::uint16_t command,
                                          std::int64_t length, std::span<const std::uint8_t> data) {
  // Both lengths are tested because `length` is what the row states and `data` is what it holds;
  // the reads below reach byte 13.
  if (command != kTimeReportCommand || length < kTimeReportMinLength ||
      data.size() < static_cast<std::size_t>(kTimeReportMinLength))
    return std::nullopt;
  const ByteView b(data);
  TimeReportRow r;
  r.id = id;
  r.unixSeconds = unixSeconds;
  r.ms = ms;
  // Widened before multiplying, as 48-bit seconds times 10^9 overflow 64 bits. For a row stamped
  // 100 s 5 ms and a node time of 100 s 4,000,000 ns, the offset is 100,005,000,000 -
  // 100,004,000,000 = 1,000,000 ns.
  r.nodeNs = static_cast<Int128>(b.u48(0)) * kNsPerS + b.u32(6);
  r.stampNs = (static_cast<Int128>(unixSeconds) * 1000 + ms) * kNsPerMs;
  r.offsetNs = r.stampNs - r.nodeNs;
  r.tick = b.u32(10);
  return r;
}

// The first value becomes the base and the rest are summed as differences. For 1000, 1002 and 1004
// the differences are 0, 2 and 4, so sum_ is 6 and sumSq_ 20; mean() gives 1000 + 6/3 = 1002 and
// sd() the root of 20/3 - 4, about 1.63.
void Spread::add(Int128 v) {
  if (n_ == 0) base_ = v;
  const Int128 d = v - base_;
  ++n_;
  sum_ += d;
  sumSq_ += static_cast<long double>(d) * static_cast<long double>(d);
}

double Spread::mean() const {
  if (n_ == 0) return std::nan("");
  return static_cast<double>(static_cast<long double>(base_) +
                             static_cast<long double>(sum_) / static_cast<long double>(n_));
}

double Spread::sd() const {
  if (n_ == 0) return std::nan("");
  const long double n = static_cast<long double>(n_);
  const long double m = static_cast<long double>(sum_) / n;
  const long double var = sumSq_ / n - m * m;
  // Rounding can leave the variance slightly below zero when the values are nearly equal, and its
  // root would be NaN.
  return var > 0 ? static_cast<double>(std::sqrt(var)) : 0.0;
}

// Squares are taken about zero, so a constant offset counts in full. Offsets 3 and -4 give an rms
// of about 3.54, a signed mean of -0.5 and a maxAbs of 4.
void Magnitude::add(Int128 v) {
  ++n_;
  sum_ += v;
  const long double x = static_cast<long double>(v);
  sumSq_ += x * x;
  maxAbs_ = std::max(maxAbs_, absOf(v));
}

double Magnitude::rms() const {
  if (n_ == 0) return std::nan("");
  return static_cast<double>(std::sqrt(sumSq_ / static_cast<long double>(n_)));
}

double Magnitude::mean() const {
  if (n_ == 0) return std::nan("");
  return static_cast<double>(static_cast<long double>(sum_) / static_cast<long double>(n_));
}

ClockSummary::ClockSummary(std::int64_t intervalS, std::size_t nodeCap, std::size_t historyPerNode,
                           std::size_t historyTotal, std::size_t intervalCap)
    : intervalS_(intervalS), nodeCap_(nodeCap), perNode_(historyPerNode), total_(historyTotal),
      intervalCap_(intervalCap), gateway_(std::min(historyPerNode, historyTotal)) {}

ClockSummary::ClockSummary(const ClockSummary& o)
    : intervalS_(o.intervalS_), nodeCap_(o.nodeCap_), perNode_(o.perNode_), total_(o.total_),
      intervalCap_(o.intervalCap_), all_(o.all_), intervals_(o.intervals_), currentK_(o.currentK_),
      lastReport_(o.lastReport_), recentBits_(o.recentBits_), recentCount_(o.recentCount_),
      recentInStep_(o.recentInStep_), gateway_(o.gateway_), slots_(o.slots_),
      freeSlots_(o.freeSlots_), index_(o.index_), lru_(o.lru_), oldest_(o.oldest_),
      historySize_(o.historySize_), seq_(o.seq_), heard_(o.heard_), revision_(o.revision_) {
  // The copied iterators still point into the other object's list. Each list element holds its
  // slot number, so one walk over the new list sets them right; free slots are not in the list and
  // need none.
  for (auto it = lru_.begin(); it != lru_.end(); ++it) slots_[*it].lru = it;
}

ClockSummary& ClockSummary::operator=(const ClockSummary& other) {
  // The copy is built first and then moved in, so a failed allocation leaves this object as it
  // was. Moving a list keeps iterators to its elements valid, so the nodes' `lru` members still
  // hold.
  if (this != &other) *this = ClockSummary(other);
  return *this;
}

// With capacity 3, head 1 and size 3, pop_front() moves the head to 2 and the new entry lands at
// (2 + 2) % 3 = 1, the place just freed. A capacity of 0 has to leave early, since the modulo
// would divide by zero.
void ReportRing::push_back(const ReportPoint& p) {
  if (capacity_ == 0) return;
  if (buffer_.empty()) buffer_.resize(capacity_);
  if (size_ == capacity_) pop_front();
  buffer_[(head_ + size_) % capacity_] = p;
  ++size_;
}

void ClockSummary::clear() {
  // The revision is carried over the reset and raised, so that a view comparing revisions sees the
  // clearing as a change and never meets an old number again.
  const std::uint64_t revision = revision_;
  *this = ClockSummary(intervalS_, nodeCap_, perNode_, total_, intervalCap_);
  revision_ = revision + 1;
}

std::int64_t ClockSummary::intervalOf(Int128 stampNs) const {
  // An interval below 1 s has no grid: held at 1 s rather than divided by zero.
  const Int128 s = intervalS_ > 0 ? intervalS_ : 1;
  // Rounds down, not towards zero, so stamps before 1970 get their own intervals: at 60 s, a stamp
  // of 125 s falls in k = 2 and one of -1 s in k = -1.
  return SaturateInt64(FloorDiv128(stampNs, s * kNsPerS));
}

std::optional<std::string> ClockInterval::beginsText() const {
  // Multiplied in 128 bits because k may have been held at the 64-bit limit by intervalOf().
  const Int128 s = static_cast<Int128>(k) * intervalS;
  if (s < std::numeric_limits<std::int64_t>::min() || s > std::numeric_limits<std::int64_t>::max())
    return std::nullopt;
  return RowTimeText(static_cast<std::int64_t>(s), 0);
}

const TimeReportRow* ClockSummary::post(const SummaryRow& row) {
  if (!row.hasCommand) return nullptr;
  const std::uint16_t command = row.command;
  const auto id = static_cast<std::int32_t>(row.id);
  if (command == kTimeReportCommand) {
    const auto r = TimeReportOf(id, row.unixSeconds, row.ms, kTimeReportCommand, row.length,
                                row.data);
    if (!r) return nullptr;
    postReport(*r);
    // postReport() sets lastReport_ on each of its paths. The pointer refers to that member, so
    // the next time report overwrites what it shows.
    return &*lastReport_;
  }
  if (command == 0 || !row.hasId || !row.hasLength || !row.hasData) return nullptr;
  std::uint16_t length = 0;
  const std::uint8_t* report = SensorReportOf(command, row.length, row.data, length);
  if (!report || length != kLongSensorReport) return nullptr;
  if (const auto t = PTPTimingOf(report)) {
    std::int32_t source = kOwnReport;
    // Rows other than the gateway's own start with the 16-bit source address.
    if (!IsGatewayOwnRow(command)) source = ByteView(row.data).u16(0);
    postAdjustment(id, RowStampMs(row.unixSeconds, row.ms), *t, source);
  }
  return nullptr;
}

void ClockSummary::postReport(const TimeReportRow& r) {
  ++revision_;
  all_.add(r);
  const std::int64_t k = intervalOf(r.stampNs);
  auto [it, fresh] = intervals_.try_emplace(k);
  if (fresh) {
    it->second.k = k;
    it->second.intervalS = intervalS_;
    it->second.startUnix = r.unixSeconds;
    it->second.startMs = r.ms;
    if (nodeCap_ != kNoNodeCap && intervals_.size() > intervalCap_) {
      // The size is tested after the insertion, so the new interval may itself be the lowest. It
      // then counts in the totals only, and currentInterval() returns null because currentK_ names
      // an interval not in the map. Otherwise the lowest is another entry, and erasing it leaves
      // `it` valid for the lines below.
      if (intervals_.begin() == it) {
        intervals_.erase(it); // older than all kept: nothing to show it for
        currentK_ = k;
        lastReport_ = r;
        return;
      }
      intervals_.erase(intervals_.begin());
    }
  }
  it->second.stats.add(r);
  currentK_ = k;
  lastReport_ = r;

  const bool inStep = absOf(r.offsetNs) <= kSettleOffsetNs;
  constexpr std::uint32_t kMask = (1u << kSettleReports) - 1;
  // The newest report enters at bit 0 and the mask keeps ten bits. One outlier after ten good
  // reports leaves a count of 9, and it takes ten more good ones to push its bit out and reach 10
  // again.
  recentBits_ = ((recentBits_ << 1) | (inStep ? 1u : 0u)) & kMask;
  recentCount_ = std::min(recentCount_ + 1, kSettleReports);
  recentInStep_ = __builtin_popcount(recentBits_);

  if (perNode_ == 0 || total_ == 0) return;
  // Read before the ring changes: frontMoved() needs the old key to find the entry in `oldest_`.
  const std::uint64_t before = frontSeq(kGatewaySlot);
  // Makes room here instead of leaving it to push_back(), which would drop the oldest entry
  // without historySize_ knowing.
  if (gateway_.size() >= gateway_.capacity()) {
    gateway_.pop_front();
    --historySize_;
  }
  gateway_.push_back({r, ++seq_});
  ++historySize_;
  frontMoved(kGatewaySlot, before);
  trimHistory();
}

void ClockSummary::postAdjustment(std::int32_t id, std::int64_t stampMs, const PTPTimingReport& t,
                                  std::int32_t source) {
  const std::uint64_t device = ByteView(std::span<const std::uint8_t>(t.report, 8)).u64(0);
  auto found = index_.find(device);
  ClockNode* node;
  bool fresh = false;
  if (found == index_.end()) {
    if (nodeCap_ == 0) return;
    // Evicting comes before taking a slot, so the slot just freed is reused and slots_ does not
    // grow past the cap.
    if (index_.size() >= nodeCap_) evictOldestNode();
    std::uint32_t slot;
    if (!freeSlots_.empty()) {
      slot = freeSlots_.back();
      freeSlots_.pop_back();
      slots_[slot] = ClockNode{};
    } else {
      slot = static_cast<std::uint32_t>(slots_.size());
      slots_.emplace_back();
    }
    index_.emplace(device, slot);
    // Taken only after emplace_back(), which may move the whole vector.
    node = &slots_[slot];
    node->device = device;
    node->firstSeen = ++heard_;
    node->lru = lru_.insert(lru_.end(), slot);
    fresh = true;
  } else {
    node = &slots_[found->second];
    // Splicing moves the element to the recent end without allocating, and node->lru stays valid.
    lru_.splice(lru_.end(), lru_, node->lru);
  }
  node->lastHeard = ++heard_;
  if (source == kOwnReport)
    node->gateway = true;
  else
    node->address = source;
  ++revision_;
  // A report that repeats the last adjustment time has already refreshed the node's recency and
  // address, but adds nothing to the statistics. `fresh` is needed because the stored time starts
  // at zero and a first report with time zero would pass for a repeat.
  if (!fresh && t.timeS == node->lastTimeS && t.timeNS == node->lastTimeNS) return;
  node->lastTimeS = t.timeS;
  node->lastTimeNS = t.timeNS;
  node->master = t.master;
  node->adjust.add(t.adjust);
  node->delay.add(t.delay);
  node->tick.add(t.tick);

  const std::int64_t k = intervalOf(static_cast<Int128>(stampMs) * kNsPerMs);
  // Only one interval is held per node, so a report in any other one, earlier ones included,
  // starts the sums again.
  if (node->intervalAdjust.count() == 0 || node->intervalK != k) {
    node->intervalK = k;
    node->intervalAdjust = {};
  }
  node->intervalAdjust.add(t.adjust);

  if (perNode_ == 0 || total_ == 0) return;
  const auto slot = static_cast<std::uint32_t>(node - slots_.data());
  const std::uint64_t before = frontSeq(slot);
  node->history.push_back({id, stampMs, t.adjust, ++seq_});
  ++historySize_;
  // The entry is added before the limit is applied, so at most one has to go. With the default of
  // 10000 per node, the limit here is kAdjustHistoryPerNode, 2000.
  if (node->history.size() > std::min(perNode_, kAdjustHistoryPerNode)) {
    node->history.pop_front();
    --historySize_;
  }
  frontMoved(slot, before);
  trimHistory();
}

// seq_ is raised before each use, so real numbers start at 1 and 0 can stand for an empty history.
std::uint64_t ClockSummary::frontSeq(std::uint32_t slot) const {
  if (slot == kGatewaySlot) return gateway_.empty() ? 0 : gateway_.front().seq;
  const auto& h = slots_[slot].history;
  return h.empty() ? 0 : h.front().seq;
}

// Keeps `oldest_` in step once the history of `slot` changed; `before` is the posting order of
// its oldest entry before (0: it had none). The set's node is reused, so nothing is allocated
// once every history is there.
void ClockSummary::frontMoved(std::uint32_t slot, std::uint64_t before) {
  const std::uint64_t now = frontSeq(slot);
  if (now == before) return;
  if (before != 0) {
    // A set's keys cannot be changed in place, so the entry is taken out, rewritten and put back:
    // {5, slot} becomes {9, slot} when entry 5 was dropped and 9 is now the front. If the history
    // became empty, the extracted entry is simply discarded.
    auto entry = oldest_.extract({before, slot});
    if (now != 0 && !entry.empty()) {
      entry.value() = {now, slot};
      oldest_.insert(std::move(entry));
      return;
    }
  }
  if (now != 0) oldest_.insert({now, slot});
}

void ClockSummary::trimHistory() {
  while (historySize_ > total_ && !oldest_.empty()) {
    // The pair is copied, not referenced, since frontMoved() takes this very entry out of the set.
    const auto [seq, slot] = *oldest_.begin();
    if (slot == kGatewaySlot)
      gateway_.pop_front();
    else
      slots_[slot].history.pop_front();
    --historySize_;
    frontMoved(slot, seq);
  }
}

void ClockSummary::evictOldestNode() {
  if (lru_.empty()) return;
  const std::uint32_t slot = lru_.front();
  lru_.pop_front();
  ClockNode& n = slots_[slot];
  // The set entry, the size and the index are all found through the node's own fields, so they
  // must be settled before the node is reset. A device heard again later starts as a new node with
  // empty statistics and a new place in the order.
  if (!n.history.empty()) oldest_.erase({n.history.front().seq, slot});
  historySize_ -= n.history.size();
  index_.erase(n.device);
  n = ClockNode{};
  freeSlots_.push_back(slot);
}

const ClockInterval* ClockSummary::currentInterval() const {
  if (!lastReport_) return nullptr;
  const auto it = intervals_.find(currentK_);
  return it == intervals_.end() ? nullptr : &it->second;
}

std::vector<const ClockNode*> ClockSummary::nodes() const {
  std::vector<const ClockNode*> out;
  out.reserve(index_.size());
  for (const auto& [device, slot] : index_) out.push_back(&slots_[slot]);
  // The index is unordered; firstSeen values are unique, so the order is fully determined. The
  // pointers refer into slots_ and hold only until the summary next changes.
  std::sort(out.begin(), out.end(),
            [](const ClockNode* a, const ClockNode* b) { return a->firstSeen < b->firstSeen; });
  return out;
}

void ClockSummary::rebuild(const TVellBufDataset& bdsPackets) {
  clear();
  const ClockRowFields row(bdsPackets);
  for (std::size_t pos = 0; pos < bdsPackets.recordCount(); ++pos) {
    // Makes the record at `pos` the active one, which the fields looked up once in `row` then
    // read.
    ActiveRowScope scope(bdsPackets, pos);
    post(row);
  }
}

std::string ClockIntervalLine(const ClockInterval& in) {
  std::string max;
  // printf has no conversion for a 128-bit integer, so the largest offset is turned into text
  // first.
  AppendJsonInt(max, in.stats.offset.maxAbs());
  const auto start = RowTimeText(in.startUnix, in.startMs);
  const auto begins = in.beginsText();
  char line[256];
  std::snprintf(line, sizeof line,
                "%s interval %s: reports %llu rms %.0f max %s tick %.0f +/- %.0f",
                start ? start->c_str() : "-", begins ? begins->c_str() : "-",
                static_cast<unsigned long long>(in.stats.reports()), in.stats.offset.rms(),
                max.c_str(), in.stats.tick.mean(), in.stats.tick.sd());
  return line;
}

void WriteClockHistoryCsv(Stream& out, const ClockSummary& summary) {
  std::string text = "Id,Time,Node ns,Offset ns,Tick ns";
  for (const ReportPoint& p : summary.reportHistory()) {
    const TimeReportRow& r = p.report;
    text += '\n';
    AppendJsonInt(text, r.id);
    text += ',';
    if (const auto t = RowTimeText(r.unixSeconds, r.ms)) text += *t;
    text += ',';
    AppendJsonInt(text, r.nodeNs);
    text += ',';
    AppendJsonInt(text, r.offsetNs);
    text += ',';
    AppendJsonInt(text, r.tick);
    // Written out in pieces, so the text in memory stays near kCsvPieceSize however long the
    // history is. The call after the loop writes what remains, which is the header alone when
    // there are no reports.
    if (text.size() >= kCsvPieceSize) {
      out.writeBuffer(text);
      text.clear();
    }
  }
  out.writeBuffer(text);
}

void ExportClockHistoryCsv(const std::string& path, const ClockSummary& summary) {
  SafeFileWriter file(path);
  WriteClockHistoryCsv(file.stream(), summary);
  // Reached only if the writing did not throw, so an incomplete file does not replace the one at
  // `path`.
  file.commit();
}

const char* ClockStateWord(DisciplineState discipline, const ClockSummary& summary) {
  if (discipline == DisciplineState::NoReference) return "no reference";
  if (discipline == DisciplineState::Settling) return "settling";
  if (discipline == DisciplineState::InStep) return "in step";
  // Without a connection and with at least one report, or with a reference held, the word is
  // decided by the latest reports below.
  if (discipline == DisciplineState::NotRunning && !summary.lastReport()) return "no reference";
  // Both counts are needed in full: nine reports, all within the limit, still read as settling,
  // and the tenth makes it in step.
  if (summary.recentCount() == ClockSummary::kSettleReports &&
      summary.recentInStep() == ClockSummary::kSettleReports)
    return "in step";
  return "settling";
}

} // namespace motlin
