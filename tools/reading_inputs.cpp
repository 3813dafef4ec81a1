#include "tools/reading_inputs.h"

#include "store/capture_edges.h"
#include "store/errors.h"
#include "store/recording_folder.h"
#include "survey/node_summary.h"
#include "tools/time_arg.h"

#include <cstdlib>
#include <cstring>
#include <optional>

namespace motlin {

RangeOption TakeRangeOption(const ToolArgs& args, std::size_t& i, TimeRange& range,
                            std::string& bad) {
  const bool since = args[i] == "--since";
  if (!since && args[i] != "--until") return RangeOption::NotOne;
  if (i + 1 >= args.size()) return RangeOption::Usage;
  const std::string& text = args[++i];
  const auto t = ParseToolTime(text, SystemLocalClock().now());
  if (!t) {
    bad = text;
    return RangeOption::BadTime;
  }
  (since ? range.since : range.until) = *t;
  return RangeOption::Taken;
}

int ReportBadTime(std::ostream& err, const char* tool, const std::string& text) {
  err << tool << ": bad time \"" << text << "\"\n";
  return 2;
}

bool RefuseRangeOfService(const TimeRange& range, const std::vector<std::string>& inputs,
                          const char* tool, std::ostream& err) {
  if (!range.bounded()) return false;
  for (const std::string& in : inputs) {
    if (in.starts_with("unix:") || in.starts_with("tcp:")) {
      err << tool << ": --since and --until read files, not a service\n";
      return true;
    }
  }
  return false;
}

namespace {

// Which files a bounded range needs, from their edges (none: unknown, so needed).
std::vector<bool> neededFiles(const std::vector<std::optional<CaptureEdges>>& edges,
                              const TimeRange& range) {
  const std::size_t n = edges.size();
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // An empty file holds no row and stands nowhere on the timeline: its neighbours are the files
  // around it that hold rows, or whose rows are unknown.
  const auto placed = [&](std::size_t i) { return !edges[i] || !edges[i]->empty; };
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
    if (e.first > e.last) continue;
    if (prev[i] != kNone && (!edges[prev[i]] || edges[prev[i]]->last > e.first)) continue;
    if (next[i] != kNone && (!edges[next[i]] || e.last > edges[next[i]]->first)) continue;
    needed[i] = !range.misses(e.first, e.last);
  }
  return needed;
}

} // namespace

ReadPlan PlanReading(const std::vector<std::string>& inputs, const TimeRange& range,
                     const TVellBufDataset& packets, std::ostream& err) {
  ReadPlan plan;
  for (const std::string& in : inputs) {
    if (!IsFolder(in)) {
      plan.files.push_back(in);
      continue;
    }
    try {
      std::vector<std::string> files = RecordingFolderPaths(in);
      plan.files.insert(plan.files.end(), std::make_move_iterator(files.begin()),
                        std::make_move_iterator(files.end()));
    } catch (const Error& e) {
      err << e.what() << '\n'; // names the folder and the reason
      plan.failed = true;
    }
  }
  if (!range.bounded()) return plan;
  std::vector<std::optional<CaptureEdges>> edges;
  edges.reserve(plan.files.size());
  for (const std::string& f : plan.files)
    edges.push_back(ReadCaptureEdges(f, packets, "TimeStampUnix", "TimeStampMs"));
  const std::vector<bool> needed = neededFiles(edges, range);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < plan.files.size(); ++i) {
    if (!needed[i]) continue;
    if (kept != i) plan.files[kept] = std::move(plan.files[i]);
    ++kept;
  }
  plan.files.resize(kept);
  return plan;
}

RangeReader::RangeReader(CaptureSession& s, const TimeRange& range, std::ostream& err)
    : s_(s), err_(err) {
  const char* hooks = std::getenv("MTQTOOL_TEST_HOOKS");
  hooks_ = hooks && std::strcmp(hooks, "1") == 0;
  if (!range.bounded()) return;
  const TVellField& secs = s.bdsPackets.fieldByName("TimeStampUnix");
  const TVellField& ms = s.bdsPackets.fieldByName("TimeStampMs");
  keep_ = [&secs, &ms, range] { return range.holds(RowLocalMs(secs.asInt64(), ms.asInt64())); };
}

void RangeReader::open(const std::string& path) {
  s_.bdsPackets.ClearData(); // a file refused at its header must not bring back the last one
  if (hooks_) err_ << "mtqtool: reading " << path << '\n';
  s_.open(path, keep_);
}

} // namespace motlin
