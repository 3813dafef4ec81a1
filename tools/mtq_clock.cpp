// mtqtool clock: how well the clocks were in step over one capture or several read as one, from
// the same summary the Synchronisation page shows. Without --json one line per interval in the
// manner of linuxptp's logs, then a table of the nodes; with --json one object whose keys are
// documented in the manual page.

#include "capture/capture_session.h"
#include "survey/clock_json.h"
#include "survey/clock_summary.h"
#include "survey/json_text.h"
#include "tools/mtqtool.h"
#include "tools/reading_inputs.h"
#include "tools/service_summary.h"
#include "tools/tool_io.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <ostream>
#include <type_traits>

namespace motlin {

namespace {

// Turns rows of capture files, or a summary a service has already made, into a clock report as
// text or JSON. RunClock parses the arguments, then takes one of two paths. For files, RangeReader
// loads one after another into a single table, and ClockReportWriter posts its rows to a
// ClockSummary before the next file is opened. For a service, the fetched summary goes straight to
// writeSummary. Both paths share the same text and JSON helpers, and the file path must end with
// finish, which completes the output.
constexpr char kUsage[] =
    "usage: mtqtool clock [--json] [--interval S] [--since TIME] [--until TIME] FILE|FOLDER...\n"
    "       mtqtool clock [--json] unix:SOCKET | tcp:HOST:PORT --token-file FILE\n"
    "S is a whole number of seconds from 1 to 86400 (default 60).\n";

// By the grid rule given here, with S = 60 a report stamped 1799070730.5 s belongs to the interval
// beginning at 29984512 x 60 = 1799070720 s. The first report therefore does not set where
// intervals begin.
constexpr char kHelp[] =
    "How well the clocks were in step: the gateway's time reports (command word E104, Length at\n"
    "least 14) and the adjustments the nodes report in their 76-byte sensor reports. Several\n"
    "files are read as one capture, in the order given; a folder is its recording files. A\n"
    "service gives its summary of its whole recording and every frame since, on its own\n"
    "interval; its reports are those it keeps (the newest 10000).\n"
    "\n"
    "  --json          one JSON object instead of the text lines\n"
    "  --since TIME    only the rows from TIME on, --until TIME those before it (the forms of\n"
    "  --until TIME    TIME: mtqtool --help)\n"
    "  --interval S    group the reports by S seconds of the computer's clock on a grid fixed\n"
    "                  to the clock: a report stamped t ns since 1970-01-01 00:00:00 belongs to\n"
    "                  the interval that begins at floor(t / (S x 10^9)) x S seconds (default 60)\n"
    "\n"
    "Without --json: one line per interval, named by the time it begins,\n"
    "  <start> interval <begins>: reports N rms R max M tick T +/- D   (ns)\n"
    "a line over all reports, then one line per node.\n"
    "\n"
    "With --json, the keys:\n"
    "  reports    [{id, time, node_ns, offset_ns, tick_ns}] every time report; offset_ns is the\n"
    "             computer's time minus the node's\n"
    "  summary    {reports, offset_mean_ns, offset_rms_ns, offset_max_abs_ns, tick_mean_ns,\n"
    "             tick_sd_ns} over all reports (null without reports)\n"
    "  intervals  [{begins, start, reports, offset_rms_ns, offset_max_abs_ns, tick_mean_ns,\n"
    "             tick_sd_ns}]; begins is the time the interval begins, start that of its first\n"
    "             report\n"
    "  nodes      [{device, adjustments, adjust_rms_ns, adjust_max_abs_ns, delay_mean_ns,\n"
    "             delay_sd_ns, tick_mean_ns}]\n"
    "Integers are exact and may exceed 2^53.\n";

// What parseArgs read. When badTime is set, parsing stopped there and files is still empty, so
// badTime has to be checked before files[0] is touched.
struct ClockOptions {
  bool json = false;
  std::int64_t intervalS = kDefaultClockIntervalS;
  // Tells an explicit --interval 60 from the default 60: only an explicit value can conflict with
  // the interval a service uses.
  bool intervalGiven = false;
  std::string tokenFile;
  TimeRange range;
  std::vector<std::string> files;
  std::optional<std::string> badTime; // set when that is what is wrong
};

// A whole number of seconds from 1 to 86,400, in plain decimal digits.
std::optional<std::int64_t> parseInterval(const std::string& s) {
  // Five characters are enough for 86400 and keep the sum below from overflowing. Leading zeros
  // count towards the five: "00060" gives 60, "000060" is refused.
  if (s.empty() || s.size() > 5) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  // Catches what the length check lets through, such as "0" and "99999".
  if (v < 1 || v > kMaxClockIntervalS) return std::nullopt;
  return v;
}

// Options come first: the loop stops at the first argument that is not one, and everything from
// there on is an input. An empty result means a usage error, while a bad TIME comes back as
// options with badTime set, so that the caller can name the text at fault.
std::optional<ClockOptions> parseArgs(const ToolArgs& args) {
  ClockOptions o;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // Steps past the "--" itself, so that it is not taken as the first input; names beginning
      // with '-' can follow it.
      ++i;
      break;
    }
    std::string bad;
    const RangeOption r = TakeRangeOption(args, i, o.range, bad);
    if (r == RangeOption::Usage) return std::nullopt;
    if (r == RangeOption::BadTime) {
      o.badTime = bad;
      return o;
    }
    if (r == RangeOption::Taken) continue;
    if (a == "--json") {
      o.json = true;
    } else if (a == "--interval") {
      if (i + 1 >= args.size()) return std::nullopt;
      const auto s = parseInterval(args[++i]);
      if (!s) return std::nullopt;
      o.intervalS = *s;
      o.intervalGiven = true;
    } else if (a == "--token-file") {
      // A second --token-file is refused rather than replacing the first.
      if (i + 1 >= args.size() || !o.tokenFile.empty()) return std::nullopt;
      o.tokenFile = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return std::nullopt;
    } else {
      break;
    }
  }
  o.files.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  // The token may follow a service's address.
  if (o.files.size() == 3 && o.files[1] == "--token-file" && o.tokenFile.empty()) {
    // Here files holds the address, "--token-file" and the token's file name. Only this exact
    // shape of three is recognised; the resize leaves the address alone, as serviceInputsFit
    // requires.
    o.tokenFile = o.files[2];
    o.files.resize(1);
  }
  if (o.files.empty()) return std::nullopt;
  return o;
}

// A service is asked alone; only TCP takes a token.
bool serviceInputsFit(const ClockOptions& o) {
  const bool service = IsServiceAddress(o.files[0]);
  // The two sides are equal in just the wrong cases: tcp: without a token file (true == true) and
  // unix: with one (false == false).
  if (service && (o.files.size() != 1 || (o.files[0].rfind("tcp:", 0) == 0) == o.tokenFile.empty()))
    return false;
  return service || o.tokenFile.empty();
}

void appendTime(std::string& out, std::int64_t unixSeconds, std::int64_t ms) {
  AppendJsonTime(out, RowTimeText(unixSeconds, ms));
}

// Appends one object without a separator; the callers put the comma and line feed before it.
void appendReport(std::string& out, const TimeReportRow& r) {
  out += "{\"id\": ";
  AppendJsonInt(out, r.id);
  out += ", \"time\": ";
  appendTime(out, r.unixSeconds, r.ms);
  out += ", \"node_ns\": ";
  AppendJsonInt(out, r.nodeNs);
  out += ", \"offset_ns\": ";
  AppendJsonInt(out, r.offsetNs);
  out += ", \"tick_ns\": ";
  AppendJsonInt(out, r.tick);
  out += '}';
}

// printf has no conversion for a 128-bit integer, so the maxima are made into text here and
// printed with %s.
std::string intText(Int128 v) {
  std::string s;
  AppendJsonInt(s, v);
  return s;
}

// One line per interval (ClockIntervalLine), a line over all reports, then the nodes.
void writeText(std::ostream& out, const ClockSummary& sum) {
  char line[256];
  for (const auto& [k, in] : sum.intervals()) out << ClockIntervalLine(in) << '\n';
  const ReportStats& all = sum.all();
  // Without reports there is nothing to average, so only the count is printed.
  if (all.reports() > 0) {
    std::snprintf(line, sizeof line,
                  "all: reports %llu offset mean %.0f rms %.0f max %s tick %.0f +/- %.0f\n",
                  static_cast<unsigned long long>(all.reports()), sum.offsetMean(),
                  all.offset.rms(), intText(all.offset.maxAbs()).c_str(), all.tick.mean(),
                  all.tick.sd());
  } else {
    std::snprintf(line, sizeof line, "all: reports 0\n");
  }
  out << line;
  const auto nodes = sum.nodes();
  if (nodes.empty()) return;
  out << "\ndevice            adjustments      rms ns      max ns    delay ns       +/-   tick ns  "
         "master\n";
  for (const ClockNode* n : nodes) {
    // The widths match the heading above: 16 digits, then right-aligned columns ending under their
    // titles. A change to one needs the same change in the other.
    std::snprintf(line, sizeof line, "%016llX %12llu %11.0f %11s %11.0f %9.0f %9.0f  0x%04X\n",
                  static_cast<unsigned long long>(n->device),
                  static_cast<unsigned long long>(n->adjustments()), n->adjust.rms(),
                  intText(n->adjust.maxAbs()).c_str(), n->delay.mean(), n->delay.sd(),
                  n->tick.mean(), n->master);
    out << line;
  }
}

} // namespace

ClockReportWriter::ClockReportWriter(bool json, std::int64_t intervalS, std::ostream& out)
    : json_(json), out_(out),
      summary_(std::make_unique<ClockSummary>(intervalS, kNoNodeCap, 0, 0)) {
  // The array is opened here and closed by finish, so a run without any report still gives an
  // empty list.
  if (json_) buf_ = "{\"reports\": [";
}

// Defined where ClockSummary is a complete type, which unique_ptr needs to delete it.
ClockReportWriter::~ClockReportWriter() = default;

// Called once per loaded table; the summary and the comma state carry over, so several files
// become one report.
void ClockReportWriter::addRows(const TVellBufDataset& bdsPackets) {
  const ClockRowFields row(bdsPackets);
  for (std::size_t pos = 0; pos < bdsPackets.recordCount(); ++pos) {
    ActiveRowScope scope(bdsPackets, pos);
    // Posting comes before the json_ test because the text form needs the summary too.
    const TimeReportRow* r = summary_->post(row);
    if (!r || !json_) continue;
    buf_ += firstReport_ ? "\n" : ",\n";
    firstReport_ = false;
    appendReport(buf_, *r);
    // Long captures go out in pieces of about 64 KiB instead of growing in memory. firstReport_
    // stays false after the clear, so the next piece still begins with a comma.
    if (buf_.size() >= 65536) {
      out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
      buf_.clear();
    }
  }
}

// Writes a whole report from a summary made elsewhere; the writer's own summary_ is not used. It
// stands in for addRows and finish and is not combined with them.
void ClockReportWriter::writeSummary(const ClockSummary& summary) {
  if (json_) {
    // Assigns rather than appends: the constructor has already put the same opening into buf_.
    buf_ = "{\"reports\": [";
    bool first = true;
    for (const ReportPoint& p : summary.reportHistory()) {
      buf_ += first ? "\n" : ",\n";
      first = false;
      appendReport(buf_, p.report);
    }
    buf_ += "],\n";
    AppendClockSummaryJson(buf_, summary);
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  } else {
    writeText(out_, summary);
  }
}

// Call once, after the last addRows. In JSON it writes the reports still buffered, closes their
// array and adds the summary keys.
void ClockReportWriter::finish() {
  if (json_) {
    buf_ += "],\n";
    AppendClockSummaryJson(buf_, *summary_);
    out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
    buf_.clear();
  } else {
    writeText(out_, *summary_);
  }
}

int RunClock(const ToolArgs& args, std::ostream& out, std::ostream& err) {
  // Help is answered only when it is the sole argument.
  if (args.size() == 1 && args[0] == "--help") {
    out << kUsage << '\n' << kHelp;
    return FinishOutput(out, err, "mtqtool clock", 0);
  }
  const auto opts = parseArgs(args);
  if (!opts) {
    err << kUsage;
    return 2;
  }
  // Has to come before the checks below, which look at the inputs that parseArgs did not fill in.
  if (opts->badTime) return ReportBadTime(err, "mtqtool clock", *opts->badTime);
  if (RefuseRangeOfService(opts->range, opts->files, "mtqtool clock", err)) return 2;
  if (!serviceInputsFit(*opts)) {
    err << kUsage;
    return 2;
  }
  if (IsServiceAddress(opts->files[0])) {
    const std::optional<ServiceSummary> got =
        FetchServiceSummary(opts->files[0], opts->tokenFile, "mtqtool clock", err);
    if (!got) return 1;
    const std::int64_t s = got->message.clock.intervalS();
    // Without --interval the service's own grouping is accepted, whatever it is; an explicit value
    // has to equal it.
    if (opts->intervalGiven && opts->intervalS != s) {
      err << "mtqtool clock: the service groups by " << s << " s\n";
      return 2;
    }
    ClockReportWriter(opts->json, s, out).writeSummary(got->message.clock);
    return FinishOutput(out, err, "mtqtool clock", 0);
  }
  ClockReportWriter writer(opts->json, opts->intervalS, out);
  CaptureSession s(SystemLocalClock().now()); // one table for every file, its memory kept
  // A failure in planning sets the exit status to 1, but the files that were planned are still
  // read.
  const ReadPlan plan = PlanReading(opts->files, opts->range, s.bdsPackets, err);
  int status = plan.failed ? 1 : 0;
  RangeReader reader(s, opts->range, err);
  for (const std::string& path : plan.files) {
    try {
      reader.open(path);
    } catch (const std::exception& e) {
      // The rows read before the fault still count; the files after it are read too.
      err << e.what() << '\n'; // the message names the file
      status = 1;
    }
    writer.addRows(s.bdsPackets);
  }
  // Reached even when a file failed, so the JSON object is completed and the status alone tells of
  // the fault.
  writer.finish();
  return FinishOutput(out, err, "mtqtool clock", status);
}

} // namespace motlin
