#pragma once
// A recording folder as one recording: the files a recording writes into it
// (motlin-YYYYMMDDTHHMMSSZ-N.mtq, N of six or more digits), in the order they were written: the
// run's start, then N as a number. Every reader of a folder (the tools, the service's reading at
// start and its size limit, the window's Open Recording) takes its files from here, so that they
// agree on which files a folder holds and in which order. Other files in the folder are never
// part of it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace motlin {

struct RecordingFileName {
  std::string name;      // the file name alone
  std::string runStart;  // "YYYYMMDDTHHMMSS", compared as text
  std::uint64_t number = 0;

  [[nodiscard]] friend bool operator<(const RecordingFileName& a, const RecordingFileName& b) {
    if (a.runStart != b.runStart) return a.runStart < b.runStart;
    if (a.number != b.number) return a.number < b.number;
    return a.name < b.name; // the same number written with more leading zeros
  }
};

// Whether `name` (no folder) is a recording file's name; fills `out` when it is.
[[nodiscard]] bool ParseRecordingFileName(std::string_view name, RecordingFileName& out);

// The recording files directly in `folder` (regular files or links to them are not told apart
// here: the reader refuses what is not a regular file), in recording order. Raises motlin::Error
// "Unable to open folder "<folder>": <reason>" when the folder cannot be listed.
[[nodiscard]] std::vector<RecordingFileName> ListRecordingFolder(const std::string& folder);

// The same list as full paths (folder + "/" + name).
[[nodiscard]] std::vector<std::string> RecordingFolderPaths(const std::string& folder);

// Whether `path` names a folder (following links); the tools take a FOLDER wherever they take a
// FILE.
[[nodiscard]] bool IsFolder(const std::string& path);

} // namespace motlin
