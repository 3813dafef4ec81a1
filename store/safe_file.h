#pragma once
// Writing a file so that a failure never destroys the file that was there: the bytes go to a
// temporary file in the same folder, which is flushed to disk and renamed over the target only
// once complete.

#include "store/stream.h"

#include <cstdio>
#include <string>

namespace motlin {

class SafeFileWriter {
public:
  // Raises "Unable to create file "<path>"" when the temporary file cannot be made.
  explicit SafeFileWriter(std::string path);
  ~SafeFileWriter(); // removes the temporary file unless commit() succeeded
  SafeFileWriter(const SafeFileWriter&) = delete;
  SafeFileWriter& operator=(const SafeFileWriter&) = delete;

  Stream& stream() { return stream_; }
  // Flushes, syncs and renames over the target; raises "Stream write error" when the bytes could
  // not all be written, "Unable to create file ..." when the rename fails.
  void commit();

private:
  std::string target_;
  std::string temp_;
  std::FILE* file_ = nullptr;
  FileStream stream_{nullptr};
  bool done_ = false;
};

[[nodiscard]] std::string quotedFileMessage(const char* what, const std::string& path);

} // namespace motlin
