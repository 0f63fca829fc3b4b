#include "validation/validate_invoice.h"

#include <ostream>

#include "common/output.h"
#include "validation/stage_messages.h"
#include "validation/xml_layer.h"
#include "xml/loader.h"

namespace validation {
namespace {

constexpr std::string_view kFailedAssertPath = "/svrl:schematron-output/svrl:failed-assert";
constexpr std::string_view kMessageElement = "svrl:text";
constexpr std::string_view kFlagAttribute = "flag";
constexpr std::string_view kUnknown = "<unknown>";

ExitStatus fail(const RunOutput& output, std::string_view message, ExitStatus status) {
  common::write_line(output.listing, message);
  return status;
}

common::Status load(layer::XmlDocument& document, const InvoiceSource& invoice) {
  if (invoice.bytes) return document.load_bytes(*invoice.bytes, xml::file_uri_for_path(invoice.path));
  return document.load(invoice.path);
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
                           common::ValidationProfile /*profile*/, const RunOutput& output) {
  // Owners are declared in the order the objects are made, so every return releases
  // them in reverse order.
  auto document = layer::create_document();
  if (!document) return fail(output, messages::kCreateDocumentFailed, ExitStatus::DocumentCreateFailed);
  if (!load(**document, invoice)) return fail(output, messages::kInvoiceLoadFailed, ExitStatus::InvoiceLoadFailed);

  auto report = layer::create_document();
  if (!report) return fail(output, messages::kCreateDocumentFailed, ExitStatus::DocumentCreateFailed);
  if (!stylesheet.compiled()) return fail(output, messages::kTransformFailed, ExitStatus::TransformFailed);
  if (!layer::transform(**document, **stylesheet.compiled(), **report))
    return fail(output, messages::kTransformFailed, ExitStatus::TransformFailed);

  auto failed_asserts = layer::select_nodes(**report, kFailedAssertPath);
  if (!failed_asserts) return fail(output, messages::kSelectionFailed, ExitStatus::SelectionFailed);

  const std::size_t count = (*failed_asserts)->length();
  output.listing << "Results: " << count << '\n';
  for (std::size_t i = 0; i < count; ++i) {
    if (layer::NodeOwner assertion = (*failed_asserts)->item(i)) write_assertion(output.listing, *assertion);
  }
  return ExitStatus::Ok;
}

}  // namespace validation
