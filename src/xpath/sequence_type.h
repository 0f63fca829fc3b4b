// Sequence types ("xs:string*", "element(cbc:ID)?", "node()+") and matching items
// against them.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "xml/name_pool.h"
#include "xpath/atomic_type.h"
#include "xpath/item.h"

namespace xpath {

struct ItemType {
  enum class Kind : uint8_t {
    AnyItem,      // item()
    Atomic,       // an atomic type (AnyAtomic = xs:anyAtomicType)
    AnyNode,      // node()
    Document,     // document-node(), optionally document-node(element(...)): element_name
    Element,      // element(), element(N), element(*, T)
    Attribute,    // attribute(), attribute(N)
    Text,
    Comment,
    ProcessingInstruction,  // processing-instruction(), optionally with a target: name
    Namespace,
  };
  Kind kind = Kind::AnyItem;
  AtomicType atomic = AtomicType::AnyAtomic;
  xml::NameId name = 0;          // 0 = any name
  xml::NameId element_name = 0;  // document-node(element(N)); 0 = any
  bool document_has_element = false;
  // element(N, T) / attribute(N, T) naming a type that nodes of an untyped tree never
  // carry: the test matches nothing.
  bool requires_schema_type = false;
  bool names_type = false;  // element(N, T) / attribute(N, T): a type name was given
};

enum class Occurrence : uint8_t { ExactlyOne, ZeroOrOne, ZeroOrMore, OneOrMore, Empty };

struct SequenceType {
  ItemType item;
  Occurrence occurrence = Occurrence::ExactlyOne;  // Empty = empty-sequence()
};

bool item_matches(const Item& item, const ItemType& type);
bool sequence_matches(const Sequence& seq, const SequenceType& type);

}  // namespace xpath

namespace xpath {

struct StaticContext;

// Parses a sequence type as written in an XSLT "as" attribute.
common::Result<SequenceType> parse_sequence_type(std::string_view text, const StaticContext& context);
// The function conversion rules (atomization, untypedAtomic cast, numeric promotion,
// cardinality): what a value must go through to become an argument of this type.
// XPTY0004 on mismatch. error_code lets XSLT ask for XTTE0570 etc. instead.
common::Result<Sequence> convert_to_type(Sequence value, const SequenceType& type,
                                         const char* error_code = "XPTY0004");
// The same for a function argument; in XPath 1.0 compatibility mode a single string or
// number parameter takes the first item, converted by string() / number().
common::Result<Sequence> convert_argument(Sequence value, const SequenceType& type,
                                          bool xpath1_compatible, const char* error_code = "XPTY0004");
// fn:number() of one item: its typed value as xs:double, NaN when it has none.
double number_value(const Item& item);
// "xs:integer?", "element(a)*": for messages.
std::string describe(const SequenceType& type);

}  // namespace xpath
