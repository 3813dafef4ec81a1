#include "store/input_file.h"

#include "store/errors.h"
#include "store/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace motlin {

FilePtr OpenRegularFile(const std::string& path) {
  const auto unable = [&] { return Error(quotedFileMessage("Unable to open file", path)); };
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw unable();
  // Without blocking, and checked again on what was opened: the name may have been replaced by a
  // pipe in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw unable();
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw unable();
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    ::close(fd);
    throw unable();
  }
  return FilePtr(f);
}

} // namespace motlin
