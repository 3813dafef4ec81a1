/*
 * Keeps running statistics per node from packet rows handed to post() one at a time, either by
 * RebuildNodeSummary or by the handler that ChainNodeSummary installs. A node is found by its
 * device number once a sensor report has tied its short address to one, and by the address alone
 * before that; the first such report merges the two histories. Nodes live in slots_ and are named
 * by index, linked from newest to oldest by last row, so that trim() can drop the one unheard for
 * longest. Created and dropped nodes are journalled by uid until takeChanges() collects them.
 */
#include "survey/node_summary.h"

#include "decode/app_messages.h"
#include "decode/byte_view.h"
#include "decode/sensor_report.h"
#include "measure/measure_tables.h"
#include "store/vell_buf_dataset.h"

#include "survey/json_text.h"

#include <algorithm>
#include <memory>

namespace motlin {

namespace {

constexpr std::uint16_t kReceiveDataIndication = 0x4687;
constexpr std::size_t kChangeLimit = 4096; // beyond this a view relists every node

} // namespace

std::int64_t RowLocalMs(std::int64_t seconds, std::int64_t ms) {
  return RowTimeMs(seconds, ms);
}

std::int64_t MsBetween(std::int64_t later, std::int64_t earlier) {
  return SaturatingSub(later, earlier);
}

double NodeInfo::temperatureC() const {
  return static_cast<double>(rawTemperature) * kTempScale - kTempOffset;
}

double NodeInfo::voltageV() const {
  return static_cast<double>(rawVoltage) / kVoltDivisor;
}

// Returns 0 when the last row had no time, which is also a real time, so check lastHasTime before
// using the result.
std::int64_t NodeInfo::lastHeardMs() const {
  return lastHasTime ? RowLocalMs(lastUnixSeconds, lastMs) : 0;
}

// The median of the stored gaps, the upper one when their number is even: 100, 900, 200, 300 gives
// 300. One very long gap therefore hardly moves it. Zero means that no gap is known yet.
std::int64_t NodeInfo::usualIntervalMs() const {
  if (gapCount == 0) return 0;
  // nth_element reorders what it works on, so it gets a copy and the ring keeps its order.
  std::array<std::uint32_t, kGapHistory> g = gaps;
  const auto mid = g.begin() + gapCount / 2;
  std::nth_element(g.begin(), mid, g.begin() + gapCount);
  return *mid;
}

std::int64_t NodeInfo::silentAfterMs() const {
  // The lower bound also covers a node with no gaps yet, whose usual interval is 0.
  return std::max<std::int64_t>(3 * usualIntervalMs(), kMinSilenceMs);
}

bool NodeInfo::silentAt(std::int64_t nowMs) const {
  return lastHasTime && silentFor(MsBetween(nowMs, lastHeardMs()));
}

void NodeInfo::addSilence(const NodeSilence& silence, std::int64_t gapMs) {
  ++silences;
  silentTotalMs += gapMs;
  longestSilenceMs = std::max(longestSilenceMs, gapMs);
  // A ring: once it is full, the newest silence overwrites the oldest, while the totals above
  // still count them all.
  lastSilences[silenceNext] = silence;
  silenceNext = static_cast<std::uint8_t>((silenceNext + 1) % kSilenceHistory);
  if (silenceCount < kSilenceHistory) ++silenceCount;
}

// Measures against the time of the last row posted, not the clock, so a stored capture gives the
// same answer whenever it is read.
bool NodeSummary::silentAtEnd(const NodeInfo& node) const {
  return packets_ > 0 && last_.hasTime && node.silentAt(RowLocalMs(last_.unixSeconds, last_.ms));
}

// At least one node is allowed, since the node of the row being posted is never dropped.
NodeSummary::NodeSummary(std::size_t maxNodes) : maxNodes_(std::max<std::size_t>(maxNodes, 1)) {}

std::vector<std::pair<std::uint16_t, std::uint64_t>> NodeSummary::commandCounts() const {
  std::vector<std::pair<std::uint16_t, std::uint64_t>> out(commands_.begin(), commands_.end());
  std::sort(out.begin(), out.end());
  return out;
}

void NodeSummary::clear() {
  // Removals are journalled while the slots still exist. nextUid_ and the journal are not reset,
  // so uids from before the clear are not given out again.
  for (std::size_t s = 0; s < slots_.size(); ++s)
    if (slots_[s].alive_) journal(slots_[s].uid, false);
  slots_.clear();
  free_.clear();
  count_ = 0;
  newest_ = oldest_ = -1;
  byDevice_.clear();
  byAddress_.clear();
  bound_.clear();
  commands_.clear();
  packets_ = seq_ = dropped_ = 0;
  first_ = last_ = SummaryRow{};
}

void NodeSummary::journal(std::uint64_t uid, bool added) {
  if (changes_.overflow) return;
  if (changes_.added.size() + changes_.removed.size() >= kChangeLimit) {
    // Past the limit the partial lists are worthless, so they are emptied and only the flag
    // remains until takeChanges() starts a new journal.
    changes_.added.clear();
    changes_.removed.clear();
    changes_.overflow = true;
    return;
  }
  (added ? changes_.added : changes_.removed).push_back(uid);
}

NodeSummary::Changes NodeSummary::takeChanges() {
  Changes taken = std::move(changes_);
  changes_ = Changes{};
  return taken;
}

// Reuses a freed slot or adds one, and returns its index. It may grow slots_, so callers take
// references into it only after this call.
std::int32_t NodeSummary::newNode() {
  std::int32_t s;
  if (!free_.empty()) {
    s = free_.back();
    free_.pop_back();
    // Wipes what the previous node left in the slot, including its counters and history.
    slots_[static_cast<std::size_t>(s)] = NodeInfo{};
  } else {
    s = static_cast<std::int32_t>(slots_.size());
    slots_.emplace_back();
  }
  NodeInfo& n = slots_[static_cast<std::size_t>(s)];
  n.alive_ = true;
  n.uid = nextUid_++;
  n.firstSeq = n.lastSeq = seq_;
  ++count_;
  // Linked as the newest: it is about to count the row being posted.
  n.older_ = newest_;
  if (newest_ >= 0) slots_[static_cast<std::size_t>(newest_)].newer_ = s;
  newest_ = s;
  if (oldest_ < 0) oldest_ = s;
  journal(n.uid, true);
  return s;
}

// Joins the two neighbours in the list, or moves newest_ or oldest_ when s is at an end. The slot
// itself stays alive; the caller relinks or frees it.
void NodeSummary::unlink(std::int32_t s) {
  NodeInfo& n = slots_[static_cast<std::size_t>(s)];
  if (n.newer_ >= 0)
    slots_[static_cast<std::size_t>(n.newer_)].older_ = n.older_;
  else
    newest_ = n.older_;
  if (n.older_ >= 0)
    slots_[static_cast<std::size_t>(n.older_)].newer_ = n.newer_;
  else
    oldest_ = n.newer_;
  n.newer_ = n.older_ = -1;
}

// Moves a node to the newest end, which keeps the list in order of last row.
void NodeSummary::touch(std::int32_t s) {
  if (newest_ == s) return;
  unlink(s);
  NodeInfo& n = slots_[static_cast<std::size_t>(s)];
  n.older_ = newest_;
  if (newest_ >= 0) slots_[static_cast<std::size_t>(newest_)].newer_ = s;
  newest_ = s;
  if (oldest_ < 0) oldest_ = s;
}

// Removes the node from its map, the list and the count, then offers the slot for reuse. bound_ is
// left alone, so a later row from a known address makes a node for the same device again.
void NodeSummary::dropNode(std::int32_t s) {
  NodeInfo& n = slots_[static_cast<std::size_t>(s)];
  // A device node may have a short address too, but byAddress_ holds only nodes without a device,
  // so just one map needs erasing.
  if (n.hasDevice) {
    byDevice_.erase(n.device);
  } else if (n.hasShort) {
    const auto it = byAddress_.find(n.shortAddress);
    if (it != byAddress_.end() && it->second == s) byAddress_.erase(it);
  }
  unlink(s);
  journal(n.uid, false);
  n.alive_ = false;
  n.neighbours = {};
  free_.push_back(s);
  --count_;
}

void NodeSummary::trim(std::int32_t keep) {
  // With a limit of 2 and nodes A and B, a row from C makes three, so the older of A and B goes
  // and dropped_ rises by one. The test on keep protects the node just posted.
  while (count_ > maxNodes_ && oldest_ >= 0 && oldest_ != keep) {
    dropNode(oldest_);
    ++dropped_;
  }
}

std::int32_t NodeSummary::deviceNode(std::uint64_t device) {
  // One lookup serves both finding and inserting; the -1 is replaced at once by the new slot's
  // index.
  const auto [it, inserted] = byDevice_.try_emplace(device, -1);
  if (inserted) {
    it->second = newNode();
    NodeInfo& n = slots_[static_cast<std::size_t>(it->second)];
    n.hasDevice = true;
    n.device = device;
  }
  return it->second;
}

std::int32_t NodeSummary::addressNode(std::uint16_t address) {
  const auto [it, inserted] = byAddress_.try_emplace(address, -1);
  if (inserted) {
    it->second = newNode();
    NodeInfo& n = slots_[static_cast<std::size_t>(it->second)];
    n.hasShort = true;
    n.shortAddress = address;
  }
  return it->second;
}

// Adds one row to a node. The gap is measured against the last* fields, so these are overwritten
// only at the end. If either row has no time, no gap is recorded.
void NodeSummary::count(NodeInfo& n, const SummaryRow& row) {
  if (n.packets == 0) {
    n.firstId = row.id;
    n.firstSeq = seq_;
  } else if (row.hasTime && n.lastHasTime) {
    // Both ends come from the rows and may be anywhere in the 64-bit range.
    const std::int64_t gap = MsBetween(RowLocalMs(row.unixSeconds, row.ms), n.lastHeardMs());
    // Tested before the gap enters the ring, so its own length is not yet among the gaps that
    // usualIntervalMs() looks at.
    if (n.silentFor(gap))
      n.addSilence({n.lastUnixSeconds, n.lastMs, row.unixSeconds, row.ms, seq_}, gap);
    // Rows that go back in time count as a gap of 0, and gaps beyond about 49.7 days are held at
    // the 32-bit maximum.
    n.gaps[n.gapNext] = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(gap, 0, std::numeric_limits<std::uint32_t>::max()));
    n.gapNext = static_cast<std::uint8_t>((n.gapNext + 1) % NodeInfo::kGapHistory);
    if (n.gapCount < NodeInfo::kGapHistory) ++n.gapCount;
  }
  ++n.packets;
  n.lastId = row.id;
  n.lastSeq = seq_;
  n.lastHasTime = row.hasTime;
  n.lastUnixSeconds = row.unixSeconds;
  n.lastMs = row.ms;
}

namespace {

// The silences of both as one history: sums added, the newest kept in the order they were found.
void mergeSilences(NodeInfo& into, const NodeInfo& from) {
  std::array<NodeSilence, 2 * NodeInfo::kSilenceHistory> all;
  std::size_t n = 0;
  into.forSilences([&](const NodeSilence& s) { all[n++] = s; });
  from.forSilences([&](const NodeSilence& s) { all[n++] = s; });
  std::stable_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n),
                   [](const NodeSilence& a, const NodeSilence& b) { return a.seq < b.seq; });
  const std::size_t keep = std::min(n, NodeInfo::kSilenceHistory);
  into.lastSilences = {};
  // Takes the last entries of the sorted list: if the history held 4 and there were 6 silences,
  // entries 2 to 5 would stay.
  for (std::size_t i = 0; i < keep; ++i) into.lastSilences[i] = all[n - keep + i];
  into.silenceCount = static_cast<std::uint8_t>(keep);
  // When the ring is full this is 0, where the oldest entry lies, so addSilence() overwrites that
  // one next; otherwise it is the first free place.
  into.silenceNext = static_cast<std::uint8_t>(keep % NodeInfo::kSilenceHistory);
  into.silences += from.silences;
  into.silentTotalMs += from.silentTotalMs;
  into.longestSilenceMs = std::max(into.longestSilenceMs, from.longestSilenceMs);
}

} // namespace

// Folds the history of an address into that of its device. The caller drops from afterwards, or
// its packets would be counted twice.
void NodeSummary::mergeInto(NodeInfo& into, const NodeInfo& from) {
  if (from.packets == 0) return;
  if (into.packets == 0) {
    // Its history is the address's history so far.
    into.firstId = from.firstId;
    // The device takes over the address's place in reading order, instead of standing where its
    // first report came.
    into.firstSeq = from.firstSeq;
    into.lastId = from.lastId;
    into.lastSeq = from.lastSeq;
    into.lastHasTime = from.lastHasTime;
    into.lastUnixSeconds = from.lastUnixSeconds;
    into.lastMs = from.lastMs;
    into.gaps = from.gaps;
    into.gapCount = from.gapCount;
    into.gapNext = from.gapNext;
  } else {
    // Both have history: the earlier first row and the later last row win. The gaps of into stay
    // as they are, since two interleaved series cannot be joined into one.
    if (from.firstSeq < into.firstSeq) {
      into.firstSeq = from.firstSeq;
      into.firstId = from.firstId;
    }
    if (from.lastSeq > into.lastSeq) {
      into.lastSeq = from.lastSeq;
      into.lastId = from.lastId;
      into.lastHasTime = from.lastHasTime;
      into.lastUnixSeconds = from.lastUnixSeconds;
      into.lastMs = from.lastMs;
    }
  }
  mergeSilences(into, from);
  into.packets += from.packets;
  into.heartbeats += from.heartbeats;
  into.ptpMessages += from.ptpMessages;
  into.sensorReports += from.sensorReports;
  // Neighbours are a snapshot, not a sum, so the list of the later heartbeat replaces the other.
  if (from.hasHeartbeat && (!into.hasHeartbeat || from.heartbeatSeq > into.heartbeatSeq)) {
    into.hasHeartbeat = true;
    into.heartbeatSeq = from.heartbeatSeq;
    into.neighbours = from.neighbours;
  }
}

// Takes the next row: it updates the totals, finds or creates the node, reads the payload, then
// counts the row for that node. Rows without a command, and those that are neither a sensor report
// nor an indication, count only in the totals.
void NodeSummary::post(const SummaryRow& row) {
  ++seq_;
  if (packets_ == 0) first_ = row;
  last_ = row;
  // The stored rows outlive this call, so they keep no reference to the payload.
  first_.data = last_.data = {};
  ++packets_;
  if (row.hasCommand) ++commands_[row.command];
  if (!row.hasCommand) return;

  const ByteView data(row.data);
  const bool indication = row.command == kReceiveDataIndication;
  std::uint16_t reportLength = 0;
  const std::uint8_t* report = SensorReportOf(row.command, row.length, row.data, reportLength);
  std::int32_t s = -1;
  if (report) {
    const ByteView r(std::span<const std::uint8_t>(report, reportLength));
    s = deviceNode(r.u64(0));
    if (indication) {
      const std::uint16_t source = data.u16(0);
      // The latest report decides: if another device later reports from this address, the rows
      // that follow go to that device.
      bound_[source] = r.u64(0);
      const auto a = byAddress_.find(source);
      if (a != byAddress_.end()) {
        const std::int32_t from = a->second;
        // Rows heard from this address before its device was known were counted on a node of their
        // own. It is never s, as nodes in byAddress_ have no device.
        mergeInto(slots_[static_cast<std::size_t>(s)], slots_[static_cast<std::size_t>(from)]);
        dropNode(from);
      }
    }
    NodeInfo& n = slots_[static_cast<std::size_t>(s)];
    if (IsGatewayOwnRow(row.command)) n.ownReports = true;
    ++n.sensorReports;
    n.hasReport = true;
    n.rawTemperature = r.u16(8);
    n.rawVoltage = r.u16(20);
    n.rawLuminance = r.u16(32);
    // Only the long form has these fields; a shorter report leaves the earlier timing values in
    // place.
    if (reportLength == kSensorReportLong) {
      n.hasTiming = true;
      n.master = r.u16(44);
      n.pathDelayNs = r.u64(46);
      n.lastAdjustNs = r.i64(54);
      n.tickNs = r.u32(72);
    }
  } else if (indication) {
    const std::uint16_t source = data.u16(0);
    const auto b = bound_.find(source);
    s = b != bound_.end() ? deviceNode(b->second) : addressNode(source);
    NodeInfo& n = slots_[static_cast<std::size_t>(s)];
    switch (ClassifyAppPayload(AppCarrier::ReceiveDataIndication, data)) {
    case AppPayloadKind::Heartbeat: {
      ++n.heartbeats;
      n.hasHeartbeat = true;
      n.heartbeatSeq = seq_;
      // Each heartbeat gives the whole list anew, so neighbours it no longer names disappear.
      n.neighbours.clear();
      const auto length = static_cast<std::uint8_t>(
          AppPayloadLength(AppCarrier::ReceiveDataIndication, data) & 0xFF);
      ForEachHeartbeatEntry(
          AppPayloadOf(AppCarrier::ReceiveDataIndication, data), length,
          [&](std::uint16_t address, std::uint8_t) { n.neighbours.push_back(address); });
      break;
    }
    case AppPayloadKind::PTPMessage:
      ++n.ptpMessages;
      break;
    default:
      break;
    }
  }
  if (s < 0) return;
  NodeInfo& n = slots_[static_cast<std::size_t>(s)];
  if (indication) {
    // A device node also remembers the address it was last heard from, without being entered in
    // byAddress_.
    n.hasShort = true;
    n.shortAddress = data.u16(0);
  }
  count(n, row);
  // Must come before trim(): once this node is the newest, the oldest end holds nodes heard from
  // less recently.
  touch(s);
  trim(s);
}

// Sorted by first row, as reused slots are in no useful order. The pointers lead into slots_, so
// do not keep them past the next post() or clear().
std::vector<const NodeInfo*> NodeSummary::nodesInReadingOrder() const {
  std::vector<const NodeInfo*> out;
  out.reserve(count_);
  for (const NodeInfo& n : slots_)
    if (n.alive_) out.push_back(&n);
  std::sort(out.begin(), out.end(),
            [](const NodeInfo* a, const NodeInfo* b) { return a->firstSeq < b->firstSeq; });
  return out;
}

// Looks the fields up by name once, so row() avoids that per packet. It keeps their addresses, so
// the dataset and its fields must outlive this object.
SummaryFieldRefs::SummaryFieldRefs(const TVellBufDataset& t)
    : id_(&t.fieldByName("Id")), unix_(&t.fieldByName("TimeStampUnix")),
      ms_(&t.fieldByName("TimeStampMs")), length_(&t.fieldByName("Length")),
      command_(&t.fieldByName("Command")), data_(&t.fieldByName("Data")) {}

// Reads the dataset's current record. Null values become 0 with their has flag false; a null ms
// has no flag and simply counts as 0.
SummaryRow SummaryFieldRefs::row() const {
  SummaryRow r;
  r.hasId = !id_->isNull();
  r.id = r.hasId ? id_->asInt64() : 0;
  r.hasTime = !unix_->isNull();
  r.unixSeconds = r.hasTime ? unix_->asInt64() : 0;
  r.ms = ms_->isNull() ? 0 : ms_->asInt64();
  r.hasLength = !length_->isNull();
  r.length = r.hasLength ? length_->asInt64() : 0;
  r.hasCommand = !command_->isNull();
  r.command = r.hasCommand ? static_cast<std::uint16_t>(command_->asInt64()) : 0;
  r.hasData = !data_->isNull();
  if (r.hasData) r.data = data_->asBytes();
  return r;
}

void RebuildNodeSummary(const TVellBufDataset& bdsPackets, NodeSummary& summary) {
  // Cleared before the check, so an inactive dataset leaves an empty summary and not the previous
  // one.
  summary.clear();
  if (!bdsPackets.active()) return;
  const SummaryFieldRefs fields(bdsPackets);
  for (std::size_t pos = 0; pos < bdsPackets.recordCount(); ++pos) {
    // Selects the record for the read that follows and must stay in scope until that read is done.
    ActiveRowScope row(bdsPackets, pos);
    summary.post(fields.row());
  }
}

// Adds the summary to the dataset's handler and keeps the one already there, which runs first. The
// summary is held by pointer and must live as long as the handler. Chaining the same summary twice
// would count each row twice.
void ChainNodeSummary(TVellBufDataset& bdsPackets, NodeSummary& summary) {
  auto before = std::move(bdsPackets.afterPost);
  bdsPackets.afterPost =
      [before = std::move(before), s = &summary,
       fields = std::make_shared<std::unique_ptr<SummaryFieldRefs>>()](TVellBufDataset& t) {
        if (before) before(t);
        if (!*fields) *fields = std::make_unique<SummaryFieldRefs>(t);
        s->post((*fields)->row());
      };
}

} // namespace motlin
