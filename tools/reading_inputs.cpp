/*
 * Turns tool arguments into a time range and a list of files, then loads those files without the
 * rows outside the range. The options have to be taken first, since both the plan and the row
 * filter are built from the finished range. PlanReading settles which files are needed, and
 * RangeReader opens them one at a time in a shared CaptureSession, which must outlive it.
 */
#include "tools/reading_inputs.h"

#include "store/errors.h"
#include "store/recording_folder.h"
#include "survey/range_files.h"
#include "survey/time_arg.h"

#include <cstdlib>
#include <cstring>

namespace motlin {

RangeOption TakeRangeOption(const ToolArgs& args, std::size_t& i, TimeRange& range,
                            std::string& bad) {
  const bool since = args[i] == "--since";
  if (!since && args[i] != "--until") return RangeOption::NotOne;
  if (i + 1 >= args.size()) return RangeOption::Usage;
  // The index moves onto the TIME before parsing, so BadTime leaves it there too, while Usage
  // leaves it on the option. The range changes only after a successful parse.
  const std::string& text = args[++i];
  const auto t = ParseToolTime(text, SystemLocalClock().now());
  if (!t) {
    bad = text;
    return RangeOption::BadTime;
  }
  (since ? range.since : range.until) = *t;
  return RangeOption::Taken;
}

RangeOption TakeLeadingRangeOptions(const ToolArgs& args, std::size_t& first, TimeRange& range,
                                    std::string& bad) {
  // TakeRangeOption leaves first on the TIME, so the loop step reaches the next argument: --since
  // A --until B FILE ends with first at 4.
  for (; first < args.size(); ++first) {
    const RangeOption r = TakeRangeOption(args, first, range, bad);
    if (r == RangeOption::NotOne) break;
    if (r != RangeOption::Taken) return r;
  }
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

ReadPlan PlanReading(const std::vector<std::string>& inputs, const TimeRange& range,
                     const TVellBufDataset& packets, std::ostream& err) {
  ReadPlan plan;
  for (const std::string& in : inputs) {
    if (!IsFolder(in)) {
      plan.files.push_back(in);
      continue;
    }
    try {
      // Listed into a local vector first, so a folder that throws adds nothing, and the inputs
      // after it are still planned.
      std::vector<std::string> files = RecordingFolderPaths(in);
      plan.files.insert(plan.files.end(), std::make_move_iterator(files.begin()),
                        std::make_move_iterator(files.end()));
    } catch (const Error& e) {
      err << e.what() << '\n'; // names the folder and the reason
      plan.failed = true;
    }
  }
  // Run once over the whole list, because a file is judged against its neighbours, which may come
  // from another input.
  plan.files = FilesOfRange(std::move(plan.files), range, packets);
  return plan;
}

RangeReader::RangeReader(CaptureSession& s, const TimeRange& range, std::ostream& err)
    : s_(s), err_(err) {
  const char* hooks = std::getenv("MTQTOOL_TEST_HOOKS");
  hooks_ = hooks && std::strcmp(hooks, "1") == 0;
  keep_ = RangeRowFilter(s.bdsPackets, range);
}

void RangeReader::open(const std::string& path) {
  s_.bdsPackets.ClearData(); // a file refused at its header must not bring back the last one
  // Written before the open, so a file that fails to open is named too.
  if (hooks_) err_ << "mtqtool: reading " << path << '\n';
  s_.open(path, keep_);
}

} // namespace motlin
