#pragma once
// The one error type of the program. Its message is the text shown to the user by the window's
// general error report, so it is always the system's own wording.

#include <stdexcept>
#include <string>

namespace motlin {

class Error : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Raised for files and streams whose bytes are not what the format says.
class FormatError : public Error {
public:
  using Error::Error;
};

} // namespace motlin
