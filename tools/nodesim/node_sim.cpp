/*
 * Simulates a gateway and its remote nodes as a schedule of periodic streams. The constructor
 * builds the nodes and the schedule; after that nextDue gives the earliest due time, and each
 * emitNext call serves one due stream and sets its next time. Incoming bytes take another path,
 * through receive, the parser and handle, where commands can step or retune the clock that later
 * frames are stamped from. Every frame goes through push, which counts it and appends it to the
 * caller's vector. Random values all come from rng_, so the order of draws shapes the output.
 */
#include "node_sim.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace motlin::nodesim {

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::int64_t kMs = 1'000'000;
constexpr std::uint64_t kTiPrefix = 0x00124B0000000000ULL; // the radio maker's address block
// Tier-one nodes hang directly off the gateway; deeper ones hang off them, four to a parent.
constexpr int kChildrenPerParent = 4;

std::int64_t periodOf(double baseSeconds, double rate) {
  // The lower bound on rate prevents a division by zero or a negative period, and the 1000 ns
  // floor below limits how often a stream can fire. A base of 0.5 s at rate 2 gives 250,000,000
  // ns.
  const double ns = baseSeconds * 1e9 / std::max(rate, 1e-6);
  return std::max<std::int64_t>(1000, static_cast<std::int64_t>(ns));
}

const char* roleName(Role r) {
  switch (r) {
  case Role::Coordinator:
    return "coordinator";
  case Role::Router:
    return "router";
  case Role::EndDevice:
    return "end device";
  }
  return "?";
}

// A time stamp whose seconds must be non-zero: a report stamped in the first second of a clock
// that starts at zero would otherwise read as "never".
std::int64_t atLeastOneSecond(std::int64_t ns) {
  return std::max(ns, kSecond);
}

} // namespace

// startTime reads config_, so config_ has to be initialised before clock_. The random draws in the
// body happen in a fixed order; inserting one changes every value drawn after it for the same
// seed.
NodeSim::NodeSim(const SimConfig& config, std::int64_t computerNs)
    : config_(config), rng_(config.seed),
      clock_(config.driftPpm, config.nominalTick, computerNs, startTime(computerNs)) {
  // At least one node must exist, because emitPtp and emitText take remainders by the number of
  // nodes.
  config_.nodes = std::clamp(config_.nodes, 1, kMaxNodes);
  gatewayIeee_ = kTiPrefix | (rng_.next() & 0xFFFFFF);
  lastAdjustAt_ = clock_.now(computerNs);
  startNs_ = computerNs;

  auto walk = [this](std::int64_t lo, std::int64_t hi, double spread, double step) {
    const double c = static_cast<double>(rng_.between(lo, hi));
    // Starts within half the spread of the centre, while advance() later allows the full spread.
    // With spread 4 the first value lies within 2 of the centre.
    return Walk{c, c + (rng_.unit() - 0.5) * spread, spread, step};
  };
  gwTemperature_ = walk(706, 722, 4, 0.25);
  gwVoltage_ = walk(1008, 1018, 3, 0.2);
  gwLuminance_ = walk(300, 600, 60, 4);

  const int n = config_.nodes;
  remotes_.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    Remote& r = remotes_[static_cast<std::size_t>(i)];
    r.ieee = kTiPrefix | ((rng_.next() & 0xFFFF) << 8) | static_cast<std::uint64_t>(i + 1);
    r.shortAddress = static_cast<std::uint16_t>(i + 1);
    // Indexes 0 to 3 have no parent node, 4 to 7 get parent 0, 8 to 11 get parent 1. A parent's
    // index is lower than its child's, so its hop count is already set when the next line reads
    // it.
    r.parent = i < kChildrenPerParent ? -1 : i / kChildrenPerParent - 1;
    r.hops = r.parent < 0 ? 1 : remotes_[static_cast<std::size_t>(r.parent)].hops + 1;
    r.clockOffsetNs = rng_.between(-20'000, 20'000);
    const double drift = static_cast<double>(rng_.between(-50, 50)) * 1e-6;
    // The tick that cancels the crystal's drift: a nominal 1,000,000 with +50 ppm gives 999,950.
    r.tickSize = static_cast<std::uint32_t>(std::lround(config_.nominalTick / (1.0 + drift)));
    // Each hop adds its own delay and its own error to the node's clock.
    r.meanPathDelayNs = static_cast<std::uint64_t>(rng_.between(900, 1500) * r.hops);
    r.temperature = walk(703, 728, 4, 0.3);
    r.voltage = walk(1000, 1020, 4, 0.25);
    r.luminance = walk(150, 750, 80, 6);
    r.lastAdjustAt = lastAdjustAt_;
  }
  // Neighbour lists: the parent first (its short address is below 0x100), then siblings and
  // children. The foreign index is this node's slot in the neighbour's own table.
  for (int i = 0; i < n; ++i) {
    Remote& r = remotes_[static_cast<std::size_t>(i)];
    const std::uint16_t parentShort = masterOf(r);
    // Children of one parent have consecutive indexes starting at a multiple of four, so the
    // remainder gives each its own slot from 0 to 3.
    r.neighbours.push_back({parentShort, static_cast<std::uint8_t>(i % kChildrenPerParent)});
    // Five entries at most, the parent included, so the heartbeat stays at 15 bytes or less and is
    // not cut by heartbeatPayload.
    for (int j = 0; j < n && r.neighbours.size() < 5; ++j) {
      const Remote& o = remotes_[static_cast<std::size_t>(j)];
      if (j != i && (o.parent == r.parent || o.parent == i))
        r.neighbours.push_back({o.shortAddress, static_cast<std::uint8_t>(rng_.between(0, 7))});
    }
  }

  // Adds a stream whose first due time falls at a random point within one period, so that the
  // streams do not all fire together at the start.
  auto add = [&](Stream s, int node, double baseSeconds, double jitter, bool scaled) {
    const std::int64_t period =
        scaled ? periodOf(baseSeconds, config_.rate) : static_cast<std::int64_t>(baseSeconds * 1e9);
    const auto first = computerNs + static_cast<std::int64_t>(rng_.unit() * period);
    schedule_.push_back({s, node, period, jitter, first});
  };
  // The clock report keeps a fixed one-second period without jitter and ignores config_.rate.
  schedule_.push_back({Stream::TimeReport, -1, kSecond, 0.0, computerNs + kSecond / 2});
  add(Stream::LocalSensorReport, -1, 0.5, 0.1, true);
  add(Stream::Ptp, -1, 0.25, 0.1, true);
  add(Stream::Text, -1, 10.0, 0.5, true);
  for (int i = 0; i < n; ++i) {
    add(Stream::Heartbeat, i, 2.0, 0.2, true);
    add(Stream::SensorReport, i, 0.5, 0.1, true);
  }
  stats_.gatewayDevice = gatewayIeee_;
  stats_.nodesSent.resize(remotes_.size());
  // Slot i of nodesSent describes remotes_[i]; pushRemote uses the same index for both.
  for (std::size_t i = 0; i < remotes_.size(); ++i) {
    stats_.nodesSent[i].device = remotes_[i].ieee;
    stats_.nodesSent[i].shortAddress = remotes_[i].shortAddress;
  }
  // The flood has its own rate, unaffected by config_.rate, and starts after one second. A
  // floodRate of 200 gives a period of 5,000,000 ns.
  if (config_.floodRate > 0)
    schedule_.push_back(
        {Stream::Flood, -1, periodOf(1.0 / config_.floodRate, 1.0), 0.0, computerNs + kSecond});
}

bool NodeSim::silent(int node, std::int64_t computerNs) const {
  const std::int64_t t = computerNs - startNs_;
  // The silent window is counted from construction and includes its start but not its end.
  // Configured node numbers begin at 1, hence node + 1 in the search.
  if (t < config_.silentFromNs || t >= config_.silentToNs) return false;
  return std::find(config_.silentNodes.begin(), config_.silentNodes.end(), node + 1) !=
         config_.silentNodes.end();
}

// Updates the sending node's counters before passing the frame on. A kind without its own case is
// counted as a PTP message, so a new kind of remote frame needs a case here.
void NodeSim::pushRemote(std::vector<OutFrame>& out, int node, FrameKind kind, Bytes bytes) {
  NodeSent& sent = stats_.nodesSent[static_cast<std::size_t>(node)];
  switch (kind) {
  case FrameKind::Heartbeat:
    ++sent.heartbeats;
    sent.heartbeatSent = true;
    // The list is replaced, not extended, so it mirrors the latest heartbeat only.
    sent.neighbours.clear();
    for (const Neighbour& n : remotes_[static_cast<std::size_t>(node)].neighbours)
      sent.neighbours.push_back(n.shortAddress);
    break;
  case FrameKind::SensorReport44:
  case FrameKind::SensorReport76:
    ++sent.sensorReports;
    break;
  default:
    ++sent.ptpMessages;
    break;
  }
  push(out, kind, std::move(bytes));
}

void NodeSim::emitFlood(std::vector<OutFrame>& out) {
  // Every one a device never heard before, from an address of its own until they run out.
  const std::uint64_t k = ++floodCount_;
  stats_.floodDevices = k;
  SensorReport rep;
  rep.source = 0x00124B00F0000000ULL + k;
  rep.temperature = {700, kSecond};
  rep.voltage = {1000, kSecond};
  rep.luminance = {static_cast<std::uint16_t>(k % 1024), kSecond};
  // Addresses run from 0x8000 to 0xFFFE and then repeat: k = 1 gives 0x8001 and k = 32767 gives
  // 0x8000. The 64-bit source still differs after that, since k is added to it in full.
  const auto address = static_cast<std::uint16_t>(0x8000 + k % 0x7FFF);
  push(out, FrameKind::SensorReport44,
       receiveData(address, app::kSensorReport, sensorReportPayload(rep)));
}

std::int64_t NodeSim::startTime(std::int64_t computerNs) const {
  return config_.startAtZero ? 0 : computerNs + config_.startOffsetNs;
}

void NodeSim::push(std::vector<OutFrame>& out, FrameKind kind, Bytes bytes, bool urgent) {
  // The size has to be read before the bytes are moved into the frame on the next line.
  stats_.countFrame(kind, bytes.size());
  out.push_back({kind, std::move(bytes), urgent});
}

void NodeSim::start(std::int64_t computerNs, std::vector<OutFrame>& out) {
  push(out, FrameKind::ResetIndication, resetIndication(ResetReason::PowerUp));
  push(out, FrameKind::DeviceInit, deviceInit(0));
  // One byte more than kMaxPayload for the terminator, so snprintf cuts a long text at the same
  // limit as textOutput.
  char text[kMaxPayload + 1];
  std::snprintf(text, sizeof text, "Gateway %016" PRIX64 " up, %d remote nodes", gatewayIeee_,
                config_.nodes);
  push(out, FrameKind::TextOutput, textOutput(text));
  stats_.tickSize = clock_.tickSize();
  (void)computerNs;
}

// Returns INT64_MAX when nothing is scheduled.
std::int64_t NodeSim::nextDue() const {
  std::int64_t due = INT64_MAX;
  for (const auto& s : schedule_) due = std::min(due, s.due);
  return due;
}

// Serves at most one stream, the one due earliest, so catching up takes repeated calls until it
// returns false. A silent node's turn also returns true and is rescheduled, though no frame is
// appended. The iterator stays valid across emit because emitting does not change schedule_.
bool NodeSim::emitNext(std::int64_t computerNs, std::vector<OutFrame>& out) {
  auto it = std::min_element(schedule_.begin(), schedule_.end(),
                             [](const Schedule& a, const Schedule& b) { return a.due < b.due; });
  if (it == schedule_.end() || it->due > computerNs) return false;
  emit(it->stream, it->node, computerNs, out);
  reschedule(*it, computerNs);
  return true;
}

void NodeSim::reschedule(Schedule& s, std::int64_t computerNs) {
  // Spreads the interval evenly around the period: jitter 0.1 on 500 ms gives 450 to 550 ms.
  const double factor = 1.0 + s.jitter * (2.0 * rng_.unit() - 1.0);
  // Counts on from the previous due time, not from now, so a slightly late call does not slow the
  // stream. The minimum of 1 ns makes sure the due time moves forward.
  s.due += std::max<std::int64_t>(1, static_cast<std::int64_t>(s.periodNs * factor));
  // Far behind (a stalled reader, a suspended process): skip what was missed instead of
  // sending it all in one burst.
  if (s.due < computerNs - s.periodNs) s.due = computerNs;
}

std::uint16_t NodeSim::advance(Walk& w) {
  // A small random step with a pull back towards the centre.
  w.value += (rng_.unit() - 0.5) * 2.0 * w.step - (w.value - w.centre) * 0.05;
  // Limits the walk to its own band first; the next line then fits the rounded value into the
  // range 0 to 1023.
  w.value = std::clamp(w.value, w.centre - w.spread, w.centre + w.spread);
  return static_cast<std::uint16_t>(std::clamp(std::lround(w.value), 0L, 1023L));
}

// Remote clocks are offsets from the gateway's clock, so a command that sets or steps the gateway
// moves all of them with it.
std::int64_t NodeSim::remoteTime(const Remote& r, std::int64_t computerNs) const {
  return clock_.now(computerNs) + r.clockOffsetNs;
}

// Short address 0 stands for the gateway, the master of nodes without a parent.
std::uint16_t NodeSim::masterOf(const Remote& r) const {
  return r.parent < 0 ? 0 : remotes_[static_cast<std::size_t>(r.parent)].shortAddress;
}

void NodeSim::emit(Stream s, int node, std::int64_t computerNs, std::vector<OutFrame>& out) {
  // Gateway streams carry node -1 and are therefore never silenced.
  if (node >= 0 && silent(node, computerNs)) return;
  switch (s) {
  case Stream::TimeReport: {
    // Read once, so that the statistics and the frame hold the same time.
    const std::int64_t nodeNs = clock_.now(computerNs);
    stats_.offset.add(computerNs, nodeNs - computerNs);
    stats_.recordReport(nodeNs, computerNs, nodeNs - computerNs, clock_.tickSize());
    stats_.tickSize = clock_.tickSize();
    push(out, FrameKind::TimeReport, timeReport(nodeNs, clock_.tickSize()), true);
    // Refers to the frame just appended, so nothing may be pushed in between.
    out.back().nodeNs = nodeNs;
    break;
  }
  case Stream::Heartbeat: {
    const Remote& r = remotes_[static_cast<std::size_t>(node)];
    pushRemote(out, node, FrameKind::Heartbeat,
               receiveData(r.shortAddress, app::kHeartbeat, heartbeatPayload(r.neighbours)));
    break;
  }
  case Stream::Flood:
    emitFlood(out);
    break;
  case Stream::SensorReport:
    emitRemoteSensor(remotes_[static_cast<std::size_t>(node)], computerNs, out);
    break;
  case Stream::LocalSensorReport:
    emitLocalSensor(computerNs, out);
    break;
  case Stream::Ptp:
    emitPtp(computerNs, out);
    break;
  case Stream::Text:
    emitText(computerNs, out);
    break;
  }
}

void NodeSim::emitRemoteSensor(Remote& r, std::int64_t computerNs, std::vector<OutFrame>& out) {
  // The node's clock follows its master through PTP: a few microseconds of wander.
  r.clockOffsetNs =
      std::clamp<std::int64_t>(r.clockOffsetNs + rng_.between(-300, 300), -50'000, 50'000);
  const std::int64_t t = remoteTime(r, computerNs);
  SensorReport rep;
  rep.source = r.ieee;
  // The three readings are stamped about 3, 2 and 1 ms before the report, each up to 0.5 ms
  // earlier still. With these offsets their order in time is kept.
  rep.temperature = {advance(r.temperature), t - 3 * kMs - rng_.between(0, 500'000)};
  rep.voltage = {advance(r.voltage), t - 2 * kMs - rng_.between(0, 500'000)};
  rep.luminance = {advance(r.luminance), t - 1 * kMs - rng_.between(0, 500'000)};
  // Short and long reports alternate, and the timing figures below change only for the long ones.
  rep.withTiming = ++r.reports % 2 == 0;
  if (rep.withTiming) {
    // Wanders by up to 40 ns per hop and stays between 500 and 1900 ns per hop; a node two hops
    // away stays within 1000 to 3800 ns.
    r.meanPathDelayNs = static_cast<std::uint64_t>(std::clamp<std::int64_t>(
        static_cast<std::int64_t>(r.meanPathDelayNs) + rng_.between(-40, 40) * r.hops, 500 * r.hops,
        1900 * r.hops));
    r.lastAdjustNs = rng_.between(-450, 450) * r.hops;
    r.lastAdjustAt = t - rng_.between(50 * kMs, 900 * kMs);
    rep.master = masterOf(r);
    rep.meanPathDelayNs = r.meanPathDelayNs;
    rep.lastAdjustNs = r.lastAdjustNs;
    rep.lastAdjustTimeNs = atLeastOneSecond(r.lastAdjustAt);
    rep.tickSize = r.tickSize;
    // Records the values as sent, after the one-second minimum, so they can be compared directly
    // with the frame's contents.
    stats_.clockTruth.recordAdjustment(r.ieee, rep.lastAdjustNs, rep.lastAdjustTimeNs);
  }
  // The index comes from the element's position, so r must refer to an entry of remotes_ and not
  // to a copy.
  pushRemote(out, static_cast<int>(&r - remotes_.data()),
             rep.withTiming ? FrameKind::SensorReport76 : FrameKind::SensorReport44,
             receiveData(r.shortAddress, app::kSensorReport, sensorReportPayload(rep)));
}

// Builds the gateway's own report, again alternating short and long forms. Its correction figures
// are those left by the last time-adjust command or by a restart, and it is counted separately
// because nodesSent covers remote nodes only.
void NodeSim::emitLocalSensor(std::int64_t computerNs, std::vector<OutFrame>& out) {
  const std::int64_t t = clock_.now(computerNs);
  SensorReport rep;
  rep.source = gatewayIeee_;
  rep.temperature = {advance(gwTemperature_), t - 3 * kMs};
  rep.voltage = {advance(gwVoltage_), t - 2 * kMs};
  rep.luminance = {advance(gwLuminance_), t - 1 * kMs};
  rep.withTiming = ++gwReports_ % 2 == 0;
  if (rep.withTiming) {
    // The gateway is the network's time master; its own corrections come from the computer.
    rep.master = 0x0000;
    rep.meanPathDelayNs = 0;
    rep.lastAdjustNs = lastAdjustNs_;
    rep.lastAdjustTimeNs = atLeastOneSecond(lastAdjustAt_);
    rep.tickSize = clock_.tickSize();
    stats_.clockTruth.recordAdjustment(gatewayIeee_, rep.lastAdjustNs, rep.lastAdjustTimeNs);
  }
  ++stats_.gatewaySensorReports;
  push(out, rep.withTiming ? FrameKind::LocalSensorReport76 : FrameKind::LocalSensorReport44,
       localSensorReport(sensorReportPayload(rep)));
}

void NodeSim::emitPtp(std::int64_t computerNs, std::vector<OutFrame>& out) {
  // What the gateway (grandmaster) hears of PTP: its Sync and Announce forwarded by the tier-one
  // nodes, their peer-delay requests, and their answers to its own peer-delay requests.
  const std::uint64_t c = ptpCycle_++;
  const std::size_t tierOne = std::min<std::size_t>(remotes_.size(), kChildrenPerParent);
  const std::int64_t gmNow = clock_.now(computerNs);
  // A silent node forwards and answers nothing.
  const auto send = [&](std::size_t node, FrameKind kind, Bytes bytes) {
    // The bytes are already built when this check runs, so a silent node still uses up its random
    // draws and sequence numbers in this function.
    if (!silent(static_cast<int>(node), computerNs))
      pushRemote(out, static_cast<int>(node), kind, std::move(bytes));
  };

  Remote& fwd = remotes_[c % tierOne];
  {
    const std::int64_t residence = rng_.between(2'000, 30'000);
    // The correction field counts units of 2^-16 ns, hence the factor 65536: a residence of 2000
    // ns becomes 131,072,000.
    PtpHeader h{0, residence * 65536, fwd.ieee, 1, gwPtpSequence_};
    send(c % tierOne, FrameKind::PtpSync,
         receiveData(fwd.shortAddress, app::kPtp, ptpSync(h, gmNow - residence)));
  }
  Remote& peer = remotes_[(c / 2) % tierOne];
  if (c % 2 == 0) {
    PtpHeader h{0, 0, peer.ieee, 1, peer.ptpSequence++};
    send((c / 2) % tierOne, FrameKind::PtpPdelayReq,
         receiveData(peer.shortAddress, app::kPtp, ptpPdelayReq(h, remoteTime(peer, computerNs))));
  } else {
    const PortIdentity requester{gatewayIeee_, 1};
    // The request arrived 1 to 3 ms ago and the answer left at most 0.9 ms later, so t3 still lies
    // before the peer's present time.
    const std::int64_t t2 = remoteTime(peer, computerNs) - rng_.between(1 * kMs, 3 * kMs);
    const std::int64_t t3 = t2 + rng_.between(300'000, 900'000);
    PtpHeader resp{0x0200, 0, peer.ieee, 1, gwPtpSequence_};
    send((c / 2) % tierOne, FrameKind::PtpPdelayResp,
         receiveData(peer.shortAddress, app::kPtp, ptpPdelayResp(resp, t2, requester)));
    // Repeats the response's sequence number, identity and requester, which is what ties the
    // follow-up to it.
    PtpHeader fu{0, 0, peer.ieee, 1, gwPtpSequence_};
    send((c / 2) % tierOne, FrameKind::PtpPdelayRespFollowUp,
         receiveData(peer.shortAddress, app::kPtp, ptpPdelayRespFollowUp(fu, t3, requester)));
  }
  if (c % 8 == 7) {
    // Dividing by 8 moves the Announce to the next tier-one node each time: cycle 7 uses index 0,
    // cycle 15 index 1.
    Remote& ann = remotes_[(c / 8) % tierOne];
    AnnounceBody b;
    b.clockClass = 248;
    b.clockAccuracy = 0x29; // within 1 ms: the computer's clock is read to the millisecond
    b.offsetScaledLogVariance = 0x4E5D;
    b.grandmasterIdentity = gatewayIeee_;
    b.stepsRemoved = 1;
    b.timeSource = 0x60; // hand set: the computer sets it
    PtpHeader h{0, 0, ann.ieee, 1, gwPtpSequence_};
    send((c / 8) % tierOne, FrameKind::PtpAnnounce,
         receiveData(ann.shortAddress, app::kPtp, ptpAnnounce(h, gmNow, b)));
  }
  // Advanced only at the end, so the frames above that use it share one number per cycle.
  ++gwPtpSequence_;
}

void NodeSim::emitText(std::int64_t computerNs, std::vector<OutFrame>& out) {
  char text[kMaxPayload + 1];
  const Remote& r = remotes_[textCount_ % remotes_.size()];
  // The count is raised here, after the node was picked, so node and text kind are chosen from the
  // same number.
  switch (textCount_++ % 4) {
  case 0:
    std::snprintf(text, sizeof text, "Node 0x%04X: %zu neighbours", r.shortAddress,
                  r.neighbours.size());
    break;
  case 1:
    std::snprintf(text, sizeof text, "PTP: mean path delay 0x%04X-0x%04X %" PRIu64 " ns",
                  r.shortAddress, masterOf(r), r.meanPathDelayNs);
    break;
  case 2:
    std::snprintf(text, sizeof text, "Node 0x%04X battery %.2f V", r.shortAddress,
                  voltsOf(static_cast<std::uint16_t>(std::lround(r.voltage.value))));
    break;
  default:
    std::snprintf(text, sizeof text, "Clock: tick %" PRIu32 " ns, offset %+" PRId64 " us",
                  clock_.tickSize(), offsetNs(computerNs) / 1000);
    break;
  }
  push(out, FrameKind::TextOutput, textOutput(text));
}

void NodeSim::receive(std::span<const std::uint8_t> bytes, std::int64_t computerNs,
                      std::vector<OutFrame>& out) {
  // Hands over the new bytes and then handles every command the parser can complete, so one call
  // may process several or none. The dropped count is a running total and is therefore assigned,
  // not added.
  parser_.feed(bytes, computerNs);
  while (auto c = parser_.next()) handle(*c, computerNs, out);
  stats_.commandBytesDropped = parser_.bytesDropped();
}

// Passes the current time to the parser when there are no new bytes to feed it.
void NodeSim::idle(std::int64_t computerNs) {
  parser_.expire(computerNs);
  stats_.commandBytesDropped = parser_.bytesDropped();
}

void NodeSim::handle(const Command& c, std::int64_t computerNs, std::vector<OutFrame>& out) {
  const std::span<const std::uint8_t> d(c.data);
  // Checks the length before running the action, so an action may index its bytes without a test
  // of its own. A wrong length or a false result counts as rejected; otherwise the command is
  // counted under its kind.
  auto obey = [&](CommandKind kind, std::size_t len, auto&& action) {
    if (d.size() != len || !action()) {
      ++stats_.commandsRejected;
      return;
    }
    stats_.countCommand(kind);
  };
  switch (c.word) {
  case 0xE110:
    obey(CommandKind::SetRole, 1, [&] {
      if (d[0] > 2) return false;
      role_ = static_cast<Role>(d[0]);
      push(out, FrameKind::TextOutput, textOutput(std::string("Role: ") + roleName(role_)));
      return true;
    });
    break;
  case 0xE111:
    obey(CommandKind::MakeSink, 1, [&] {
      sink_ = d[0] != 0;
      push(out, FrameKind::TextOutput, textOutput(sink_ ? "Data sink: on" : "Data sink: off"));
      return true;
    });
    break;
  case 0xE120:
    obey(CommandKind::SetClock, 10, [&] {
      // 48-bit seconds go beyond what a 64-bit nanosecond count holds; such a value saturates.
      const std::uint64_t secs = getLE(d, 0, 6);
      const std::uint64_t ns = getLE(d, 6, 4);
      // The 5 seconds held back leave room for the nanosecond part, which is capped at 4 s:
      // 9,223,372,031 s plus 4 s is still below INT64_MAX nanoseconds.
      constexpr std::uint64_t kMaxSecs = INT64_MAX / kSecond - 5;
      const auto nodeNs = static_cast<std::int64_t>(std::min(secs, kMaxSecs) * kSecond +
                                                    std::min<std::uint64_t>(ns, 4 * kSecond));
      clock_.set(nodeNs, computerNs);
      return true;
    });
    break;
  case 0xE121:
    obey(CommandKind::TickSize, 4, [&] {
      const auto tick = static_cast<std::uint32_t>(getLE(d, 0, 4));
      stats_.lastTickSizeCommand = tick;
      // Recorded before the change, so the statistics get the tick in force when the command came,
      // and refused values are recorded too.
      stats_.recordTickCommand(tick, clock_.tickSize());
      const bool ok = clock_.setTickSize(tick, computerNs);
      stats_.tickSize = clock_.tickSize();
      return ok;
    });
    break;
  case 0xE122:
    obey(CommandKind::TimeAdjust, 8, [&] {
      const auto adjust = static_cast<std::int64_t>(getLE(d, 0, 8));
      stats_.lastTimeAdjustCommand = adjust;
      stats_.recordAdjustCommand(adjust);
      clock_.adjust(adjust, computerNs);
      lastAdjustNs_ = adjust;
      // Read after the step, so the stamp is on the adjusted time scale.
      lastAdjustAt_ = clock_.now(computerNs);
      return true;
    });
    break;
  case 0xE1FD:
    obey(CommandKind::MemoryDump, 3, [&] {
      const auto address = static_cast<std::uint16_t>(getLE(d, 0, 2));
      push(out, FrameKind::MemoryDump, memoryDump(address, d[2]));
      return true;
    });
    break;
  case 0xE1FE:
    // Only announces the reset; clock, tick, role and sink keep their values.
    obey(CommandKind::ResetCC2480, 0, [&] {
      push(out, FrameKind::ResetIndication, resetIndication(ResetReason::External));
      return true;
    });
    break;
  case 0xE1FF:
    obey(CommandKind::ResetMSP430, 0, [&] {
      // The firmware restarts through its watchdog: the clock, the tick and the settings begin
      // again from their power-on values.
      clock_.restart(startTime(computerNs), computerNs);
      lastAdjustNs_ = 0;
      // Read after the restart, so the stamp belongs to the new time scale. The schedule and the
      // remote nodes' own state carry on unchanged.
      lastAdjustAt_ = clock_.now(computerNs);
      role_ = Role::Coordinator;
      sink_ = false;
      stats_.tickSize = clock_.tickSize();
      push(out, FrameKind::DeviceInit, deviceInit(1));
      return true;
    });
    break;
  default:
    stats_.countCommand(CommandKind::Unknown);
    break;
  }
}

} // namespace motlin::nodesim
