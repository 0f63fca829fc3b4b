#include "validation/validate_invoice.h"

#include <ostream>

#include "common/output.h"
#include "validation/diagnostic.h"
#include "validation/stage_messages.h"
#include "validation/xml_layer.h"
#include "xml/loader.h"

namespace validation {
namespace {

constexpr std::string_view kFailedAssertPath = "/svrl:schematron-output/svrl:failed-assert";
constexpr std::string_view kMessageElement = "svrl:text";
constexpr std::string_view kFlagAttribute = "flag";
constexpr std::string_view kUnknown = "<unknown>";

// The stage's one line on the listing stream, the reason on the diagnostics stream.
ExitStatus fail(const RunOutput& output, std::string_view message, ExitStatus status, const common::Error& why,
                std::string_view file) {
  common::write_line(output.listing, message);
  write_diagnostic(output.diagnostics, why, file);
  return status;
}

common::Status load(layer::XmlDocument& document, const InvoiceSource& invoice) {
  if (invoice.bytes) return document.load_bytes(*invoice.bytes, xml::file_uri_for_path(invoice.path));
  return document.load(invoice.path);
}

std::string expanded(std::string_view namespace_uri, std::string_view local_name) {
  return "{" + std::string(namespace_uri) + "}" + std::string(local_name);
}

// Success if the document element is one the profile validates; otherwise an error that
// names what was found and what would do.
common::Status check_invoice_of(const layer::XmlDocument& document, common::ValidationProfile profile) {
  layer::NodeOwner element = document.document_element();
  std::string expected;
  for (const common::ExpandedElementName& name : common::invoice_document_elements(profile)) {
    if (element && element->namespace_uri() == name.namespace_uri && element->local_name() == name.local_name)
      return common::Status::success();
    expected += expected.empty() ? "" : " or ";
    expected += expanded(name.namespace_uri, name.local_name);
  }
  std::string found = element ? expanded(element->namespace_uri(), element->local_name()) : "no element";
  return common::make_error("EICK0004", "the document element is " + found + ", expected " + expected);
}

// " flag: message" for one failed assertion. The message is taken from the first child
// only, where the report writes it; a report that puts anything else first (even
// whitespace) gives "<unknown>". An item without an attribute map is not an element and
// prints nothing.
void write_assertion(std::ostream& out, const layer::XmlNode& assertion) {
  layer::AttributeMapOwner attributes = assertion.attributes();
  if (!attributes) return;
  std::string flag(kUnknown);
  if (layer::NodeOwner flag_node = attributes->named_item(kFlagAttribute)) flag = flag_node->text();
  std::string message(kUnknown);
  if (layer::NodeOwner first = assertion.first_child(); first && first->name() == kMessageElement)
    message = first->text();
  out << ' ' << flag << ": " << message << '\n';
}

}  // namespace

ExitStatus ValidateInvoice(const PreparedStylesheet& stylesheet, const InvoiceSource& invoice,
                           common::ValidationProfile profile, const RunOutput& output) {
  // Owners are declared in the order the objects are made, so every return releases
  // them in reverse order.
  const std::string& path = invoice.path;
  auto document = layer::create_document();
  if (!document)
    return fail(output, messages::kCreateDocumentFailed, ExitStatus::DocumentCreateFailed, document.error(), path);
  if (common::Status loaded = load(**document, invoice); !loaded)
    return fail(output, messages::kInvoiceLoadFailed, ExitStatus::InvoiceLoadFailed, loaded.error(), path);
  // A document of the other syntax, or none at all, fires no rule and would list as a
  // clean invoice.
  if (common::Status is_invoice = check_invoice_of(**document, profile); !is_invoice)
    return fail(output, messages::not_an_invoice(profile), ExitStatus::InvoiceLoadFailed, is_invoice.error(), path);

  auto report = layer::create_document();
  if (!report)
    return fail(output, messages::kCreateDocumentFailed, ExitStatus::DocumentCreateFailed, report.error(), path);
  const std::string& sheet = stylesheet.path();
  if (!stylesheet.compiled())
    return fail(output, messages::kTransformFailed, ExitStatus::TransformFailed, stylesheet.compiled().error(), sheet);
  if (common::Status transformed = layer::transform(**document, **stylesheet.compiled(), **report); !transformed)
    return fail(output, messages::kTransformFailed, ExitStatus::TransformFailed, transformed.error(), sheet);

  auto failed_asserts = layer::select_nodes(**report, kFailedAssertPath);
  if (!failed_asserts)
    return fail(output, messages::kSelectionFailed, ExitStatus::SelectionFailed, failed_asserts.error(), "");

  const std::size_t count = (*failed_asserts)->length();
  output.listing << "Results: " << count << '\n';
  for (std::size_t i = 0; i < count && output.listing; ++i) {
    if (layer::NodeOwner assertion = (*failed_asserts)->item(i)) write_assertion(output.listing, *assertion);
  }
  // Ok only once the whole listing has been handed on: a reader must not take a cut
  // listing for one with fewer failures.
  output.listing.flush();
  return output.listing ? ExitStatus::Ok : ExitStatus::OutputFailed;
}

}  // namespace validation
