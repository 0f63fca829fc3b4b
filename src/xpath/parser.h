// Parses an expression into the analysed syntax tree: syntax (XPST0003) and name
// binding (XPST0081 prefixes, XPST0008 variables, XPST0017 functions, XPST0051 types)
// happen in the same pass, the range variables of for/some/every taking frame slots.
#pragma once

#include <string_view>

#include "common/result.h"
#include "xpath/ast.h"
#include "xpath/context.h"
#include "xpath/sequence_type.h"

namespace xpath {

struct ParseOutput {
  ExprPtr root;
  uint32_t frame_size = 0;  // slots the expression's frame must have
};

common::Result<ParseOutput> parse_expression(std::string_view text, const StaticContext& context);
// A SequenceType on its own ("xs:string*", "element(a)?", "empty-sequence()").
common::Result<SequenceType> parse_sequence_type_text(std::string_view text, const StaticContext& context);

// The prefix bindings every expression sees when the host gives no resolver, and the
// fallback for "xml".
std::optional<std::string> resolve_prefix_in(const StaticContext& context, std::string_view prefix);
// The same with the host's resolver alone (which may be empty).
std::optional<std::string> resolve_prefix_with(
    const std::function<std::optional<std::string>(std::string_view prefix)>& resolver, std::string_view prefix);

}  // namespace xpath
