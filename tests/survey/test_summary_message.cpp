// The SUMMARY line: summaries written part way through a capture and read back go on taking its
// rows exactly as the summaries that took them all; a hostile line is refused with a reason.

#include "capture/packet_table.h"
#include "capture/process_packet.h"
#include "node_rows.h"
#include "node_sim.h"
#include "store/errors.h"
#include "store/stream.h"
#include "survey/clock_json.h"
#include "survey/stats_report.h"
#include "survey/summary_message.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace motlin {
namespace {

// Checks that a SUMMARY line carries the whole state of a node summary and a clock summary. A
// Packets fixture is filled by simulate() or craft(), postRows() feeds a range of its rows to a
// Summaries pair, and the line written from that pair is read back into a second one. outputsOf()
// turns a pair into one text, so two histories of the same rows can be compared as strings. The
// remaining tests break a valid line piece by piece to see it refused, and build a line of extreme
// values to hold against the size constants.
struct StepClock final : LocalClock {
  LocalTime t = 0;
  LocalTime now() const override { return t; }
};

// A packet table as the window has it, filled by the receive path or with crafted rows.
struct Packets {
  // ctx is built from state, discipline and clock. Members are initialised in the order they are
  // declared, so these three must stay above it.
  ModuleState state;
  ClockDisciplineState discipline;
  StepClock clock;
  TVellBufDataset commands{"bdsCommands"}, packets{"bdsPackets"};
  ReceiveContext ctx{state, discipline, clock, nullptr};
  Packets() {
    // The packet table is set up from the command table and the state, so the command table's own
    // setup goes first. Each table is set up before it is opened, and the command rows go in once
    // theirs is open.
    state.reset(0);
    SetupCommandTable(commands);
    SetupPacketTable(packets, commands, state);
    commands.Open();
    packets.Open();
    FillMDSCommands(commands);
  }
  // A crafted row; kNoTime leaves its time stamp empty.
  static constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();
  // Splits a time in milliseconds over two fields: 1797427938250 becomes 1797427938 and 250. The
  // split suits times from 1970 on; an earlier one would leave a negative remainder in the second
  // field.
  void add(const Row& r, std::int64_t ms) {
    packets.Append();
    if (ms != kNoTime) {
      packets.fieldByName("TimeStampUnix").setInt64(ms / 1000);
      packets.fieldByName("TimeStampMs").setInt64(ms % 1000);
    }
    packets.fieldByName("Length").setInt64(r.length);
    packets.fieldByName("Command").setInt64(r.command);
    packets.fieldByName("Data").setBytes(r.data);
    packets.Post();
  }
};

// What the simulator sends over `seconds`, through the receive path.
void simulate(Packets& p, nodesim::SimConfig config, int seconds) {
  // The simulator counts in nanoseconds and the clock in milliseconds, hence the divisions by
  // 1'000'000 below: this start is 1'797'000'000'000 on the clock.
  const std::int64_t t0 = 1'797'000'000'000'000'000;
  nodesim::NodeSim sim(config, t0);
  std::vector<nodesim::OutFrame> out;
  sim.start(t0, out);
  p.clock.t = t0 / 1'000'000;
  // The constructor reset the state at time 0; this starts it again at the simulated time, before
  // the first bytes are processed.
  p.state.reset(p.clock.t);
  // Each turn feeds the frames in `out` to the receive buffer, lets ProcessPacket make rows of
  // them, then asks for the next due time. The first turn takes what start() gave.
  for (;;) {
    for (const auto& f : out) p.state.strRxBuf.append(f.bytes.begin(), f.bytes.end());
    ProcessPacket(p.state.strRxBuf, p.packets, false, p.ctx);
    const std::int64_t due = sim.nextDue();
    // Leaves before anything later than the end is made; output due exactly at t0 + seconds is
    // still taken.
    if (due > t0 + seconds * 1'000'000'000ll) break;
    out.clear();
    sim.emitNext(due, out);
    // The clock moves to the due time before the next turn processes the frames, so rows are
    // stamped with the time their frames were due, cut to whole milliseconds.
    p.clock.t = due / 1'000'000;
  }
}

// Rows of no simulator: times missing, equal and going back, silences past the history,
// addresses merged into their device, time reports and long reports.
void craft(Packets& p) {
  std::int64_t t = 1797427938000;
  // Goes up by one with each time report, so no two of them carry the same node time.
  std::uint32_t nodeSeconds = 1000;
  // Makes a 14-byte report: six bytes of seconds, four of nanoseconds, four of tick. An offset of
  // 15 ms gives 15000000 ns and a tick of 1000 + 15 % 7 = 1001.
  const auto timeReport = [&](std::int64_t offsetMs) {
    Row r = other(kTimeReportCommand);
    r.length = 14;
    put(r.data, 0, nodeSeconds++, 6);
    put(r.data, 6, static_cast<std::uint64_t>(offsetMs) * 1000000 % 1000000000, 4);
    put(r.data, 10, 1000 + offsetMs % 7, 4);
    return r;
  };
  // Each round makes ten rows and some rounds one or two more, 253 in all. t moves on 3 s within a
  // round and 25 to 48 s after it, so the rows span about 948 s.
  for (int c = 0; c < 24; ++c) {
    for (int i = 0; i < 3; ++i, t += 1000) {
      p.add(heartbeat(static_cast<std::uint16_t>(0x0030 + c % 3), {0x0001, 0x0002}), t);
      Row own = report(0xE101, 0x77, 76);
      put(own.data, 62, 1797427000 + 3 * c + i, 6); // a new adjustment each time
      // The adjustment is signed: c = 0, i = 2 gives -1998, which the cast turns into its 64-bit
      // two's complement pattern for the eight bytes at 54.
      put(own.data, 54, static_cast<std::uint64_t>(c * 100 - i * 999), 8);
      // Rounds 0, 5, 10, 15 and 20 store these rows without a time, while the rows around them
      // keep theirs.
      p.add(own, c % 5 == 0 ? Packets::kNoTime : t);
      p.add(timeReport(c * 13 + i), t + 250);
    }
    // Rounds 1, 5 and 9 pick addresses 0x0031, 0x0032 and 0x0030. Each has sent heartbeats by
    // then, so there is earlier data to merge.
    if (c % 4 == 1) p.add(report(0x4687, 0xA0 + c % 3, 76, 0x0030 + c % 3), t); // binds, merges
    if (c % 6 == 2) p.add(heartbeat(0x0031, {}), t - 40000); // the clock went back
    if (c % 7 == 3) p.add(heartbeat(0x0032, {}), t);         // equal times
    p.add(other(0xE102), Packets::kNoTime);
    // The pause grows by a second each round, from 25 s to 48 s, so no two silences between rounds
    // are equally long.
    t += 25000 + 1000 * c;
  }
}

// Filled by position in the cases below, so the order of the fields matters: {12, 5, 7, 30, 4, 5}
// means 12 nodes, 5 clock nodes, 7 points per node, 30 in total, 4 intervals of 5 s.
struct Caps {
  std::size_t nodes, clockNodes, perNode, total, intervals;
  std::int64_t intervalS;
};

// The two summaries that share one SUMMARY line. They are kept together because a line is only
// meaningful when both have taken the same rows.
struct Summaries {
  NodeSummary nodes;
  ClockSummary clock;
  // ClockSummary takes the interval length first, although Caps holds it last.
  explicit Summaries(const Caps& c)
      : nodes(c.nodes), clock(c.intervalS, c.clockNodes, c.perNode, c.total, c.intervals) {}
  // Takes both by value, so a caller can hand over copies or move its own summaries in.
  Summaries(NodeSummary n, ClockSummary c) : nodes(std::move(n)), clock(std::move(c)) {}
};

// Posts the rows from `from` up to but not including `to`, so calls over 0..k and k..n cover each
// row once. Equal bounds post nothing; `to` must not pass the record count.
void postRows(const TVellBufDataset& packets, std::size_t from, std::size_t to, Summaries& s) {
  const SummaryFieldRefs nodeFields(packets);
  const ClockRowFields clockFields(packets);
  for (std::size_t pos = from; pos < to; ++pos) {
    // The field readers are made once, outside the loop, and read whichever row is active. This
    // scope makes row `pos` the active one for both posts.
    const ActiveRowScope row(packets, pos);
    s.nodes.post(nodeFields.row());
    s.clock.post(clockFields);
  }
}

// What the tools print of both summaries, and the chart history the page draws.
std::string outputsOf(const Summaries& s) {
  // Everything goes into one string, so a single comparison covers the JSON, the table, the CSV,
  // the history points and the recent counts.
  std::string out;
  AppendStatsJson(out, s.nodes);
  AppendStatsTable(out, s.nodes);
  AppendClockSummaryJson(out, s.clock);
  MemoryStream csv;
  WriteClockHistoryCsv(csv, s.clock);
  out.append(csv.data().begin(), csv.data().end());
  for (const ClockNode* n : s.clock.nodes())
    for (const AdjustPoint& p : n->history)
      out += std::to_string(p.id) + ':' + std::to_string(p.adjust) + ' ';
  out += std::to_string(s.clock.recentInStep()) + '/' + std::to_string(s.clock.recentCount());
  return out;
}

// For several cut points k, a pair takes the first k rows, goes through a line and takes the rest.
// Its outputs and its own line must then equal those of a pair that took all n rows without a
// break.
TEST(SummaryMessage, ARestoredSummaryGoesOnAsTheOriginal) {
  struct Case {
    const char* name;
    std::function<void(Packets&)> fill;
    Caps caps;
  };
  const Caps window{kSummaryNodeCap, kWindowNodeCap,      kHistoryPerNode,
                    kHistoryTotal,   kSummaryIntervalCap, 60};
  // Two of the six nodes fall silent from 5 s to 30 s, given in nanoseconds. The run lasts 60 s,
  // so it also covers the time after the silence.
  nodesim::SimConfig silent;
  silent.nodes = 6;
  silent.rate = 4;
  silent.silentNodes = {2, 5};
  silent.silentFromNs = 5'000'000'000;
  silent.silentToNs = 30'000'000'000;
  nodesim::SimConfig flood;
  flood.nodes = 4;
  flood.rate = 3;
  flood.floodRate = 40;
  // Two cases use the window's caps and two use small ones. With 5 s intervals a 40 s run needs
  // more than the 4 allowed, and the crafted 948 s in 7 s intervals go far past 2, so old entries
  // have to give way before and after the cut.
  const Case cases[] = {
      {"simulator with silent nodes", [&](Packets& p) { simulate(p, silent, 60); }, window},
      {"simulator, caps rolled over",
       [&](Packets& p) { simulate(p, flood, 40); },
       {12, 5, 7, 30, 4, 5}},
      {"crafted rows", craft, window},
      {"crafted rows, caps rolled over", craft, {3, 1, 4, 9, 2, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Packets p;
    c.fill(p);
    const std::size_t n = p.packets.recordCount();
    ASSERT_GT(n, 100u);
    ASSERT_LT(n, kPacketTableCapacity); // every row still in the table
    Summaries whole(c.caps);
    postRows(p.packets, 0, n, whole);
    const std::string expected = outputsOf(whole);
    // The history number is only carried along, so it is fixed at 0 here and in the last
    // comparison; what remains to differ is the state of the summaries.
    const std::string expectedLine = WriteSummaryMessage(whole.nodes, whole.clock, 0);
    // Cutting at 0 sends empty summaries through the line, and cutting at n leaves no rows to post
    // afterwards. The others cut where caps and open silences may be in any state.
    for (const std::size_t k : {std::size_t{0}, std::size_t{1}, n / 3, n / 2, n - 1, n}) {
      SCOPED_TRACE("after " + std::to_string(k) + " of " + std::to_string(n));
      Summaries part(c.caps);
      postRows(p.packets, 0, k, part);
      const std::string line = WriteSummaryMessage(part.nodes, part.clock, k);
      ASSERT_LE(line.size(), kMaxSummaryMessageBytes);
      // The message has to stay on one line, so no line feed may occur in it.
      ASSERT_EQ(line.find('\n'), std::string::npos);
      SummaryMessage m = ReadSummaryMessage(line);
      EXPECT_EQ(m.history, k);
      EXPECT_EQ(m.intervalS, c.caps.intervalS);
      EXPECT_TRUE(m.extra.empty());
      // Writing what was read must give the same bytes. This has to come before `restored` is
      // made, since odd values of k move the summaries out of m.
      EXPECT_EQ(WriteSummaryMessage(m.nodes, m.clock, k), line);
      // A client may take the summaries over or copy them: either goes on alike.
      Summaries restored =
          k % 2 ? Summaries(std::move(m.nodes), std::move(m.clock)) : Summaries(m.nodes, m.clock);
      postRows(p.packets, k, n, restored);
      EXPECT_EQ(outputsOf(restored), expected);
      // The line also holds state the printed outputs may not show, so it is compared as well.
      EXPECT_EQ(WriteSummaryMessage(restored.nodes, restored.clock, 0), expectedLine);
    }
  }
}

TEST(SummaryMessage, CarriesTheServicesOwnKeys) {
  Packets p;
  craft(p);
  Summaries s(Caps{kSummaryNodeCap, kWindowNodeCap, kHistoryPerNode, kHistoryTotal,
                   kSummaryIntervalCap, 60});
  postRows(p.packets, 0, p.packets.recordCount(), s);
  // Exercises a nested array, a nested object and escaped quotes, which the reader has to step
  // over to find where each value ends.
  const std::string extra = R"("file": "rec/motlin-1.mtq", "rows": [1, {"a": "\"x\""}])";
  const std::string line = WriteSummaryMessage(s.nodes, s.clock, 7, extra);
  const SummaryMessage m = ReadSummaryMessage(line);
  // The values come back as they were written, inner blanks included. Only the blank after the
  // comma between the two top-level keys is gone.
  EXPECT_EQ(m.extra, R"("file": "rec/motlin-1.mtq","rows": [1, {"a": "\"x\""}])");
  EXPECT_EQ(m.history, 7u);
  EXPECT_THROW(
      (void)WriteSummaryMessage(s.nodes, s.clock, 0, std::string(kMaxSummaryExtraBytes + 1, ' ')),
      Error);
  // Summaries a reader would refuse are refused by the writer.
  EXPECT_THROW((void)WriteSummaryMessage(NodeSummary(), s.clock, 0), Error);
  EXPECT_THROW((void)WriteSummaryMessage(s.nodes, ClockSummary(60, kNoNodeCap), 0), Error);
}

// A valid line of a small summary to break in the hostile cases.
std::string sampleLine() {
  Packets p;
  craft(p);
  // The hostile cases search the line for "cap":8, "interval_s":60 and "history":3 and count on 5
  // intervals at most, so these numbers and those cases have to change together.
  Summaries s(Caps{8, 4, 6, 20, 5, 60});
  postRows(p.packets, 0, p.packets.recordCount(), s);
  return WriteSummaryMessage(s.nodes, s.clock, 3);
}

// Changes the first match only. When the piece is absent it returns a text that says so, not the
// unchanged line, which would read without an error.
std::string replaced(std::string line, const std::string& from, const std::string& to) {
  const auto at = line.find(from);
  if (at == std::string::npos) return "<" + from + " not in the sample>";
  return line.replace(at, from.size(), to);
}

TEST(SummaryMessage, RefusesHostileLines) {
  const std::string good = sampleLine();
  // Proves the line readable before it is broken, so that a refusal below comes from the change
  // made to it.
  ASSERT_NO_THROW((void)ReadSummaryMessage(good));
  const auto nested = [](int depth) {
    return R"({"class":"SUMMARY","v":1,"x":)" + std::string(depth, '[') + std::string(depth, ']') +
           "}";
  };
  // Nine entries for devices 0 to 8, one more than the sample's cap of 8. None contains an inner
  // brace, so the text up to the first } is one whole entry, which the case of a repeated node
  // uses.
  std::string nodes;
  for (int i = 0; i < 9; ++i)
    nodes += std::string(i ? "," : "") + R"({"first_seq":1,"last_seq":1,"device":)" +
             std::to_string(i) +
             R"(,"short":null,"own":0,"counts":[1,1,0,0],"ids":[1,1],"last_time":[0,0,0],)"
             R"("report":null,"timing":null,"heartbeat":null,"gaps":[],"silences":[0,0,0,[]]})";
  struct Case {
    const char* name;
    std::string line;
    const char* reason;
  };
  // Text put in after a key stands before the value already there. So 18446744073709551616, which
  // is 2^64, is followed by the old digits and the number read is longer still.
  const Case cases[] = {
      {"empty", "", "unexpected end"},
      {"not an object", "[]", "expected {"},
      {"cut short", good.substr(0, good.size() / 2), ""},
      {"text after it", good + " x", "text after the object"},
      {"another class", replaced(good, R"("class":"SUMMARY")", R"("class":"FRAME")"),
       "not a SUMMARY"},
      {"another version", replaced(good, R"("v":1)", R"("v":2)"), "unknown version"},
      {"a key twice", replaced(good, R"("history":3)", R"("history":3,"history":3)"),
       "key given twice"},
      {"keys missing", R"({"class":"SUMMARY","v":1,"history":0})", "keys missing"},
      {"nested too deeply", nested(9), "nested too deeply"},
      {"interval of 0 s", replaced(good, R"("interval_s":60)", R"("interval_s":0)"),
       "out of range"},
      {"a node cap past the window's", replaced(good, R"("cap":8)", R"("cap":10001)"),
       "out of range"},
      {"more nodes than the cap", replaced(good, R"("list":[)", R"("list":[)" + nodes + ","),
       "more nodes than the cap"},
      {"a node twice",
       replaced(good, R"("list":[)",
                R"("list":[)" + nodes.substr(0, nodes.find("}") + 1) + "," +
                    nodes.substr(0, nodes.find("}") + 1) + ","),
       "node listed twice"},
      {"a counter past 64 bits",
       replaced(good, R"("packets":)", R"("packets":18446744073709551616)"), "out of range"},
      {"an integer past 128 bits",
       replaced(good, R"("packets":)", R"("packets":1701411834604692317316873037158841057280)"),
       "out of range"},
      {"a fraction", replaced(good, R"("history":3)", R"("history":3.5)"), "expected an integer"},
      {"a leading zero", replaced(good, R"("history":3)", R"("history":03)"), "leading zero"},
      {"an escape in the class",
       replaced(good, R"("class":"SUMMARY")", R"("class":"SUMM\u0041RY")"), "escape in a string"},
      {"a bad long double", replaced(good, R"(,"0x)", R"(,"0y)"), "bad long double"},
      {"an infinite long double", replaced(good, R"(,"0x)", R"(,"inf","0x)"), ""},
      {"gaps past the history",
       replaced(good, R"("gaps":[)", R"("gaps":[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,)"),
       "too many gaps"},
      {"a gap past 32 bits", replaced(good, R"("gaps":[)", R"("gaps":[4294967296,)"),
       "out of range"},
      {"history out of order",
       [&] {
         // The searched text is 11 characters long, so `at` is the start of the first entry. The
         // entry holds no inner brackets and ends at the next ]; putting a copy in front of it
         // gives two entries in a row with the same id.
         const auto at = good.find(R"("reports":[)") + 11;
         const std::string entry = good.substr(at, good.find(']', at) + 1 - at);
         return std::string(good).insert(at, entry + ",");
       }(),
       "history out of order"},
      {"more intervals than the cap",
       replaced(good, R"("intervals":[)",
                R"("intervals":[[-9,0,0,[[0,0,0,"0x0p+0"],[0,0,0,"0x0p+0"]]],)"
                R"([-8,0,0,[[0,0,0,"0x0p+0"],[0,0,0,"0x0p+0"]]],)"
                R"([-7,0,0,[[0,0,0,"0x0p+0"],[0,0,0,"0x0p+0"]]],)"
                R"([-6,0,0,[[0,0,0,"0x0p+0"],[0,0,0,"0x0p+0"]]],)"
                R"([-5,0,0,[[0,0,0,"0x0p+0"],[0,0,0,"0x0p+0"]]],)"),
       "more intervals than the cap"},
      {"a control character", replaced(good, R"("SUMMARY")", "\"SUM\x01MARY\""),
       "control character"},
      {"a bracket too many", good + "]", "text after the object"},
      {"extra keys too long",
       R"({"class":"SUMMARY","v":1,"x":")" + std::string(kMaxSummaryExtraBytes, 'x') + "\"}",
       "extra keys too long"},
      {"longer than the bound", std::string(kMaxSummaryMessageBytes + 1, ' '),
       "longer than its bound"},
  };
  for (const Case& c : cases) {
    try {
      (void)ReadSummaryMessage(c.line);
      ADD_FAILURE() << c.name << ": read";
    } catch (const FormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos)
          << c.name << ": " << e.what();
      // Each message must also begin with "SUMMARY: "; rfind from position 0 can match nowhere
      // else.
      EXPECT_EQ(std::string(e.what()).rfind("SUMMARY: ", 0), 0u) << c.name << ": " << e.what();
    }
  }
}

// Every kind of entry at its widest values stays within the share of the bound it is given.
TEST(SummaryMessage, WidestEntriesStayWithinTheBound) {
  // The lowest 64-bit value is the longest to write, 20 characters with its sign, as long as the
  // highest unsigned one. The long double is the largest finite 80-bit value with a minus sign, as
  // hexadecimal text.
  const std::string i64 = "-9223372036854775808", u64 = "18446744073709551615";
  const std::string i128 = "170141183460469231731687303715884105727";
  const std::string n128 = "-170141183460469231731687303715884105728";
  const std::string ld = "\"-0xf.fffffffffffffffp+16380\"";
  const auto times = [](const std::string& v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += (i ? "," : "") + v;
    return out;
  };
  const std::string row = "[" + i64 + ",1," + i64 + "," + i64 + "," + i64 + ",1,65535]";
  const std::string node = R"({"first_seq":)" + u64 + R"(,"last_seq":)" + u64 + R"(,"device":)" +
                           u64 + R"(,"short":65535,"own":1,"counts":[)" + times(u64, 4) +
                           R"(],"ids":[)" + i64 + "," + i64 + R"(],"last_time":[1,)" + i64 + "," +
                           i64 + R"(],"report":[65535,65535,65535],"timing":[65535,)" + u64 + "," +
                           i64 + R"(,4294967295],"heartbeat":[)" + u64 + ",[" + times("65535", 28) +
                           R"(]],"gaps":[)" + times("4294967295", 16) + R"(],"silences":[)" + u64 +
                           "," + i128 + ",9223372036854775807,[" +
                           times("[" + times(i64, 4) + "," + u64 + "]", 16) + "]]}";
  // A magnitude has the positive extreme in third place and a spread the negative one. Adjustments
  // and gaps between them use the first form, delay and tick the second, and `stats` holds one of
  // each.
  const std::string magnitude = "[" + u64 + "," + n128 + "," + i128 + "," + ld + "]";
  const std::string spread = "[" + u64 + "," + n128 + "," + n128 + "," + ld + "]";
  const std::string stats = "[" + magnitude + "," + spread + "]";
  // Left without its closing bracket because it is used twice: as the last report, and with one
  // more number as a history entry. The long number is (2^48 - 1) × 10^9 + 4294967295, the most
  // that six bytes of seconds and four of nanoseconds can give.
  const std::string report =
      "[-2147483648," + i64 + "," + i64 + ",281474976710659294967295,4294967295";
  const std::string clockNode =
      R"({"device":)" + u64 + R"(,"seen":[)" + u64 + "," + u64 + R"(],"time":[)" + i64 +
      R"(,4294967295],"master":65535,"gateway":1,"address":65535,"adjust":)" + magnitude +
      R"(,"delay":)" + spread + R"(,"tick":)" + spread + R"(,"k":)" + i64 + R"(,"interval":)" +
      magnitude + R"(,"history":[[-2147483648,)" + i64 + "," + i64 + "," + u64 + "]]}";
  // Holds one entry of each list, with keys in the writer's own order and spacing, because the
  // comparison below is byte for byte.
  const std::string line = R"({"class":"SUMMARY","v":1,"history":)" + u64 +
                           R"(,"interval_s":86400,"nodes":{"cap":10000,)"
                           R"("packets":)" +
                           u64 + R"(,"seq":)" + u64 + R"(,"dropped":)" + u64 + R"(,"first":)" +
                           row + R"(,"last":)" + row + R"(,"commands":[[65535,)" + u64 +
                           R"(]],"bound":[[65535,)" + u64 + R"(]],"list":[)" + node +
                           R"(]},"clock":{"caps":[10000,10000,1000000,10000],"counters":[)" +
                           times(u64, 3) + R"(],"all":)" + stats + R"(,"intervals":[[)" + i64 +
                           "," + i64 + "," + i64 + "," + stats + R"(]],"current_k":)" + i64 +
                           R"(,"last_report":)" + report + R"(],"recent":[1023,10],"reports":[)" +
                           report + "," + u64 + R"(]],"nodes":[)" + clockNode + "]}}";
  const SummaryMessage m = ReadSummaryMessage(line);
  const std::string written = WriteSummaryMessage(m.nodes, m.clock, m.history);
  // Equality shows that the reader cut no value down, so the sizes measured below are those of
  // lines the writer really makes.
  EXPECT_EQ(written, line);
  // The sample has no extra keys, so their share is taken off the fixed part. Two history shares
  // are counted: one point in the reports and one in the node.
  EXPECT_LE(written.size(), kSummaryFixedBytes - kMaxSummaryExtraBytes + kSummaryNodeBytes +
                                kSummaryAddressBytes + kSummaryCommandBytes +
                                kSummaryIntervalBytes + kSummaryClockNodeBytes +
                                2 * kSummaryHistoryBytes);
  EXPECT_LE(node.size(), kSummaryNodeBytes);
  EXPECT_LE(clockNode.size(), kSummaryClockNodeBytes);
  // The 2 stands for the comma before the last number and the closing bracket.
  EXPECT_LE(report.size() + u64.size() + 2, kSummaryHistoryBytes);
  EXPECT_LE(stats.size() + 3 * i64.size() + 4, kSummaryIntervalBytes);
}

} // namespace
} // namespace motlin
