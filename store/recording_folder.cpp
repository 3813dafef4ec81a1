#include "store/recording_folder.h"

#include "store/errors.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>

namespace motlin {

namespace {

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

} // namespace

bool ParseRecordingFileName(std::string_view name, RecordingFileName& out) {
  // motlin-YYYYMMDDTHHMMSSZ-N.mtq
  constexpr std::string_view kPrefix = "motlin-";
  constexpr std::string_view kSuffix = ".mtq";
  if (name.size() < kPrefix.size() + 17 + 6 + kSuffix.size()) return false;
  if (name.substr(0, kPrefix.size()) != kPrefix) return false;
  if (name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
  const std::string_view stamp = name.substr(kPrefix.size(), 17); // YYYYMMDDTHHMMSSZ-
  if (!allDigits(stamp.substr(0, 8)) || stamp[8] != 'T' || !allDigits(stamp.substr(9, 6)) ||
      stamp[15] != 'Z' || stamp[16] != '-')
    return false;
  const std::string_view n =
      name.substr(kPrefix.size() + 17, name.size() - kPrefix.size() - 17 - kSuffix.size());
  if (n.size() < 6 || !allDigits(n)) return false;
  // More than 19 digits cannot be a number the writer gave; such a name is not a recording's.
  const std::string_view significant = n.substr(std::min(n.find_first_not_of('0'), n.size()));
  if (significant.size() > 19) return false;
  std::uint64_t v = 0;
  for (char c : significant) v = v * 10 + static_cast<unsigned>(c - '0');
  out.name = std::string(name);
  out.runStart = std::string(stamp.substr(0, 8)) + "T" + std::string(stamp.substr(9, 6));
  out.number = v;
  return true;
}

std::vector<RecordingFileName> ListRecordingFolder(const std::string& folder) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) {
    const int err = errno;
    throw Error("Unable to open folder \"" + folder + "\": " + std::strerror(err));
  }
  std::vector<RecordingFileName> files;
  errno = 0;
  while (const dirent* e = ::readdir(dir.get())) {
    if (e->d_type == DT_DIR) continue;
    RecordingFileName f;
    if (ParseRecordingFileName(e->d_name, f)) files.push_back(std::move(f));
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> RecordingFolderPaths(const std::string& folder) {
  std::vector<std::string> paths;
  const std::string base = (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
  for (const RecordingFileName& f : ListRecordingFolder(folder)) paths.push_back(base + f.name);
  return paths;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace motlin
