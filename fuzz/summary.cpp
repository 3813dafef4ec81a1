// The SUMMARY line a client reads from a service, or the service from its state file: whatever it
// holds is read or refused with FormatError; a line read writes back to the same line, and the
// summaries it gives take more rows as any would.

#include "store/errors.h"
#include "survey/summary_message.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  motlin::SummaryMessage m;
  try {
    m = motlin::ReadSummaryMessage(line);
  } catch (const motlin::FormatError&) {
    return 0;
  }
  const std::string again = motlin::WriteSummaryMessage(m.nodes, m.clock, m.history, m.extra);
  if (again.size() > motlin::kMaxSummaryMessageBytes) std::abort();
  try {
    const motlin::SummaryMessage n = motlin::ReadSummaryMessage(again);
    if (motlin::WriteSummaryMessage(n.nodes, n.clock, n.history, n.extra) != again) std::abort();
  } catch (const motlin::FormatError&) {
    std::abort(); // what the writer wrote must read back
  }
  // Rows of the addresses and devices the line may have named, and time reports.
  std::array<std::uint8_t, 84> bytes{};
  for (std::size_t i = 0; i < bytes.size() && i < size; ++i) bytes[i] = data[size - 1 - i];
  for (int i = 0; i < 8; ++i) {
    motlin::SummaryRow row;
    row.id = i;
    row.unixSeconds = 1797000000 + i * 20;
    row.command = i % 2 ? 0x4687 : 0xE101;
    row.length = i % 4 < 2 ? 82 : 50;
    bytes[0] = static_cast<std::uint8_t>(i);
    row.data = bytes;
    m.nodes.post(row);
    motlin::TimeReportRow r;
    r.id = i;
    r.unixSeconds = row.unixSeconds;
    r.stampNs = static_cast<motlin::Int128>(row.unixSeconds) * 1000000000;
    r.nodeNs = r.stampNs - i;
    r.offsetNs = i;
    m.clock.postReport(r);
    motlin::PTPTimingReport t;
    t.report = bytes.data();
    t.timeS = i;
    t.adjust = i;
    m.clock.postAdjustment(i, row.unixSeconds * 1000, t, i % 3 ? i : -1);
  }
  (void)motlin::WriteSummaryMessage(m.nodes, m.clock, m.history);
  return 0;
}
