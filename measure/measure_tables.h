#pragma once
// The measurement tables of one chosen device: bdsSensors (temperature, voltage, luminance, each
// with the node's time stamp) and bdsPTPTiming (path delay to the PTP master and the last clock
// adjustment). Rows are derived from the sensor reports held in the packet table.

#include "store/vell_buf_dataset.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace motlin {

inline constexpr std::size_t kMeasureTableCapacity = 1000;

// Report conversions, with the constants exactly as the node's converters define them.
inline constexpr double kTempScale = 0.4126320423;
inline constexpr double kTempOffset = 277.746479;
inline constexpr double kVoltDivisor = 341;

// Declare the fields, display labels, display texts and calculated time fields (before Open).
// `todayUnix` is read each time a row's times are calculated; after changing it, call
// InvalidateCalculatedFields() on the table.
void SetupSensorsTable(TVellBufDataset& bdsSensors, const std::int64_t& todayUnix);
void SetupPTPTimingTable(TVellBufDataset& bdsPTPTiming, const std::int64_t& todayUnix);

// Seconds of a node time stamp as the tables show it: relative to the capture day's local
// midnight when the node clock is past it, otherwise as counted. The nanoseconds go through single
// precision first.
[[nodiscard]] double CalcMeasureTime(std::int64_t seconds, std::uint32_t nanoseconds,
                                     std::int64_t todayUnix);

inline constexpr std::size_t kDeviceHexLength = 16;
// A 64-bit little-endian node address as 16 upper-case hexadecimal digits.
void DeviceHexTo(const std::uint8_t* bytes8, char* out16);
[[nodiscard]] std::string DeviceHexOf(const std::uint8_t* bytes8);

// Where the sensor report of a packet lies, and how long the packet says it is. Empty when the
// packet does not carry one.
struct ReportLocation {
  std::size_t offset = 0;   // in the packet's Data
  std::uint16_t length = 0; // report length L
};
[[nodiscard]] std::optional<ReportLocation>
LocateSensorReport(std::uint16_t command, std::int64_t length, const std::uint8_t* data84);
// The length of a long sensor report, the one that carries the node's timing.
inline constexpr std::uint16_t kLongSensorReport = 76;
// The report the Sensors table takes from a packet (`data`: its stored Data field): 44 or 76
// bytes that lie within the stored bytes. Null when the packet carries none.
[[nodiscard]] const std::uint8_t* SensorReportOf(std::uint16_t command, std::int64_t length,
                                                 std::span<const std::uint8_t> data,
                                                 std::uint16_t& reportLength);

// The fields the routines read and write, looked up once (a rebuild runs them for every row).
struct PacketFieldRefs {
  const TVellField* id;
  const TVellField* length;
  const TVellField* command;
  const TVellField* data;
  explicit PacketFieldRefs(const TVellBufDataset& bdsPackets);
};
struct SensorFieldRefs {
  TVellField *id, *device, *tempS, *tempNS, *temp, *voltS, *voltNS, *volt, *lumS, *lumNS, *lum;
  explicit SensorFieldRefs(const TVellBufDataset& bdsSensors);
};
struct PTPFieldRefs {
  TVellField *id, *device, *timeS, *timeNS, *delay, *adjust;
  explicit PTPFieldRefs(const TVellBufDataset& bdsPTPTiming);
};

// The PTP timing figures of a long (76-byte) report, when the PTP Timings table takes it: its
// adjustment seconds are not 0. `report` points at the report's first byte (its device).
struct PTPTimingReport {
  const std::uint8_t* report = nullptr;
  std::int64_t timeS = 0;   // time of the last adjustment, node seconds (48 bits)
  std::uint32_t timeNS = 0; // ... and nanoseconds
  std::uint16_t master = 0; // network address of the node's PTP master
  std::uint64_t delay = 0;  // mean path delay to the master, ns
  std::int64_t adjust = 0;  // last adjustment, ns
  std::uint32_t tick = 0;   // tick size, ns
};
[[nodiscard]] std::optional<PTPTimingReport> PTPTimingOf(const std::uint8_t* report76);
// The packet table's current row as the PTP Timings table takes it, for whichever device.
[[nodiscard]] std::optional<PTPTimingReport> PTPTimingOf(const PacketFieldRefs& packet);

// Look at the packet table's current row and append at most one measurement row for `device`.
void CopyPacketToGraphSensors(TVellBufDataset& bdsPackets, TVellBufDataset& bdsSensors,
                              const std::string& device);
void CopyPacketToGraphPTP(TVellBufDataset& bdsPackets, TVellBufDataset& bdsPTPTiming,
                          const std::string& device);

void CopyPacketToGraphSensors(const PacketFieldRefs& packet, TVellBufDataset& bdsSensors,
                              const SensorFieldRefs& sensors, std::string_view device);
void CopyPacketToGraphPTP(const PacketFieldRefs& packet, TVellBufDataset& bdsPTPTiming,
                          const PTPFieldRefs& ptp, std::string_view device);

// The device string of the packet row that is current, for the device lists: any sensor report
// carrier with application command 2, whatever its length. Empty when the row yields none.
[[nodiscard]] std::string PacketDeviceString(const TVellBufDataset& bdsPackets);
// The same into 16 characters; false when the row yields none.
[[nodiscard]] bool PacketDeviceChars(const PacketFieldRefs& packet, char* out16);

} // namespace motlin
