// mtqtool find: the Ids of the packets whose text log mentions a text, as the window's filter
// selects them. Exit status as grep's: 0 with matches, 1 without, 2 on an error.

#include "capture/capture_session.h"
#include "decode/packet_match.h"
#include "store/vell_buf_dataset.h"
#include "tools/mtqtool.h"
#include "tools/reading_inputs.h"
#include "tools/tool_io.h"

#include <exception>
#include <ostream>

namespace motlin {

namespace {

// Prints the matching Ids of one file; the rows read before a load failure are searched too.
// Returns false on a failure, after reporting it.
bool FindInFile(CaptureSession& s, RangeReader& reader, const PacketMatcher& matcher,
                const std::string& path, std::ostream& out, std::ostream& err, bool& found) {
  bool ok = true;
  try {
    reader.open(path);
  } catch (const std::exception& e) {
    err << e.what() << '\n'; // the message names the file
    ok = false;
  }
  TVellBufDataset& packets = s.bdsPackets;
  const TVellField& id = packets.fieldByName("Id");
  for (packets.First(); !packets.eof(); packets.Next()) {
    if (!matcher.Matches(packets)) continue;
    out << id.asInt64() << '\n';
    found = true;
  }
  return ok;
}

} // namespace

int RunFind(const ToolArgs& args, std::ostream& out, std::ostream& err) {
  const auto usage = [&] {
    err << "usage: mtqtool find [--since TIME] [--until TIME] TEXT FILE|FOLDER...\n";
    return 2;
  };
  TimeRange range;
  std::size_t first = 0;
  std::string bad;
  const RangeOption r = TakeLeadingRangeOptions(args, first, range, bad);
  if (r == RangeOption::Usage) return usage();
  if (r == RangeOption::BadTime) return ReportBadTime(err, "mtqtool find", bad);
  if (args.size() - first < 2) return usage();
  const PacketMatcher matcher(args[first]);
  bool found = false;
  CaptureSession s(SystemLocalClock().now()); // one table for every file, its memory kept
  const ReadPlan plan = PlanReading(
      std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(first) + 1, args.end()),
      range, s.bdsPackets, err);
  bool failed = plan.failed;
  RangeReader reader(s, range, err);
  // Like grep, a file that cannot be read does not stop the search of the others.
  for (const std::string& path : plan.files) {
    try {
      failed |= !FindInFile(s, reader, matcher, path, out, err, found);
    } catch (const std::exception& e) {
      err << path << ": " << e.what() << '\n';
      failed = true;
    }
  }
  // Output that did not arrive is an error as well (status 2, as grep).
  if (FinishOutput(out, err, "mtqtool find", 0) != 0) return 2;
  if (failed) return 2;
  return found ? 0 : 1;
}

} // namespace motlin
