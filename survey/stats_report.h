#pragma once
// What `mtqtool stats` prints of a node summary: the JSON object other programs parse, and a
// table for people.

#include "survey/node_summary.h"

#include <string>

namespace motlin {

// {"packets", "first_time", "last_time", "commands": [...], "nodes": [...]}, keys in this order,
// nodes in the reading order of their first row; ends with a line feed.
void AppendStatsJson(std::string& out, const NodeSummary& summary);
// One node's object of the "nodes" list, on one line: what the service publishes per node.
// `summary` is the one it belongs to, whose last row tells whether the node is silent now.
void AppendNodeJson(std::string& out, const NodeInfo& node, const NodeSummary& summary);
// The same as aligned columns.
void AppendStatsTable(std::string& out, const NodeSummary& summary);

// "0x" and four upper-case hex digits; 16 upper-case hex digits.
[[nodiscard]] std::string ShortAddressText(std::uint16_t address);
[[nodiscard]] std::string DeviceText(std::uint64_t device);

} // namespace motlin
