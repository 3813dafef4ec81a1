#pragma once
// What every mtqtool subcommand does at its edges: open its inputs, and make sure its output
// really went out before it reports success.

#include "store/input_file.h"

#include <ostream>
#include <string>

namespace motlin {

// A standard stream closed by the caller (`>&-`) is reopened on /dev/null for reading only, so
// that writing to it still fails, and a file the tool opens later never takes its number and
// receives the output by mistake.
void ReserveStandardStreams();

// A capture file to read: regular files only (OpenRegularFile).
[[nodiscard]] inline FilePtr OpenCaptureInput(const std::string& path) {
  return OpenRegularFile(path);
}

// A recorded byte stream: `-` is standard input; pipes and devices are welcome, since the input
// is read as it comes. Anything that cannot be read as a stream (a directory) is refused with
// "Unable to open file "PATH": REASON". Standard input is not closed by the result.
[[nodiscard]] FilePtr OpenStreamInput(const std::string& path);

// Flushes `out` and checks that everything written to it arrived. When it did not, writes
// "<tool>: Stream write error" and the reason to `err` and returns 1 (or `status` when that
// already reports a failure); otherwise returns `status`.
[[nodiscard]] int FinishOutput(std::ostream& out, std::ostream& err, const char* tool, int status);

} // namespace motlin
