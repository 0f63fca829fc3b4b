/*
 * Chains the two halves of a run, passing on the first failing status.
 */
#include "validation/run_validation.h"

#include "validation/prepared_stylesheet.h"
#include "validation/validate_invoice.h"

namespace validation {

ExitStatus RunValidation(const std::string& invoice_path, const std::string& stylesheet_path,
                         common::ValidationProfile profile, const RunOutput& output) {
  PreparedStylesheetOwner stylesheet;
  if (ExitStatus status = PrepareStylesheet(stylesheet_path, output, stylesheet); status != ExitStatus::Ok)
    return status;
  // Ok guarantees that `stylesheet` is filled, so it can be dereferenced; it lives until
  // ValidateInvoice has returned.
  return ValidateInvoice(*stylesheet, InvoiceSource::file(invoice_path), profile, output);
}

}  // namespace validation
