/*
 * Turns packet rows into the device choosers and the two measurement tables, either one posted row
 * at a time or by walking the whole packet table. A posted row passes through the hook set by
 * AttachMeasureViews, is reported to both choosers, and is copied into a table only where its
 * device is the selected one. A rebuild empties one table and refills it from the packets for that
 * chooser's selection. Both routes suspend the views while the cursor moves and put it back
 * afterwards, also when copying throws.
 */
#include "measure/device_views.h"

#include <memory>
#include <optional>

namespace motlin {

namespace {

// Back to a remembered row. The capacity rule only ever removes the oldest rows, so a remembered
// row that is gone was among them and the row after it is now the first one.
void returnTo(TVellBufDataset& table, Bookmark remembered) {
  // Zero means there is no row to return to; appendForChosen passes it when rolling, so the new
  // row stays current. A table outside Browse is left where it is.
  if (remembered == 0 || table.state() != DatasetState::Browse) return;
  if (table.BookmarkValid(remembered))
    table.GotoBookmark(remembered);
  else if (!table.isEmpty())
    table.First();
}

template <class Copy> void appendForChosen(TVellBufDataset& table, bool roll, Copy&& copy) {
  ControlsDisabler suspended(table);
  // Taken before the copy, because appending makes the new row current.
  const Bookmark remembered = roll ? 0 : table.GetBookmark();
  try {
    copy();
  } catch (...) {
    // The cursor goes back while the views are still suspended: `suspended` is released only when
    // the rethrow leaves this function.
    returnTo(table, remembered);
    throw;
  }
  returnTo(table, remembered);
}

template <class Copy>
void rebuild(TVellBufDataset& bdsPackets, TVellBufDataset& table, DeviceList& chooser,
             Copy&& copy) {
  ControlsDisabler tableSuspended(table);
  table.ClearData();
  ControlsDisabler packetsSuspended(bdsPackets);
  const Bookmark here = bdsPackets.GetBookmark();
  const PacketFieldRefs packet(bdsPackets);
  auto walk = [&] {
    char hex[kDeviceHexLength];
    bdsPackets.First();
    while (!bdsPackets.eof()) {
      if (PacketDeviceChars(packet, hex)) {
        // The view points into `hex`, which the next row overwrites, so the chooser is given its
        // own string.
        const std::string_view device(hex, kDeviceHexLength);
        if (!chooser.contains(device)) chooser.append(std::string(device));
        // With the empty item or nothing selected, the text is empty and matches no device, so the
        // table stays empty while the chooser still fills. For rows from A, B, A with B selected,
        // both are listed and one row is copied.
        if (chooser.currentText() == device) copy(packet, device);
      }
      bdsPackets.Next();
    }
  };
  try {
    walk();
  } catch (...) {
    returnTo(bdsPackets, here);
    throw;
  }
  returnTo(bdsPackets, here);
}

void emptyTable(TVellBufDataset& table) {
  ControlsDisabler suspended(table);
  table.ClearData();
}

} // namespace

void bdsPacketsAfterPost(TVellBufDataset& bdsPackets, MeasureViews& v) {
  bdsPacketsAfterPost(PacketFieldRefs(bdsPackets), v);
}

void bdsPacketsAfterPost(const PacketFieldRefs& packet, MeasureViews& v) {
  char hex[kDeviceHexLength];
  if (!PacketDeviceChars(packet, hex)) return;
  const std::string_view device(hex, kDeviceHexLength);

  v.cmbSensorsDevice.hear(device);
  if (v.cmbSensorsDevice.currentText() == device) {
    appendForChosen(v.bdsSensors, v.cbRollSensorList, [&] {
      CopyPacketToGraphSensors(packet, v.bdsSensors, SensorFieldRefs(v.bdsSensors), device);
    });
  }

  v.cmbPTPTimingDevice.hear(device);
  if (v.cmbPTPTimingDevice.currentText() == device) {
    appendForChosen(v.bdsPTPTiming, v.cbRollPtpList, [&] {
      CopyPacketToGraphPTP(packet, v.bdsPTPTiming, PTPFieldRefs(v.bdsPTPTiming), device);
    });
  }
}

// The hook keeps a pointer to `views`, which must therefore outlive it.
void AttachMeasureViews(TVellBufDataset& bdsPackets, MeasureViews& views) {
  // The fields looked up at the first row, not at every row: the hook runs for every frame.
  bdsPackets.afterPost = [v = &views, fields = std::make_shared<std::optional<PacketFieldRefs>>()](
                             TVellBufDataset& t) {
    // The optional sits behind a shared pointer because the lambda's call operator is const and
    // could not fill a captured optional directly.
    if (!*fields) fields->emplace(t);
    bdsPacketsAfterPost(**fields, *v);
  };
}

void CopyPacketsToGraphSensors(TVellBufDataset& bdsPackets, TVellBufDataset& bdsSensors,
                               DeviceList& cmbSensorsDevice) {
  const SensorFieldRefs fields(bdsSensors);
  rebuild(bdsPackets, bdsSensors, cmbSensorsDevice,
          [&](const PacketFieldRefs& packet, std::string_view device) {
            CopyPacketToGraphSensors(packet, bdsSensors, fields, device);
          });
}

void CopyPacketsToGraphPTP(TVellBufDataset& bdsPackets, TVellBufDataset& bdsPTPTiming,
                           DeviceList& cmbPTPTimingDevice) {
  const PTPFieldRefs fields(bdsPTPTiming);
  rebuild(bdsPackets, bdsPTPTiming, cmbPTPTimingDevice,
          [&](const PacketFieldRefs& packet, std::string_view device) {
            CopyPacketToGraphPTP(packet, bdsPTPTiming, fields, device);
          });
}

void RebuildDeviceLists(const TVellBufDataset& bdsPackets, MeasureViews& v) {
  DeviceList found;
  const PacketFieldRefs packet(bdsPackets);
  char hex[kDeviceHexLength];
  for (std::size_t pos = 0; pos < bdsPackets.recordCount(); ++pos) {
    ActiveRowScope row(bdsPackets, pos);
    if (!PacketDeviceChars(packet, hex)) continue;
    const std::string_view device(hex, kDeviceHexLength);
    if (!found.contains(device)) found.append(std::string(device));
  }
  for (DeviceList* list : {&v.cmbSensorsDevice, &v.cmbPTPTimingDevice}) {
    // Copied, since currentText() returns a reference and assign() replaces the items.
    const std::string chosen = list->currentText();
    // Separates a selected empty item (index 0) from no selection (-1), as both give an empty
    // text. The first is found again at 0; a device no longer listed gives -1, leaving nothing
    // selected.
    const bool anyChosen = list->itemIndex() >= 0;
    list->assign(found.items());
    if (anyChosen) list->setItemIndex(list->indexOf(chosen));
  }
}

void MeasureGridHome(TVellBufDataset& table) {
  table.First();
}

void MeasureGridEnd(TVellBufDataset& table) {
  table.Last();
}

void ClearMeasureViews(MeasureViews& v) {
  v.cmbSensorsDevice.reset();
  emptyTable(v.bdsSensors);
  v.cmbPTPTimingDevice.reset();
  emptyTable(v.bdsPTPTiming);
}

DeviceListsSnapshot SaveDeviceLists(const MeasureViews& v) {
  return {Snapshot(v.cmbSensorsDevice), Snapshot(v.cmbPTPTimingDevice)};
}

void RestoreDeviceLists(MeasureViews& v, const DeviceListsSnapshot& saved) {
  v.cmbPTPTimingDevice.assign(saved.ptp.items);
  v.cmbSensorsDevice.assign(saved.sensors.items);
  // Selections come after both assign() calls, which drop them. Setting an index does not rebuild
  // the tables.
  v.cmbPTPTimingDevice.setItemIndex(saved.ptp.index);
  v.cmbSensorsDevice.setItemIndex(saved.sensors.index);
}

} // namespace motlin
