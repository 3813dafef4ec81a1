#pragma once
// Counters of what the simulator sent and received, and the node clock's offset from the
// computer's clock, printed for people and as key=value lines for scripts.

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace motlin::nodesim {

enum class FrameKind : std::uint8_t {
  ResetIndication,
  DeviceInit,
  Heartbeat,
  SensorReport44,
  SensorReport76,
  LocalSensorReport44,
  LocalSensorReport76,
  PtpSync,
  PtpPdelayReq,
  PtpPdelayResp,
  PtpPdelayRespFollowUp,
  PtpAnnounce,
  TextOutput,
  MemoryDump,
  TimeReport,
  Count
};

enum class CommandKind : std::uint8_t {
  SetRole,
  MakeSink,
  SetClock,
  TickSize,
  TimeAdjust,
  MemoryDump,
  ResetCC2480,
  ResetMSP430,
  Unknown,
  Count
};

[[nodiscard]] const char* keyOf(FrameKind k);
[[nodiscard]] const char* keyOf(CommandKind k);

// Offsets of the node clock from the computer's clock (node minus computer), kept for a minute.
class OffsetTracker {
public:
  static constexpr std::int64_t kWindowNs = 60'000'000'000;
  void add(std::int64_t computerNs, std::int64_t offsetNs);
  [[nodiscard]] bool empty() const { return samples_.empty(); }
  [[nodiscard]] std::int64_t last() const { return samples_.empty() ? 0 : samples_.back().offset; }
  // The sample of largest magnitude within the last minute (sign kept).
  [[nodiscard]] std::int64_t largestLastMinute() const;
  [[nodiscard]] std::uint64_t count() const { return count_; }
  // The offsets of the last `n` samples, oldest first.
  [[nodiscard]] std::vector<std::int64_t> recent(std::size_t n) const;

private:
  struct Sample {
    std::int64_t at;
    std::int64_t offset;
  };
  std::deque<Sample> samples_;
  std::uint64_t count_ = 0;
};

// One time report: when it was made and with what offset, and when its last byte went to the
// line (-1 while it has not).
struct ReportRecord {
  std::int64_t nodeNs = 0;
  std::int64_t emittedAt = 0;
  std::int64_t offsetNs = 0;
  std::int64_t writtenAt = -1;
  // Stats::lateNs when it was made, then how much of it came while the report waited (-1 while
  // it has not been written).
  std::int64_t lateAtMade = 0;
  std::int64_t lateWhileWaiting = -1;
};

// A tick-size command and the tick it found in place.
struct TickCommand {
  std::uint32_t value = 0;
  std::uint32_t before = 0;
};

// What one remote node sent, as the program should find it in a capture.
struct NodeSent {
  std::uint64_t device = 0;
  std::uint16_t shortAddress = 0;
  std::uint64_t sensorReports = 0;
  std::uint64_t heartbeats = 0;
  std::uint64_t ptpMessages = 0;
  std::vector<std::uint16_t> neighbours; // of its last heartbeat
  bool heartbeatSent = false;
};

// What a node's 76-byte report said of its clock: the last adjustment and when it was made (node
// time, ns).
struct AdjustmentRecord {
  std::int64_t adjustNs = 0;
  std::int64_t atNs = 0;
};

// The clock truth kept with --full-stats: every time report's tick, and every adjustment each
// node reported, by device, in the order sent.
struct ClockTruth {
  bool keepAll = false; // every time report stays in Stats::reports too
  std::vector<std::uint32_t> reportTicks;
  std::vector<std::pair<std::uint64_t, std::vector<AdjustmentRecord>>> adjustments;
  void recordAdjustment(std::uint64_t device, std::int64_t adjustNs, std::int64_t atNs);
  // "time_report_ticks=..." and one "node_adjustments_<DEVICE>=adjust@at,..." line per node.
  void appendTo(std::string& out) const;
};

struct Stats {
  // The lists below keep their newest entries only, so a run of days stays small.
  static constexpr std::size_t kListKept = 1000;

  std::array<std::uint64_t, static_cast<std::size_t>(FrameKind::Count)> frames{};
  std::array<std::uint64_t, static_cast<std::size_t>(CommandKind::Count)> commands{};
  std::uint64_t bytesSent = 0;
  std::uint64_t commandsRejected = 0; // known command with a wrong length or refused value
  std::uint64_t commandBytesDropped = 0;
  std::uint64_t staleBytesDiscarded = 0; // output nobody read, flushed before a reader came
  OffsetTracker offset;
  std::uint32_t tickSize = 0;
  std::uint32_t lastTickSizeCommand = 0;
  std::int64_t lastTimeAdjustCommand = 0;
  double runSeconds = 0;
  std::deque<TickCommand> tickCommands;    // every tick size received, newest last
  std::deque<std::int64_t> adjustCommands; // every time adjustment received
  std::deque<ReportRecord> reports;        // every time report made
  std::uint64_t largestTickChangePpm = 0;  // over the whole run, accepted or not
  // How much longer than it asked the process slept, in all: the machine's share of any delay,
  // which the program's own timing does not control.
  std::int64_t lateNs = 0;
  std::vector<NodeSent> nodesSent; // per remote node
  std::uint64_t gatewayDevice = 0;
  std::uint64_t gatewaySensorReports = 0; // local sensor reports
  std::uint64_t floodDevices = 0;
  ClockTruth clockTruth;

  void recordTickCommand(std::uint32_t value, std::uint32_t before);
  void recordAdjustCommand(std::int64_t value);
  void recordReport(std::int64_t nodeNs, std::int64_t emittedAt, std::int64_t offsetNs,
                    std::uint32_t tick = 0);
  void reportWritten(std::int64_t nodeNs, std::int64_t at);

  void countFrame(FrameKind k, std::size_t bytes) {
    ++frames[static_cast<std::size_t>(k)];
    bytesSent += bytes;
  }
  void countCommand(CommandKind k) { ++commands[static_cast<std::size_t>(k)]; }
  [[nodiscard]] std::uint64_t framesTotal() const;
  [[nodiscard]] std::uint64_t commandsTotal() const;

  [[nodiscard]] std::string humanText() const;
  [[nodiscard]] std::string keyValueText() const;
  // node_0xSSSS=DEVICE sensor_reports=N heartbeats=N ptp_messages=N neighbors=0x....,...
  void appendNodesSent(std::string& out) const;
};

} // namespace motlin::nodesim
