// The stylesheet half of a validation run, done once: a caller that validates many
// invoices prepares the stylesheet once and hands it to each ValidateInvoice call.
#pragma once

#include <memory>
#include <string>

#include "common/exit_status.h"
#include "common/result.h"
#include "validation/run_output.h"
#include "validation/xml_layer.h"

namespace validation {

using common::ExitStatus;

// A loaded stylesheet and the outcome of compiling it. A compile error is kept rather
// than reported at once: a run reports it at the transformation stage, after the
// invoice has loaded, as a run that compiles while it transforms would.
class PreparedStylesheet {
 public:
  PreparedStylesheet(std::string path, layer::DocumentOwner document, common::Result<layer::TemplateOwner> compiled)
      : path_(std::move(path)), document_(std::move(document)), compiled_(std::move(compiled)) {}

  const std::string& path() const { return path_; }
  const common::Result<layer::TemplateOwner>& compiled() const { return compiled_; }

 private:
  std::string path_;
  layer::DocumentOwner document_;
  common::Result<layer::TemplateOwner> compiled_;
};
using PreparedStylesheetOwner = std::unique_ptr<PreparedStylesheet>;

// Creates the stylesheet document, loads it from `stylesheet_path` and compiles it. On a
// failure to create or load, writes that stage's message and diagnostics, leaves
// `prepared` empty and returns the stage's status; otherwise returns Ok. The XML library
// must be initialised.
ExitStatus PrepareStylesheet(const std::string& stylesheet_path, const RunOutput& output,
                             PreparedStylesheetOwner& prepared);

}  // namespace validation
