#pragma once
// A time range over a sequence of capture files, as the tools and the window's Open Recording
// share it: which files the range needs, judged from each file's first and last rows alone, and
// the filter that keeps a loaded file's rows of the range.

#include "store/capture_edges.h"
#include "store/time_range.h"
#include "store/vell_buf_dataset.h"

#include <optional>
#include <string>
#include <vector>

namespace motlin {

// The edges of each file (nothing where they cannot be read cheaply), in the layout of `packets`.
[[nodiscard]] std::vector<std::optional<CaptureEdges>>
ReadFileEdges(const std::vector<std::string>& files, const TVellBufDataset& packets);

// Which files a bounded range needs. A file is left out only when it provably holds no row of the
// range: empty, or its edges in order with its neighbours' (first(i) <= last(i) <= first(i+1))
// and wholly outside the range. A file without edges is always needed.
[[nodiscard]] std::vector<bool> FilesNeeded(const std::vector<std::optional<CaptureEdges>>& edges,
                                            const TimeRange& range);

// `files` less those the range does not need; all of them for an open range.
[[nodiscard]] std::vector<std::string> FilesOfRange(std::vector<std::string> files,
                                                    const TimeRange& range,
                                                    const TVellBufDataset& packets);

// The first row's time of the first file and the last row's of the last, among the files that
// hold rows; nothing when no file's edges can be read.
struct FilesSpan {
  std::optional<std::int64_t> first, last;
};
[[nodiscard]] FilesSpan SpanOfFiles(const std::vector<std::optional<CaptureEdges>>& edges);

// Keeps the rows of `packets` whose time is in `range` (empty for an open range: every row).
// The filter reads the table's current row; it lives as long as the table.
[[nodiscard]] RowFilter RangeRowFilter(const TVellBufDataset& packets, const TimeRange& range);

} // namespace motlin
