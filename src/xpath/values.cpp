/*
 * Turns items into the values expressions work on: typed values, string values and effective
 * boolean values. Sequence atomization goes through the single-item overload, which hands nodes to
 * typed_value.
 */
#include "xpath/values.h"

#include <cmath>

namespace xpath {

AtomicValue typed_value(const xml::Node& node) {
  switch (node.kind()) {
    case xml::NodeKind::Comment:
    case xml::NodeKind::ProcessingInstruction:
    case xml::NodeKind::Namespace:
      return AtomicValue::make_string(std::string(node.value()));
    case xml::NodeKind::Attribute:
    case xml::NodeKind::Text:
      return AtomicValue::make_untyped(std::string(node.value()));
    default:
      return AtomicValue::make_untyped(node.string_value());
  }
}

std::string_view string_value_view(const xml::Node& node, std::string& scratch) {
  if (node.kind() != xml::NodeKind::Element && node.kind() != xml::NodeKind::Document) return node.value();
  xml::Node child = node.first_child();
  if (!child) return {};
  // A lone text child holds the whole value, so scratch stays untouched. With several children the
  // text is gathered in scratch, and the view lasts only until scratch changes.
  if (child.is(xml::NodeKind::Text) && !child.next_sibling()) return child.value();
  scratch.clear();
  node.append_string_value(scratch);
  return scratch;
}

AtomicValue atomize(const Item& item) {
  if (item.is_node()) return typed_value(item.node());
  return item.atomic();
}

Sequence atomize(const Sequence& seq) {
  bool all_atomic = true;
  for (const Item& item : seq)
    if (item.is_node()) {
      all_atomic = false;
      break;
    }
  // Without nodes there is nothing to replace, so the new sequence is not built.
  if (all_atomic) return seq;
  Sequence out;
  out.reserve(seq.size());
  for (const Item& item : seq) out.push_back(atomize(item));
  return out;
}

common::Result<bool> effective_boolean_value(const Sequence& seq) {
  if (seq.empty()) return false;
  const Item& first = seq.front();
  // A leading node decides alone, whatever follows: (node, 0) is true, while (0, node) ends in the
  // error below.
  if (first.is_node()) return true;
  if (seq.size() == 1) {
    const AtomicValue& v = first.atomic();
    if (v.is(AtomicType::Boolean)) return v.boolean();
    if (v.is(AtomicType::UntypedAtomic) || v.is(AtomicType::AnyURI) || is_string_type(v.type()))
      return !v.str().empty();
    if (v.is_numeric()) {
      double d = v.to_double();
      // Decimals, integers included, are judged by their own sign instead of a rounded double.
      if (derives_from(v.type(), AtomicType::Decimal)) return v.decimal().sign() != 0;
      return d != 0 && !std::isnan(d);
    }
  }
  return common::make_error("FORG0006", "no effective boolean value for this sequence");
}

std::string string_value(const Item& item) {
  if (item.is_node()) return item.node().string_value();
  return item.atomic().to_string();
}

}  // namespace xpath
