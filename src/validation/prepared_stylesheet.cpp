/*
 * Runs the stylesheet stages in order: create a document, load the file into it, compile it. Each
 * early return has already written its stage's message.
 */
#include "validation/prepared_stylesheet.h"

#include <new>
#include <ostream>

#include "common/output.h"
#include "validation/diagnostic.h"
#include "validation/stage_messages.h"

namespace validation {

ExitStatus PrepareStylesheet(const std::string& stylesheet_path, const RunOutput& output,
                             PreparedStylesheetOwner& prepared) {
  // Drops a stylesheet left from an earlier call, so that a failure return leaves the caller with
  // none.
  prepared.reset();
  auto document = layer::create_document();
  if (!document) {
    common::write_line(output.listing, messages::kCreateDocumentFailed);
    write_diagnostic(output.diagnostics, document.error(), stylesheet_path);
    return ExitStatus::DocumentCreateFailed;
  }
  if (common::Status loaded = (*document)->load(stylesheet_path, /*keep_lines=*/true); !loaded) {
    common::write_line(output.listing, messages::kStylesheetLoadFailed);
    write_diagnostic(output.diagnostics, loaded.error(), stylesheet_path);
    return ExitStatus::StylesheetLoadFailed;
  }
  // The outcome is not tested here: Ok can come with a stylesheet that did not compile, which
  // ValidateInvoice finds through compiled().
  common::Result<layer::TemplateOwner> compiled = layer::compile_stylesheet(**document);
  prepared.reset(new (std::nothrow) PreparedStylesheet(stylesheet_path, std::move(*document), std::move(compiled)));
  if (!prepared) {
    common::write_line(output.listing, messages::kCreateDocumentFailed);
    return ExitStatus::DocumentCreateFailed;
  }
  return ExitStatus::Ok;
}

}  // namespace validation
