/*
 * Picks the capture files that can hold rows of a time range and builds the filter for the rows
 * themselves. FilesOfRange reads the edges of the files, has FilesNeeded judge each file against
 * its neighbours, and keeps the needed ones in their order. A doubt about a file's edges or its
 * neighbours' leaves the file in.
 */
#include "survey/range_files.h"

#include "survey/node_summary.h"

namespace motlin {

std::vector<std::optional<CaptureEdges>> ReadFileEdges(const std::vector<std::string>& files,
                                                       const TVellBufDataset& packets) {
  std::vector<std::optional<CaptureEdges>> edges;
  edges.reserve(files.size());
  for (const std::string& f : files)
    edges.push_back(ReadCaptureEdges(f, packets, "TimeStampUnix", "TimeStampMs"));
  return edges;
}

std::vector<bool> FilesNeeded(const std::vector<std::optional<CaptureEdges>>& edges,
                              const TimeRange& range) {
  const std::size_t n = edges.size();
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // An empty file holds no row and stands nowhere on the timeline: its neighbours are the files
  // around it that hold rows, or whose rows are unknown.
  const auto placed = [&](std::size_t i) { return !edges[i] || !edges[i]->empty; };
  // The nearest placed file on either side, kNone where there is none. With an empty file 1
  // between files 0 and 2, next[0] is 2 and prev[2] is 0.
  std::vector<std::size_t> prev(n, kNone), next(n, kNone);
  for (std::size_t i = 1; i < n; ++i) prev[i] = placed(i - 1) ? i - 1 : prev[i - 1];
  for (std::size_t i = n; i-- > 1;) next[i - 1] = placed(i) ? i : next[i];
  std::vector<bool> needed(n, true);
  for (std::size_t i = 0; i < n; ++i) {
    if (!edges[i]) continue;
    const CaptureEdges& e = *edges[i];
    if (e.empty) {
      needed[i] = false;
      continue;
    }
    // Edges out of order, within the file or against a neighbour, prove nothing about the rows
    // between them, so needed[i] stays true. Equal times at a border still count as in order.
    if (e.first > e.last) continue;
    if (prev[i] != kNone && (!edges[prev[i]] || edges[prev[i]]->last > e.first)) continue;
    if (next[i] != kNone && (!edges[next[i]] || e.last > edges[next[i]]->first)) continue;
    needed[i] = !range.misses(e.first, e.last);
  }
  return needed;
}

std::vector<std::string> FilesOfRange(std::vector<std::string> files, const TimeRange& range,
                                      const TVellBufDataset& packets) {
  if (!range.bounded()) return files;
  const std::vector<bool> needed = FilesNeeded(ReadFileEdges(files, packets), range);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!needed[i]) continue;
    if (kept != i) files[kept] = std::move(files[i]);
    ++kept;
  }
  files.resize(kept);
  return files;
}

FilesSpan SpanOfFiles(const std::vector<std::optional<CaptureEdges>>& edges) {
  FilesSpan span;
  for (const auto& e : edges) {
    if (!e || e->empty) continue;
    if (!span.first) span.first = e->first;
    span.last = e->last;
  }
  return span;
}

RowFilter RangeRowFilter(const TVellBufDataset& packets, const TimeRange& range) {
  if (!range.bounded()) return {};
  const TVellField& secs = packets.fieldByName("TimeStampUnix");
  const TVellField& ms = packets.fieldByName("TimeStampMs");
  // The filter holds its own copy of range but only references to the two fields.
  return [&secs, &ms, range] { return range.holds(RowLocalMs(secs.asInt64(), ms.asInt64())); };
}

} // namespace motlin
