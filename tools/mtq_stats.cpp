// mtqtool stats: the node summary of one capture or of several read as one, as JSON or a table.

#include "capture/capture_session.h"
#include "survey/node_summary.h"
#include "survey/stats_report.h"
#include "tools/mtqtool.h"
#include "tools/reading_inputs.h"
#include "tools/service_summary.h"
#include "tools/tool_io.h"

#include <ostream>

namespace motlin {

namespace {

// Turns one command line into a node summary and prints it as JSON or a table. RunStats sorts the
// arguments, then gets the summary either from a running service or from SummarizeCaptureFiles,
// which loads each file in turn into one shared table and posts its rows. Both ways end in the
// same reference, so the output code does not know the source. A wrong command line gives status
// 2, a failed read or service 1.
constexpr const char kUsage[] =
    "usage: mtqtool stats [--json] [--since TIME] [--until TIME] FILE|FOLDER...\n"
    "       mtqtool stats [--json] unix:SOCKET | tcp:HOST:PORT --token-file FILE\n"
    "Every node of the capture: packets, sensor reports, heartbeats, PTP messages, last "
    "readings\nand neighbours. Several files are one capture, read in the order given; a "
    "folder is its\nrecording files. --since and --until keep the rows of a time range (see "
    "mtqtool --help).\nA service gives its summary of its whole recording and every frame since.\n"
    "  --json   one JSON object: packets, first_time, last_time,\n"
    "           commands [{command, name, packets}],\n"
    "           nodes [{device, short, packets, sensor_reports, heartbeats, ptp_messages,\n"
    "                   first_id, last_id, last_heard, temperature, voltage, luminance,\n"
    "                   master, path_delay_ns, last_adjust_ns, tick_ns, neighbors,\n"
    "                   silences {count, total_ms, longest_ms, silent,\n"
    "                             last [{from, to}]}}]\n";

int usage(std::ostream& err) {
  err << kUsage;
  return 2;
}

} // namespace

int SummarizeCaptureFiles(const std::vector<std::string>& inputs, NodeSummary& summary,
                          std::ostream& err, const TimeRange& range) {
  CaptureSession s(0); // one table for every file: its memory is not given back and taken again
  // Bound once to the table that each open() refills, so row() in the loop below reads whichever
  // row the table stands on.
  const SummaryFieldRefs fields(s.bdsPackets);
  const ReadPlan plan = PlanReading(inputs, range, s.bdsPackets, err);
  // A failed plan only marks the status; the files it did find are still read.
  int status = plan.failed ? 1 : 0;
  RangeReader reader(s, range, err);
  for (const std::string& path : plan.files) {
    try {
      reader.open(path);
    } catch (const std::exception& e) {
      // The rows read before the fault still count, and the files after it too.
      err << e.what() << '\n'; // the message names the file
      status = 1;
    }
    // Outside the try, so it runs after a failed open as well. The summary is not reset between
    // files, which is what makes several files count as one capture.
    for (s.bdsPackets.First(); !s.bdsPackets.eof(); s.bdsPackets.Next()) summary.post(fields.row());
  }
  return status;
}

int RunStats(const ToolArgs& args, std::ostream& out, std::ostream& err) {
  bool json = false;
  TimeRange range;
  std::vector<std::string> files;
  std::string tokenFile;
  // Only a lone --help is a success; with other words beside it, it falls through to the usage
  // error.
  if (args.size() == 1 && args[0] == "--help") {
    out << kUsage;
    return FinishOutput(out, err, "mtqtool stats", 0);
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string bad;
    const RangeOption r =
        files.empty() ? TakeRangeOption(args, i, range, bad) : RangeOption::NotOne;
    if (r == RangeOption::Usage) return usage(err);
    if (r == RangeOption::BadTime) return ReportBadTime(err, "mtqtool stats", bad);
    if (r == RangeOption::Taken) continue;
    // Options count only before the first file, except --token-file, which may follow the address.
    // After a file, --json is itself taken as a file name. A second --json before the files is a
    // usage error, and a lone "-" is a file name.
    if (files.empty() && a == "--json" && !json)
      json = true;
    else if (a == "--token-file" && i + 1 < args.size() && tokenFile.empty())
      tokenFile = args[++i];
    else if (files.empty() && a.size() > 1 && a[0] == '-')
      return usage(err);
    else
      files.push_back(a);
  }
  if (files.empty()) return usage(err);
  if (RefuseRangeOfService(range, files, "mtqtool stats", err)) return 2;
  // A service is asked alone; only TCP takes a token.
  const bool service = IsServiceAddress(files[0]);
  // The comparison is true for the two wrong pairs: tcp: without a token file (true == true) and
  // another service address with one (false == false).
  if (service && (files.size() != 1 || (files[0].rfind("tcp:", 0) == 0) == tokenFile.empty()))
    return usage(err);
  if (!service && !tokenFile.empty()) return usage(err);
  std::optional<ServiceSummary> fromService;
  if (service) {
    fromService = FetchServiceSummary(files[0], tokenFile, "mtqtool stats", err);
    if (!fromService) return 1;
  }
  NodeSummary tool;
  const int status = service ? 0 : SummarizeCaptureFiles(files, tool, err, range);
  // Refers into fromService or tool, so both must live until the text is built.
  const NodeSummary& summary = service ? fromService->message.nodes : tool;
  std::string text;
  if (json)
    AppendStatsJson(text, summary);
  else
    AppendStatsTable(text, summary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Damaged files do not hold back the summary; their status 1 goes along with it.
  return FinishOutput(out, err, "mtqtool stats", status);
}

} // namespace motlin
