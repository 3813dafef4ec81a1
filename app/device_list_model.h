#pragma once
// The items of a device list as a model for its drop-down. A node (or a file) may report from
// many thousands of addresses: a new device is one inserted row, and a list replaced as a whole
// is one reset, so the chooser never rebuilds its items one by one.

#include "measure/device_list.h"

#include <QAbstractListModel>

class QComboBox;

namespace motlin {

class DeviceListModel final : public QAbstractListModel {
public:
  DeviceListModel(const DeviceList& list, QObject* parent);

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

  void itemAppended();
  void itemsReplaced();

private:
  const DeviceList& list_;
  int rows_ = 0; // what the views have been told; the list changes before it tells us
};

// Makes `combo` show `list` through a DeviceListModel and follow its changes, without emitting
// the combo's own signals. Opening the drop-down costs the same for ten devices or a hundred
// thousand.
void MirrorDeviceList(DeviceList& list, QComboBox* combo);

} // namespace motlin
