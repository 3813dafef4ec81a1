/*
 * Prints a sensor report as text: a source address, then three readings, each a 16-bit raw value
 * with its 10-byte time behind it, in bytes 8 to 43. The long form adds timing figures in bytes 44
 * to 75.
 */
#include "decode/sensor_report.h"

#include "decode/text_format.h"

namespace motlin {

namespace {

FixedDecimal TimeAt(const ByteView& r, std::size_t k) {
  return NodeTimeDecimal(r.u48(k), r.u32(k + 6));
}

} // namespace

void ShowSensorReport(ByteView r, std::uint8_t length, Memo& memo) {
  memo.Append("Source of the report: 0x" + Hex16(r.u64(0)));
  memo.Append(FormatTemplate("  Temperature: %0:10.2f\u00B0C @ %1:25.9ns",
                             {SensorTemperatureC(r.u16(8)), TimeAt(r, 10)}));
  memo.Append(FormatTemplate("  Voltage: %0:15.2fV @ %1:25.9ns",
                             {SensorVoltageV(r.u16(20)), TimeAt(r, 22)}));
  memo.Append(
      FormatTemplate("  Luminance: %0:5.1d(unknown) @ %1:25.9ns", {r.u16(32), TimeAt(r, 34)}));
  // The length is compared only here, so the lines above appear for every length.
  if (length != kSensorReportLong) return;
  memo.Append(FormatTemplate("  Master: 0x%0:4.4x", {r.u16(44)}));
  memo.Append(FormatTemplate("  MeanPathDelay from/to master: %0:24.0nns", {r.u64(46)}));
  memo.Append(FormatTemplate("  Last adjust: %0:10.0fns @ %1:25.9ns", {r.i64(54), TimeAt(r, 62)}));
  memo.Append(FormatTemplate("  Tick size: %0:7.0nns", {r.u32(72)}));
}

} // namespace motlin
