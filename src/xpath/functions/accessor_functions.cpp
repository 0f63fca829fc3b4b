/*
 * Registers the functions that read properties of a node or item: its name, URIs, string value and
 * typed value. The node accessors are plain functions handed to define_node_accessor, and they
 * return an empty sequence when the property is absent. The string and data functions are defined
 * directly, with lambdas that receive converted arguments.
 */
#include "xpath/functions/function_helpers.h"
#include "xpath/functions/node_properties.h"
#include "xpath/functions/register.h"
#include "xpath/values.h"

namespace xpath::functions {

using Args = std::vector<Sequence>;
using common::Result;

namespace {

Result<Sequence> node_name(const xml::Node& node) {
  std::optional<AtomicValue> q = node_qname(node);
  return q ? Sequence(Item(std::move(*q))) : Sequence();
}

// Without schema validation no element is nilled; other kinds have no nilled property.
Result<Sequence> nilled(const xml::Node& node) {
  return node.is(xml::NodeKind::Element) ? boolean_result(false) : Sequence();
}

Result<Sequence> base_uri(const xml::Node& node) {
  std::optional<std::string> uri = node_base_uri(node);
  return uri ? any_uri_result(std::move(*uri)) : Sequence();
}

Result<Sequence> document_uri(const xml::Node& node) {
  // The kind is tested first, so a node inside a document yields nothing even when its document
  // has a URI. An empty URI counts as absent.
  if (!node.is(xml::NodeKind::Document) || node.document()->document_uri().empty())
    return Sequence();
  return any_uri_result(node.document()->document_uri());
}

}  // namespace

void register_accessor_functions(FunctionLibrary& lib) {
  define_node_accessor(lib, "node-name", optional(AtomicType::QName), node_name);
  define_node_accessor(lib, "nilled", optional(AtomicType::Boolean), nilled);
  define_node_accessor(lib, "base-uri", optional(AtomicType::AnyURI), base_uri);
  define_node_accessor(lib, "document-uri", optional(AtomicType::AnyURI), document_uri);

  define(lib, "string", 1, 1, {optional_item()}, one(AtomicType::String),
         [](CallContext&, Args& args) -> Result<Sequence> {
           // string(()) is the empty string, not an empty sequence.
           return string_result(args[0].empty() ? std::string() : string_value(args[0].front()));
         });
  define(
      lib, "string", 0, 0, {}, one(AtomicType::String),
      [](CallContext& call, Args&) -> Result<Sequence> {
        // Without an argument the context item is used; if context_item fails, its error is
        // returned rather than an empty string.
        TRY_ASSIGN(Item item, context_item(call));
        return string_result(string_value(item));
      },
      true);
  define(lib, "data", 1, 1, {items()}, any_number_of(AtomicType::AnyAtomic),
         [](CallContext&, Args& args) -> Result<Sequence> { return atomize(args[0]); });
}

}  // namespace xpath::functions
