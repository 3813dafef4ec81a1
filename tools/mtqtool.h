#pragma once
// The subcommands of mtqtool. Each takes its arguments (after the subcommand's name) and returns
// the process exit status.

#include "store/time_range.h"
#include "store/vell_buf_dataset.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace motlin {

using ToolArgs = std::vector<std::string>;

int RunCapture(const ToolArgs& args, std::ostream& out, std::ostream& err);
int RunDecode(const ToolArgs& args, std::ostream& out, std::ostream& err);

// The text log of every packet of a capture file: "--- <Id>", then the row's decoded lines. On a
// load failure the rows read before it are shown, the message goes to `err` and the result is 1.
int DecodeCaptureFile(const std::string& path, std::ostream& out, std::ostream& err);
// Several files and folders as one capture, in the order given, the rows outside `range` left
// out; a failed file is reported and the rest go on.
int DecodeCaptureFiles(const std::vector<std::string>& inputs, std::ostream& out, std::ostream& err,
                       const TimeRange& range = {});
// The Id of every packet whose text log has a line containing TEXT, ignoring case; several files
// and folders are searched in the order given. Returns 0 with matches, 1 without, 2 on an error.
int RunFind(const ToolArgs& args, std::ostream& out, std::ostream& err);
int RunCsv(const ToolArgs& args, std::ostream& out, std::ostream& err);
// Offsets of the gateway's time reports and the nodes' adjustments, per interval and in all; 0,
// 1 when a file was damaged (what was read is still summarised), 2 for usage.
int RunClock(const ToolArgs& args, std::ostream& out, std::ostream& err);

class ClockSummary;
// What `mtqtool clock` writes, from packet tables handed in reading order (several files: one
// after the other). The JSON's reports go out as they are found; the rest at finish().
class ClockReportWriter {
public:
  ClockReportWriter(bool json, std::int64_t intervalS, std::ostream& out);
  ~ClockReportWriter();
  void addRows(const TVellBufDataset& bdsPackets);
  void finish();
  // Everything at once from a summary made elsewhere (a service's), its kept reports as the
  // JSON's reports; instead of addRows() and finish().
  void writeSummary(const ClockSummary& summary);

private:
  bool json_;
  std::ostream& out_;
  std::unique_ptr<ClockSummary> summary_;
  std::string buf_;
  bool firstReport_ = true;
};

class NodeSummary;
// `stats [--json] [--since T] [--until T] FILE|FOLDER...`: the node summary of the files read as
// one capture.
int RunStats(const ToolArgs& args, std::ostream& out, std::ostream& err);
// Posts every row in `range` of the files and folders, in the order given, to `summary`; a
// damaged file or a folder that cannot be listed is reported on `err` (the rows read before the
// fault still count) and the result is 1, otherwise 0.
int SummarizeCaptureFiles(const std::vector<std::string>& inputs, NodeSummary& summary,
                          std::ostream& err, const TimeRange& range = {});

} // namespace motlin
