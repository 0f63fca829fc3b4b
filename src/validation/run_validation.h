// One validation run: applies the stylesheet to the invoice and lists the failed
// assertions of the report.
#pragma once

#include <iosfwd>
#include <string>

#include "common/exit_status.h"

namespace validation {

using common::ExitStatus;

// Writes "Results: N" and one line per failed assertion to `out`, or the message of the
// first stage that fails. The XML library must be initialised.
ExitStatus RunValidation(const std::string& invoice_path, const std::string& stylesheet_path, std::ostream& out);

}  // namespace validation
