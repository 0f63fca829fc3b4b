// One validation run: applies the stylesheet to the invoice and lists the failed
// assertions of the report.
#pragma once

#include <string>

#include "common/exit_status.h"
#include "common/validation_profile.h"
#include "validation/run_output.h"

namespace validation {

using common::ExitStatus;

// Prepares the stylesheet and validates the invoice with it (PrepareStylesheet, then
// ValidateInvoice): writes "Results: N" and one line per failed assertion to
// `output.listing`, or the message of the first stage that fails. The XML library must be
// initialised.
ExitStatus RunValidation(const std::string& invoice_path, const std::string& stylesheet_path,
                         common::ValidationProfile profile, const RunOutput& output);

}  // namespace validation
