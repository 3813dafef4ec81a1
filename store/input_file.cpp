/*
 * Turns a path into an open stdio handle only if it names a regular file, testing the name before
 * opening and the descriptor afterwards; each refusal becomes an Error that names the path.
 */
#include "store/input_file.h"

#include "store/errors.h"
#include "store/safe_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace motlin {

const char* NotRegularReason(unsigned mode) {
  return S_ISDIR(mode) ? std::strerror(EISDIR) : "Not a regular file";
}

FilePtr OpenRegularFile(const std::string& path) {
  const auto unable = [&](const char* reason) {
    return Error(quotedFileMessage("Unable to open file", path, reason));
  };
  struct stat st;
  // stat follows links, so a link to a regular file is accepted. Testing first means a device or
  // pipe is normally turned away without being opened.
  if (::stat(path.c_str(), &st) != 0) throw unable(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw unable(NotRegularReason(st.st_mode));
  // Without blocking, and checked again on what was opened: the name may have been replaced by a
  // pipe in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw unable(std::strerror(errno));
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const char* reason = NotRegularReason(st.st_mode);
    ::close(fd);
    throw unable(reason);
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* f = ::fdopen(fd, "rb");
  if (!f) {
    // Kept before close(), which may overwrite errno.
    const int err = errno;
    ::close(fd);
    throw unable(std::strerror(err));
  }
  return FilePtr(f);
}

} // namespace motlin
