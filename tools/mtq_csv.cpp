// mtqtool csv: a table of a capture file as the CSV export writes it, on standard output. The
// measurement tables are built as the window builds them when the device is chosen on its page.

#include "capture/capture_session.h"
#include "measure/csv_export.h"
#include "measure/device_views.h"
#include "measure/measure_tables.h"
#include "store/recording_folder.h"
#include "tools/mtqtool.h"
#include "tools/reading_inputs.h"
#include "tools/tool_io.h"

#include <cctype>
#include <ostream>

namespace motlin {

namespace {

class OStreamStream final : public Stream {
public:
  explicit OStreamStream(std::ostream& os) : os_(os) {}
  std::size_t readSome(void*, std::size_t) override { return 0; }
  std::size_t writeSome(const void* src, std::size_t n) override {
    os_.write(static_cast<const char*>(src), static_cast<std::streamsize>(n));
    return os_ ? n : 0;
  }

private:
  std::ostream& os_;
};

bool isDevice(const std::string& s) {
  if (s.size() != kDeviceHexLength) return false;
  for (char c : s)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

int usage(std::ostream& err) {
  err << "usage: mtqtool csv packets [--since TIME] [--until TIME] FILE|FOLDER...\n"
         "       mtqtool csv sensors DEVICE [--since TIME] [--until TIME] FILE|FOLDER...\n"
         "       mtqtool csv ptp DEVICE [--since TIME] [--until TIME] FILE|FOLDER...\n"
         "DEVICE is the node address as 16 hexadecimal digits. Several files are one capture; a\n"
         "folder is its recording files.\n";
  return 2;
}

// Writes `write`'s CSV of `table` to `out`, without its header line unless `header`. Every row
// begins with a line feed, so the pieces join into one export.
template <class Write>
void appendCsv(std::ostream& out, TVellBufDataset& table, bool header, Write&& write) {
  MemoryStream piece;
  write(piece, table);
  std::string_view text = piece.data();
  if (!header) {
    const std::size_t eol = text.find('\n');
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol);
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  if (!out) throw Error("Stream write error");
}

// Several capture files as one: every packet row, or every reading of `device`. The measurement
// tables keep only their newest rows, so readings go out each time the table is full and at the
// end of every file.
int csvOfSeveral(CaptureSession& s, RangeReader& reader, const std::string& what,
                 const std::string& device, const std::vector<std::string>& files, int status,
                 std::ostream& out, std::ostream& err) {
  TVellBufDataset bdsSensors{"bdsSensors"};
  TVellBufDataset bdsPTPTiming{"bdsPTPTiming"};
  SetupSensorsTable(bdsSensors, s.state.TodayUnix);
  SetupPTPTimingTable(bdsPTPTiming, s.state.TodayUnix);
  bdsSensors.Open();
  bdsPTPTiming.Open();
  const bool sensors = what == "sensors";
  TVellBufDataset& table = sensors ? bdsSensors : bdsPTPTiming;
  const auto write = [&](Stream& o, TVellBufDataset& t) {
    if (what == "packets")
      WritePacketsCsv(o, t);
    else if (sensors)
      WriteSensorsCsv(o, t);
    else
      WritePTPTimingCsv(o, t);
  };
  bool header = true;
  bool seen = false;
  try {
    for (const std::string& file : files) {
      try {
        reader.open(file);
      } catch (const std::exception& e) {
        err << e.what() << "\n"; // names the file; its rows read before the fault still count
        status = 1;
      }
      if (what == "packets") {
        appendCsv(out, s.bdsPackets, header, write);
        header = false;
        continue;
      }
      for (s.bdsPackets.First(); !s.bdsPackets.eof(); s.bdsPackets.Next()) {
        if (PacketDeviceString(s.bdsPackets) != device) continue;
        seen = true;
        if (sensors)
          CopyPacketToGraphSensors(s.bdsPackets, bdsSensors, device);
        else
          CopyPacketToGraphPTP(s.bdsPackets, bdsPTPTiming, device);
        if (table.recordCount() >= kMeasureTableCapacity) {
          appendCsv(out, table, header, write);
          header = false;
          table.ClearData();
        }
      }
      if (!table.isEmpty() || header) {
        appendCsv(out, table, header, write);
        header = false;
        table.ClearData();
      }
    }
    if (header) appendCsv(out, what == "packets" ? s.bdsPackets : table, true, write);
    out.flush();
  } catch (const std::exception& e) {
    err << e.what() << "\n";
    return 1;
  }
  if (what != "packets" && !seen && status == 0)
    err << "mtqtool csv: device " << device << " sends no sensor report in these files\n";
  return status;
}

} // namespace

int RunCsv(const ToolArgs& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return usage(err);
  const std::string& what = args[0];
  const bool packets = what == "packets";
  if (!packets && what != "sensors" && what != "ptp") return usage(err);
  if (args.size() < (packets ? 2u : 3u)) return usage(err);
  std::string device;
  if (!packets) {
    device = args[1];
    if (!isDevice(device)) return usage(err);
    for (char& c : device) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  TimeRange range;
  std::size_t first = packets ? 1 : 2;
  std::string bad;
  const RangeOption r = TakeLeadingRangeOptions(args, first, range, bad);
  if (r == RangeOption::Usage) return usage(err);
  if (r == RangeOption::BadTime) return ReportBadTime(err, "mtqtool csv", bad);
  if (first == args.size()) return usage(err);
  const std::vector<std::string> inputs(args.begin() + static_cast<std::ptrdiff_t>(first),
                                        args.end());

  SystemLocalClock clock;
  CaptureSession s(clock.now());
  const ReadPlan plan = PlanReading(inputs, range, s.bdsPackets, err);
  RangeReader reader(s, range, err);
  // One file named as such is exported as the window exports it; anything else as one capture.
  if (plan.files.size() != 1 || plan.failed || IsFolder(inputs.front()))
    return csvOfSeveral(s, reader, what, device, plan.files, plan.failed ? 1 : 0, out, err);
  const std::string& file = plan.files.front();

  TVellBufDataset bdsSensors{"bdsSensors"};
  TVellBufDataset bdsPTPTiming{"bdsPTPTiming"};
  SetupSensorsTable(bdsSensors, s.state.TodayUnix);
  SetupPTPTimingTable(bdsPTPTiming, s.state.TodayUnix);
  bdsSensors.Open();
  bdsPTPTiming.Open();
  DeviceList cmbSensorsDevice;
  DeviceList cmbPTPTimingDevice;
  MeasureViews views{bdsSensors, bdsPTPTiming, cmbSensorsDevice, cmbPTPTimingDevice};
  AttachMeasureViews(s.bdsPackets, views);

  // A capture that fails part way still gives the rows read before the failure.
  std::string loadError;
  try {
    reader.open(file);
  } catch (const std::exception& e) {
    loadError = e.what();
  }
  RebuildDeviceLists(s.bdsPackets, views);

  OStreamStream stream(out);
  try {
    if (packets) {
      WritePacketsCsv(stream, s.bdsPackets);
    } else {
      DeviceList& chooser = what == "sensors" ? cmbSensorsDevice : cmbPTPTimingDevice;
      TVellBufDataset& table = what == "sensors" ? bdsSensors : bdsPTPTiming;
      const int index = chooser.indexOf(device);
      if (index >= 0) {
        chooser.setItemIndex(index);
        if (what == "sensors")
          CopyPacketsToGraphSensors(s.bdsPackets, bdsSensors, chooser);
        else
          CopyPacketsToGraphPTP(s.bdsPackets, bdsPTPTiming, chooser);
      } else if (loadError.empty()) {
        err << "mtqtool csv: device " << device << " sends no sensor report in " << file << "\n";
      }
      if (what == "sensors")
        WriteSensorsCsv(stream, table);
      else
        WritePTPTimingCsv(stream, table);
    }
  } catch (const std::exception& e) {
    if (out) err << e.what() << "\n"; // a failed standard output is reported just below
    return FinishOutput(out, err, "mtqtool csv", 1);
  }
  if (!loadError.empty()) err << loadError << "\n";
  return FinishOutput(out, err, "mtqtool csv", loadError.empty() ? 0 : 1);
}

} // namespace motlin
