#pragma once
// The Sensors and PTP Timings pages without their widgets: the two device lists, what every
// posted packet row does to them and to the measurement tables, the rebuild of a table when
// another device is chosen, and what New and Clean do to lists and tables.

#include "measure/device_list.h"
#include "measure/measure_tables.h"
#include "store/vell_buf_dataset.h"

namespace motlin {

struct MeasureViews {
  TVellBufDataset& bdsSensors;
  TVellBufDataset& bdsPTPTiming;
  DeviceList& cmbSensorsDevice;
  DeviceList& cmbPTPTimingDevice;
  // "Roll output" of each page: the newest appended row becomes current. When off, the current
  // row stays where the user left it.
  bool cbRollSensorList = true;
  bool cbRollPtpList = true;
};

// After-post handler of the packet table, run with the packet table on the posted row: lists the
// reporting device on both pages and appends a measurement row where that device is chosen.
void bdsPacketsAfterPost(TVellBufDataset& bdsPackets, MeasureViews& views);
// The same with the packet table's fields already looked up.
void bdsPacketsAfterPost(const PacketFieldRefs& packet, MeasureViews& views);
// Installs the handler as the packet table's after-post hook.
void AttachMeasureViews(TVellBufDataset& bdsPackets, MeasureViews& views);

// Rebuild a measurement table from every packet row for the device chosen in `chooser`, with the
// views of both tables suspended; the packet table's current row is kept, also on error.
void CopyPacketsToGraphSensors(TVellBufDataset& bdsPackets, TVellBufDataset& bdsSensors,
                               DeviceList& cmbSensorsDevice);
void CopyPacketsToGraphPTP(TVellBufDataset& bdsPackets, TVellBufDataset& bdsPTPTiming,
                           DeviceList& cmbPTPTimingDevice);

// Both lists anew from the packet table in its order, each keeping its selected device where it is
// still listed: after a capture is loaded, whose rows were posted in file order before being put
// in Id order. Walks the rows without moving the packet table's cursor.
void RebuildDeviceLists(const TVellBufDataset& bdsPackets, MeasureViews& views);

// Home and End released in a measurement grid.
void MeasureGridHome(TVellBufDataset& table);
void MeasureGridEnd(TVellBufDataset& table);

// New: each list back to its single empty item, selected; both tables emptied with their views
// suspended. The caller sets the day start first and invalidates nothing else.
void ClearMeasureViews(MeasureViews& views);

// Clean keeps the lists and their selections over a new capture.
struct DeviceListsSnapshot {
  DeviceListSnapshot sensors;
  DeviceListSnapshot ptp;
};
[[nodiscard]] DeviceListsSnapshot SaveDeviceLists(const MeasureViews& views);
void RestoreDeviceLists(MeasureViews& views, const DeviceListsSnapshot& saved);

} // namespace motlin
