#pragma once
// Builders for everything the simulated gateway sends: the network processor's frames, the node
// application's payloads carried inside them, and the node's own frames.

#include "wire.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace motlin::nodesim {

// Command words of the frames the node sends.
namespace cmd {
inline constexpr std::uint16_t kResetIndication = 0x4180;
inline constexpr std::uint16_t kReceiveData = 0x4687;
inline constexpr std::uint16_t kDeviceInit = 0xE100;
inline constexpr std::uint16_t kLocalSensorReport = 0xE101;
inline constexpr std::uint16_t kTextOutput = 0xE102;
inline constexpr std::uint16_t kMemoryDump = 0xE103;
inline constexpr std::uint16_t kTimeReport = 0xE104;
} // namespace cmd

// Application commands inside a data frame.
namespace app {
inline constexpr std::uint16_t kHeartbeat = 1;
inline constexpr std::uint16_t kSensorReport = 2;
inline constexpr std::uint16_t kPtp = 3;
} // namespace app

// The node firmware keeps every frame's payload within what the program stores per packet.
inline constexpr std::size_t kMaxPayload = 84;

enum class ResetReason : std::uint8_t { PowerUp = 0, External = 1, Watchdog = 2 };

[[nodiscard]] Bytes resetIndication(ResetReason reason);
// 0 after a normal start, 1 after a watchdog reset.
[[nodiscard]] Bytes deviceInit(std::uint8_t cause);
[[nodiscard]] Bytes timeReport(std::int64_t nodeNs, std::uint32_t tickSize);
// Text is cut to kMaxPayload bytes.
[[nodiscard]] Bytes textOutput(std::string_view text);
[[nodiscard]] Bytes localSensorReport(const Bytes& report);
// A network frame received by the gateway: source short address, application command, 16-bit
// payload length, payload.
[[nodiscard]] Bytes receiveData(std::uint16_t source, std::uint16_t appCommand,
                                const Bytes& payload);

// The simulated MSP430 memory: every address holds a byte derived from the address alone.
[[nodiscard]] constexpr std::uint8_t memoryByte(std::uint32_t address) {
  return static_cast<std::uint8_t>((address & 0xFF) ^ ((address >> 8) & 0xFF) ^ 0xA5);
}
// The answer to a dump request. Status OK (0) when all `count` bytes (1..64) lie inside the 16-bit
// address space; otherwise "incomplete" (1), with the bytes that do exist.
[[nodiscard]] Bytes memoryDump(std::uint16_t address, std::uint8_t count);

struct Neighbour {
  std::uint16_t shortAddress = 0;
  std::uint8_t foreignIndex = 0;
};
[[nodiscard]] Bytes heartbeatPayload(const std::vector<Neighbour>& neighbours);

struct Reading {
  std::uint16_t raw = 0;
  std::int64_t timeNs = 0; // node time of the measurement
};

struct SensorReport {
  std::uint64_t source = 0;
  Reading temperature;
  Reading voltage;
  Reading luminance;
  bool withTiming = false; // the 76-byte form
  std::uint16_t master = 0;
  std::uint64_t meanPathDelayNs = 0;
  std::int64_t lastAdjustNs = 0;
  std::int64_t lastAdjustTimeNs = 0;
  std::uint32_t tickSize = 0;
};
// 44 bytes, or 76 with the timing figures.
[[nodiscard]] Bytes sensorReportPayload(const SensorReport& r);

// Raw readings of the MSP430's converter and their conversions.
[[nodiscard]] constexpr double celsiusOf(std::uint16_t raw) {
  return raw * 0.4126320423 - 277.746479;
}
[[nodiscard]] constexpr double voltsOf(std::uint16_t raw) {
  return raw / 341.0;
}

enum class PtpType : std::uint8_t {
  Sync = 0,
  PdelayReq = 2,
  PdelayResp = 3,
  PdelayRespFollowUp = 10,
  Announce = 11,
};

// The header fields that vary between messages; each builder sets its own messageType.
struct PtpHeader {
  std::uint16_t flags = 0;
  std::int64_t correction = 0; // units of 2^-16 ns
  std::uint64_t clockIdentity = 0;
  std::uint16_t port = 1;
  std::uint16_t sequence = 0;
};

struct PortIdentity {
  std::uint64_t clockIdentity = 0;
  std::uint16_t port = 1;
};

// PTP messages with IEEE 1588 field order, every multi-byte field little-endian. Lengths: Sync
// 44, Pdelay_Req / Pdelay_Resp / Pdelay_Resp_Follow_Up 54, Announce 64.
[[nodiscard]] Bytes ptpSync(const PtpHeader& h, std::int64_t originNs);
[[nodiscard]] Bytes ptpPdelayReq(const PtpHeader& h, std::int64_t originNs);
[[nodiscard]] Bytes ptpPdelayResp(const PtpHeader& h, std::int64_t receiptNs,
                                  PortIdentity requester);
[[nodiscard]] Bytes ptpPdelayRespFollowUp(const PtpHeader& h, std::int64_t originNs,
                                          PortIdentity requester);
struct AnnounceBody {
  std::uint16_t currentUtcOffset = 37;
  std::uint8_t priority1 = 128;
  std::uint8_t clockClass = 248;
  std::uint8_t clockAccuracy = 0xFE;
  std::uint16_t offsetScaledLogVariance = 0xFFFF;
  std::uint8_t priority2 = 128;
  std::uint64_t grandmasterIdentity = 0;
  std::uint16_t stepsRemoved = 0;
  std::uint8_t timeSource = 0xA0;
};
[[nodiscard]] Bytes ptpAnnounce(const PtpHeader& h, std::int64_t originNs, const AnnounceBody& b);

} // namespace motlin::nodesim
