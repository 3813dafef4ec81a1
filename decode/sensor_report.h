#pragma once
// The node's sensor report: temperature, voltage and luminance with their node times, and in the
// long form the node's PTP timing figures.

#include "decode/byte_view.h"
#include "decode/memo.h"

#include <cstdint>

namespace motlin {

inline constexpr std::uint8_t kSensorReportShort = 44;
inline constexpr std::uint8_t kSensorReportLong = 76;

// Conversions of the raw readings; the measurement tables use the same ones.
[[nodiscard]] constexpr double SensorTemperatureC(std::uint16_t raw) {
  return raw * 0.4126320423 - 277.746479;
}
[[nodiscard]] constexpr double SensorVoltageV(std::uint16_t raw) {
  return raw / 341.0;
}

// Appends the report's lines; `length` selects the form (76: long, anything else: short).
void ShowSensorReport(ByteView report, std::uint8_t length, Memo& memo);

} // namespace motlin
