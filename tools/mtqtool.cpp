// mtqtool: command-line work on captures.

#include "tools/mtqtool.h"
#include "store/safe_file.h"
#include "tools/tool_io.h"

#include <cstring>
#include <iostream>

namespace {

// Picks the subcommand named by the first argument and makes its result the exit status of the
// process. One table holds the name, the help text and the function of each subcommand, so the
// dispatch in main and the usage listing are driven by the same rows. main handles a missing word,
// --help and --version itself before it searches the table.
struct Subcommand {
  const char* name;
  // Printed after "  mtqtool " and followed by a newline, so the text starts with the subcommand's
  // name, brings the indentation of its own further lines and has no newline at its end.
  const char* usage;
  // Gets the arguments after the subcommand's name and returns the exit status.
  int (*run)(const motlin::ToolArgs&, std::ostream&, std::ostream&);
};

// The usage lists the rows in this order, and the first row with a matching name is run, so names
// must differ. A new subcommand needs a row here and nothing else in main.
constexpr Subcommand kSubcommands[] = {
    {"capture",
     "capture [--chunk N] [--baud RATE] RAW OUT.mtq   a raw serial byte stream (- for stdin) or "
     "a\n    serial device into a capture\n"
     "  mtqtool capture [--chunk N] [--baud RATE] --split RAW FOLDER   ... into numbered captures "
     "of\n    10,000 packets\n"
     "  mtqtool capture [--split] unix:SOCKET OUT   a gateway service's frames from now on\n"
     "  mtqtool capture [--split] tcp:HOST:PORT --token-file FILE OUT   ... over TCP with its "
     "token",
     motlin::RunCapture},
    {"decode", "decode [RANGE] FILE|FOLDER...       the text log of every packet",
     motlin::RunDecode},
    {"find", "find [RANGE] TEXT FILE|FOLDER...    Ids of the packets whose text log mentions TEXT",
     motlin::RunFind},
    {"csv",
     "csv packets|sensors DEVICE|ptp DEVICE [RANGE] FILE|FOLDER...   a table of a capture as "
     "CSV",
     motlin::RunCsv},
    {"stats",
     "stats [--json] [RANGE] FILE|FOLDER...   every node: packets, readings, neighbours\n"
     "  mtqtool stats [--json] unix:SOCKET   ... of a service's recording and every frame since",
     motlin::RunStats},
    {"clock",
     "clock [--json] [--interval S] [RANGE] FILE|FOLDER...   how well the clocks were in step\n"
     "  mtqtool clock [--json] unix:SOCKET   ... of a service's recording and every frame since",
     motlin::RunClock},
};

// The caller picks the stream: standard output when the text was asked for, standard error after a
// mistake.
void printUsage(std::ostream& to) {
  to << "usage: mtqtool COMMAND ...\n";
  for (const auto& s : kSubcommands) to << "  mtqtool " << s.usage << "\n";
  to << "  mtqtool --help                     show this text and leave\n"
        "  mtqtool --version                  show the program's version and leave\n"
        "A FOLDER is the recording files in it (motlin-YYYYMMDDTHHMMSSZ-N.mtq), in recording "
        "order.\n"
        "RANGE is --since TIME (from TIME on) and --until TIME (before TIME), before the first\n"
        "FILE or FOLDER, in the rows' own clock (local time as the tools print it). TIME is\n"
        "  YYYY-MM-DD                    that day at 00:00      2027-01-03\n"
        "  YYYY-MM-DD HH:MM[:SS[.mmm]]   (or with T)            \"2027-01-03 03:00:30.250\"\n"
        "  HH:MM[:SS]                    today                  03:05\n"
        "  -N followed by s, m, h or d   that long before now   -90m\n"
        "Only the files that hold rows of the range are read; for example\n"
        "  mtqtool find --since 03:00 --until 03:05 0x0012 /var/lib/motlin/ttyUSB0\n";
}

// A wrong command line: the usage on standard error, status 2.
int usage() {
  printUsage(std::cerr);
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  motlin::ReserveStandardStreams();
  motlin::IgnoreFileSizeSignal();
  // Has to come before the first output on the standard streams. From here on, C stdio calls such
  // as printf would no longer keep their order with std::cout.
  std::ios::sync_with_stdio(false);
  // Also guards the reads of argv[1] below.
  if (argc < 2) return usage();
  // Asked for, the usage and the version are the output, and a success.
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    printUsage(std::cout);
    return motlin::FinishOutput(std::cout, std::cerr, "mtqtool", 0);
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::cout << "mtqtool " << MOTLIN_RELEASE_VERSION << "\n";
    return motlin::FinishOutput(std::cout, std::cerr, "mtqtool", 0);
  }
  for (const auto& s : kSubcommands) {
    if (std::strcmp(argv[1], s.name) == 0) {
      // Skips the program's name and the subcommand's; for a bare "mtqtool decode" the two
      // pointers are equal and the list is empty.
      motlin::ToolArgs args(argv + 2, argv + argc);
      const int rc = s.run(args, std::cout, std::cerr);
      // A subcommand that failed has said why; one that succeeded must also have been heard.
      return rc != 0 ? rc : motlin::FinishOutput(std::cout, std::cerr, "mtqtool", rc);
    }
  }
  // Reached when no row matched. The comparison is exact, so "Decode" or "dec" ends here too.
  return usage();
}
