#pragma once
// The simulated gateway and the remote nodes it hears. Deterministic for a given seed and given
// times: every call takes the computer's local time (ns since 1970 of the local wall clock,
// counted as UTC) from the caller, so tests can drive it without a clock or a terminal.

#include "command_parser.h"
#include "messages.h"
#include "node_clock.h"
#include "rng.h"
#include "stats.h"

#include <cstdint>
#include <string>
#include <vector>

namespace motlin::nodesim {

struct SimConfig {
  int nodes = 3; // remote nodes, 1..kMaxNodes
  double driftPpm = 40;
  std::uint64_t seed = 1;
  double rate = 1; // traffic scale; the time report stays at one per second
  std::uint32_t nominalTick = 1000;
  // Where the node clock starts: the computer's time plus this offset, or 0 when startAtZero.
  std::int64_t startOffsetNs = -3'000'000'000;
  bool startAtZero = false;
  // Remote nodes (1-based numbers) that stop sending from silentFromNs to silentToNs after the
  // start, then come back.
  std::vector<int> silentNodes;
  std::int64_t silentFromNs = 10'000'000'000;
  std::int64_t silentToNs = 40'000'000'000;
  // New devices a second, each heard once with a sensor report (0: none).
  double floodRate = 0;
};

inline constexpr int kMaxNodes = 200;

struct OutFrame {
  FrameKind kind;
  Bytes bytes;
  // Time reports jump the queue so that the time they carry is close to when they leave.
  bool urgent = false;
  std::int64_t nodeNs = 0; // time reports: the node time they carry
  std::int64_t madeAt = 0; // computer time when it was queued for the line
};

enum class Role : std::uint8_t { Coordinator = 0, Router = 1, EndDevice = 2 };

class NodeSim {
public:
  NodeSim(const SimConfig& config, std::int64_t computerNs);

  // The frames of a power-up: the network processor's reset indication and the node's
  // device initialisation.
  void start(std::int64_t computerNs, std::vector<OutFrame>& out);

  // Earliest time at which emitNext has something to send.
  [[nodiscard]] std::int64_t nextDue() const;
  // Emits the frames of the earliest due event, if one is due at `computerNs`.
  bool emitNext(std::int64_t computerNs, std::vector<OutFrame>& out);

  // Bytes from the program: parsed, obeyed, answered.
  void receive(std::span<const std::uint8_t> bytes, std::int64_t computerNs,
               std::vector<OutFrame>& out);
  // Lets the parser give up a frame that stopped arriving halfway.
  void idle(std::int64_t computerNs);
  void handle(const Command& c, std::int64_t computerNs, std::vector<OutFrame>& out);

  [[nodiscard]] const NodeClock& clock() const { return clock_; }
  [[nodiscard]] std::int64_t offsetNs(std::int64_t computerNs) const {
    return clock_.now(computerNs) - computerNs;
  }
  [[nodiscard]] Stats& stats() { return stats_; }
  [[nodiscard]] const Stats& stats() const { return stats_; }
  [[nodiscard]] std::uint64_t gatewayAddress() const { return gatewayIeee_; }
  [[nodiscard]] std::uint64_t remoteAddress(int i) const { return remotes_.at(i).ieee; }
  [[nodiscard]] Role role() const { return role_; }
  [[nodiscard]] bool sink() const { return sink_; }
  [[nodiscard]] std::int64_t lastAdjustNs() const { return lastAdjustNs_; }

private:
  enum class Stream : std::uint8_t {
    TimeReport,
    Heartbeat,
    SensorReport,
    LocalSensorReport,
    Ptp,
    Text,
    Flood,
  };
  struct Schedule {
    Stream stream;
    int node; // remote index, or -1 for the gateway and network-wide streams
    std::int64_t periodNs;
    double jitter; // fraction of the period
    std::int64_t due;
  };
  struct Walk {
    // A reading that wanders slowly around its centre.
    double centre;
    double value;
    double spread;
    double step;
  };
  struct Remote {
    std::uint64_t ieee = 0;
    std::uint16_t shortAddress = 0;
    int parent = -1; // remote index, -1 = the gateway
    std::int64_t clockOffsetNs = 0;
    std::uint32_t tickSize = 0;
    std::int64_t lastAdjustNs = 0;
    std::int64_t lastAdjustAt = 0;
    std::uint64_t meanPathDelayNs = 0;
    Walk temperature{}, voltage{}, luminance{};
    std::uint32_t reports = 0;
    std::uint16_t ptpSequence = 0;
    std::vector<Neighbour> neighbours;
    int hops = 1; // from the gateway
  };

  void emit(Stream s, int node, std::int64_t computerNs, std::vector<OutFrame>& out);
  void reschedule(Schedule& s, std::int64_t computerNs);
  void push(std::vector<OutFrame>& out, FrameKind kind, Bytes bytes, bool urgent = false);
  std::uint16_t advance(Walk& w);
  std::int64_t remoteTime(const Remote& r, std::int64_t computerNs) const;
  [[nodiscard]] std::uint16_t masterOf(const Remote& r) const;
  void emitRemoteSensor(Remote& r, std::int64_t computerNs, std::vector<OutFrame>& out);
  void emitLocalSensor(std::int64_t computerNs, std::vector<OutFrame>& out);
  void emitPtp(std::int64_t computerNs, std::vector<OutFrame>& out);
  void emitText(std::int64_t computerNs, std::vector<OutFrame>& out);
  [[nodiscard]] std::int64_t startTime(std::int64_t computerNs) const;
  // Network view: silent nodes, the flood of new devices, and what each node sent.
  [[nodiscard]] bool silent(int node, std::int64_t computerNs) const;
  void emitFlood(std::vector<OutFrame>& out);
  void pushRemote(std::vector<OutFrame>& out, int node, FrameKind kind, Bytes bytes);

  SimConfig config_;
  Rng rng_;
  NodeClock clock_;
  CommandParser parser_;
  Stats stats_;
  std::uint64_t gatewayIeee_ = 0;
  std::vector<Remote> remotes_;
  std::vector<Schedule> schedule_;
  Walk gwTemperature_{}, gwVoltage_{}, gwLuminance_{};
  std::uint32_t gwReports_ = 0;
  std::int64_t lastAdjustNs_ = 0;
  std::int64_t lastAdjustAt_ = 0; // node time when it was applied
  std::uint64_t ptpCycle_ = 0;
  std::uint16_t gwPtpSequence_ = 0;
  std::uint32_t textCount_ = 0;
  Role role_ = Role::Coordinator;
  bool sink_ = false;
  std::int64_t startNs_ = 0;
  std::uint64_t floodCount_ = 0;
};

} // namespace motlin::nodesim
