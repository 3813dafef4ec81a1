/*
 * Turns raw sensor packets into rows of two measurement tables, one for temperature, voltage and
 * luminance, one for clock timing. The setup functions declare the columns and hook in the
 * calculation of the time columns. For each packet row, the copy functions find the report inside
 * Data, check its length and device, drop the first rows of a full table and append one row.
 * PTPTimingOf and the PacketDevice functions read the same packets without touching the tables.
 * Setup has to run before the field reference structs are built, because those look the columns up
 * by name.
 */
#include "measure/measure_tables.h"

#include "decode/text_format.h"

#include <cstring>

namespace motlin {

namespace {

constexpr std::uint16_t kSendDataRequest = 0x2603;
constexpr std::uint16_t kReceiveDataIndication = 0x4687;
constexpr std::uint16_t kLocalSensorReport = 0xE101;
constexpr std::uint16_t kAppSensorReport = 2; // application command of a sensor report
// The short report ends where the luminance time stamp ends, at byte 43. The long one goes on with
// the timing figures in bytes 44 to 75.
constexpr std::uint16_t kShortReport = 44;
constexpr std::uint16_t kLongReport = kLongSensorReport;

// Puts the number together byte by byte, so neither alignment nor the host's byte order matters:
// 34 12 gives 0x1234. The result is zero-extended, so a 6-byte value stays non-negative after a
// cast to int64, while an 8-byte one gets its sign from that cast. Bounds are the caller's
// business, and `bytes` may be 8 at most.
std::uint64_t readLE(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
  return v;
}

// Display text of a floating or integer field through its own display format.
std::string floatText(const TVellField& f) {
  return FormatFloatDisplay(f.displayFormat(), f.asDouble());
}
// "#,##0" of a 64-bit integer, exact also beyond what a double holds.
std::string groupedIntText(const TVellField& f) {
  // The grouping comes from this template and not from the field's displayFormat, so a change of
  // format has to be made here too.
  return FormatTemplate("%.0n", {f.asInt64()});
}

// The returned reference lets the setup functions hand the field on to their onCalcFields handler.
TVellField& addFloat(TVellBufDataset& ds, const char* name, const char* label, const char* format,
                     FieldKind kind = FieldKind::Data) {
  return ds.addField({.name = name,
                      .type = FieldType::Float,
                      .kind = kind,
                      .displayLabel = label,
                      .displayFormat = format,
                      .getText = floatText});
}

// The calculated time of one seconds and nanoseconds pair; left empty when either is empty.
void calcTime(const TVellField& s, const TVellField& ns, TVellField& out, std::int64_t today) {
  if (s.isNull() || ns.isNull()) return;
  // The nanoseconds were stored through int32, so the cast back to uint32 restores large values:
  // 3,000,000,000 is held as -1,294,967,296 and comes out as 3,000,000,000 again.
  out.setDouble(CalcMeasureTime(s.asInt64(), static_cast<std::uint32_t>(ns.asInt64()), today));
}

// The packet's report when it has the wanted length, whatever its device.
const std::uint8_t* locatedReport(const PacketFieldRefs& packet, bool longOnly) {
  // The id is not needed to find the report, but the copy functions read it afterwards, so a row
  // without one is turned away here.
  if (packet.id->isNull() || packet.length->isNull() || packet.command->isNull() ||
      packet.data->isNull())
    return nullptr;
  std::uint16_t length = 0;
  const std::uint8_t* report =
      SensorReportOf(static_cast<std::uint16_t>(packet.command->asInt64()),
                     packet.length->asInt64(), packet.data->asBytes(), length);
  if (!report || (longOnly && length != kLongReport)) return nullptr;
  return report;
}

// The same, when it also comes from `device`.
const std::uint8_t* qualifyingReport(const PacketFieldRefs& packet, std::string_view device,
                                     bool longOnly) {
  const std::uint8_t* report = locatedReport(packet, longOnly);
  if (!report) return nullptr;
  char hex[kDeviceHexLength];
  DeviceHexTo(report, hex);
  // Compares text, so `device` must be all 16 digits in upper case, as DeviceHexTo writes them; an
  // empty device matches nothing.
  if (device != std::string_view(hex, kDeviceHexLength)) return nullptr;
  return report;
}

void makeRoom(TVellBufDataset& table) {
  // Stops at 999 rows, so the append that follows brings the table to 1000 at most. A row dropped
  // here is not restored if that append fails.
  while (table.recordCount() >= kMeasureTableCapacity) {
    table.First();
    table.Delete();
  }
}

// Appends one row filled by `fill`; a failure leaves no half row in insert state.
template <class Fill> void appendRow(TVellBufDataset& table, Fill&& fill) {
  table.Append();
  try {
    fill();
    table.Post();
  } catch (...) {
    // Post may fail after the table has left insert state, and then there is nothing to cancel.
    // The error goes on to the caller either way.
    if (table.state() == DatasetState::Insert) table.Cancel();
    throw;
  }
}

} // namespace

// With midnight at 1,700,000,000, a stamp of 1,700,000,100 s and 500,000,000 ns gives 100.5. A
// node whose clock still counts from zero, at 50 s with the same nanoseconds, gives 50.5.
double CalcMeasureTime(std::int64_t seconds, std::uint32_t nanoseconds, std::int64_t todayUnix) {
  // A float holds 24 significant bits, so the last digits are rounded: 999,999,999 becomes
  // 1,000,000,000 and the fraction is then a full 1.0.
  const float f = static_cast<float>(nanoseconds) / 1e9f;
  if (seconds > todayUnix) {
    // The difference is taken on the integers first, so only the fraction's rounding shows; as
    // unsigned it is exact even where it passes the signed range.
    const std::uint64_t since =
        static_cast<std::uint64_t>(seconds) - static_cast<std::uint64_t>(todayUnix);
    return static_cast<double>(since) + static_cast<double>(f);
  }
  return static_cast<double>(seconds) + static_cast<double>(f);
}

// Writes exactly 16 characters and no terminating zero. The bytes 01 02 03 04 05 06 07 08 become
// "0807060504030201".
void DeviceHexTo(const std::uint8_t* bytes8, char* out16) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Most significant byte first: the last of the eight little-endian bytes.
  for (int i = 0; i < 8; ++i) {
    const std::uint8_t b = bytes8[7 - i];
    out16[2 * i] = kHex[b >> 4];
    out16[2 * i + 1] = kHex[b & 15];
  }
}

std::string DeviceHexOf(const std::uint8_t* bytes8) {
  std::string s(kDeviceHexLength, '0');
  DeviceHexTo(bytes8, s.data());
  return s;
}

std::optional<ReportLocation> LocateSensorReport(std::uint16_t command, std::int64_t length,
                                                 const std::uint8_t* data) {
  // Read before the command is looked at, so even a packet with an unknown command must have these
  // bytes. The cases below read up to data[7].
  const auto app = static_cast<std::uint16_t>(readLE(data + 2, 2));
  switch (command) {
  case kSendDataRequest: {
    // A length of 84 gives 76, which must equal the single length byte at data[7]; a report over
    // 255 bytes can therefore never match.
    const auto l = static_cast<std::uint16_t>(length - 8);
    if (data[7] != l || app != kAppSensorReport) return std::nullopt;
    return ReportLocation{8, l};
  }
  case kReceiveDataIndication: {
    // A length of 82 gives 76. One below 6 wraps around, 2 giving 65532, and SensorReportOf
    // rejects such a result by its length.
    const auto l = static_cast<std::uint16_t>(length - 6);
    if (readLE(data + 4, 2) != l || app != kAppSensorReport) return std::nullopt;
    return ReportLocation{6, l};
  }
  case kLocalSensorReport:
    // Here Data is the report itself, with no header in front, so there is no application command
    // or inner length to compare.
    return ReportLocation{0, static_cast<std::uint16_t>(length)};
  default:
    return std::nullopt;
  }
}

const std::uint8_t* SensorReportOf(std::uint16_t command, std::int64_t length,
                                   std::span<const std::uint8_t> data,
                                   std::uint16_t& reportLength) {
  // LocateSensorReport reads up to 8 bytes without checking the size itself.
  if (data.size() < 8) return nullptr;
  const auto loc = LocateSensorReport(command, length, data.data());
  if (!loc || (loc->length != kLongReport && loc->length != kShortReport)) return nullptr;
  // The length was only claimed by the packet; with offset 8 and length 76, 84 bytes must really
  // be stored. The returned pointer leads into `data` and is good only as long as those bytes are.
  if (loc->offset + loc->length > data.size()) return nullptr;
  reportLength = loc->length;
  return data.data() + loc->offset;
}

PacketFieldRefs::PacketFieldRefs(const TVellBufDataset& t)
    : id(&t.fieldByName("Id")), length(&t.fieldByName("Length")),
      command(&t.fieldByName("Command")), data(&t.fieldByName("Data")) {}

// The calculated time columns are left out, since onCalcFields fills them. The pointers refer to
// the table's own fields, so the struct must not outlive the table.
SensorFieldRefs::SensorFieldRefs(const TVellBufDataset& t)
    : id(&t.fieldByName("Id")), device(&t.fieldByName("DeviceHex")),
      tempS(&t.fieldByName("TempTimeS")), tempNS(&t.fieldByName("TempTimeNS")),
      temp(&t.fieldByName("TempValue")), voltS(&t.fieldByName("VoltTimeS")),
      voltNS(&t.fieldByName("VoltTimeNS")), volt(&t.fieldByName("VoltValue")),
      lumS(&t.fieldByName("LumTimeS")), lumNS(&t.fieldByName("LumTimeNS")),
      lum(&t.fieldByName("LumValue")) {}

PTPFieldRefs::PTPFieldRefs(const TVellBufDataset& t)
    : id(&t.fieldByName("Id")), device(&t.fieldByName("DeviceHex")),
      timeS(&t.fieldByName("PTPTimeS")), timeNS(&t.fieldByName("PTPTimeNS")),
      delay(&t.fieldByName("DelayToMaster")), adjust(&t.fieldByName("LastAdjust")) {}

void SetupSensorsTable(TVellBufDataset& bdsSensors, const std::int64_t& todayUnix) {
  TVellBufDataset& t = bdsSensors;
  t.addField({.name = "Id", .type = FieldType::Integer});
  t.addField({.name = "DeviceHex",
              .type = FieldType::String,
              .size = static_cast<std::uint32_t>(kDeviceHexLength),
              .displayLabel = "Device"});
  TVellField& tempS = t.addField({.name = "TempTimeS", .type = FieldType::LargeInt});
  TVellField& tempNS = t.addField({.name = "TempTimeNS", .type = FieldType::Integer});
  // The label is split after \xB0 because the C that follows is itself a hexadecimal digit and
  // would be read as part of the escape.
  addFloat(t, "TempValue",
           "Temp. Value (\xC2\xB0"
           "C)",
           "#,##0.00");
  TVellField& voltS = t.addField({.name = "VoltTimeS", .type = FieldType::LargeInt});
  TVellField& voltNS = t.addField({.name = "VoltTimeNS", .type = FieldType::Integer});
  addFloat(t, "VoltValue", "Volt. Value (V)", "#,##0.00");
  TVellField& lumS = t.addField({.name = "LumTimeS", .type = FieldType::LargeInt});
  TVellField& lumNS = t.addField({.name = "LumTimeNS", .type = FieldType::Integer});
  addFloat(t, "LumValue", "Lum. Value (unk)", "#,###");
  TVellField& tempTime =
      addFloat(t, "TempTime", "Temp. Time (s)", "#,##0.000000", FieldKind::Calculated);
  TVellField& voltTime =
      addFloat(t, "VoltTime", "Volt. Time (s)", "#,##0.000000", FieldKind::Calculated);
  TVellField& lumTime =
      addFloat(t, "LumTime", "Lum. Time (s)", "#,##0.000000", FieldKind::Calculated);
  // Captures addresses, not values: `todayUnix` must live as long as the handler, and the fields
  // must stay where they are while later ones are added.
  t.onCalcFields = [tempS = &tempS, tempNS = &tempNS, tempTime = &tempTime, voltS = &voltS,
                    voltNS = &voltNS, voltTime = &voltTime, lumS = &lumS, lumNS = &lumNS,
                    lumTime = &lumTime, today = &todayUnix](TVellBufDataset&) {
    calcTime(*tempS, *tempNS, *tempTime, *today);
    calcTime(*voltS, *voltNS, *voltTime, *today);
    calcTime(*lumS, *lumNS, *lumTime, *today);
  };
}

void SetupPTPTimingTable(TVellBufDataset& bdsPTPTiming, const std::int64_t& todayUnix) {
  TVellBufDataset& t = bdsPTPTiming;
  t.addField({.name = "Id", .type = FieldType::Integer});
  t.addField({.name = "DeviceHex",
              .type = FieldType::String,
              .size = static_cast<std::uint32_t>(kDeviceHexLength),
              .displayLabel = "Device"});
  TVellField& s = t.addField({.name = "PTPTimeS", .type = FieldType::LargeInt});
  TVellField& ns = t.addField({.name = "PTPTimeNS", .type = FieldType::Integer});
  addFloat(t, "DelayToMaster", "Delay to Master (ns)", "#,##0.0000");
  t.addField({.name = "LastAdjust",
              .type = FieldType::LargeInt,
              .displayLabel = "Last Adjust (ns)",
              .displayFormat = "#,##0",
              .getText = groupedIntText});
  TVellField& time = addFloat(t, "PTPTime", "PTP Time (s)", "#,##0.000000", FieldKind::Calculated);
  t.setIndexField("Id");
  t.onCalcFields = [s = &s, ns = &ns, time = &time, today = &todayUnix](TVellBufDataset&) {
    calcTime(*s, *ns, *time, *today);
  };
}

void CopyPacketToGraphSensors(const PacketFieldRefs& packet, TVellBufDataset& bdsSensors,
                              const SensorFieldRefs& f, std::string_view device) {
  // Both report lengths will do, since the bytes read below end at 43.
  const std::uint8_t* r = qualifyingReport(packet, device, false);
  if (!r) return;
  makeRoom(bdsSensors);
  appendRow(bdsSensors, [&] {
    f.id->setInt64(packet.id->asInt64());
    f.device->setString(device);
    // After the 8 device bytes come three blocks of 12, at 8, 20 and 32, each with a 2-byte value,
    // 6 bytes of seconds and 4 of nanoseconds.
    f.tempS->setInt64(static_cast<std::int64_t>(readLE(r + 10, 6)));
    f.tempNS->setInt64(static_cast<std::int32_t>(readLE(r + 16, 4)));
    // A raw value of 700 gives 288.842 - 277.746, about 11.10 degrees.
    f.temp->setDouble(static_cast<double>(readLE(r + 8, 2)) * kTempScale - kTempOffset);
    f.voltS->setInt64(static_cast<std::int64_t>(readLE(r + 22, 6)));
    f.voltNS->setInt64(static_cast<std::int32_t>(readLE(r + 28, 4)));
    // A raw value of 1023 gives 1023 / 341 = 3.00 V.
    f.volt->setDouble(static_cast<double>(readLE(r + 20, 2)) / kVoltDivisor);
    f.lumS->setInt64(static_cast<std::int64_t>(readLE(r + 34, 6)));
    f.lumNS->setInt64(static_cast<std::int32_t>(readLE(r + 40, 4)));
    f.lum->setDouble(static_cast<double>(readLE(r + 32, 2)));
  });
}

// Reads up to byte 75 unchecked, so the caller must pass a long report. The result keeps the
// pointer to it, not a copy.
std::optional<PTPTimingReport> PTPTimingOf(const std::uint8_t* r) {
  PTPTimingReport t;
  t.report = r;
  t.timeS = static_cast<std::int64_t>(readLE(r + 62, 6));
  if (t.timeS == 0) return std::nullopt; // the node has not adjusted its clock yet
  t.timeNS = static_cast<std::uint32_t>(readLE(r + 68, 4));
  t.master = static_cast<std::uint16_t>(readLE(r + 44, 2));
  t.delay = readLE(r + 46, 8);
  // The adjustment is signed, so eight FF bytes mean -1 ns; the delay above is taken as unsigned.
  t.adjust = static_cast<std::int64_t>(readLE(r + 54, 8));
  t.tick = static_cast<std::uint32_t>(readLE(r + 72, 4));
  return t;
}

std::optional<PTPTimingReport> PTPTimingOf(const PacketFieldRefs& packet) {
  const std::uint8_t* r = locatedReport(packet, true);
  if (!r) return std::nullopt;
  return PTPTimingOf(r);
}

void CopyPacketToGraphPTP(const PacketFieldRefs& packet, TVellBufDataset& bdsPTPTiming,
                          const PTPFieldRefs& f, std::string_view device) {
  const std::uint8_t* r = qualifyingReport(packet, device, true);
  if (!r) return;
  const auto t = PTPTimingOf(r);
  // Tested before makeRoom, so a report without an adjustment does not cost the table an old row.
  if (!t) return;
  makeRoom(bdsPTPTiming);
  appendRow(bdsPTPTiming, [&] {
    f.id->setInt64(packet.id->asInt64());
    f.device->setString(device);
    f.delay->setDouble(static_cast<double>(t->delay));
    f.adjust->setInt64(t->adjust);
    f.timeS->setInt64(t->timeS);
    f.timeNS->setInt64(static_cast<std::int32_t>(t->timeNS));
  });
}

// Looks up every field by name on each call; a loop over many packets should build the reference
// structs once and use the other overload.
void CopyPacketToGraphSensors(TVellBufDataset& bdsPackets, TVellBufDataset& bdsSensors,
                              const std::string& device) {
  CopyPacketToGraphSensors(PacketFieldRefs(bdsPackets), bdsSensors, SensorFieldRefs(bdsSensors),
                           device);
}

void CopyPacketToGraphPTP(TVellBufDataset& bdsPackets, TVellBufDataset& bdsPTPTiming,
                          const std::string& device) {
  CopyPacketToGraphPTP(PacketFieldRefs(bdsPackets), bdsPTPTiming, PTPFieldRefs(bdsPTPTiming),
                       device);
}

// Less strict than the copy functions, as it compares no lengths: a device can be listed although
// its packets yield no measurement row. `out16` is left untouched when the result is false.
bool PacketDeviceChars(const PacketFieldRefs& packet, char* out16) {
  if (packet.id->isNull() || packet.length->isNull() || packet.command->isNull() ||
      packet.data->isNull())
    return false;
  const auto data = packet.data->asBytes();
  // The largest offset, 8, plus the 8 address bytes; asked of all commands alike.
  if (data.size() < 16) return false;
  std::size_t offset;
  switch (static_cast<std::uint16_t>(packet.command->asInt64())) {
  case kSendDataRequest:
    offset = 8;
    break;
  case kReceiveDataIndication:
    offset = 6;
    break;
  case kLocalSensorReport:
    offset = 0;
    break;
  default:
    return false;
  }
  // Offset 0 stands for the local report, whose bytes 2 and 3 belong to the device address.
  if (offset != 0 && readLE(data.data() + 2, 2) != kAppSensorReport) return false;
  DeviceHexTo(data.data() + offset, out16);
  return true;
}

std::string PacketDeviceString(const TVellBufDataset& bdsPackets) {
  char hex[kDeviceHexLength];
  if (!PacketDeviceChars(PacketFieldRefs(bdsPackets), hex)) return {};
  return std::string(hex, kDeviceHexLength);
}

} // namespace motlin
