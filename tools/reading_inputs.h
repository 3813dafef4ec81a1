#pragma once
// What the reading tools (decode, find, csv, stats, clock) share in front of their work: FILE or
// FOLDER inputs read in the order given, a folder standing for its recording files, and
// --since/--until, which leave out the rows outside the range and the files it does not need.

#include "capture/capture_session.h"
#include "store/time_range.h"
#include "tools/mtqtool.h"

#include <ostream>
#include <string>
#include <vector>

namespace motlin {

enum class RangeOption { NotOne, Taken, Usage, BadTime };

// When args[i] is --since or --until, takes it and its TIME into `range` and leaves `i` on the
// TIME. A missing TIME is a usage error; one that cannot be read is a bad time, its text in
// `bad`.
[[nodiscard]] RangeOption TakeRangeOption(const ToolArgs& args, std::size_t& i, TimeRange& range,
                                          std::string& bad);

// The --since and --until options that lead the arguments from `first` on, taken into `range`;
// leaves `first` on the first other argument. Usage or BadTime (its text in `bad`) as
// TakeRangeOption says; else Taken, also when there were none.
[[nodiscard]] RangeOption TakeLeadingRangeOptions(const ToolArgs& args, std::size_t& first,
                                                  TimeRange& range, std::string& bad);

// `<tool>: bad time "TEXT"`; returns the status of a usage error, 2.
int ReportBadTime(std::ostream& err, const char* tool, const std::string& text);

// A service (unix:SOCKET, tcp:HOST:PORT) has no files to take a range from: with a range given,
// says so and returns true.
[[nodiscard]] bool RefuseRangeOfService(const TimeRange& range,
                                        const std::vector<std::string>& inputs, const char* tool,
                                        std::ostream& err);

struct ReadPlan {
  std::vector<std::string> files; // to be read, in order
  bool failed = false;            // an input could not be listed; said on `err`
};

// The files behind `inputs`: a folder's recording files in recording order, other names as they
// are. With a bounded range each file's first and last rows are read, and a file is left out
// when it provably holds no row of the range: its edges are in order with its neighbours'
// (first(i) <= last(i) <= first(i+1)) and lie wholly outside the range. `packets` is a packet
// table, for the layout of the rows.
[[nodiscard]] ReadPlan PlanReading(const std::vector<std::string>& inputs, const TimeRange& range,
                                   const TVellBufDataset& packets, std::ostream& err);

// Loads planned files into one session, each replacing the last, with the rows outside the range
// left out. With MTQTOOL_TEST_HOOKS=1 in the environment, each file is named on `err` as it is
// read ("mtqtool: reading PATH"), so that tests can see which files a range needed.
class RangeReader {
public:
  RangeReader(CaptureSession& s, const TimeRange& range, std::ostream& err);
  // Raises what CaptureSession::open raises, the rows read before the fault kept.
  void open(const std::string& path);

private:
  CaptureSession& s_;
  RowFilter keep_;
  std::ostream& err_;
  bool hooks_;
};

} // namespace motlin
