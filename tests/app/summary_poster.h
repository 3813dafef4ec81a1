#pragma once
// Rows of the packet table posted straight to a node summary, as the window posts them: the
// Network page's model and map without a window or a line.

#include "survey/node_summary.h"
#include "window_rig.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>

namespace motlin::test {

// A heartbeat's payload: `source` and the neighbours it hears.
inline QByteArray heartbeatPayload(std::uint16_t source,
                                   std::initializer_list<std::uint16_t> neighbours) {
  QByteArray entries;
  for (std::uint16_t n : neighbours) entries += le(n, 2) + le(0, 1);
  return le(source, 2) + le(1, 2) + le(std::uint64_t(entries.size()), 2) + entries;
}

struct Poster {
  NodeSummary& s;
  std::int64_t id = 0;
  std::int64_t seconds = 1'000'000;
  void post(std::uint16_t command, const QByteArray& payload) {
    std::array<std::uint8_t, 84> data{};
    std::copy_n(payload.constData(), std::min<qsizetype>(payload.size(), 84), data.begin());
    SummaryRow row;
    row.id = ++id;
    row.unixSeconds = ++seconds;
    row.length = payload.size();
    row.command = command;
    row.data = data;
    s.post(row);
  }
  // A 76-byte report from `source`, naming its PTP master (by default the one reportBytes names).
  void report(std::uint64_t device, std::uint16_t source, std::uint16_t master = 0x796F) {
    Report r;
    r.device = device;
    QByteArray bytes = reportBytes(r, 76);
    bytes[44] = char(master & 0xFF);
    bytes[45] = char(master >> 8);
    post(0x4687, le(source, 2) + le(2, 2) + le(76, 2) + bytes);
  }
  // The gateway's own report, as it comes from the MSP430: no source address.
  void localReport(std::uint64_t device) {
    Report r;
    r.device = device;
    QByteArray bytes = reportBytes(r, 76);
    bytes[44] = bytes[45] = 0; // its PTP master is itself
    post(0xE101, bytes);
  }
  void heartbeat(std::uint16_t source, std::initializer_list<std::uint16_t> neighbours) {
    post(0x4687, heartbeatPayload(source, neighbours));
  }
};

} // namespace motlin::test
