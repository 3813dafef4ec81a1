#include "measure/device_list.h"

namespace motlin {

const std::string& DeviceList::currentText() const {
  static const std::string kNone;
  if (index_ < 0 || static_cast<std::size_t>(index_) >= items_.size()) return kNone;
  return items_[static_cast<std::size_t>(index_)];
}

bool DeviceList::contains(std::string_view item) const {
  return known_.find(item) != known_.end();
}

int DeviceList::indexOf(std::string_view item) const {
  const auto it = known_.find(item);
  return it == known_.end() ? -1 : it->second;
}

void DeviceList::rememberFrom(std::size_t first) {
  // A repeated item keeps its first index, as a search from the top would find it.
  for (std::size_t i = first; i < items_.size(); ++i)
    known_.emplace(items_[i], static_cast<int>(i));
}

void DeviceList::append(std::string item) {
  items_.push_back(std::move(item));
  rememberFrom(items_.size() - 1);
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
  known_.clear();
  rememberFrom(0);
  index_ = 0;
  if (onItemsReplaced) onItemsReplaced();
}

void DeviceList::assign(std::vector<std::string> items) {
  items_ = std::move(items);
  known_.clear();
  rememberFrom(0);
  index_ = -1;
  if (onItemsReplaced) onItemsReplaced();
}

} // namespace motlin
