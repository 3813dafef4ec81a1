/*
 * Declares the fields of the command and packet tables and turns raw packet values into display
 * text. The setup functions add the fields, and SetupPacketTable also installs two hooks: one
 * numbers a new row, the other derives the time stamp, command and data text from the stored
 * fields. The hooks keep pointers to the fields and to the ModuleState, so that state must outlive
 * the packet table's use. The command table has to be filled before the lookup field can find a
 * name.
 */
#include "capture/packet_table.h"

#include "store/time_math.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace motlin {

namespace {

struct CommandName {
  std::uint16_t id;
  const char* name;
};

constexpr CommandName kCommandNames[] = {
    {0x2600, "CC2480 Start request"},
    {0x2601, "CC2480 Bind device"},
    {0x2602, "CC2480 Bind timeout"},
    {0x2603, "CC2480 Send data request"},
    {0x2604, "CC2480 Read configuration"},
    {0x2605, "CC2480 Write configuration"},
    {0x2606, "CC2480 Get device information"},
    {0x260A, "CC2480 App register request"},
    {0x4180, "CC2480 System Reset Indication"},
    {0x4680, "CC2480 Start confirm"},
    {0x4681, "CC2480 Bind confirm"},
    {0x4682, "CC2480 Allow bind confirm"},
    {0x4683, "CC2480 Send data confirm"},
    {0x4687, "CC2480 Receive data indication"},
    {0x6600, "CC2480 Start request ACK"},
    {0x6602, "CC2480 Allow bind ACK"},
    {0x6603, "CC2480 Data request ACK"},
    {0x6604, "CC2480 Read configuration response"},
    {0x6605, "CC2480 Write configuration response"},
    {0x6606, "CC2480 Get device information response"},
    {0x660A, "CC2480 App register request response"},
    {0xE100, "##### Device Initialization"},
    {0xE101, "Local sensor report"},
    {0xE102, "Text output"},
    {0xE103, "Memory dump"},
};

// "D-M-YY" and, unless the time is midnight, " hh:nn:ss".
int formatDateTime(char* out, std::size_t n, std::int64_t unixSeconds) {
  std::int64_t days = unixSeconds / 86400;
  std::int64_t secs = unixSeconds % 86400;
  // Division truncates towards zero, so a time before 1970 leaves a negative remainder. Second -1
  // becomes day -1 with 86399 seconds, shown as 31-12-69 23:59:59.
  if (secs < 0) {
    secs += 86400;
    --days;
  }
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days, y, m, d);
  // The second remainder keeps negative years within 0 to 99: year -1 gives 99.
  const int yy = static_cast<int>(((y % 100) + 100) % 100);
  if (secs == 0) return std::snprintf(out, n, "%u-%u-%02d", d, m, yy);
  return std::snprintf(out, n, "%u-%u-%02d %02d:%02d:%02d", d, m, yy, static_cast<int>(secs / 3600),
                       static_cast<int>(secs / 60 % 60), static_cast<int>(secs % 60));
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

// "XX " and one spare space for every byte value: the hex text of a row is made for every row a
// view or tool reads, and four bytes are one store (the spare one is overwritten by the next byte).
constexpr auto kHexByteSpace = [] {
  std::array<std::array<char, 4>, 256> t{};
  for (std::size_t b = 0; b < 256; ++b) t[b] = {kHexDigits[b >> 4], kHexDigits[b & 15], ' ', ' '};
  return t;
}();

} // namespace

// Counts days from 1 March of year 0, which puts the leap day at the end of each counted year, and
// splits them into 400-year eras of 146097 days. Day 0 becomes 719468: era 4, year 369 of the era,
// day 306 of that year, which comes out as 1 January 1970.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Subtracting 146096 first makes the division round down for negative z, so z = -1 falls in era
  // -1 and the day within the era stays unsigned.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and every five of them from there span 153 days.
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the counted year that began the March before, so the civil year
  // is one more.
  if (m <= 2) ++y;
}

std::string FormatPacketTimeStamp(std::int64_t unixSeconds, int millis) {
  char buf[64];
  const int n = formatDateTime(buf, sizeof buf, unixSeconds);
  // Appends at the length formatDateTime returned. Without a time part the milliseconds follow the
  // date directly: second 0 with 5 ms reads "1-1-70.005".
  std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), ".%03d", millis);
  return buf;
}

std::string FormatPacketTimeStampCsv(std::int64_t unixSeconds) {
  char buf[64];
  formatDateTime(buf, sizeof buf, unixSeconds);
  return buf;
}

std::string HexBytes(const std::uint8_t* data, std::size_t n) {
  std::string s;
  if (n == 0) return s;
  // Three characters a byte less the last space, so two bytes make 5. The return above keeps n = 0
  // from wrapping this size.
  s.resize(n * 3 - 1);
  for (std::size_t i = 0; i < n; ++i) {
    s[i * 3] = kHexDigits[data[i] >> 4];
    s[i * 3 + 1] = kHexDigits[data[i] & 15];
    if (i + 1 < n) s[i * 3 + 2] = ' ';
  }
  return s;
}

void SetupCommandTable(TVellBufDataset& bdsCommands) {
  bdsCommands.addField({.name = "cmdId", .type = FieldType::Word});
  bdsCommands.addField({.name = "cmdName", .type = FieldType::String, .size = 50});
  bdsCommands.setIndexField("cmdId");
}

std::string_view CommandNameOf(std::uint16_t command) {
  for (const auto& c : kCommandNames)
    if (c.id == command) return c.name;
  return {};
}

void FillMDSCommands(TVellBufDataset& bdsCommands) {
  TVellField& id = bdsCommands.fieldByName("cmdId");
  TVellField& name = bdsCommands.fieldByName("cmdName");
  for (const auto& c : kCommandNames) {
    bdsCommands.Append();
    id.setInt64(c.id);
    name.setString(c.name);
    bdsCommands.Post();
  }
}

void SetupPacketTable(TVellBufDataset& bdsPackets, TVellBufDataset& bdsCommands,
                      ModuleState& state) {
  // StoreFrame writes fields 1 to 5 by position, so TimeStampUnix, TimeStampMs, Length, Command
  // and Data must keep these places after Id. A new field belongs behind them.
  TVellField& id = bdsPackets.addField(
      {.name = "Id", .type = FieldType::AutoInc, .readOnly = true, .displayLabel = "Id"});
  TVellField& secs = bdsPackets.addField({.name = "TimeStampUnix", .type = FieldType::LargeInt});
  TVellField& ms = bdsPackets.addField({.name = "TimeStampMs", .type = FieldType::Word});
  TVellField& length = bdsPackets.addField({.name = "Length", .type = FieldType::SmallInt});
  TVellField& command = bdsPackets.addField({.name = "Command", .type = FieldType::Word});
  TVellField& data = bdsPackets.addField({.name = "Data",
                                          .type = FieldType::Bytes,
                                          .size = static_cast<std::uint32_t>(kPacketDataSize)});
  TVellField& stamp = bdsPackets.addField({
      .name = "TimeStamp",
      .type = FieldType::DateTime,
      .kind = FieldKind::Calculated,
      .displayLabel = "TimeStamp",
      .displayFormat = "c.zzz",
      .getText =
          [](const TVellField& f) {
            const std::int64_t t = f.asInt64();
            std::int64_t s = t / 1000, m = t % 1000;
            // The same rounding down for milliseconds: -1 becomes second -1 with 999 ms.
            if (m < 0) {
              m += 1000;
              --s;
            }
            return FormatPacketTimeStamp(s, static_cast<int>(m));
          },
  });
  TVellField& cmdHex = bdsPackets.addField({.name = "cmdHex",
                                            .type = FieldType::String,
                                            .size = 4,
                                            .kind = FieldKind::Calculated,
                                            .displayLabel = "Cmd"});
  // Finds the row of bdsCommands whose cmdId equals this row's Command. That dataset is held by
  // pointer and must stay alive as long as the lookup is used.
  bdsPackets.addField({.name = "cmdName",
                       .type = FieldType::String,
                       .size = 50,
                       .kind = FieldKind::Lookup,
                       .displayLabel = "Command Name",
                       .lookupDataset = &bdsCommands,
                       .keyField = "Command",
                       .lookupKeyField = "cmdId",
                       .lookupResultField = "cmdName"});
  // Room for 84 bytes at three characters each; the longest text is 251, as the last byte has no
  // space after it.
  TVellField& dataHex = bdsPackets.addField({.name = "DataHex",
                                             .type = FieldType::String,
                                             .size = 252,
                                             .kind = FieldKind::Calculated,
                                             .displayLabel = "Data Hex"});
  bdsPackets.setIndexField("Id");

  bdsPackets.afterInsert = [id = &id, state = &state](TVellBufDataset&) {
    // A row that already has an Id keeps it and uses up no number. The read-only flag is lifted
    // just for the write below.
    if (!id->isNull()) return;
    id->setReadOnly(false);
    id->setInt64(state->intPacketId);
    id->setReadOnly(true);
    // Unsigned: past the top the counter turns negative, which the window never lets it reach
    // (it restarts at 1 first), instead of overflowing.
    state->intPacketId =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(state->intPacketId) + 1u);
  };

  // The hex text is built on the stack, so reading it does not allocate.
  bdsPackets.onCalcFields = [secs = &secs, ms = &ms, length = &length, command = &command,
                             data = &data, stamp = &stamp, cmdHex = &cmdHex,
                             dataHex = &dataHex](TVellBufDataset&) {
    // Held at the 64-bit ends: wrapped, a crafted file's far future would read as its past.
    if (!secs->isNull()) stamp->setInt64(RowTimeMs(secs->asInt64(), ms->asInt64()));
    if (!command->isNull()) {
      const auto c = static_cast<std::uint16_t>(command->asInt64());
      // Four digits without a terminating zero, hence the explicit length below. Command 0x2600
      // gives "2600".
      const char t[4] = {kHexDigits[c >> 12], kHexDigits[(c >> 8) & 15], kHexDigits[(c >> 4) & 15],
                         kHexDigits[c & 15]};
      cmdHex->setString(std::string_view(t, 4));
    }
    if (length->isNull() || data->isNull()) return;
    if (const std::int64_t len = length->asInt64(); len != 0) {
      const auto bytes = data->asBytes();
      // Length comes from the row and may not match the bytes held, so the smallest of Length,
      // stored bytes and 84 wins. A Length of 200 reads at most 84 bytes, a negative one none.
      const std::size_t n =
          std::min<std::size_t>({static_cast<std::size_t>(std::max<std::int64_t>(len, 0)),
                                 bytes.size(), kPacketDataSize});
      // Each copy writes four bytes but advances three. The 84th starts at offset 249 and ends at
      // 252, so the extra element is needed for its spare space.
      char hex[kPacketDataSize * 3 + 1];
      for (std::size_t i = 0; i < n; ++i)
        std::memcpy(hex + i * 3, kHexByteSpace[bytes[i]].data(), 4);
      // Leaves off the space after the last byte; the test for 0 keeps the length from wrapping.
      dataHex->setString(std::string_view(hex, n == 0 ? 0 : n * 3 - 1));
    }
  };
}

} // namespace motlin
