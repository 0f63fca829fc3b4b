// Stand-in for the two stages of the validation run (prepare a stylesheet once, validate
// one invoice from bytes) until src/validation offers them; same steps as RunValidation.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "common/exit_status.h"
#include "common/whitespace.h"
#include "validation/child_path.h"
#include "xml/loader.h"
#include "xslt/stylesheet.h"

namespace validation {

struct PreparedStylesheet {
  xslt::Stylesheet sheet;
};

// A load failure and a compile failure both come back as nullopt, with the error detail dropped
// and nothing written to the stream.
inline std::optional<PreparedStylesheet> PrepareStylesheet(const std::string& path, std::ostream&) {
  auto doc = xml::load_file(path);
  if (!doc) return std::nullopt;
  auto sheet = xslt::Stylesheet::compile(*doc);
  if (!sheet) return std::nullopt;
  return PreparedStylesheet{std::move(*sheet)};
}

// Each stage that fails returns its own status before anything is written, so `out` holds a
// listing only when parsing, transformation and selection have all succeeded.
inline common::ExitStatus ValidateInvoice(const PreparedStylesheet& prepared, std::string_view bytes,
                                          std::ostream& out) {
  auto invoice = xml::parse_string(bytes, "file:///fuzz/invoice.xml");
  if (!invoice) return common::ExitStatus::InvoiceLoadFailed;
  auto report = prepared.sheet.transform(*invoice);
  if (!report) return common::ExitStatus::TransformFailed;
  auto steps = parse_child_path("/svrl:schematron-output/svrl:failed-assert");
  if (!steps) return common::ExitStatus::SelectionFailed;
  auto nodes = select_child_path((*report)->root(), *steps);
  if (!nodes) return common::ExitStatus::SelectionFailed;
  // Failed assertions do not change the status: a report with none prints "Results: 0" and still
  // returns Ok.
  out << "Results: " << nodes->size() << '\n';
  for (const xml::Node& n : *nodes) {
    // The placeholder stays only when no attribute is named "flag"; one that is present but blank
    // replaces it.
    std::string flag = "<unknown>";
    for (uint32_t i = 0; i < n.attribute_count(); ++i)
      if (n.attribute_at(i).qualified_name() == "flag") flag = common::normalize_space(n.attribute_at(i).string_value());
    std::string message = "<unknown>";
    // Only the very first child is examined, so a text node or another element ahead of svrl:text
    // leaves the message as "<unknown>".
    if (xml::Node first = n.first_child(); first && first.is(xml::NodeKind::Element) && first.qualified_name() == "svrl:text")
      message = common::normalize_space(first.string_value());
    out << ' ' << flag << ": " << message << '\n';
  }
  return common::ExitStatus::Ok;
}

}  // namespace validation
