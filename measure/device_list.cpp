#include "measure/device_list.h"

#include <algorithm>

namespace motlin {

const std::string& DeviceList::currentText() const {
  static const std::string kNone;
  if (index_ < 0 || static_cast<std::size_t>(index_) >= items_.size()) return kNone;
  return items_[static_cast<std::size_t>(index_)];
}

bool DeviceList::contains(std::string_view item) const {
  return std::find(items_.begin(), items_.end(), item) != items_.end();
}

void DeviceList::append(std::string item) {
  items_.push_back(std::move(item));
  if (onItemAppended) onItemAppended(items_.size() - 1, items_.back());
}

void DeviceList::setItemIndex(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) index = -1;
  if (index == index_) return;
  index_ = index;
  if (onSelectionChanged) onSelectionChanged(index_);
}

void DeviceList::reset() {
  items_.assign(1, std::string());
  index_ = 0;
  if (onItemsReplaced) onItemsReplaced();
}

void DeviceList::assign(std::vector<std::string> items) {
  items_ = std::move(items);
  index_ = -1;
  if (onItemsReplaced) onItemsReplaced();
}

} // namespace motlin
