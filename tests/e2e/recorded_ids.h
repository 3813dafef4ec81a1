#pragma once
// The packet Ids a recording holds, across its numbered files in order, read as Open reads them.

#include "capture_rows.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <vector>

inline std::vector<std::int64_t> RecordedIds(const QString& folder) {
  std::vector<std::int64_t> ids;
  for (const QString& name :
       QDir(folder).entryList({QStringLiteral("motlin-*.mtq")}, QDir::Files, QDir::Name))
    motlin::test::VisitCaptureRows(QFile::encodeName(QDir(folder).filePath(name)).toStdString(),
                                   [&](const motlin::TVellBufDataset& packets) {
                                     ids.push_back(packets.fieldByName("Id").asInt64());
                                   });
  return ids;
}
