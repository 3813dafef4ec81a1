#pragma once
// Captures read back as Open reads them: each file into a fresh packet table, its rows walked
// oldest first. A test or benchmark that includes this links motlin_capture (and so the store).

#include "capture/packet_table.h"
#include "store/capture_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace motlin::test {

// Opens the capture at `path` into a fresh packet table as Open does and calls `visit(packets)`
// with each of its rows current, oldest first; returns the next packet Id that Open leaves. When
// Open fails, the rows it read before the fault are visited, then its error is raised.
template <class Visit> std::int32_t VisitCaptureRows(const std::string& path, Visit&& visit) {
  ModuleState state;
  TVellBufDataset commands{"bdsCommands"};
  TVellBufDataset packets{"bdsPackets"};
  SetupCommandTable(commands);
  SetupPacketTable(packets, commands, state);
  commands.Open();
  packets.Open();
  std::exception_ptr failed;
  try {
    OpenCaptureFile(path, packets, state.intPacketId, [&] {
      packets.ClearData();
      state.intPacketId = 1;
    });
  } catch (...) {
    failed = std::current_exception();
  }
  for (std::size_t p = 0; p < packets.recordCount(); ++p) {
    const ActiveRowScope row(packets, p);
    visit(static_cast<const TVellBufDataset&>(packets));
  }
  if (failed) std::rethrow_exception(failed);
  return state.intPacketId;
}

// The rows of every file of `files` in turn; the first error ends the walk.
template <class Visit> void ForEachCaptureRow(const std::vector<std::string>& files, Visit visit) {
  for (const std::string& f : files) VisitCaptureRows(f, visit);
}

// The capture files (.mtq) of a folder by name, which puts a recording's numbered files in order.
inline std::vector<std::string> CaptureFilesIn(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".mtq") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// The packets of a recording (its files in `folder` named PREFIX*.mtq, in name order) and whether
// their Ids run 1, 2, 3, ... across the files. A file that cannot be read is named on standard
// error, after `who`, and puts the Ids out of order.
struct RecordedIds {
  long long packets = 0;
  bool inOrder = true;
};
inline RecordedIds CheckRecordedIds(const std::string& folder, const std::string& prefix,
                                    const char* who) {
  RecordedIds r;
  for (const std::string& file : CaptureFilesIn(folder)) {
    if (std::filesystem::path(file).filename().string().rfind(prefix, 0) != 0) continue;
    try {
      VisitCaptureRows(file, [&](const TVellBufDataset& packets) {
        r.inOrder = r.inOrder && packets.fieldByName("Id").asInt64() == ++r.packets;
      });
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s: %s\n", who, file.c_str(), e.what());
      r.inOrder = false;
    }
  }
  return r;
}

} // namespace motlin::test
