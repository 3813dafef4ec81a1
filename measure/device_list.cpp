/*
 * Keeps the ordered device strings of a chooser, with a selection and an optional size limit.
 * items_ and heard_ are parallel vectors, and slots_ maps a string's hash to its position, so
 * whatever moves items must rebuild slots_ afterwards. hear takes in reports: it refreshes the
 * stamp of a listed item or appends a new one, first making room through dropLeastHeard when the
 * list is full. The hooks run last, once vectors, index and selection agree.
 */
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
  // Linear probing ends at the first free slot. The search is finite because remember keeps the
  // table at most 3/8 full.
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

// Sized once for every item, so that rebuilding the index never grows it step by step.
void DeviceList::rememberAll() {
  // Doubles until no remember call below has to grow the table: 7 items need 32 slots, as 56
  // exceeds 48.
  std::size_t size = 16;
  while (8 * items_.size() > 3 * size) size *= 2;
  slots_.assign(size, Slot{});
  for (std::size_t i = 0; i < items_.size(); ++i) remember(i);
}

void DeviceList::remember(std::size_t index) {
  const std::uint32_t hash = hashOf(items_[index]);
  if (find(items_[index], hash) >= 0) return; // a repeated item keeps its first index
  // index + 1 is an upper bound on the used slots, as repeated items take none.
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
  heard_.push_back(++clock_);
  remember(items_.size() - 1);
  if (onItemAppended) onItemAppended(items_.size() - 1, items_.back());
}

void DeviceList::hear(std::string_view item) {
  const int at = find(item, hashOf(item));
  if (at >= 0) {
    heard_[static_cast<std::size_t>(at)] = ++clock_;
    return;
  }
  // The empty first item makes the size exceed the limit once that many devices are listed. With a
  // limit of 10000, 1000 go and 9000 stay before the append; with 5, one goes.
  if (limit_ > 0 && items_.size() > limit_)
    dropLeastHeard(limit_ - std::max<std::size_t>(1, limit_ / 10));
  append(std::string(item));
}

void DeviceList::setLimit(std::size_t limit) {
  limit_ = limit;
  if (limit_ > 0) dropLeastHeard(limit_);
}

// Once per tenth of the limit, not per new device: the list, its index and the drop-down are
// rebuilt in one pass each.
void DeviceList::dropLeastHeard(std::size_t keep) {
  if (items_.empty() || items_.size() - 1 <= keep) return;
  const std::size_t devices = items_.size() - 1;
  std::vector<std::uint32_t> order;
  order.reserve(devices);
  // Starts at 1 to spare the empty item and leaves out the selected one, so with keep 0 a selected
  // device still stays.
  for (std::size_t i = 1; i < items_.size(); ++i)
    if (static_cast<int>(i) != index_) order.push_back(static_cast<std::uint32_t>(i));
  const std::size_t drop = std::min(devices - keep, order.size());
  // A partition is enough: the first drop entries are those heard longest ago, in no particular
  // order.
  std::nth_element(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(drop), order.end(),
                   [this](std::uint32_t a, std::uint32_t b) { return heard_[a] < heard_[b]; });
  std::vector<char> gone(items_.size(), 0);
  for (std::size_t k = 0; k < drop; ++k) gone[order[k]] = 1;
  std::size_t to = 0;
  int index = -1;
  for (std::size_t from = 0; from < items_.size(); ++from) {
    if (gone[from]) continue;
    // The selected item moves down as gaps before it close, so its new position is recorded;
    // onSelectionChanged is not called for this.
    if (static_cast<int>(from) == index_) index = static_cast<int>(to);
    if (to != from) {
      items_[to] = std::move(items_[from]);
      heard_[to] = heard_[from];
    }
    ++to;
  }
  items_.resize(to);
  heard_.resize(to);
  index_ = index;
  leftOut_ += drop;
  rememberAll();
  if (onItemsReplaced) onItemsReplaced();
}

void DeviceList::setItemIndex(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) index = -1;
  if (index == index_) return;
  index_ = index;
  if (onSelectionChanged) onSelectionChanged(index_);
}

void DeviceList::reset() {
  items_.assign(1, std::string());
  heard_.assign(1, 0);
  leftOut_ = 0;
  forgetAll();
  remember(0);
  index_ = 0;
  if (onItemsReplaced) onItemsReplaced();
}

void DeviceList::assign(std::vector<std::string> items) {
  items_ = std::move(items);
  // In list order: the last items count as the most recently heard.
  heard_.resize(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) heard_[i] = ++clock_;
  // Cleared before the limit is applied, so leftOut counts what this assignment drops.
  leftOut_ = 0;
  index_ = -1;
  const auto replaced = std::move(onItemsReplaced); // one notification, below
  if (limit_ > 0) dropLeastHeard(limit_);
  onItemsReplaced = replaced;
  rememberAll();
  if (onItemsReplaced) onItemsReplaced();
}

} // namespace motlin
