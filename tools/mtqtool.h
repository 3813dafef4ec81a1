#pragma once
// The subcommands of mtqtool. Each takes its arguments (after the subcommand's name) and returns
// the process exit status.

#include <ostream>
#include <string>
#include <vector>

namespace motlin {

using ToolArgs = std::vector<std::string>;

int RunCapture(const ToolArgs& args, std::ostream& out, std::ostream& err);
int RunCsv(const ToolArgs& args, std::ostream& out, std::ostream& err);

} // namespace motlin
