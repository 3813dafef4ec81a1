/*
 * Fills descriptors 0 to 2, opens inputs as stdio streams and settles the exit status from a final
 * flush. Reservation must precede other opens, which take the lowest free number. Input failures
 * throw Error; output failures become a status.
 */
#include "tools/tool_io.h"

#include "store/errors.h"
#include "store/safe_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace motlin {

void ReserveStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Going upwards keeps lower numbers occupied, so open() lands on fd itself.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) ::close(held); // numbers below are taken: nothing to keep free
  }
}

FilePtr OpenStreamInput(const std::string& path) {
  if (path == "-") {
    // Closing the stream closes only this duplicate, though both share one read position.
    const int fd = ::dup(STDIN_FILENO);
    std::FILE* in = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (!in) {
      const int err = errno;
      if (fd >= 0) ::close(fd);
      throw Error(quotedFileMessage("Unable to open file", path, std::strerror(err)));
    }
    return FilePtr(in);
  }
  const auto unable = [&](int err, int fd) {
    if (fd >= 0) ::close(fd);
    return Error(quotedFileMessage("Unable to open file", path, std::strerror(err)));
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw unable(errno, fd);
  struct stat st;
  if (::fstat(fd, &st) != 0) throw unable(errno, fd);
  // A read-only open() of a directory succeeds, so the error is supplied here.
  if (S_ISDIR(st.st_mode)) throw unable(EISDIR, fd);
  std::FILE* in = ::fdopen(fd, "rb");
  if (!in) throw unable(errno, fd);
  return FilePtr(in);
}

int FinishOutput(std::ostream& out, std::ostream& err, const char* tool, int status) {
  // Cleared so a stale errno is not reported as the reason.
  errno = 0;
  out.flush();
  if (out) return status;
  const int reason = errno;
  err << tool << ": Stream write error\nstandard output";
  if (reason != 0) err << ": " << std::strerror(reason);
  err << "\n";
  err.flush();
  return status != 0 ? status : 1;
}

} // namespace motlin
