#pragma once
// The times of a capture file's first and last rows, read from its two ends without loading the
// rows between: what lets a question about a time range leave out the files it does not need.

#include "store/vell_buf_dataset.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace motlin {

struct CaptureEdges {
  bool empty = false;     // the file provably holds no row
  std::int64_t first = 0; // row time (RowTimeMs) of the first row in the file
  std::int64_t last = 0;  // ... and of the row before the end marker
};

// Reads the header and the first row, and the row before the end marker, of the capture at
// `path`, whose rows are those of `table` (the same stored fields, each of a fixed size) with the
// time in the integer fields `secondsField` and `msField`. Only a file laid out as this program
// writes it (a complete header and field list, rows of one size, the end marker last) has
// edges; anything else (cut off, foreign, not a regular file, unreadable) gives nothing and must
// be read whole. A few system calls, whatever the file's size.
[[nodiscard]] std::optional<CaptureEdges> ReadCaptureEdges(const std::string& path,
                                                           const TVellBufDataset& table,
                                                           std::string_view secondsField,
                                                           std::string_view msField);

} // namespace motlin
