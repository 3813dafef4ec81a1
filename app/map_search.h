#pragma once
// What the map's search field finds. Up to four hexadecimal digits name a network address by its
// value ("0x9E", "9e" and "009E" are all 0x009E); failing that, they are taken as the start of an
// address or a device. Five to sixteen digits can only be a device, found by its start.

#include <QString>

#include <cstdint>
#include <vector>

namespace motlin {

struct SearchedNode {
  std::uint64_t uid = 0;
  QString address; // "0x0123", empty when unknown
  QString device;  // 16 hexadecimal digits, empty when unknown
};

// The node `text` finds (case, spaces and a leading "0x" do not matter): an address of that value
// or an exact device first, then addresses that start with it before devices that do, the lowest
// first. 0 when none matches.
[[nodiscard]] std::uint64_t FindNode(const QString& text, const std::vector<SearchedNode>& nodes);

} // namespace motlin
