#pragma once
// The display formats of the measurement grids: "#,##0.00", "#,###", "#,##0.000000",
// "#,##0.0000" and "#,##0". "#" is an optional digit, "0" a required one, "," groups the integer
// part in threes and "." is the decimal point, whatever the user's locale. Values are rounded half
// away from zero on their exact binary value; a result that rounds to zero carries no minus sign,
// and a format without required digits shows zero as an empty text.

#include <cstdint>
#include <string>
#include <string_view>

namespace motlin {

[[nodiscard]] std::string FormatMeasureDisplay(std::string_view format, double value);
// Integers are formatted exactly, also beyond the 53 bits a double holds.
[[nodiscard]] std::string FormatMeasureDisplay(std::string_view format, std::int64_t value);

} // namespace motlin
