#include "validation/run_validation.h"

#include <ostream>
#include <string_view>

#include "common/output.h"
#include "validation/xml_layer.h"

namespace validation {
namespace {

constexpr std::string_view kFailedAssertPath = "/svrl:schematron-output/svrl:failed-assert";
constexpr std::string_view kMessageElement = "svrl:text";
constexpr std::string_view kFlagAttribute = "flag";
constexpr std::string_view kUnknown = "<unknown>";

ExitStatus fail(std::ostream& out, std::string_view message, ExitStatus status) {
  common::write_line(out, message);
  return status;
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

ExitStatus RunValidation(const std::string& invoice_path, const std::string& stylesheet_path, std::ostream& out) {
  // Owners are declared in the order the objects are made, so every return releases
  // them in reverse order.
  auto stylesheet = layer::create_document();
  if (!stylesheet) return fail(out, "Error: Create XML document object failed", ExitStatus::DocumentCreateFailed);
  if (!(*stylesheet)->load(stylesheet_path))
    return fail(out, "Error: Loading validation XSLT failed", ExitStatus::StylesheetLoadFailed);

  auto invoice = layer::create_document();
  if (!invoice) return fail(out, "Error: Create XML document object failed", ExitStatus::DocumentCreateFailed);
  if (!(*invoice)->load(invoice_path))
    return fail(out, "Error: Loading invoice XML failed", ExitStatus::InvoiceLoadFailed);

  auto report = layer::create_document();
  if (!report) return fail(out, "Error: Create XML document object failed", ExitStatus::DocumentCreateFailed);
  if (!layer::transform(**invoice, **stylesheet, **report))
    return fail(out, "Error: Transformation failed", ExitStatus::TransformFailed);

  auto failed_asserts = layer::select_nodes(**report, kFailedAssertPath);
  if (!failed_asserts) return fail(out, "Error: Node selection failed", ExitStatus::SelectionFailed);

  const std::size_t count = (*failed_asserts)->length();
  out << "Results: " << count << '\n';
  for (std::size_t i = 0; i < count; ++i) {
    if (layer::NodeOwner assertion = (*failed_asserts)->item(i)) write_assertion(out, *assertion);
  }
  return ExitStatus::Ok;
}

}  // namespace validation
