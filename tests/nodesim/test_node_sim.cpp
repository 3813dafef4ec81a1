/*
 * Drives NodeSim on simulated time and checks what it sends, how it obeys commands and how the
 * program's own code copes with it. No test sleeps: each passes the current time in nanoseconds,
 * asks nextDue for the next event and has emitNext produce its frames, while receive handles a
 * command and gives its answers at once. Helpers decode the output back into command words and
 * data. The last tests close the loop with the program's clock discipline and its packet storage.
 */
#include "capture/capture_session.h"
#include "capture/command_frames.h"
#include "capture/module_state.h"
#include "capture/process_packet.h"
#include "frame_reader.h"
#include "node_sim.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using namespace motlin::nodesim;
using nodesim_test::Frame;
using nodesim_test::le;
using nodesim_test::splitFrames;
using nodesim_test::stampNs;

namespace {

// Times here are integer nanoseconds, so multiplying by kS turns seconds into them.
constexpr std::int64_t kS = 1'000'000'000;
constexpr std::int64_t kT0 = 1'700'000'000 * kS; // the computer's local time at start

// A decoded frame with the simulated moment it was sent, which lets a test ask the node's clock
// what it read just then.
struct Sent {
  std::int64_t at;
  Frame frame;
};

// Each output item must hold exactly one intact frame with nothing left over. The check does not
// stop the test, so whatever could be decoded is still returned.
std::vector<Sent> framesOf(const std::vector<OutFrame>& out, std::int64_t at) {
  std::vector<Sent> sent;
  for (const auto& f : out) {
    const auto split = splitFrames(f.bytes);
    EXPECT_TRUE(split.fault.empty() && split.rest == 0 && split.frames.size() == 1)
        << "kind " << keyOf(f.kind) << ": " << split.fault;
    for (const auto& fr : split.frames) sent.push_back({at, fr});
  }
  return sent;
}

// Runs the schedule from `from` to `until` as if each event were sent the moment it is due.
std::vector<Sent> run(NodeSim& sim, std::int64_t from, std::int64_t until) {
  std::vector<Sent> sent;
  std::vector<OutFrame> out;
  while (sim.nextDue() <= until) {
    // An event that fell due before `from` is sent at `from`, never in the past. Events due
    // exactly at `until` are still included.
    const std::int64_t at = std::max(sim.nextDue(), from);
    // emitNext appends to the list, so without clearing it the earlier frames would be counted
    // again.
    out.clear();
    sim.emitNext(at, out);
    for (auto& s : framesOf(out, at)) sent.push_back(std::move(s));
  }
  return sent;
}

// Wraps the command in a valid frame and returns only its direct answers. The schedule is not
// advanced, so periodic traffic never mixes with them.
std::vector<Sent> command(NodeSim& sim, const std::vector<std::uint8_t>& cmd, std::int64_t at) {
  std::vector<OutFrame> out;
  sim.receive(motlin::BuildFrame(cmd), at, out);
  return framesOf(out, at);
}

// The counters are an array indexed by the enumerator's numeric value.
std::uint64_t cmdCount(const NodeSim& sim, CommandKind k) {
  return sim.stats().commands[static_cast<std::size_t>(k)];
}

} // namespace

// The order matters: the 0x4180 indication comes first, then the 0xE100 initialisation with its
// single zero byte. Further frames may follow.
TEST(NodeSim, PowerUpAnnouncesBothChips) {
  NodeSim sim({}, kT0);
  std::vector<OutFrame> out;
  sim.start(kT0, out);
  const auto sent = framesOf(out, kT0);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0].frame.command, 0x4180);
  EXPECT_EQ(sent[0].frame.data.size(), 6u);
  EXPECT_EQ(sent[0].frame.data[0], 0); // power-up
  EXPECT_EQ(sent[1].frame.command, 0xE100);
  EXPECT_EQ(sent[1].frame.data, std::vector<std::uint8_t>{0});
}

// Every frame is checked by its own rules first; totals and rates are checked after the loop.
// start is not called, so the power-up frames are not part of the traffic.
TEST(NodeSim, TwoMinutesOfTrafficIsWellFormedAndPlausible) {
  SimConfig cfg;
  cfg.nodes = 5;
  NodeSim sim(cfg, kT0);
  const auto sent = run(sim, kT0, kT0 + 120 * kS);

  // A set drops duplicates, so six entries prove that the gateway and the five remote nodes all
  // differ. It later serves to recognise the source of each report.
  std::set<std::uint64_t> addresses{sim.gatewayAddress()};
  for (int i = 0; i < cfg.nodes; ++i) addresses.insert(sim.remoteAddress(i));
  EXPECT_EQ(addresses.size(), 6u) << "every node has its own address";

  std::map<std::uint16_t, int> commands;
  std::set<int> ptpTypes;
  std::map<std::uint64_t, int> lastTemperature;
  int reports44 = 0;
  int reports76 = 0;
  for (const auto& [at, f] : sent) {
    ++commands[f.command];
    ASSERT_LE(f.data.size(), kMaxPayload);
    // No command changes the clock during this run, so it can be asked afterwards what it read at
    // each send time.
    const std::int64_t nodeNow = sim.clock().now(at);
    // Sensor reports arrive in two ways, bare in 0xE101 or wrapped in 0x4687. This pointer lets
    // both share the checks below; payload is declared outside the branches so that it outlives
    // them.
    const std::vector<std::uint8_t>* report = nullptr;
    std::vector<std::uint8_t> payload;
    if (f.command == 0x4687) {
      ASSERT_GE(f.data.size(), 6u);
      // The length field counts what follows the 6-byte header.
      ASSERT_EQ(le(f.data, 4, 2), f.data.size() - 6) << "payload length field";
      payload.assign(f.data.begin() + 6, f.data.end());
      switch (le(f.data, 2, 2)) {
      case 1:
        // The program decodes such a heartbeat only when the first neighbour's high byte is 0.
        ASSERT_GE(payload.size(), 3u);
        // Offset 7 is the second byte of the payload, the high byte of the first address.
        EXPECT_EQ(f.data[7], 0);
        EXPECT_EQ(payload.size() % 3, 0u);
        break;
      case 2:
        report = &payload;
        break;
      case 3:
        ASSERT_GE(payload.size(), 34u);
        EXPECT_EQ(le(payload, 2, 2), payload.size()) << "messageLength";
        ptpTypes.insert(payload[0] & 0x0F);
        // The difference is taken in integers before the cast, since a double cannot hold a time
        // near 1.7e18 to the nanosecond. A tenth of a second is allowed between stamping and
        // sending.
        EXPECT_NEAR(static_cast<double>(stampNs(payload, 34) - nodeNow), 0.0, 0.1 * kS);
        break;
      default:
        ADD_FAILURE() << "application command " << le(f.data, 2, 2);
      }
    } else if (f.command == 0xE101) {
      report = &f.data;
    } else if (f.command == 0xE104) {
      ASSERT_EQ(f.data.size(), 14u);
      // Unlike the other stamps this one must be exact: the report carries the clock's reading at
      // the moment of sending.
      EXPECT_EQ(stampNs(f.data, 0), nodeNow);
      EXPECT_EQ(le(f.data, 10, 4), 1000u);
    }
    if (report == nullptr) continue;
    const auto& r = *report;
    ASSERT_TRUE(r.size() == 44 || r.size() == 76) << r.size();
    (r.size() == 44 ? reports44 : reports76)++;
    EXPECT_TRUE(addresses.count(le(r, 0, 8))) << "source of the report";
    const auto temp = static_cast<std::uint16_t>(le(r, 8, 2));
    EXPECT_GT(celsiusOf(temp), 10.0);
    EXPECT_LT(celsiusOf(temp), 25.5);
    EXPECT_NEAR(voltsOf(static_cast<std::uint16_t>(le(r, 20, 2))), 2.97, 0.04);
    EXPECT_LE(le(r, 32, 2), 1023u);
    for (std::size_t at2 : {10u, 22u, 34u})
      EXPECT_NEAR(static_cast<double>(stampNs(r, at2) - nodeNow), 0.0, 0.1 * kS);
    // Readings change slowly.
    auto [it, first] = lastTemperature.try_emplace(le(r, 0, 8), temp);
    // try_emplace leaves an existing entry alone and reports whether it inserted, so a node's
    // first report has nothing to be compared with.
    if (!first) {
      EXPECT_LE(std::abs(it->second - temp), 2) << "temperature jump";
    }
    // The newest value replaces the old one, so the limit of two counts applies between successive
    // reports and not to the whole run.
    it->second = temp;
    if (r.size() == 76) {
      EXPECT_LT(le(r, 44, 2), 0x100u) << "master";
      EXPECT_LT(le(r, 46, 8), 10'000u) << "mean path delay";
      EXPECT_LT(std::llabs(static_cast<std::int64_t>(le(r, 54, 8))), 10'000) << "last adjust";
      // Only the six seconds bytes of the stamp are read; zero would mean that no adjustment time
      // was filled in.
      EXPECT_NE(le(r, 62, 6), 0u) << "seconds of the last adjust time";
      EXPECT_NEAR(static_cast<double>(le(r, 72, 4)), 1000.0, 1.0) << "tick size";
    }
  }
  // One report more or less is allowed for those falling on the ends of the run.
  EXPECT_NEAR(commands[0xE104], 120, 1) << "one time report a second";
  EXPECT_GT(commands[0x4687], 0);
  EXPECT_GT(commands[0xE101], 0);
  EXPECT_GT(commands[0xE102], 0);
  EXPECT_GT(reports44, 0);
  EXPECT_GT(reports76, 0);
  // These are the PTP type numbers of Sync, the peer delay request, response and response
  // follow-up, and Announce. Each kind must occur and no other may.
  EXPECT_EQ(ptpTypes, (std::set<int>{0, 2, 3, 10, 11}));
  const double perSecond = static_cast<double>(sent.size()) / 120.0;
  EXPECT_GT(perSecond, 15.0) << "a calm demo is a few dozen frames a second";
  EXPECT_LT(perSecond, 60.0);
}

// Joins the high command bytes and all data of ten seconds into one string. Both runs start at the
// same time, so only the seed can make them differ.
TEST(NodeSim, SameSeedSameRunOtherSeedOtherRun) {
  auto bytesOf = [](std::uint64_t seed) {
    SimConfig cfg;
    cfg.seed = seed;
    NodeSim sim(cfg, kT0);
    std::vector<std::uint8_t> all;
    for (const auto& s : run(sim, kT0, kT0 + 10 * kS)) {
      all.push_back(static_cast<std::uint8_t>(s.frame.command >> 8));
      all.insert(all.end(), s.frame.data.begin(), s.frame.data.end());
    }
    return all;
  };
  EXPECT_EQ(bytesOf(7), bytesOf(7));
  EXPECT_NE(bytesOf(7), bytesOf(8));
}

// The map's key tells time reports (true) from all other traffic (false). At rate 20 the second
// group must grow about twentyfold, while the first stays at one a second.
TEST(NodeSim, RateScalesTheTrafficButNotTheTimeReports) {
  auto count = [](double rate) {
    SimConfig cfg;
    cfg.rate = rate;
    NodeSim sim(cfg, kT0);
    std::map<bool, double> n;
    for (const auto& s : run(sim, kT0, kT0 + 30 * kS)) ++n[s.frame.command == 0xE104];
    return n;
  };
  auto calm = count(1);
  auto busy = count(20);
  EXPECT_NEAR(busy[true], calm[true], 1);
  EXPECT_NEAR(busy[false] / calm[false], 20.0, 2.0);
}

TEST(NodeSim, ClockDriftsAndObeysSetClockTickSizeAndAdjust) {
  SimConfig cfg; // 40 ppm fast, nominal tick 1000
  NodeSim sim(cfg, kT0);
  EXPECT_EQ(sim.clock().now(kT0), kT0 - 3 * kS) << "starts off the computer's time";
  // 40 ppm of 10 s is 400,000 ns gained. The starting offset cancels out in the difference.
  EXPECT_EQ(sim.clock().now(kT0 + 10 * kS) - sim.clock().now(kT0), 10 * kS + 400'000);

  const std::int64_t t1 = kT0 + 5 * kS;
  command(sim, motlin::CmdSetClock(1'700'000'100, 500'000'000), t1);
  EXPECT_EQ(sim.clock().now(t1), 1'700'000'100 * kS + 500'000'000);
  EXPECT_EQ(cmdCount(sim, CommandKind::SetClock), 1u);

  // Half the tick, half the rate; a tick that cancels the drift makes the node keep time.
  command(sim, motlin::CmdTickSize(500), t1);
  // Two seconds at half rate are one second, and the 40 ppm drift is halved with it to 40,000 ns.
  EXPECT_EQ(sim.clock().now(t1 + 2 * kS) - sim.clock().now(t1), kS + 40'000);
  command(sim, motlin::CmdTickSize(999'960), t1);
  EXPECT_EQ(sim.stats().commandsRejected, 1u) << "a tick far off the nominal one is refused";
  // The refused command leaves the earlier 500 in force, and it is not counted as a TickSize
  // command either, as the count of 1 further down shows.
  EXPECT_EQ(sim.clock().tickSize(), 500u);

  const std::int64_t t2 = t1 + 3 * kS;
  // Must be read before the command, which shifts what the clock says for the same instant.
  const std::int64_t before = sim.clock().now(t2);
  command(sim, motlin::CmdTimeAdjust(-2'500'000'000), t2);
  EXPECT_EQ(sim.clock().now(t2), before - 2'500'000'000);
  EXPECT_EQ(sim.lastAdjustNs(), -2'500'000'000);
  EXPECT_EQ(cmdCount(sim, CommandKind::TickSize), 1u);
  EXPECT_EQ(cmdCount(sim, CommandKind::TimeAdjust), 1u);

  // The gateway's long report carries that adjustment and when it was made.
  bool seen = false;
  // Nothing has been run before this, so events due earlier all go out at t2, after the
  // adjustment. No report can therefore carry older values.
  for (const auto& [at, f] : run(sim, t2, t2 + 3 * kS)) {
    if (f.command != 0xE101 || f.data.size() != 76) continue;
    EXPECT_EQ(static_cast<std::int64_t>(le(f.data, 54, 8)), -2'500'000'000);
    // The time of the adjustment is given on the node's own clock as it read after the shift.
    EXPECT_EQ(stampNs(f.data, 62), before - 2'500'000'000);
    EXPECT_EQ(le(f.data, 72, 4), 500u);
    // Without this flag the test would pass even if no long report were sent.
    seen = true;
  }
  EXPECT_TRUE(seen);
}

TEST(NodeSim, CommandsAreAnswered) {
  NodeSim sim({}, kT0);
  const std::int64_t t = kT0 + kS;

  auto dump = command(sim, motlin::CmdMemoryDump(0x1100, 16), t);
  ASSERT_EQ(dump.size(), 1u);
  EXPECT_EQ(dump[0].frame.command, 0xE103);
  ASSERT_EQ(dump[0].frame.data.size(), 17u);
  // The status sits in the top two bits of the first byte; the content follows from index 1.
  EXPECT_EQ(dump[0].frame.data[0] >> 6, 0) << "status OK";
  for (std::uint32_t i = 0; i < 16; ++i)
    EXPECT_EQ(dump[0].frame.data[1 + i], memoryByte(0x1100 + i));

  auto cc = command(sim, motlin::CmdResetCC2480(), t);
  ASSERT_EQ(cc.size(), 1u);
  EXPECT_EQ(cc[0].frame.command, 0x4180);
  EXPECT_EQ(cc[0].frame.data.size(), 6u);
  EXPECT_EQ(cc[0].frame.data[0], 1) << "external reset";

  // A role change is confirmed with a text frame; here only its command word matters.
  auto role = command(sim, motlin::CmdSetRole(motlin::NodeRole::EndDevice), t);
  EXPECT_EQ(sim.role(), Role::EndDevice);
  ASSERT_EQ(role.size(), 1u);
  EXPECT_EQ(role[0].frame.command, 0xE102);
  command(sim, motlin::CmdMakeSink(), t);
  EXPECT_TRUE(sim.sink());

  // The MSP430 reset restarts the firmware: clock, tick and settings as at power-up.
  command(sim, motlin::CmdTickSize(1010), t);
  command(sim, motlin::CmdSetClock(1'800'000'000, 0), t);
  const std::int64_t t3 = t + 2 * kS;
  auto msp = command(sim, motlin::CmdResetMSP430(), t3);
  ASSERT_EQ(msp.size(), 1u);
  EXPECT_EQ(msp[0].frame.command, 0xE100);
  EXPECT_EQ(msp[0].frame.data, std::vector<std::uint8_t>{1}) << "reset by the watchdog";
  // The node is back at 3 s behind, and its drift counts afresh from t3, not from the start of the
  // simulation.
  EXPECT_EQ(sim.clock().now(t3), t3 - 3 * kS);
  EXPECT_EQ(sim.clock().tickSize(), 1000u);
  EXPECT_EQ(sim.role(), Role::Coordinator);
  EXPECT_FALSE(sim.sink());

  // The counters are not cleared by the node's reset: commands sent before it are still counted.
  for (auto k : {CommandKind::MemoryDump, CommandKind::ResetCC2480, CommandKind::SetRole,
                 CommandKind::MakeSink, CommandKind::ResetMSP430})
    EXPECT_EQ(cmdCount(sim, k), 1u) << keyOf(k);
}

// The frames themselves are intact, so it is the command's own length and value checks that must
// refuse them. Clock readings are compared at the same instant t, which keeps drift out of the
// result.
TEST(NodeSim, MalformedCommandsChangeNothing) {
  NodeSim sim({}, kT0);
  const std::int64_t t = kT0 + kS;
  const std::int64_t before = sim.clock().now(t);
  const struct {
    const char* name;
    std::vector<std::uint8_t> cmd;
  } cases[] = {
      {"set clock too short", {0xE1, 0x20, 1, 2, 3}},
      {"tick size too long", {0xE1, 0x21, 0xE8, 0x03, 0, 0, 0}},
      {"tick size zero", {0xE1, 0x21, 0, 0, 0, 0}},
      {"adjust too short", {0xE1, 0x22, 1, 2, 3, 4}},
      {"role out of range", {0xE1, 0x10, 7}},
      {"dump without count", {0xE1, 0xFD, 0x00, 0x02}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(command(sim, c.cmd, t).empty()) << c.name;
  }
  EXPECT_EQ(sim.stats().commandsRejected, std::size(cases));
  // Refused commands have their own counter and do not enter the total.
  EXPECT_EQ(sim.stats().commandsTotal(), 0u);
  // An unrecognised command word is a different case: it is counted as Unknown, and it too must
  // leave clock, tick and role alone.
  command(sim, {0xE1, 0x55}, t);
  command(sim, {0x26, 0x00}, t);
  EXPECT_EQ(cmdCount(sim, CommandKind::Unknown), 2u);
  EXPECT_EQ(sim.clock().now(t), before);
  EXPECT_EQ(sim.clock().tickSize(), 1000u);
  EXPECT_EQ(sim.role(), Role::Coordinator);
}

// The program's own clock discipline on the far end: its tick sizes and adjustments go back to
// the node at once, as a fast serial line would carry them.
struct DisciplineLoop {
  explicit DisciplineLoop(SimConfig cfg) : sim(cfg, kT0) { state.reset(kT0); }

  // `now` ends at the last event sent, not at `until`, so a further call counts its seconds from
  // there.
  void runFor(std::int64_t seconds) {
    const std::int64_t until = now + seconds * kS;
    std::vector<OutFrame> out;
    while (sim.nextDue() <= until) {
      now = sim.nextDue();
      out.clear();
      sim.emitNext(now, out);
      for (const auto& f : out) {
        if (f.kind != FrameKind::TimeReport) continue;
        const auto fr = splitFrames(f.bytes).frames.at(0);
        // Recorded before the discipline reacts, so entry i shows the effect of the corrections up
        // to report i - 1, and the first entry is the uncorrected offset.
        offsets.push_back(sim.offsetNs(now));
        // Only the commands written for this report may go back to the node; old ones would be
        // applied twice.
        serial.writes.clear();
        // The report's data is six bytes of seconds, four of nanoseconds and four of tick size.
        motlin::RunClockDiscipline(static_cast<std::int64_t>(le(fr.data, 0, 6)),
                                   static_cast<std::uint32_t>(le(fr.data, 6, 4)),
                                   static_cast<std::uint32_t>(le(fr.data, 10, 4)), now, state,
                                   &serial);
        std::vector<OutFrame> answers;
        // The node receives the commands at the instant of the report, with no delay. Its answers
        // are not needed.
        for (const auto& w : serial.writes) sim.receive(w, now, answers);
      }
    }
  }

  NodeSim sim;
  motlin::ClockDisciplineState state;
  motlin::test::RecordingSerial serial;
  std::int64_t now = kT0;
  std::vector<std::int64_t> offsets; // node minus computer at each time report
};

TEST(NodeSim, ProgramClockDisciplineConverges) {
  {
    // 1 ns in a 1 ms tick is a 1 ppm step: fine enough to cancel 40 ppm.
    SimConfig cfg;
    cfg.nominalTick = 1'000'000;
    DisciplineLoop loop(cfg);
    loop.runFor(30);
    // 40 ppm of 1,000,000 is 40, so the tick must settle at 999,960. The rate is then 1.00004 *
    // 0.99996, short of 1 by about 2e-9.
    EXPECT_EQ(loop.sim.clock().tickSize(), 999'960u);
    EXPECT_NEAR(loop.sim.clock().rate(), 1.0, 1e-6);
    // The first three reports are left out as settling time.
    for (std::size_t i = 3; i < loop.offsets.size(); ++i)
      EXPECT_LT(std::llabs(loop.offsets[i]), 1'000'000) << "report " << i;
  }
  {
    // At the nominal 1000 ns tick a step is 1000 ppm, so the tick stays and the drift is taken
    // out by the adjustments alone: the offset stays within a millisecond plus a second's drift.
    DisciplineLoop loop(SimConfig{});
    EXPECT_LT(loop.sim.offsetNs(kT0), -2 * kS);
    loop.runFor(90);
    EXPECT_EQ(loop.sim.clock().tickSize(), 1000u);
    // Every report but one leads to an adjustment.
    EXPECT_EQ(loop.sim.stats().commands[static_cast<std::size_t>(CommandKind::TimeAdjust)],
              loop.offsets.size() - 1);
    // 40 ppm over the second between reports adds 40,000 ns to the millisecond, 1,040,000 in all,
    // just under the limit.
    for (std::size_t i = 2; i < loop.offsets.size(); ++i)
      EXPECT_LT(std::llabs(loop.offsets[i]), 1'050'000) << "report " << i;
    // The run lasts 90 s so that the large offset at the start has left the one-minute window.
    EXPECT_LT(std::llabs(loop.sim.stats().offset.largestLastMinute()), 1'050'000);
  }
}

TEST(NodeSim, ProgramReceivePathStoresEveryFrame) {
  // Everything the simulator says, cut into pieces of odd sizes, ends up as packet rows.
  NodeSim sim({}, kT0);
  std::vector<OutFrame> out;
  sim.start(kT0, out);
  std::string stream;
  for (const auto& f : out) stream.append(f.bytes.begin(), f.bytes.end());
  std::size_t frames = out.size();
  // The start frames are already in the stream and in the count; keeping them here would add them
  // twice.
  out.clear();
  while (sim.nextDue() <= kT0 + 20 * kS) sim.emitNext(sim.nextDue(), out);
  for (const auto& f : out) stream.append(f.bytes.begin(), f.bytes.end());
  frames += out.size();

  // The program's side counts in milliseconds, hence the division of the nanosecond time.
  motlin::CaptureSession session(kT0 / 1'000'000);
  motlin::test::FakeClock clock;
  clock.t = kT0 / 1'000'000;
  motlin::ReceiveContext ctx{session.state, session.discipline, clock, nullptr};
  // Pieces of 37 bytes do not line up with the frames, so many are cut in two. ProcessPacket takes
  // the complete ones out of the buffer and leaves the rest for the next piece; substr shortens
  // the last piece by itself.
  for (std::size_t at = 0; at < stream.size(); at += 37) {
    session.state.strRxBuf += stream.substr(at, 37);
    motlin::ProcessPacket(session.state.strRxBuf, session.bdsPackets, false, ctx);
  }
  // An empty buffer shows that no tail was left waiting, and the row count that none was lost or
  // split.
  EXPECT_TRUE(session.state.strRxBuf.empty());
  EXPECT_EQ(session.bdsPackets.recordCount(), frames);
}
