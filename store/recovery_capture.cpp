/*
 * Builds the recovery path from the environment and writes a capture there in two stages. An
 * exclusive create claims a free name, then SafeFileWriter replaces that empty placeholder with
 * the finished file. The check for waiting captures goes by file names alone, so a claim whose
 * write fails has to be removed again or it would be reported as a capture.
 */
#include "store/recovery_capture.h"

#include "store/capture_file.h"
#include "store/errors.h"
#include "store/safe_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace motlin {

namespace {

std::string stateHome() {
  const char* xdg = std::getenv("XDG_STATE_HOME");
  // Relative values are to be ignored, as for every XDG variable.
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr && home[0] != '\0' ? home : "") + "/.local/state";
}

// mkdir -p, private to the user: the captures may say where the user's sensors are.
void makeFolders(const std::string& path) {
  // For /home/u/x this makes /home, then /home/u, then the whole path: the last find returns npos,
  // substr takes everything and the loop ends.
  for (std::size_t slash = 1; slash != std::string::npos;) {
    slash = path.find('/', slash + 1);
    const std::string part = path.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      throw Error(quotedFileMessage("Unable to create file", part, std::strerror(errno)));
  }
}

std::string utcStamp(std::time_t now) {
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

} // namespace

std::string RecoveryFolder() {
  return stateHome() + "/motlin/recovered";
}

bool RecoveryCapturesWaiting() {
  DIR* dir = ::opendir(RecoveryFolder().c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    // a.mtq counts; a bare .mtq and other names with a leading dot do not.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".mtq" && name[0] != '.') {
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

std::string WriteRecoveryCapture(std::initializer_list<const TVellBufDataset*> parts,
                                 std::int32_t nextPacketId, std::time_t now) {
  const std::string folder = RecoveryFolder();
  makeFolders(folder);
  const std::string base = folder + "/motlin-" + utcStamp(now);
  std::string path = base + ".mtq";
  // Claim the name first, so that two programs ending in the same second keep both captures.
  for (int n = 2;; ++n) {
    // SafeFileWriter copies the permission bits of the file it replaces, so 0600 here keeps the
    // finished capture private too.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      break;
    }
    // A taken name moves on to the next suffix, up to -1000; any other error ends the search at
    // once.
    if (errno != EEXIST || n > 1000)
      throw Error(quotedFileMessage("Unable to create file", path, std::strerror(errno)));
    path = base + "-" + std::to_string(n) + ".mtq";
  }
  try {
    SafeFileWriter file(path);
    Stream& out = file.stream();
    out.writeBuffer(CaptureHeader(nextPacketId));
    // parts must hold at least one table, since the first one's field list stands for all of them.
    const TVellBufDataset* first = *parts.begin();
    first->AppendStreamHead(out);
    for (const TVellBufDataset* t : parts)
      for (std::size_t pos = 0; pos < t->recordCount(); ++pos) t->AppendRowToStream(out, pos);
    const char end = static_cast<char>(kTableStreamEnd);
    out.writeBuffer(&end, 1);
    file.commit();
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  return path;
}

} // namespace motlin
