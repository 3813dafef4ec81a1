#include "store/safe_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace motlin {

std::string quotedFileMessage(const char* what, const std::string& path, const char* reason) {
  std::string s = std::string(what) + " \"" + path + "\"";
  if (reason && *reason) s += std::string(": ") + reason;
  return s;
}

std::string WriteErrorMessage(const std::string& path, int err) {
  std::string s = "Stream write error\n" + path;
  if (err != 0) s += std::string(": ") + std::strerror(err);
  return s;
}

bool IsWriteProtected(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 || (st.st_mode & 0222) == 0;
}

void IgnoreFileSizeSignal() {
  struct sigaction now {};
  if (::sigaction(SIGXFSZ, nullptr, &now) == 0 && now.sa_handler == SIG_DFL)
    std::signal(SIGXFSZ, SIG_IGN);
}

// Bytes go to the temporary file, or into memory when the file is to be written in place.
class SafeFileWriter::Sink final : public Stream {
public:
  Sink(std::FILE* f, const std::string& path) : f_(f), path_(path) {}
  std::size_t readSome(void*, std::size_t) override { return 0; }
  std::size_t writeSome(const void* src, std::size_t n) override {
    if (!f_) {
      buffer_.append(static_cast<const char*>(src), n);
      return n;
    }
    errno = 0;
    const std::size_t done = std::fwrite(src, 1, n, f_);
    if (done != n) err_ = errno;
    return done;
  }
  [[noreturn]] void writeFailed() override { throw Error(WriteErrorMessage(path_, err_)); }
  [[nodiscard]] const std::string& buffer() const { return buffer_; }

private:
  std::FILE* f_;
  const std::string& path_;
  std::string buffer_;
  int err_ = 0;
};

namespace {

// Writing through a link writes the file it points to, and a link to a file that does not exist
// yet creates that file, as a plain create would; the link itself stays.
std::string resolveTarget(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return path;
    std::string link(buf, static_cast<std::size_t>(n));
    if (link[0] != '/') {
      const std::size_t slash = path.rfind('/');
      if (slash != std::string::npos) link = path.substr(0, slash + 1) + link;
    }
    path = std::move(link);
  }
  return path;
}

mode_t newFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

} // namespace

SafeFileWriter::SafeFileWriter(std::string path)
    : path_(std::move(path)), target_(resolveTarget(path_)) {
  IgnoreFileSizeSignal();
  const auto unableBecause = [this](const char* reason) {
    return Error(quotedFileMessage("Unable to create file", path_, reason));
  };
  struct stat old;
  const bool exists = ::stat(target_.c_str(), &old) == 0;
  // A link loop (or a path through something that is no folder) fails here, instead of the
  // link itself being replaced by the new file.
  if (!exists && errno != ENOENT) throw unableBecause(std::strerror(errno));
  // Only a regular file is ever replaced: renaming over a device, a FIFO or a socket would put a
  // plain file in its place (as root, /dev/null included). Devices and FIFOs are refused rather
  // than written in place: a capture is no stream for them, and a FIFO without a reader would
  // block the save.
  if (exists && S_ISDIR(old.st_mode)) throw unableBecause(std::strerror(EISDIR));
  if (exists && S_ISSOCK(old.st_mode)) throw unableBecause(std::strerror(ENXIO));
  if (exists && !S_ISREG(old.st_mode)) throw unableBecause("Not a regular file");
  // Replacing a file through its folder would ignore the file's own protection.
  if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
    throw unableBecause(std::strerror(errno)); // denied, or a read-only file system
  if (exists && IsWriteProtected(target_)) throw unableBecause(std::strerror(EACCES));

  const std::size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  // A short name, so that a target name near the system's limit still leaves room for it.
  temp_ = dir + ".mtqXXXXXX";
  const int fd = ::mkostemp(temp_.data(), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    temp_.clear();
    // A folder we may not write, holding a file we may: only the file itself can take the bytes.
    if (exists && S_ISREG(old.st_mode) && (err == EACCES || err == EPERM)) {
      inPlaceFd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      if (inPlaceFd_ < 0) throw unableBecause(std::strerror(errno));
      sink_ = std::make_unique<Sink>(nullptr, path_);
      return;
    }
    throw unableBecause(std::strerror(err));
  }
  if (exists) {
    // The replacement keeps the old file's owner and group where we may set them (as root), and
    // only its permission bits: set-user and set-group bits must never land on a file that now
    // belongs to whoever saved it.
    if (::fchown(fd, old.st_uid, old.st_gid) != 0)
      (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    (void)::fchmod(fd, old.st_mode & 0777);
  } else {
    (void)::fchmod(fd, newFileMode());
  }
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp_.c_str());
    throw unableBecause(std::strerror(err));
  }
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
  sink_ = std::make_unique<Sink>(file_, path_);
}

SafeFileWriter::~SafeFileWriter() {
  if (file_) std::fclose(file_);
  if (inPlaceFd_ >= 0) ::close(inPlaceFd_);
  if (!done_ && !temp_.empty()) ::unlink(temp_.c_str());
}

Stream& SafeFileWriter::stream() {
  return *sink_;
}

void SafeFileWriter::commit() {
  if (inPlaceFd_ >= 0) {
    commitInPlace();
    return;
  }
  int err = 0;
  errno = 0;
  if (std::fflush(file_) != 0 || std::ferror(file_)) err = errno ? errno : EIO;
  if (!err && ::fsync(::fileno(file_)) != 0) err = errno;
  if (std::fclose(file_) != 0 && !err) err = errno;
  file_ = nullptr;
  if (err) throw Error(WriteErrorMessage(path_, err));
  if (::rename(temp_.c_str(), target_.c_str()) != 0)
    throw Error(quotedFileMessage("Unable to create file", path_, std::strerror(errno)));
  done_ = true;
}

// Unlike the temporary file, this path cannot keep the old file if the write fails midway: the
// whole content is ready in memory and its space is reserved first, so that only a fault of the
// device itself can leave a file that is neither the old one nor the new one.
void SafeFileWriter::commitInPlace() {
  const std::string& bytes = sink_->buffer();
  const int fd = inPlaceFd_;
  inPlaceFd_ = -1;
  int err = 0;
  if (!bytes.empty()) {
    const int r = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes.size()));
    if (r != 0 && r != EOPNOTSUPP && r != EINVAL) err = r;
  }
  for (std::size_t done = 0; !err && done < bytes.size();) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      err = n < 0 ? errno : EIO;
    else
      done += static_cast<std::size_t>(n);
  }
  if (!err && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) err = errno;
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (err) throw Error(WriteErrorMessage(path_, err));
  done_ = true;
}

} // namespace motlin
