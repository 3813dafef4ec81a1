#pragma once
// motlind's one way of saying things: the journal reads the priority from each line's prefix.

#include <string>

namespace motlin {

// One line on standard error with the journal's priority prefix ("<3>" error ... "<7>" debug);
// each line break inside `text` is written as ": ".
void ServiceLog(int priority, const std::string& text);

} // namespace motlin
