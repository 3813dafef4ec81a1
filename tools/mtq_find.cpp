// mtqtool find: the Ids of the packets whose text log mentions a text, as the window's filter
// selects them. Exit status as grep's: 0 with matches, 1 without, 2 on an error.

#include "capture/capture_session.h"
#include "decode/packet_match.h"
#include "store/vell_buf_dataset.h"
#include "tools/mtqtool.h"
#include "tools/tool_io.h"

#include <exception>
#include <ostream>

namespace motlin {

namespace {

// Prints the matching Ids of one file; the rows read before a load failure are searched too.
// Returns false on a failure, after reporting it.
bool FindInFile(CaptureSession& s, const PacketMatcher& matcher, const std::string& path,
                std::ostream& out, std::ostream& err, bool& found) {
  s.bdsPackets.ClearData(); // a file refused at its header must not be searched as the last one
  bool ok = true;
  try {
    s.open(path);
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
  if (args.size() < 2) {
    err << "usage: mtqtool find TEXT FILE.mtq...\n";
    return 2;
  }
  const PacketMatcher matcher(args[0]);
  bool found = false;
  bool failed = false;
  CaptureSession s(SystemLocalClock().now()); // one table for every file, its memory kept
  // Like grep, a file that cannot be read does not stop the search of the others.
  for (std::size_t i = 1; i < args.size(); ++i) {
    try {
      failed |= !FindInFile(s, matcher, args[i], out, err, found);
    } catch (const std::exception& e) {
      err << args[i] << ": " << e.what() << '\n';
      failed = true;
    }
  }
  // Output that did not arrive is an error as well (status 2, as grep).
  if (FinishOutput(out, err, "mtqtool find", 0) != 0) return 2;
  if (failed) return 2;
  return found ? 0 : 1;
}

} // namespace motlin
