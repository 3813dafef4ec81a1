#include "app/device_list_model.h"

#include <QComboBox>
#include <QListView>
#include <QSignalBlocker>

namespace motlin {

DeviceListModel::DeviceListModel(const DeviceList& list, QObject* parent)
    : QAbstractListModel(parent), list_(list), rows_(static_cast<int>(list.count())) {}

int DeviceListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : rows_;
}

QVariant DeviceListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_ ||
      static_cast<std::size_t>(index.row()) >= list_.count())
    return {};
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  return QString::fromStdString(list_.items()[static_cast<std::size_t>(index.row())]);
}

void DeviceListModel::itemAppended() {
  const int to = static_cast<int>(list_.count());
  if (to <= rows_) return;
  beginInsertRows({}, rows_, to - 1);
  rows_ = to;
  endInsertRows();
}

void DeviceListModel::itemsReplaced() {
  beginResetModel();
  rows_ = static_cast<int>(list_.count());
  endResetModel();
}

void MirrorDeviceList(DeviceList& list, QComboBox* combo) {
  auto* model = new DeviceListModel(list, combo);
  {
    const QSignalBlocker quiet(combo);
    combo->setModel(model);
  }
  // Every item is a device string of the same form: the view need not measure each one, and the
  // combo sizes itself from the string length instead of walking the items.
  if (auto* view = qobject_cast<QListView*>(combo->view())) view->setUniformItemSizes(true);
  combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  combo->setMinimumContentsLength(18);
  // The drop-down as a list below the box rather than a menu over it: the menu form measures
  // every item to place itself each time it opens.
  combo->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
  combo->setMaxVisibleItems(20);

  const auto follow = [&list, combo] {
    const QSignalBlocker quiet(combo);
    if (combo->currentIndex() != list.itemIndex()) combo->setCurrentIndex(list.itemIndex());
  };
  // The chooser's own hint stays; how many devices the list left out is added to it.
  list.onItemsReplaced = [model, follow, &list, combo, hint = combo->toolTip()] {
    model->itemsReplaced();
    follow();
    combo->setToolTip(list.leftOut() == 0
                          ? hint
                          : hint + QStringLiteral("\n%1 devices not heard lately were left out")
                                       .arg(static_cast<qulonglong>(list.leftOut())));
  };
  list.onItemAppended = [model, follow](std::size_t, const std::string&) {
    model->itemAppended(); // a first item would otherwise become the selection
    follow();
  };
  list.onSelectionChanged = [follow](int) { follow(); };
  follow();
}

} // namespace motlin
