/*
 * Decides whether a sequence fits a required type and, for atomic types, converts it so that it
 * does. Matching is a yes-or-no test of the item count and then of the items, while conversion
 * runs through convert_argument, which returns the resulting sequence or an error. Node and item()
 * types are only tested there. Atomic types are first tried unchanged, then converted item by item
 * through typed_value and convert_atomic. No state is kept between calls.
 */
#include "xpath/sequence_type.h"

#include <cmath>

#include "xpath/casting.h"
#include "xpath/parser.h"
#include "xpath/values.h"

namespace xpath {

namespace {

bool kind_is(const Item& item, xml::NodeKind kind) { return item.is_node() && item.node().kind() == kind; }

// Zero accepts any name without touching the item. Any other value reads item.node(), so callers
// test kind_is first and rely on && to keep atomic items out.
bool name_ok(const Item& item, xml::NameId name) { return name == 0 || item.node().name() == name; }

// Comments and processing instructions are passed over, but a text child or a second element rules
// the document out. Each element overwrites ok, which is harmless because the count must also be
// 1: children a and b tested for b leave ok true but elements at 2, so the result is false.
bool document_element_ok(const xml::Node& doc, xml::NameId name) {
  int elements = 0;
  bool ok = false;
  for (xml::Node c = doc.first_child(); c; c = c.next_sibling()) {
    if (c.kind() == xml::NodeKind::Element) {
      ++elements;
      ok = name == 0 || c.name() == name;
    } else if (c.kind() == xml::NodeKind::Text) {
      return false;
    }
  }
  return elements == 1 && ok;
}

bool cardinality_ok(size_t n, Occurrence occ) {
  switch (occ) {
    case Occurrence::ExactlyOne: return n == 1;
    case Occurrence::ZeroOrOne: return n <= 1;
    case Occurrence::ZeroOrMore: return true;
    case Occurrence::OneOrMore: return n >= 1;
    case Occurrence::Empty: return n == 0;
  }
  return false;
}

// Gives the kind alone; a name test is not included, so the text suits messages but cannot be
// parsed back into the same type.
std::string describe_item(const ItemType& t) {
  using K = ItemType::Kind;
  switch (t.kind) {
    case K::AnyItem: return "item()";
    case K::Atomic: return "xs:" + std::string(type_local_name(t.atomic));
    case K::AnyNode: return "node()";
    case K::Document: return "document-node()";
    case K::Element: return "element()";
    case K::Attribute: return "attribute()";
    case K::Text: return "text()";
    case K::Comment: return "comment()";
    case K::ProcessingInstruction: return "processing-instruction()";
    case K::Namespace: return "namespace-node()";
  }
  return "item()";
}

std::string describe_value(const Item& item) {
  if (item.is_atomic()) return "xs:" + std::string(type_local_name(item.atomic().type()));
  switch (item.node().kind()) {
    case xml::NodeKind::Document: return "document-node()";
    case xml::NodeKind::Element: return "element()";
    case xml::NodeKind::Attribute: return "attribute()";
    case xml::NodeKind::Text: return "text()";
    case xml::NodeKind::Comment: return "comment()";
    case xml::NodeKind::ProcessingInstruction: return "processing-instruction()";
    case xml::NodeKind::Namespace: return "namespace-node()";
  }
  return "node()";
}

common::Error cardinality_error(size_t n, const SequenceType& type, const char* code) {
  return common::make_error(code, "a sequence of " + std::to_string(n) + " items does not match " +
                                      describe(type));
}

// Atomic conversion of one value: untypedAtomic cast, numeric and URI promotion.
common::Result<AtomicValue> convert_atomic(AtomicValue v, AtomicType target, const char* code) {
  if (target == AtomicType::AnyAtomic) return v;
  // Untyped values are cast rather than promoted, so untyped "12" becomes the integer 12 for
  // xs:integer. When the cast fails its own error is returned, not one built from code.
  if (v.is(AtomicType::UntypedAtomic)) {
    auto cast = cast_atomic(v, target);
    if (!cast) return std::move(cast).error();
    return std::move(cast).value();
  }
  // A derived value keeps its own type: an xs:integer supplied for xs:decimal stays an xs:integer.
  // Only values of some other type reach the promotions below.
  if (v.derives_from(target)) return v;
  // Promotion runs one way. An xs:integer 5 becomes the double 5, but an xs:double supplied for
  // xs:float meets none of these cases and ends in the error.
  if (target == AtomicType::Double && (v.is_numeric())) return AtomicValue::make_double(v.to_double());
  if (target == AtomicType::Float && (v.derives_from(AtomicType::Decimal) || v.is(AtomicType::Float)))
    return AtomicValue::make_float(static_cast<float>(v.to_double()));
  if (target == AtomicType::String && v.is(AtomicType::AnyURI)) return AtomicValue::make_string(v.str());
  return common::make_error(code, "required type xs:" + std::string(type_local_name(target)) +
                                      ", supplied value of type xs:" +
                                      std::string(type_local_name(v.type())));
}

}  // namespace

double number_value(const Item& item) {
  AtomicValue v = atomize(item);
  if (v.is_numeric()) return v.to_double();
  if (v.is(AtomicType::Boolean)) return v.boolean() ? 1 : 0;
  // Everything else goes through its string form, and text that is not a valid double yields NaN
  // instead of an error.
  auto d = cast_atomic(AtomicValue::make_string(v.to_string()), AtomicType::Double);
  return d ? d->dbl() : std::nan("");
}

std::string describe(const SequenceType& type) {
  if (type.occurrence == Occurrence::Empty) return "empty-sequence()";
  std::string s = describe_item(type.item);
  switch (type.occurrence) {
    case Occurrence::ZeroOrOne: return s + "?";
    case Occurrence::ZeroOrMore: return s + "*";
    case Occurrence::OneOrMore: return s + "+";
    default: return s;
  }
}

bool item_matches(const Item& item, const ItemType& type) {
  using K = ItemType::Kind;
  switch (type.kind) {
    case K::AnyItem: return true;
    case K::Atomic:
      return item.is_atomic() && (type.atomic == AtomicType::AnyAtomic || item.atomic().derives_from(type.atomic));
    case K::AnyNode: return item.is_node();
    // The children are examined only when document_has_element is set, so a plain document-node()
    // test accepts a document whatever it contains.
    case K::Document:
      return kind_is(item, xml::NodeKind::Document) && !type.requires_schema_type &&
             (!type.document_has_element || document_element_ok(item.node(), type.element_name));
    case K::Element:
      return kind_is(item, xml::NodeKind::Element) && name_ok(item, type.name) && !type.requires_schema_type;
    case K::Attribute:
      return kind_is(item, xml::NodeKind::Attribute) && name_ok(item, type.name) && !type.requires_schema_type;
    case K::Text: return kind_is(item, xml::NodeKind::Text);
    case K::Comment: return kind_is(item, xml::NodeKind::Comment);
    case K::ProcessingInstruction:
      return kind_is(item, xml::NodeKind::ProcessingInstruction) && name_ok(item, type.name);
    case K::Namespace: return kind_is(item, xml::NodeKind::Namespace);
  }
  return false;
}

bool sequence_matches(const Sequence& seq, const SequenceType& type) {
  // The count is the cheap test and goes first. An empty sequence that passes it matches whatever
  // the item type is, since the loop has nothing to reject.
  if (!cardinality_ok(seq.size(), type.occurrence)) return false;
  for (const Item& item : seq)
    if (!item_matches(item, type.item)) return false;
  return true;
}

common::Result<SequenceType> parse_sequence_type(std::string_view text, const StaticContext& context) {
  return parse_sequence_type_text(text, context);
}

common::Result<Sequence> convert_to_type(Sequence value, const SequenceType& type, const char* error_code) {
  return convert_argument(std::move(value), type, false, error_code);
}

common::Result<Sequence> convert_argument(Sequence value, const SequenceType& type, bool xpath1_compatible,
                                          const char* error_code) {
  // These types have no conversion, so the value comes back unchanged or not at all.
  if (type.item.kind != ItemType::Kind::Atomic) {
    if (!cardinality_ok(value.size(), type.occurrence)) return cardinality_error(value.size(), type, error_code);
    for (const Item& item : value) {
      if (!item_matches(item, type.item))
        return common::make_error(error_code, "required type " + describe(type) + ", supplied " + describe_value(item));
    }
    return value;
  }
  const bool single = type.occurrence == Occurrence::ExactlyOne || type.occurrence == Occurrence::ZeroOrOne;
  // String and double targets return at once and skip the count check, so an empty sequence gives
  // "" or NaN even where exactly one item is required, and ("a", "b") gives "a". Other atomic
  // targets just lose the items after the first and go on to the normal rules, where an empty
  // sequence can still fail.
  if (xpath1_compatible && single) {
    if (type.item.atomic == AtomicType::String)
      return Sequence(Item(AtomicValue::make_string(value.empty() ? std::string() : string_value(value[0]))));
    if (type.item.atomic == AtomicType::Double)
      return Sequence(Item(AtomicValue::make_double(value.empty() ? std::nan("") : number_value(value[0]))));
    if (value.size() > 1) value.items().erase(value.items().begin() + 1, value.items().end());
  }
  // Looks for a value that needs no conversion, so that it can be returned without rebuilding its
  // items. An empty sequence counts as such and is left to the count check.
  bool all_atomic_ok = true;
  for (const Item& item : value) {
    if (!item.is_atomic() || !(type.item.atomic == AtomicType::AnyAtomic || item.atomic().derives_from(type.item.atomic))) {
      all_atomic_ok = false;
      break;
    }
  }
  if (all_atomic_ok) {
    if (!cardinality_ok(value.size(), type.occurrence)) return cardinality_error(value.size(), type, error_code);
    return value;
  }
  // Converted in place: the argument's own items make way for their converted values.
  for (Item& item : value.items()) {
    if (item.is_node() && type.item.atomic == AtomicType::String) {
      // A node's typed value is untyped (or a string) and becomes a string of the same
      // characters: made once, without the untyped value and its cast in between.
      item = Item(AtomicValue::make_string(string_value(item)));
      continue;
    }
    // Each item is replaced by exactly one value, so the size stays the same. The first failure
    // ends the call, and the partly converted sequence is dropped with it.
    AtomicValue v = item.is_node() ? typed_value(item.node()) : item.atomic();
    TRY_ASSIGN(AtomicValue converted, convert_atomic(std::move(v), type.item.atomic, error_code));
    item = Item(std::move(converted));
  }
  // Counting comes after conversion here, so a bad item is reported before a wrong count: three
  // untyped nodes for xs:integer? fail on the count only if all three cast.
  if (!cardinality_ok(value.size(), type.occurrence)) return cardinality_error(value.size(), type, error_code);
  return value;
}

}  // namespace xpath
