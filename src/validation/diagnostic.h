// Diagnostics of a failed run: one line per failure, in the form compilers use so that
// editors and people can go straight to the place:
//   FILE:LINE:COLUMN: CODE: message
// Unknown parts are left out with their separator (FILE:LINE: ..., FILE: ..., CODE: ...).
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "common/result.h"

namespace validation {

// The line for `error`. The file is the error's own location when it has one (a file:
// URI shown as its path), else `default_file` (the document the failing stage read).
std::string diagnostic_line(const common::Error& error, std::string_view default_file);

void write_diagnostic(std::ostream& out, const common::Error& error, std::string_view default_file);

}  // namespace validation
