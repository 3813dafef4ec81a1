#pragma once
// CSV export of the packet, sensor and PTP timing tables: a header line, then each row preceded
// by a line feed, no line end after the last. Values are the fields' plain texts (not the grids'
// display formats). The walk leaves the last row current; the table's views stay suspended while
// it runs and are resumed also on error.

#include "store/stream.h"
#include "store/vell_buf_dataset.h"

#include <cstddef>
#include <string>

namespace motlin {

// Text is gathered and handed to the stream in pieces of at least this many characters.
inline constexpr std::size_t kCsvPieceSize = 16384;

inline constexpr char kPacketsCsvHeader[] = "Id,TimeStamp,Length,Cmd,Command Name,Data";
inline constexpr char kSensorsCsvHeader[] =
    "Id,Device,Temp. Time (s),Temp. Value (\xC2\xB0"
    "C),Volt. Time (s),Volt. Value (V),Lum. Time (s),Lum. Value (unk)";
inline constexpr char kPTPTimingCsvHeader[] =
    "Id,Device,PTP Time (s),Delay to Master (ns),Last Adjust (ns)";

// General decimal form of a floating value with up to 15 significant digits: fixed notation
// between 1E-5 and 15 integer digits, otherwise d.dddE[-]x; no trailing zeros, "." as point.
[[nodiscard]] std::string FloatToStr(double value);

void WritePacketsCsv(Stream& out, TVellBufDataset& bdsPackets,
                     std::size_t pieceSize = kCsvPieceSize);
void WriteSensorsCsv(Stream& out, TVellBufDataset& bdsSensors,
                     std::size_t pieceSize = kCsvPieceSize);
void WritePTPTimingCsv(Stream& out, TVellBufDataset& bdsPTPTiming,
                       std::size_t pieceSize = kCsvPieceSize);

// The same into a file, through a temporary file renamed over `path` once complete, so a failed
// export leaves whatever file was there untouched.
void ExportPacketsCsv(const std::string& path, TVellBufDataset& bdsPackets);
void ExportSensorsCsv(const std::string& path, TVellBufDataset& bdsSensors);
void ExportPTPTimingCsv(const std::string& path, TVellBufDataset& bdsPTPTiming);

} // namespace motlin
