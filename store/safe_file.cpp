#include "store/safe_file.h"

#include "store/errors.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace motlin {

std::string quotedFileMessage(const char* what, const std::string& path) {
  return std::string(what) + " \"" + path + "\"";
}

namespace {

// Writing through a link replaces the file it points to, not the link.
std::string resolveTarget(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
  }
  return path;
}

} // namespace

SafeFileWriter::SafeFileWriter(std::string path) : target_(resolveTarget(path)) {
  const std::size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  temp_ = dir + "." + base + ".tmpXXXXXX";
  const int fd = ::mkstemp(temp_.data());
  if (fd < 0) throw Error(quotedFileMessage("Unable to create file", path));
  // Keep the permissions of the file being replaced, else the usual ones for a new file.
  struct stat st;
  mode_t mode;
  if (::stat(target_.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  (void)::fchmod(fd, mode);
  file_ = ::fdopen(fd, "wb");
  if (file_) std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  if (!file_) {
    ::close(fd);
    ::unlink(temp_.c_str());
    throw Error(quotedFileMessage("Unable to create file", path));
  }
  stream_ = FileStream(file_);
}

SafeFileWriter::~SafeFileWriter() {
  if (file_) std::fclose(file_);
  if (!done_) ::unlink(temp_.c_str());
}

void SafeFileWriter::commit() {
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  ok = ok && ::fsync(::fileno(file_)) == 0;
  ok = (std::fclose(file_) == 0) && ok;
  file_ = nullptr;
  if (!ok) throw Error("Stream write error");
  if (::rename(temp_.c_str(), target_.c_str()) != 0)
    throw Error(quotedFileMessage("Unable to create file", target_));
  done_ = true;
}

} // namespace motlin
