#pragma once
// Writing a file so that a failure never destroys the file that was there: the bytes go to a
// temporary file in the same folder, which is flushed to disk and renamed over the target only
// once complete.

#include "store/errors.h"
#include "store/stream.h"

#include <cstdio>
#include <memory>
#include <string>

namespace motlin {

class SafeFileWriter {
public:
  // Raises "Unable to create file "<path>": <reason>" when the target may not be written (a
  // write-protected file included) or no file can be made for it.
  explicit SafeFileWriter(std::string path);
  ~SafeFileWriter(); // removes the temporary file unless commit() succeeded
  SafeFileWriter(const SafeFileWriter&) = delete;
  SafeFileWriter& operator=(const SafeFileWriter&) = delete;

  // A write that fails raises WriteErrorMessage's text.
  Stream& stream();
  // Flushes, syncs and renames over the target; raises the write error when the bytes could not
  // all be written, "Unable to create file ..." when the rename fails.
  void commit();

  class Sink;

private:
  void commitInPlace();

  std::string path_;   // as the caller named it, for messages
  std::string target_; // the file really written: links followed, dangling ones too
  std::string temp_;   // empty when writing in place
  std::FILE* file_ = nullptr;
  int inPlaceFd_ = -1;
  std::unique_ptr<Sink> sink_;
  bool done_ = false;
};

// An existing file that may not be written: the system denies it, or its mode has no write bit at
// all (which the system ignores for root, so root is refused too). False for a missing file.
[[nodiscard]] bool IsWriteProtected(const std::string& path);

// `what "path"`, and `: reason` after it when there is one: every file error names the file and
// the system's reason.
[[nodiscard]] std::string quotedFileMessage(const char* what, const std::string& path,
                                            const char* reason = nullptr);

// "Stream write error", then on a second line the file and the system's reason for the failure
// (errno `err`; none when it is 0).
[[nodiscard]] std::string WriteErrorMessage(const std::string& path, int err);

// A save stopped by the file-size limit must fail like any other write, not kill the program
// and leave its temporary file behind. Called by every writer; harmless to call again.
void IgnoreFileSizeSignal();

} // namespace motlin
