#include "measure/device_list.h"

#include <algorithm>

namespace motlin {

namespace {

std::uint32_t hashOf(std::string_view s) {
  const std::size_t h = std::hash<std::string_view>{}(s);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

} // namespace

const std::string& DeviceList::currentText() const {
  static const std::string kNone;
  if (index_ < 0 || static_cast<std::size_t>(index_) >= items_.size()) return kNone;
  return items_[static_cast<std::size_t>(index_)];
}

int DeviceList::find(std::string_view item, std::uint32_t hash) const {
  if (slots_.empty()) return -1;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.index < 0) return -1;
    if (slot.hash == hash && items_[static_cast<std::size_t>(slot.index)] == item)
      return slot.index;
  }
}

bool DeviceList::contains(std::string_view item) const {
  return find(item, hashOf(item)) >= 0;
}

int DeviceList::indexOf(std::string_view item) const {
  return find(item, hashOf(item));
}

void DeviceList::forgetAll() {
  slots_.assign(16, Slot{});
}

void DeviceList::remember(std::size_t index) {
  const std::uint32_t hash = hashOf(items_[index]);
  if (find(items_[index], hash) >= 0) return; // a repeated item keeps its first index
  if (8 * (index + 1) > 3 * slots_.size()) {
    std::vector<Slot> grown(std::max<std::size_t>(16, 2 * slots_.size()));
    const std::size_t mask = grown.size() - 1;
    for (const Slot& old : slots_) {
      if (old.index < 0) continue;
      std::size_t i = old.hash & mask;
      while (grown[i].index >= 0) i = (i + 1) & mask;
      grown[i] = old;
    }
    slots_ = std::move(grown);
  }
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i].index >= 0) i = (i + 1) & mask;
  slots_[i] = Slot{hash, static_cast<std::int32_t>(index)};
}

void DeviceList::append(std::string item) {
  items_.push_back(std::move(item));
  remember(items_.size() - 1);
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
  forgetAll();
  remember(0);
  index_ = 0;
  if (onItemsReplaced) onItemsReplaced();
}

void DeviceList::assign(std::vector<std::string> items) {
  items_ = std::move(items);
  forgetAll();
  for (std::size_t i = 0; i < items_.size(); ++i) remember(i);
  index_ = -1;
  if (onItemsReplaced) onItemsReplaced();
}

} // namespace motlin
