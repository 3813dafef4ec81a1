/*
 * Turns a NodeSummary and a ClockSummary into one line of JSON and back, so that the restored
 * summaries can go on counting. WriteSummaryMessage checks the caps and has SummaryCodec write the
 * private state; ReadSummaryMessage walks the top-level keys and hands each nested object to its
 * reader. Inside those objects a writer and its reader must agree on keys, their order and the
 * array lengths, since the readers take the keys in one order only. Slots, uids, list links and
 * indexes are not written but rebuilt. A value outside its bounds makes the read fail, and no
 * partly filled message is returned.
 */
#include "survey/summary_message.h"

#include "store/errors.h"
#include "survey/json_reader.h"
#include "survey/json_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace motlin {

namespace {

constexpr int kVersion = 1;
// The writers nest seven deep at most: message, nodes object, node list, node, its "silences"
// array, the list in it, and one silence. A new level in the format has to fit under this bound.
constexpr std::size_t kMaxDepth = 8;
// A heartbeat's 84 stored bytes hold no more entries of three bytes.
constexpr std::size_t kMaxNeighbours = 28;

constexpr Int128 kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr Int128 kI64Max = std::numeric_limits<std::int64_t>::max();
// Minus 2^127, built in two steps because shifting 1 by 127 would not fit the signed type. The
// maximum is then the negated minimum plus one, 2^127 - 1.
constexpr Int128 kI128Min = -(static_cast<Int128>(1) << 126) * 2;
constexpr Int128 kI128Max = -(kI128Min + 1);

// "%La" and strtold follow the locale, which the window sets from the user's: a decimal comma
// would make a text the service cannot read back.
class CLocaleScope {
public:
  // uselocale changes the locale of the calling thread only and returns the one before, which the
  // destructor puts back. Other threads keep formatting in the user's locale meanwhile.
  CLocaleScope() : previous_(uselocale(cLocale())) {}
  ~CLocaleScope() { uselocale(previous_); }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
  static locale_t cLocale() {
    // Created on first use and kept for the life of the process, so that opening a scope costs no
    // new locale object.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
  }
  locale_t previous_;
};

void num(std::string& out, Int128 v) {
  AppendJsonInt(out, v);
}

// before is the '[' that opens an array or the ',' between two elements, which lets the writers
// below spell out an array one element per line.
void num(std::string& out, char before, Int128 v) {
  out += before;
  AppendJsonInt(out, v);
}

// Hexadecimal floating point gives the exact binary value back, where a rounded decimal could
// shift the sums a little on each round trip. JSON has no such number, hence the quotes. The
// leading comma means the value can never be the first element of an array.
void longDouble(std::string& out, long double v) {
  char buf[64];
  {
    const CLocaleScope c;
    std::snprintf(buf, sizeof buf, "%La", v);
  }
  out += ",\"";
  out += buf;
  out += '"';
}

// The text is copied because strtold needs a terminator, which a string_view does not promise; 40
// characters at most leave room for it in the 48 bytes. The end pointer must reach the last
// character, so trailing text fails, and infinities and NaN are refused because they would spoil
// each later sum.
long double readLongDouble(JsonReader& r) {
  const std::string_view s = r.plainString();
  if (s.empty() || s.size() > 40) r.fail("bad long double");
  char buf[48];
  s.copy(buf, s.size());
  buf[s.size()] = '\0';
  char* end = nullptr;
  long double v;
  {
    const CLocaleScope c;
    v = std::strtold(buf, &end);
  }
  if (end != buf + s.size() || !std::isfinite(v)) r.fail("bad long double");
  return v;
}

// Writes the comma as well, so it serves for every key but the first of an object, which the
// writers put out by hand together with the opening brace.
void member(std::string& out, const char* name) {
  out += ",\"";
  out += name;
  out += "\":";
}

// hi lets a caller set a tighter bound than 64 bits; the histories use it to refuse a sequence
// number beyond the summary's own counter.
std::uint64_t readU64(JsonReader& r, std::uint64_t hi = std::numeric_limits<std::uint64_t>::max()) {
  return static_cast<std::uint64_t>(r.integer(0, hi));
}

bool readFlag(JsonReader& r) {
  return r.integer(0, 1) == 1;
}

// The next element of an array that must have one.
void item(JsonReader& r, bool first) {
  if (!r.more(first)) r.fail("array too short");
}

// more(false) also takes the closing bracket, so close has to be called exactly once behind the
// last element of each fixed-length array.
void close(JsonReader& r) {
  if (r.more(false)) r.fail("array too long");
}

} // namespace

// Reads and writes the summaries' private state; friend of the classes it restores.
struct SummaryCodec {
  // Node summary -----------------------------------------------------------------------------
  static void writeRow(std::string& out, const SummaryRow& row) {
    // The data span is left out since a summary does not keep it, and so are hasId, hasLength and
    // hasData. A row read back has these three at their default, true, and an empty span.
    num(out, '[', row.id);
    num(out, ',', row.hasTime ? 1 : 0);
    num(out, ',', row.unixSeconds);
    num(out, ',', row.ms);
    num(out, ',', row.length);
    num(out, ',', row.hasCommand ? 1 : 0);
    num(out, ',', row.command);
    out += ']';
  }

  static SummaryRow readRow(JsonReader& r) {
    SummaryRow row;
    r.beginArray();
    item(r, true);
    row.id = r.i64();
    item(r, false);
    row.hasTime = readFlag(r);
    item(r, false);
    row.unixSeconds = r.i64();
    item(r, false);
    row.ms = r.i64();
    item(r, false);
    row.length = r.i64();
    item(r, false);
    row.hasCommand = readFlag(r);
    item(r, false);
    row.command = static_cast<std::uint16_t>(r.integer(0, 0xFFFF));
    close(r);
    return row;
  }

  // The uid and the links of the recency list are missing on purpose: they only mean something
  // inside one summary. The order of the nodes in the list carries the recency instead. readNode
  // expects the keys exactly as they are put out here.
  static void writeNode(std::string& out, const NodeInfo& n) {
    out += "{\"first_seq\":";
    num(out, n.firstSeq);
    member(out, "last_seq");
    num(out, n.lastSeq);
    member(out, "device");
    if (n.hasDevice)
      num(out, n.device);
    else
      out += "null";
    member(out, "short");
    if (n.hasShort)
      num(out, n.shortAddress);
    else
      out += "null";
    member(out, "own");
    num(out, n.ownReports ? 1 : 0);
    member(out, "counts");
    num(out, '[', n.packets);
    num(out, ',', n.sensorReports);
    num(out, ',', n.heartbeats);
    num(out, ',', n.ptpMessages);
    out += ']';
    member(out, "ids");
    num(out, '[', n.firstId);
    num(out, ',', n.lastId);
    out += ']';
    member(out, "last_time");
    num(out, '[', n.lastHasTime ? 1 : 0);
    num(out, ',', n.lastUnixSeconds);
    num(out, ',', n.lastMs);
    out += ']';
    member(out, "report");
    if (n.hasReport) {
      num(out, '[', n.rawTemperature);
      num(out, ',', n.rawVoltage);
      num(out, ',', n.rawLuminance);
      out += ']';
    } else {
      out += "null";
    }
    member(out, "timing");
    if (n.hasTiming) {
      num(out, '[', n.master);
      num(out, ',', n.pathDelayNs);
      num(out, ',', n.lastAdjustNs);
      num(out, ',', n.tickNs);
      out += ']';
    } else {
      out += "null";
    }
    member(out, "heartbeat");
    if (n.hasHeartbeat) {
      // The heartbeat is a pair, its sequence number and then the list of addresses, so the array
      // stays two long even when the list is empty.
      num(out, '[', n.heartbeatSeq);
      out += ",[";
      for (std::size_t i = 0; i < n.neighbours.size(); ++i) {
        if (i) out += ',';
        num(out, n.neighbours[i]);
      }
      out += "]]";
    } else {
      out += "null";
    }
    member(out, "gaps");
    out += '[';
    // Finds the oldest gap, so the ring is written oldest first. With gapNext 5 and gapCount 5 it
    // starts at 0; with a full ring and gapNext 5 it starts at 5. Adding kGapHistory before
    // subtracting keeps the unsigned value from going below zero.
    const std::size_t start =
        (n.gapNext + NodeInfo::kGapHistory - n.gapCount) % NodeInfo::kGapHistory;
    for (std::size_t i = 0; i < n.gapCount; ++i) {
      if (i) out += ',';
      num(out, n.gaps[(start + i) % NodeInfo::kGapHistory]);
    }
    out += ']';
    member(out, "silences");
    num(out, '[', n.silences);
    num(out, ',', n.silentTotalMs);
    num(out, ',', n.longestSilenceMs);
    out += ",[";
    bool first = true;
    n.forSilences([&](const NodeSilence& s) {
      out += first ? "[" : ",[";
      first = false;
      num(out, s.fromUnixSeconds);
      num(out, ',', s.fromMs);
      num(out, ',', s.toUnixSeconds);
      num(out, ',', s.toMs);
      num(out, ',', s.seq);
      out += ']';
    });
    out += "]]}";
  }

  // n must be a fresh NodeInfo: the neighbours, gaps and silences are appended to what it holds,
  // and a member whose value is null is left as it stands.
  static void readNode(JsonReader& r, NodeInfo& n) {
    r.beginObject();
    const auto next = [&](bool first, const char* name) {
      if (!r.more(first)) r.fail("node object too short");
      r.key(name);
    };
    next(true, "first_seq");
    n.firstSeq = r.u64();
    next(false, "last_seq");
    n.lastSeq = r.u64();
    next(false, "device");
    // null() comes first and leaves any other value unread, so the number can still be taken on
    // the next line. The other optional members work the same way.
    n.hasDevice = !r.null();
    if (n.hasDevice) n.device = r.u64();
    next(false, "short");
    n.hasShort = !r.null();
    if (n.hasShort) n.shortAddress = static_cast<std::uint16_t>(r.integer(0, 0xFFFF));
    // Such a node would have no key for either index, and readNodes could not file it.
    if (!n.hasDevice && !n.hasShort) r.fail("node without device or address");
    next(false, "own");
    n.ownReports = readFlag(r);
    next(false, "counts");
    r.beginArray();
    item(r, true);
    n.packets = r.u64();
    item(r, false);
    n.sensorReports = r.u64();
    item(r, false);
    n.heartbeats = r.u64();
    item(r, false);
    n.ptpMessages = r.u64();
    close(r);
    next(false, "ids");
    r.beginArray();
    item(r, true);
    n.firstId = r.i64();
    item(r, false);
    n.lastId = r.i64();
    close(r);
    next(false, "last_time");
    r.beginArray();
    item(r, true);
    n.lastHasTime = readFlag(r);
    item(r, false);
    n.lastUnixSeconds = r.i64();
    item(r, false);
    n.lastMs = r.i64();
    close(r);
    next(false, "report");
    n.hasReport = !r.null();
    if (n.hasReport) {
      r.beginArray();
      item(r, true);
      n.rawTemperature = static_cast<std::uint16_t>(r.integer(0, 0xFFFF));
      item(r, false);
      n.rawVoltage = static_cast<std::uint16_t>(r.integer(0, 0xFFFF));
      item(r, false);
      n.rawLuminance = static_cast<std::uint16_t>(r.integer(0, 0xFFFF));
      close(r);
    }
    next(false, "timing");
    n.hasTiming = !r.null();
    if (n.hasTiming) {
      r.beginArray();
      item(r, true);
      n.master = static_cast<std::uint16_t>(r.integer(0, 0xFFFF));
      item(r, false);
      n.pathDelayNs = r.u64();
      item(r, false);
      n.lastAdjustNs = r.i64();
      item(r, false);
      n.tickNs = static_cast<std::uint32_t>(r.integer(0, 0xFFFFFFFF));
      close(r);
    }
    next(false, "heartbeat");
    n.hasHeartbeat = !r.null();
    if (n.hasHeartbeat) {
      r.beginArray();
      item(r, true);
      n.heartbeatSeq = r.u64();
      item(r, false);
      r.beginArray();
      for (bool first = true; r.more(first); first = false) {
        if (n.neighbours.size() >= kMaxNeighbours) r.fail("too many neighbours");
        n.neighbours.push_back(static_cast<std::uint16_t>(r.integer(0, 0xFFFF)));
      }
      close(r);
    }
    next(false, "gaps");
    r.beginArray();
    for (bool first = true; r.more(first); first = false) {
      if (n.gapCount >= NodeInfo::kGapHistory) r.fail("too many gaps");
      n.gaps[n.gapCount++] = static_cast<std::uint32_t>(r.integer(0, 0xFFFFFFFF));
    }
    // The gaps now lie from index 0 on, oldest first, so the next free place is gapCount. After 16
    // gaps it wraps to 0, where the oldest one stands and will be overwritten next. silenceNext
    // below follows the same rule.
    n.gapNext = static_cast<std::uint8_t>(n.gapCount % NodeInfo::kGapHistory);
    next(false, "silences");
    r.beginArray();
    item(r, true);
    n.silences = r.u64();
    item(r, false);
    n.silentTotalMs = r.integer(0, kI128Max);
    item(r, false);
    n.longestSilenceMs = static_cast<std::int64_t>(r.integer(0, kI64Max));
    item(r, false);
    r.beginArray();
    for (bool first = true; r.more(first); first = false) {
      if (n.silenceCount >= NodeInfo::kSilenceHistory) r.fail("too many silences");
      NodeSilence& s = n.lastSilences[n.silenceCount++];
      r.beginArray();
      item(r, true);
      s.fromUnixSeconds = r.i64();
      item(r, false);
      s.fromMs = r.i64();
      item(r, false);
      s.toUnixSeconds = r.i64();
      item(r, false);
      s.toMs = r.i64();
      item(r, false);
      s.seq = r.u64();
      close(r);
    }
    n.silenceNext = static_cast<std::uint8_t>(n.silenceCount % NodeInfo::kSilenceHistory);
    close(r);
    if (r.more(false)) r.fail("node object too long");
  }

  static void writeNodes(std::string& out, const NodeSummary& s) {
    out += "{\"cap\":";
    num(out, s.maxNodes_);
    member(out, "packets");
    num(out, s.packets_);
    member(out, "seq");
    num(out, s.seq_);
    member(out, "dropped");
    num(out, s.dropped_);
    member(out, "first");
    writeRow(out, s.first_);
    member(out, "last");
    writeRow(out, s.last_);
    member(out, "commands");
    out += '[';
    bool first = true;
    // commandCounts is ordered by command word and the bindings are sorted below, so the text does
    // not depend on the order in which the hash maps happen to hold their entries.
    for (const auto& [c, n] : s.commandCounts()) {
      out += first ? "[" : ",[";
      first = false;
      num(out, c);
      num(out, ',', n);
      out += ']';
    }
    out += ']';
    member(out, "bound");
    std::vector<std::pair<std::uint16_t, std::uint64_t>> bound(s.bound_.begin(), s.bound_.end());
    std::sort(bound.begin(), bound.end());
    out += '[';
    for (std::size_t i = 0; i < bound.size(); ++i) {
      out += i ? ",[" : "[";
      num(out, bound[i].first);
      num(out, ',', bound[i].second);
      out += ']';
    }
    out += ']';
    member(out, "list");
    out += '[';
    first = true;
    // Least recently heard first, so the reader rebuilds the recency order as it goes.
    for (std::int32_t n = s.oldest_; n >= 0; n = s.slots_[static_cast<std::size_t>(n)].newer_) {
      if (!first) out += ',';
      first = false;
      writeNode(out, s.slots_[static_cast<std::size_t>(n)]);
    }
    out += "]}";
  }

  // Fills s from nothing: what it held before is gone once the cap is read. Slots are handed out
  // in list order from 0, so the slot numbers and uids differ from those of the summary that was
  // written.
  static void readNodes(JsonReader& r, NodeSummary& s) {
    r.beginObject();
    const auto next = [&](bool first, const char* name) {
      if (!r.more(first)) r.fail("nodes object too short");
      r.key(name);
    };
    next(true, "cap");
    // The cap has to come first. This assignment replaces the whole summary, so anything read
    // before it would be lost, and the node list is checked against maxNodes_.
    s = NodeSummary(static_cast<std::size_t>(r.integer(1, kSummaryNodeCap)));
    next(false, "packets");
    s.packets_ = r.u64();
    next(false, "seq");
    s.seq_ = r.u64();
    next(false, "dropped");
    s.dropped_ = r.u64();
    next(false, "first");
    s.first_ = readRow(r);
    next(false, "last");
    s.last_ = readRow(r);
    next(false, "commands");
    r.beginArray();
    for (bool first = true; r.more(first); first = false) {
      r.beginArray();
      item(r, true);
      const auto c = static_cast<std::uint16_t>(r.integer(0, 0xFFFF));
      item(r, false);
      if (!s.commands_.try_emplace(c, r.u64()).second) r.fail("command listed twice");
      close(r);
    }
    next(false, "bound");
    r.beginArray();
    for (bool first = true; r.more(first); first = false) {
      r.beginArray();
      item(r, true);
      const auto a = static_cast<std::uint16_t>(r.integer(0, 0xFFFF));
      item(r, false);
      if (!s.bound_.try_emplace(a, r.u64()).second) r.fail("address bound twice");
      close(r);
    }
    next(false, "list");
    r.beginArray();
    for (bool first = true; r.more(first); first = false) {
      if (s.count_ >= s.maxNodes_) r.fail("more nodes than the cap");
      NodeInfo n;
      readNode(r, n);
      const auto slot = static_cast<std::int32_t>(s.slots_.size());
      // A node with a device is filed under the device alone, even when it also has an address;
      // byAddress_ is for address-only nodes. Two device nodes may therefore show the same short
      // address, but no device and no address-only node may come twice.
      if (n.hasDevice ? !s.byDevice_.try_emplace(n.device, slot).second
                      : !s.byAddress_.try_emplace(n.shortAddress, slot).second)
        r.fail("node listed twice");
      n.alive_ = true;
      n.uid = s.nextUid_++;
      // Each node read was heard later than the one before, so it goes to the newest end: it
      // points back to the newest so far, which points forward to it, and only the first node sets
      // oldest_. The links are slot numbers, so they stay right when slots_ grows.
      n.older_ = s.newest_;
      if (s.newest_ >= 0) s.slots_[static_cast<std::size_t>(s.newest_)].newer_ = slot;
      s.newest_ = slot;
      if (s.oldest_ < 0) s.oldest_ = slot;
      s.slots_.push_back(std::move(n));
      ++s.count_;
    }
    if (r.more(false)) r.fail("nodes object too long");
    // A view of the summary lists its nodes anew.
    s.changes_.overflow = true;
  }

  // These are the upper bounds the readers put on the same fields. A limit changed on one side
  // only would let a summary be written that cannot be read.
  static bool withinCaps(const NodeSummary& n, const ClockSummary& c) {
    return n.maxNodes_ <= kSummaryNodeCap && c.nodeCap_ <= kWindowNodeCap &&
           c.perNode_ <= kHistoryPerNode && c.total_ <= kHistoryTotal &&
           c.intervalCap_ <= kSummaryIntervalCap && c.intervalS_ >= 1 &&
           c.intervalS_ <= kMaxClockIntervalS;
  }

  // Clock summary ----------------------------------------------------------------------------
  static void writeMagnitude(std::string& out, const Magnitude& m) {
    // The order is count, sum, largest absolute value, sum of squares. The squares come last
    // because longDouble brings its own comma.
    num(out, '[', m.n_);
    num(out, ',', m.sum_);
    num(out, ',', m.maxAbs_);
    longDouble(out, m.sumSq_);
    out += ']';
  }

  static void readMagnitude(JsonReader& r, Magnitude& m) {
    r.beginArray();
    item(r, true);
    m.n_ = r.u64();
    item(r, false);
    // The sum may be negative and gets the full 128-bit range, while the largest absolute value
    // starts at 0.
    m.sum_ = r.integer(kI128Min, kI128Max);
    item(r, false);
    m.maxAbs_ = r.integer(0, kI128Max);
    item(r, false);
    m.sumSq_ = readLongDouble(r);
    close(r);
  }

  static void writeSpread(std::string& out, const Spread& s) {
    num(out, '[', s.n_);
    num(out, ',', s.base_);
    num(out, ',', s.sum_);
    longDouble(out, s.sumSq_);
    out += ']';
  }

  static void readSpread(JsonReader& r, Spread& s) {
    r.beginArray();
    item(r, true);
    s.n_ = r.u64();
    item(r, false);
    // Both the base and the sum are signed, so each is read over the full 128-bit range. They have
    // to be restored together, as they come from the same Spread.
    s.base_ = r.integer(kI128Min, kI128Max);
    item(r, false);
    s.sum_ = r.integer(kI128Min, kI128Max);
    item(r, false);
    s.sumSq_ = readLongDouble(r);
    close(r);
  }

  static void writeStats(std::string& out, const ReportStats& s) {
    out += '[';
    writeMagnitude(out, s.offset);
    out += ',';
    writeSpread(out, s.tick);
    out += ']';
  }

  static void readStats(JsonReader& r, ReportStats& s) {
    r.beginArray();
    item(r, true);
    readMagnitude(r, s.offset);
    item(r, false);
    readSpread(r, s.tick);
    close(r);
  }

  // [id, s, ms, node ns, tick]: the rest follows from these.
  static void writeReport(std::string& out, const TimeReportRow& t) {
    // The bracket opened here is left open for the caller. The last report is closed right away,
    // while a report of the history first gets its sequence number as a sixth element.
    num(out, '[', t.id);
    num(out, ',', t.unixSeconds);
    num(out, ',', t.ms);
    num(out, ',', t.nodeNs);
    num(out, ',', t.tick);
  }

  // Expects the caller to have begun the array and to close it, to match writeReport, which leaves
  // the end to its caller too.
  static TimeReportRow readReport(JsonReader& r) {
    TimeReportRow t;
    item(r, true);
    t.id = static_cast<std::int32_t>(r.integer(std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()));
    item(r, false);
    t.unixSeconds = r.i64();
    item(r, false);
    t.ms = r.i64();
    item(r, false);
    // A 48-bit count of seconds and a 32-bit count of nanoseconds.
    t.nodeNs = r.integer(0, static_cast<Int128>(0xFFFFFFFFFFFF) * 1000000000 + 0xFFFFFFFF);
    item(r, false);
    t.tick = static_cast<std::uint32_t>(r.integer(0, 0xFFFFFFFF));
    // Second 12 and 345 ms give a stamp of 12345000000 ns; with a node time of 12344999000 ns the
    // offset is 1000, positive when the stamp is ahead of the node. Int128 keeps even the largest
    // 64-bit seconds from overflowing.
    t.stampNs = (static_cast<Int128>(t.unixSeconds) * 1000 + t.ms) * 1000000;
    t.offsetNs = t.stampNs - t.nodeNs;
    return t;
  }

  static void writeClockNode(std::string& out, const ClockNode& n) {
    out += "{\"device\":";
    num(out, n.device);
    member(out, "seen");
    num(out, '[', n.firstSeen);
    num(out, ',', n.lastHeard);
    out += ']';
    member(out, "time");
    num(out, '[', n.lastTimeS);
    num(out, ',', n.lastTimeNS);
    out += ']';
    member(out, "master");
    num(out, n.master);
    member(out, "gateway");
    num(out, n.gateway ? 1 : 0);
    member(out, "address");
    num(out, n.address);
    member(out, "adjust");
    writeMagnitude(out, n.adjust);
    member(out, "delay");
    writeSpread(out, n.delay);
    member(out, "tick");
    writeSpread(out, n.tick);
    member(out, "k");
    num(out, n.intervalK);
    member(out, "interval");
    writeMagnitude(out, n.intervalAdjust);
    member(out, "history");
    out += '[';
    // The points go out from index 0 up, and the reader insists on rising sequence numbers, so the
    // history has to be held oldest first.
    for (std::size_t i = 0; i < n.history.size(); ++i) {
      const AdjustPoint& p = n.history[i];
      out += i ? ",[" : "[";
      num(out, p.id);
      num(out, ',', p.stampMs);
      num(out, ',', p.adjust);
      num(out, ',', p.seq);
      out += ']';
    }
    out += "]}";
  }

  // c is only consulted for its caps and its counter, so readClock must have read both before it
  // comes to the nodes.
  static void readClockNode(JsonReader& r, const ClockSummary& c, ClockNode& n) {
    r.beginObject();
    const auto next = [&](bool first, const char* name) {
      if (!r.more(first)) r.fail("clock node too short");
      r.key(name);
    };
    next(true, "device");
    n.device = r.u64();
    next(false, "seen");
    r.beginArray();
    item(r, true);
    n.firstSeen = r.u64();
    item(r, false);
    n.lastHeard = r.u64();
    close(r);
    next(false, "time");
    r.beginArray();
    item(r, true);
    n.lastTimeS = r.i64();
    item(r, false);
    n.lastTimeNS = static_cast<std::uint32_t>(r.integer(0, 0xFFFFFFFF));
    close(r);
    next(false, "master");
    n.master = static_cast<std::uint16_t>(r.integer(0, 0xFFFF));
    next(false, "gateway");
    n.gateway = readFlag(r);
    next(false, "address");
    // Besides the 16-bit addresses, -1 is admitted, which is why the field is a signed 32-bit one
    // and not a uint16_t like the master.
    n.address = static_cast<std::int32_t>(r.integer(-1, 0xFFFF));
    next(false, "adjust");
    readMagnitude(r, n.adjust);
    next(false, "delay");
    readSpread(r, n.delay);
    next(false, "tick");
    readSpread(r, n.tick);
    next(false, "k");
    n.intervalK = r.i64();
    next(false, "interval");
    readMagnitude(r, n.intervalAdjust);
    next(false, "history");
    // A cap of zero per node or in total means no history at all, so a single point already fails.
    // Otherwise the smaller of the summary's cap and the fixed one holds.
    const std::size_t cap =
        c.perNode_ == 0 || c.total_ == 0 ? 0 : std::min(c.perNode_, kAdjustHistoryPerNode);
    r.beginArray();
    for (bool first = true; r.more(first); first = false) {
      if (n.history.size() >= cap) r.fail("adjustment history past its cap");
      AdjustPoint p;
      r.beginArray();
      item(r, true);
      p.id = static_cast<std::int32_t>(r.integer(std::numeric_limits<std::int32_t>::min(),
                                                 std::numeric_limits<std::int32_t>::max()));
      item(r, false);
      p.stampMs = r.i64();
      item(r, false);
      p.adjust = r.i64();
      item(r, false);
      p.seq = readU64(r, c.seq_);
      close(r);
      // Sequence numbers begin at 1 and must rise strictly. readClock files each history under the
      // number of its front point, which is the lowest only if this order holds.
      if (p.seq == 0 || (!n.history.empty() && p.seq <= n.history.back().seq))
        r.fail("history out of order");
      n.history.push_back(p);
    }
    if (r.more(false)) r.fail("clock node too long");
  }

  static void writeClock(std::string& out, const ClockSummary& c) {
    out += "{\"caps\":";
    num(out, '[', c.nodeCap_);
    num(out, ',', c.perNode_);
    num(out, ',', c.total_);
    num(out, ',', c.intervalCap_);
    out += ']';
    member(out, "counters");
    num(out, '[', c.seq_);
    num(out, ',', c.heard_);
    num(out, ',', c.revision_);
    out += ']';
    member(out, "all");
    writeStats(out, c.all_);
    member(out, "intervals");
    out += '[';
    bool first = true;
    // The intervals come in rising order of k, which the reader checks. The interval length is not
    // repeated here, since the message gives it once as interval_s.
    for (const auto& [k, in] : c.intervals_) {
      out += first ? "[" : ",[";
      first = false;
      num(out, k);
      num(out, ',', in.startUnix);
      num(out, ',', in.startMs);
      out += ',';
      writeStats(out, in.stats);
      out += ']';
    }
    out += ']';
    member(out, "current_k");
    num(out, c.currentK_);
    member(out, "last_report");
    if (c.lastReport_) {
      writeReport(out, *c.lastReport_);
      out += ']';
    } else {
      out += "null";
    }
    member(out, "recent");
    // Only the bits and their count are written; the number of set bits is counted anew when
    // reading, so the two cannot disagree.
    num(out, '[', c.recentBits_);
    num(out, ',', c.recentCount_);
    out += ']';
    member(out, "reports");
    out += '[';
    first = true;
    for (const ReportPoint& p : c.gateway_) {
      if (!first) out += ',';
      first = false;
      writeReport(out, p.report);
      num(out, ',', p.seq);
      out += ']';
    }
    out += ']';
    member(out, "nodes");
    out += '[';
    first = true;
    // Nodes go out in the order of lru_ and the reader appends each at the end, so the order
    // survives although the slot numbers may change.
    for (const std::uint32_t slot : c.lru_) {
      if (!first) out += ',';
      first = false;
      writeClockNode(out, c.slots_[slot]);
    }
    out += "]}";
  }

  // Fills c in the order of the keys: caps and counters come first because the later parts are
  // checked against them. intervalS comes from the message, which must have given it before the
  // clock object.
  static void readClock(JsonReader& r, std::int64_t intervalS, ClockSummary& c) {
    r.beginObject();
    const auto next = [&](bool first, const char* name) {
      if (!r.more(first)) r.fail("clock object too short");
      r.key(name);
    };
    next(true, "caps");
    r.beginArray();
    item(r, true);
    const auto nodeCap = static_cast<std::size_t>(r.integer(0, kWindowNodeCap));
    item(r, false);
    const auto perNode = static_cast<std::size_t>(r.integer(0, kHistoryPerNode));
    item(r, false);
    const auto total = static_cast<std::size_t>(r.integer(0, kHistoryTotal));
    item(r, false);
    const auto intervalCap = static_cast<std::size_t>(r.integer(0, kSummaryIntervalCap));
    close(r);
    // Builds the summary with its caps before any state is put in, as the assignment replaces
    // everything c held.
    c = ClockSummary(intervalS, nodeCap, perNode, total, intervalCap);
    next(false, "counters");
    r.beginArray();
    item(r, true);
    c.seq_ = r.u64();
    item(r, false);
    c.heard_ = r.u64();
    item(r, false);
    c.revision_ = r.u64();
    close(r);
    next(false, "all");
    readStats(r, c.all_);
    next(false, "intervals");
    r.beginArray();
    for (bool first = true; r.more(first); first = false) {
      if (c.intervals_.size() >= c.intervalCap_) r.fail("more intervals than the cap");
      r.beginArray();
      item(r, true);
      const std::int64_t k = r.i64();
      // With k rising strictly, each new interval belongs at the end of the map. The hint below is
      // then always right, and a k given twice is refused here instead of being merged.
      if (!c.intervals_.empty() && k <= c.intervals_.rbegin()->first)
        r.fail("intervals out of order");
      ClockInterval& in = c.intervals_.emplace_hint(c.intervals_.end(), k, ClockInterval{})->second;
      // Neither the key nor the length is part of the interval's array beyond its first element,
      // so both are put back here.
      in.k = k;
      in.intervalS = intervalS;
      item(r, false);
      in.startUnix = r.i64();
      item(r, false);
      in.startMs = r.i64();
      item(r, false);
      readStats(r, in.stats);
      close(r);
    }
    next(false, "current_k");
    c.currentK_ = r.i64();
    next(false, "last_report");
    if (!r.null()) {
      r.beginArray();
      c.lastReport_ = readReport(r);
      close(r);
    }
    next(false, "recent");
    r.beginArray();
    item(r, true);
    const auto bits =
        static_cast<std::uint32_t>(r.integer(0, (1 << ClockSummary::kSettleReports) - 1));
    item(r, false);
    const auto count = static_cast<int>(r.integer(0, ClockSummary::kSettleReports));
    close(r);
    // Only the lowest count bits may be set. With a count of 3, bits 5 (101) pass, and two reports
    // are in step; bits 8 (1000) leave 1 after the shift and are refused.
    if (bits >> count != 0) r.fail("more reports in step than reports");
    c.recentBits_ = bits;
    c.recentCount_ = count;
    c.recentInStep_ = __builtin_popcount(bits);
    next(false, "reports");
    r.beginArray();
    // The reader has to refuse surplus reports itself, so that the ring never takes more than its
    // capacity and historySize_ stays equal to what is really held.
    const std::size_t ringCap = c.perNode_ == 0 || c.total_ == 0 ? 0 : c.gateway_.capacity();
    for (bool first = true; r.more(first); first = false) {
      if (c.gateway_.size() >= ringCap) r.fail("report history past its cap");
      r.beginArray();
      ReportPoint p;
      p.report = readReport(r);
      item(r, false);
      p.seq = readU64(r, c.seq_);
      close(r);
      if (p.seq == 0 || (!c.gateway_.empty() && p.seq <= c.gateway_.back().seq))
        r.fail("history out of order");
      c.gateway_.push_back(p);
      ++c.historySize_;
    }
    // oldest_ gets one entry for each history that is not empty: the sequence number of its front
    // point and the slot it belongs to. The gateway's reports have no node slot and use
    // kGatewaySlot. An empty history must have no entry, as there is no front to name.
    if (!c.gateway_.empty()) c.oldest_.insert({c.gateway_.front().seq, ClockSummary::kGatewaySlot});
    next(false, "nodes");
    r.beginArray();
    for (bool first = true; r.more(first); first = false) {
      if (c.index_.size() >= c.nodeCap_) r.fail("more clock nodes than the cap");
      // The slot is the index the node is about to get, so it has to be taken before slots_ grows.
      // The index and the list then both name the node by it.
      const auto slot = static_cast<std::uint32_t>(c.slots_.size());
      c.slots_.emplace_back();
      ClockNode& n = c.slots_.back();
      readClockNode(r, c, n);
      if (!c.index_.emplace(n.device, slot).second) r.fail("clock node listed twice");
      n.lru = c.lru_.insert(c.lru_.end(), slot);
      c.historySize_ += n.history.size();
      // Checked after each node, so that a message with many long histories stops early instead of
      // filling memory first. The same test after the loop covers the gateway's reports when no
      // node follows.
      if (c.historySize_ > c.total_) r.fail("history past its total");
      if (!n.history.empty()) c.oldest_.insert({n.history.front().seq, slot});
    }
    if (c.historySize_ > c.total_) r.fail("history past its total");
    if (r.more(false)) r.fail("clock object too long");
  }
};

// extraKeys is put in as it stands: complete members with commas between them and no braces around
// them, in the form ReadSummaryMessage collects in extra. An empty text adds nothing, not even the
// comma.
std::string WriteSummaryMessage(const NodeSummary& nodes, const ClockSummary& clock,
                                std::uint64_t history, std::string_view extraKeys) {
  if (extraKeys.size() > kMaxSummaryExtraBytes) throw Error("SUMMARY: extra keys too long");
  // A line no reader would take is refused here, where the mistake is made.
  if (!SummaryCodec::withinCaps(nodes, clock)) throw Error("SUMMARY: caps past the window's");
  std::string out = "{\"class\":\"SUMMARY\",\"v\":";
  num(out, kVersion);
  member(out, "history");
  num(out, history);
  // Has to stand before the clock, whose reader needs the interval and fails without it.
  member(out, "interval_s");
  num(out, clock.intervalS());
  member(out, "nodes");
  SummaryCodec::writeNodes(out, nodes);
  member(out, "clock");
  SummaryCodec::writeClock(out, clock);
  if (!extraKeys.empty()) {
    out += ',';
    out += extraKeys;
  }
  out += '}';
  return out;
}

// Top-level keys may come in any order, except that interval_s must precede clock. Keys it does
// not know are not an error but are kept as raw text in extra, so that they can be passed on. The
// length is checked before anything is parsed, which bounds the work a single line can cause.
SummaryMessage ReadSummaryMessage(std::string_view line) {
  if (line.size() > kMaxSummaryMessageBytes) throw FormatError("SUMMARY: longer than its bound");
  SummaryMessage m;
  try {
    JsonReader r(line, kMaxDepth);
    bool seenClass = false, seenVersion = false, seenHistory = false, seenInterval = false,
         seenNodes = false, seenClock = false;
    const auto once = [&](bool& seen) {
      if (seen) r.fail("key given twice");
      seen = true;
    };
    r.beginObject();
    for (bool first = true; r.more(first); first = false) {
      // Marks where the member begins, before its key is read, so that an unknown member can later
      // be cut out of the line together with its key.
      const std::size_t at = r.position();
      const std::string_view k = r.key();
      if (k == "class") {
        once(seenClass);
        if (r.plainString() != "SUMMARY") r.fail("not a SUMMARY");
      } else if (k == "v") {
        once(seenVersion);
        // Read over the whole 64-bit range so that another version is reported as such and not as
        // a number out of range.
        if (r.integer(kI64Min, kI64Max) != kVersion) r.fail("unknown version");
      } else if (k == "history") {
        once(seenHistory);
        m.history = r.u64();
      } else if (k == "interval_s") {
        once(seenInterval);
        m.intervalS = static_cast<std::int64_t>(r.integer(1, kMaxClockIntervalS));
      } else if (k == "nodes") {
        once(seenNodes);
        SummaryCodec::readNodes(r, m.nodes);
      } else if (k == "clock") {
        once(seenClock);
        if (!seenInterval) r.fail("clock before interval_s");
        SummaryCodec::readClock(r, m.intervalS, m.clock);
      } else {
        r.skip();
        std::string_view raw = line.substr(at, r.position() - at);
        // Blanks before the key are cut off. If nothing but blanks were found, the search would
        // give npos, and min turns that into the full length, the most remove_prefix may take.
        raw.remove_prefix(std::min(raw.find_first_not_of(" \t\r\n"), raw.size()));
        if (m.extra.size() + raw.size() + 1 > kMaxSummaryExtraBytes) r.fail("extra keys too long");
        if (!m.extra.empty()) m.extra += ',';
        m.extra += raw;
      }
    }
    r.end();
    // interval_s needs no test of its own: seenClock can only be true when the interval was seen
    // before it.
    if (!seenClass || !seenVersion || !seenHistory || !seenNodes || !seenClock)
      r.fail("keys missing");
  } catch (const FormatError& e) {
    // Puts the message's class in front of the reader's text, so that a log tells which kind of
    // line failed. The half-filled m goes away with the exception.
    throw FormatError(std::string("SUMMARY: ") + e.what());
  }
  return m;
}

} // namespace motlin
