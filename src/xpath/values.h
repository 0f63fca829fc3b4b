// Sequence-level value rules: atomization and effective boolean value.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "xpath/item.h"

namespace xpath {

// Typed value of a node (untyped tree: xs:untypedAtomic of the string value; comments
// and processing instructions: xs:string).
AtomicValue typed_value(const xml::Node& node);
// Whether that typed value is xs:untypedAtomic (comments and processing instructions
// give xs:string, which compares and sums differently).
inline bool has_untyped_value(const xml::Node& node) {
  switch (node.kind()) {
    case xml::NodeKind::Element:
    case xml::NodeKind::Attribute:
    case xml::NodeKind::Text:
    case xml::NodeKind::Document:
      return true;
    default:
      return false;
  }
}
// fn:data(): nodes replaced by their typed values.
Sequence atomize(const Sequence& seq);
AtomicValue atomize(const Item& item);
// FORG0006 when the sequence has no effective boolean value.
common::Result<bool> effective_boolean_value(const Sequence& seq);
// fn:string() of one item.
std::string string_value(const Item& item);
// A node's string value, as a view into the tree when it lies there in one piece (a
// leaf element's text, an attribute), else assembled in `scratch`.
std::string_view string_value_view(const xml::Node& node, std::string& scratch);

}  // namespace xpath
