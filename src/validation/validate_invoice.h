// The invoice half of a validation run: loads one invoice, transforms it with a prepared
// stylesheet and lists the failed assertions of the report.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/exit_status.h"
#include "common/validation_profile.h"
#include "validation/prepared_stylesheet.h"
#include "validation/run_output.h"

namespace validation {

// An invoice to validate: a file, or bytes in memory under a name that stands for the
// path in diagnostics and as the document URI.
struct InvoiceSource {
  std::string path;
  std::optional<std::string_view> bytes;

  static InvoiceSource file(std::string path) { return {std::move(path), std::nullopt}; }
  static InvoiceSource in_memory(std::string_view bytes, std::string name) { return {std::move(name), bytes}; }
};

// Writes "Results: N" and one line per failed assertion to `output.listing`, or the
// message of the first stage that fails, and returns the status. OutputFailed when the
// listing stream fails before the listing is written and flushed in full (the caller
// knows what the stream is and says so). The XML library must be initialised.
ExitStatus ValidateInvoice(const PreparedStylesheet& stylesheet, const InvoiceSource& invoice,
                           common::ValidationProfile profile, const RunOutput& output);

}  // namespace validation
