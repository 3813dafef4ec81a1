/*
 * Prints a sensor report from fixed offsets, pairing each of the three readings with the ten-byte
 * node time stored right after it, and adds the timing lines for the long form only.
 */
#include "decode/sensor_report.h"

#include "decode/text_format.h"
#include "decode/text_line.h"

namespace motlin {

namespace {

FixedDecimal TimeAt(const ByteView& r, std::size_t k) {
  return NodeTimeDecimal(r.u48(k), r.u32(k + 6));
}

} // namespace

void ShowSensorReport(ByteView r, std::uint8_t length, Memo& memo) {
  TextLine first;
  memo.Append((first << "Source of the report: 0x").hex(r.u64(0), 16).view());
  std::string line;
  // One line buffer for the rest: a report is decoded for every row of a capture.
  const auto append = [&](std::string_view tmpl, std::initializer_list<FmtArg> args) {
    line.clear();
    AppendTemplate(line, tmpl, args);
    memo.Append(line);
  };
  append("  Temperature: %0:10.2f\u00B0C @ %1:25.9ns",
         {SensorTemperatureC(r.u16(8)), TimeAt(r, 10)});
  // Raw 1023 / 341 shows as 3.00V.
  append("  Voltage: %0:15.2fV @ %1:25.9ns", {SensorVoltageV(r.u16(20)), TimeAt(r, 22)});
  append("  Luminance: %0:5.1d(unknown) @ %1:25.9ns", {r.u16(32), TimeAt(r, 34)});
  // The three readings end at byte 44, the short form's size; the fields below fill bytes 44 to 75
  // of the long one.
  if (length != kSensorReportLong) return;
  append("  Master: 0x%0:4.4x", {r.u16(44)});
  append("  MeanPathDelay from/to master: %0:24.0nns", {r.u64(46)});
  append("  Last adjust: %0:10.0fns @ %1:25.9ns", {r.i64(54), TimeAt(r, 62)});
  append("  Tick size: %0:7.0nns", {r.u32(72)});
}

} // namespace motlin
