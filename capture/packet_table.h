#pragma once
// The packet table bdsPackets and the command-name table bdsCommands: their fields, the numbering
// of new packet rows and the calculated display fields.

#include "capture/module_state.h"
#include "store/vell_buf_dataset.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace motlin {

inline constexpr std::size_t kPacketDataSize = 84; // payload bytes kept per packet row
inline constexpr std::size_t kPacketTableCapacity = 10000;

// Declares the fields and hooks of both tables (before Open). The packet table's after-insert
// hook numbers new rows from state.intPacketId; its cmdName is looked up in `commands`. The
// after-post hook is left for the measurement side to set.
// Days since 1970-01-01 to a civil date (proleptic Gregorian), for any day count.
void CivilFromDays(std::int64_t days, std::int64_t& y, unsigned& m, unsigned& d);

void SetupCommandTable(TVellBufDataset& bdsCommands);
void SetupPacketTable(TVellBufDataset& bdsPackets, TVellBufDataset& bdsCommands,
                      ModuleState& state);

// Appends the 25 known command words with their names.
void FillMDSCommands(TVellBufDataset& bdsCommands);
// The name bdsCommands gives a command word; empty when it has none.
[[nodiscard]] std::string_view CommandNameOf(std::uint16_t command);

// "c.zzz" text of a packet time stamp: D-M-YY hh:nn:ss.zzz, the time part left out at midnight.
[[nodiscard]] std::string FormatPacketTimeStamp(std::int64_t unixSeconds, int millis);
// The CSV form: D-M-YY hh:nn:ss, only the date at midnight.
[[nodiscard]] std::string FormatPacketTimeStampCsv(std::int64_t unixSeconds);

// Two upper-case hex digits per byte, single spaces between.
[[nodiscard]] std::string HexBytes(const std::uint8_t* data, std::size_t n);

} // namespace motlin
