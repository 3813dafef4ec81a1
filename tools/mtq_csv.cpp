// mtqtool csv: a table of a capture file as the CSV export writes it, on standard output. The
// measurement tables are built as the window builds them when the device is chosen on its page.

#include "measure/csv_export.h"
#include "measure/device_views.h"
#include "tools/capture_session.h"
#include "tools/mtqtool.h"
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
  err << "usage: mtqtool csv packets FILE.mtq\n"
         "       mtqtool csv sensors DEVICE FILE.mtq\n"
         "       mtqtool csv ptp DEVICE FILE.mtq\n"
         "DEVICE is the node address as 16 hexadecimal digits.\n";
  return 2;
}

} // namespace

int RunCsv(const ToolArgs& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return usage(err);
  const std::string& what = args[0];
  const bool packets = what == "packets";
  if (!packets && what != "sensors" && what != "ptp") return usage(err);
  if (args.size() != (packets ? 2u : 3u)) return usage(err);
  std::string device;
  if (!packets) {
    device = args[1];
    if (!isDevice(device)) return usage(err);
    for (char& c : device) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  const std::string& file = args.back();

  SystemLocalClock clock;
  CaptureSession s(clock.now());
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
    s.open(file);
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
