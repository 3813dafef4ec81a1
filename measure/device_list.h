#pragma once
// The items of a device chooser: an empty first item that stands for no device, then device
// strings in the order each device was first seen. The window's drop-down mirrors this object
// through the notification hooks; the logic only ever talks to the list.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace motlin {

// The window's choosers list at most this many devices: a flood of reports from ever-new
// addresses must not grow memory (or the time to open a chooser) without end.
inline constexpr std::size_t kDeviceListLimit = 10000;

class DeviceList {
public:
  DeviceList() { reset(); }

  [[nodiscard]] const std::vector<std::string>& items() const { return items_; }
  [[nodiscard]] std::size_t count() const { return items_.size(); }
  // Selected item, -1 for none.
  [[nodiscard]] int itemIndex() const { return index_; }
  // Text of the selected item; empty when none is selected.
  [[nodiscard]] const std::string& currentText() const;
  [[nodiscard]] bool contains(std::string_view item) const;
  // Index of an item, -1 when it is not listed.
  [[nodiscard]] int indexOf(std::string_view item) const;

  void append(std::string item);
  // A report from `item`: appended when it is not listed (after dropping the least recently
  // heard devices when the list is full) and marked as the most recently heard.
  void hear(std::string_view item);
  // At most `limit` devices besides the empty first item; 0 (the default): no limit. A full
  // list drops a tenth of it at a time, least recently heard first, never the selected item.
  void setLimit(std::size_t limit);
  [[nodiscard]] std::size_t limit() const { return limit_; }
  // Devices the limit has dropped since the list was last reset or assigned.
  [[nodiscard]] std::uint64_t leftOut() const { return leftOut_; }
  // Selects an item without running the chooser's change handling (a rebuild is the caller's).
  // Out-of-range indexes select nothing.
  void setItemIndex(int index);
  // Back to the single empty item, selected.
  void reset();
  // Replaces every item at once (the selection is dropped until setItemIndex).
  void assign(std::vector<std::string> items);

  // Notifications for the widget that shows the list.
  std::function<void(std::size_t index, const std::string& item)> onItemAppended;
  std::function<void(int index)> onSelectionChanged;
  std::function<void()> onItemsReplaced; // reset() and assign(): reread items() and itemIndex()

private:
  // Membership beside the ordered items: a node (or a file) may report from any number of
  // addresses, and every posted report asks whether its device is listed. An open-addressing
  // table of small (hash, index) entries: growing it moves them without hashing again or chasing
  // a node per item. It grows at a load of 3/8, never on the frame where the item vector doubles,
  // so no single frame pays for both.
  struct Slot {
    std::uint32_t hash = 0;
    std::int32_t index = -1; // -1: free
  };
  [[nodiscard]] int find(std::string_view item, std::uint32_t hash) const;
  void remember(std::size_t index);
  void forgetAll();
  void rememberAll();
  void dropLeastHeard(std::size_t keep);

  std::vector<std::string> items_;
  std::vector<std::uint64_t> heard_; // beside items_: when each was last heard
  std::uint64_t clock_ = 0;
  std::size_t limit_ = 0;
  std::uint64_t leftOut_ = 0;
  std::vector<Slot> slots_; // size a power of two
  int index_ = -1;
};

// What "Clean" carries over a new capture: the items and the selected position.
struct DeviceListSnapshot {
  std::vector<std::string> items;
  int index = -1;
};

[[nodiscard]] inline DeviceListSnapshot Snapshot(const DeviceList& list) {
  return {list.items(), list.itemIndex()};
}

} // namespace motlin
