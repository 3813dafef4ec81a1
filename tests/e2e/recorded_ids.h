/*
 * Loads each matching file into fresh command and packet tables and appends the Id of every row to
 * one list. Gaps and duplicates stay in the list, so a caller can check that a recording is
 * continuous.
 */
#pragma once
// The packet Ids a recording holds, across its numbered files in order, read as Open reads them.

#include "capture/packet_table.h"
#include "store/capture_file.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <vector>

inline std::vector<std::int64_t> RecordedIds(const QString& folder) {
  using namespace motlin;
  std::vector<std::int64_t> ids;
  // Files are sorted by name as text, which decides the order of the Ids.
  for (const QString& name :
       QDir(folder).entryList({QStringLiteral("motlin-*.mtq")}, QDir::Files, QDir::Name)) {
    ModuleState state;
    TVellBufDataset commands{"bdsCommands"};
    TVellBufDataset packets{"bdsPackets"};
    SetupCommandTable(commands);
    SetupPacketTable(packets, commands, state);
    commands.Open();
    packets.Open();
    OpenCaptureFile(QFile::encodeName(QDir(folder).filePath(name)).toStdString(), packets,
                    state.intPacketId, [&] { packets.ClearData(); });
    auto& id = packets.fieldByName("Id");
    for (std::size_t p = 0; p < packets.recordCount(); ++p) {
      ActiveRowScope row(packets, p);
      ids.push_back(id.asInt64());
    }
  }
  return ids;
}
