// Shared pieces of the standard function library: signature shorthands, argument
// access and the errors several functions raise.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/whitespace.h"
#include "xpath/comparison.h"
#include "xpath/function_library.h"

namespace xpath::functions {

inline constexpr std::string_view kCodepointCollation =
    "http://www.w3.org/2005/xpath-functions/collation/codepoint";

// Sequence type shorthands for declarations.
SequenceType one(AtomicType t);
SequenceType optional(AtomicType t);
SequenceType any_number_of(AtomicType t);
SequenceType items();              // item()*
SequenceType optional_item();      // item()?
SequenceType optional_node();      // node()?
SequenceType one_node();           // node()
SequenceType nodes();              // node()*
SequenceType one_element();        // element()
SequenceType optional_document();  // document-node()?

xml::NameId fn_name(std::string_view local);

// Declares a function in the fn namespace.
void define(FunctionLibrary& lib, std::string_view local, int min_arity, int max_arity,
            std::vector<SequenceType> params, SequenceType result, FunctionBody body,
            bool focus_dependent = false);

// Arguments after conversion: an optional single atomic value.
inline const AtomicValue* optional_atomic(const Sequence& s) {
  return s.empty() ? nullptr : &s.front().atomic();
}
// An xs:string? argument: the empty sequence reads as "".
std::string_view string_or_empty(const Sequence& s);
inline double double_arg(const Sequence& s) { return s.front().atomic().to_double(); }
int64_t integer_arg(const Sequence& s);  // saturates values beyond int64

Sequence string_result(std::string s);
// The xs:string? argument as the xs:string result of a function that leaves it as it
// is: its characters are shared, not copied.
Sequence unchanged_string_result(Sequence& arg);
Sequence boolean_result(bool b);
Sequence integer_result(int64_t v);
Sequence double_result(double d);
Sequence any_uri_result(std::string s);

CompareOptions compare_options(const CallContext& call);
// FOCH0002 unless the collation argument (relative: against the static base URI)
// names the codepoint collation.
common::Status check_collation(const CallContext& call, const Sequence& collation_arg);

// fn:normalize-space is the XML whitespace collapsing every module shares.
using common::normalize_space;

// The context item (XPDY0002 when absent) and the context node (XPTY0004 when the
// context item is atomic).
common::Result<Item> context_item(const CallContext& call);
common::Result<xml::Node> context_node(const CallContext& call);

// Registers two forms of a node accessor: one taking node()? (the empty sequence comes
// as an empty Node) and a focus-dependent zero-argument form for the context node.
using NodeAccessor = common::Result<Sequence> (*)(const xml::Node& node);
void define_node_accessor(FunctionLibrary& lib, std::string_view local, SequenceType result,
                          NodeAccessor accessor);

}  // namespace xpath::functions
