#pragma once
// Opening a file that is read as a whole (a capture): regular files only. A named pipe without a
// writer would block for ever, a device or a directory never ends or never reads; all of them are
// refused the way a missing file is, without waiting.

#include <cstdio>
#include <memory>
#include <string>

namespace motlin {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Raises "Unable to open file "<path>": <reason>" unless `path` is a regular file that can be
// read.
[[nodiscard]] FilePtr OpenRegularFile(const std::string& path);

// Why a file of this mode (st_mode) is not read as a capture: "Is a directory", "Not a regular
// file".
[[nodiscard]] const char* NotRegularReason(unsigned mode);

} // namespace motlin
