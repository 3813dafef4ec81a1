// What mtqtool does with a capture: load it, list devices, rebuild both measurement tables for a
// device, decode every row, write the three CSV tables, the node summary (mtqtool stats) and the
// clock summary (mtqtool clock), each in both forms; and the same bytes as the TIME of --since.

#include "decode/show_packet.h"
#include "fuzz_support.h"
#include "measure/csv_export.h"
#include "measure/device_views.h"
#include "store/capture_file.h"
#include "store/errors.h"
#include "survey/stats_report.h"
#include "survey/time_arg.h"
#include "tools/mtqtool.h"

#include <sstream>

namespace {

// Built once: setting the tables up costs more than most inputs do (the target must run in memory
// at thousands of inputs a second to reach any depth).
struct ToolTables {
  motlin::fuzz::Tables& t = motlin::fuzz::Tables::shared();
  motlin::TVellBufDataset sensors{"bdsSensors"}, ptp{"bdsPTPTiming"};
  motlin::DeviceList sensorList, ptpList;
  motlin::MeasureViews views{sensors, ptp, sensorList, ptpList};
  motlin::NodeSummary nodes{64}; // the window's kind, bounded, fed as rows are posted
  ToolTables() {
    motlin::SetupSensorsTable(sensors, t.state.TodayUnix);
    motlin::SetupPTPTimingTable(ptp, t.state.TodayUnix);
    sensors.Open();
    ptp.Open();
  }
  // A fresh start for the next input, with the window's chain of after-post steps.
  void start() {
    restart();
    motlin::AttachMeasureViews(t.packets, views);
    motlin::ChainNodeSummary(t.packets, nodes);
  }
  // Everything an input left freed: its rows, devices, nodes and the after-post steps.
  void restart() {
    t.restart();
    motlin::ClearMeasureViews(views);
    nodes.clear();
    (void)nodes.takeChanges();
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ToolTables tables;
  tables.start();
  const motlin::fuzz::Tables::RestartAtEnd<ToolTables> done{tables};
  motlin::fuzz::Tables& t = tables.t;
  motlin::TVellBufDataset &sensors = tables.sensors, &ptp = tables.ptp;
  motlin::DeviceList &sensorList = tables.sensorList, &ptpList = tables.ptpList;
  motlin::MeasureViews& views = tables.views;
  motlin::NodeSummary& nodes = tables.nodes;

  motlin::MemoryStream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    motlin::ReadCapture(in, t.packets, t.state.intPacketId, [&] {
      motlin::ClearMeasureViews(views);
      t.packets.ClearData();
    });
  } catch (const motlin::Error&) {
  }
  if (sensorList.count() > 1) {
    sensorList.setItemIndex(static_cast<int>(sensorList.count() - 1));
    motlin::CopyPacketsToGraphSensors(t.packets, sensors, sensorList);
    ptpList.setItemIndex(static_cast<int>(ptpList.count() - 1));
    motlin::CopyPacketsToGraphPTP(t.packets, ptp, ptpList);
  }
  motlin::StringListMemo memo;
  for (t.packets.First(); !t.packets.eof(); t.packets.Next()) motlin::ShowPacket(t.packets, memo);
  motlin::MemoryStream out;
  motlin::WritePacketsCsv(out, t.packets);
  motlin::WriteSensorsCsv(out, sensors);
  motlin::WritePTPTimingCsv(out, ptp);
  // mtqtool stats in both forms, over the whole capture as the tool reads it.
  motlin::NodeSummary stats;
  motlin::RebuildNodeSummary(t.packets, stats);
  std::string text;
  motlin::AppendStatsJson(text, stats);
  motlin::AppendStatsTable(text, stats);
  motlin::AppendStatsJson(text, nodes);
  // mtqtool clock, both forms; the interval from the input's first byte (1 to 256 s).
  for (const bool json : {false, true}) {
    std::ostringstream clockText;
    motlin::ClockReportWriter clock(json, size > 0 ? data[0] + 1 : 60, clockText);
    clock.addRows(t.packets);
    clock.finish();
  }
  (void)motlin::ParseToolTime(std::string_view(reinterpret_cast<const char*>(data), size), 0);
  return 0;
}
