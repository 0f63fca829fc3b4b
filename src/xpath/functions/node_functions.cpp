/*
 * Registers the functions that report a node's name, namespace, root, path and language. The
 * accessors receive a node, possibly an empty one, and define_node_accessor supplies their
 * context-node forms. Name strings come from a per-thread cache, so repeated calls share one
 * value. Both path and the language test work by climbing parent links: path collects a step per
 * level and writes them in reverse, the language test stops at the first xml:lang it meets.
 */
#include <unicode/uchar.h>

#include <string>
#include <unordered_map>
#include <utility>

#include "xpath/functions/function_helpers.h"
#include "xpath/functions/register.h"

namespace xpath::functions {

using Args = std::vector<Sequence>;
using common::Result;

namespace {

// The cast turns away an empty Node, whatever kind() reports for it.
bool has_name(const xml::Node& node) {
  switch (node.kind()) {
    case xml::NodeKind::Element:
    case xml::NodeKind::Attribute:
    case xml::NodeKind::ProcessingInstruction:
    case xml::NodeKind::Namespace:
      return static_cast<bool>(node);
    default:
      return false;
  }
}

// Some rules ask name() or local-name() of every element: each distinct name becomes a
// string value once per thread, shared afterwards. A name is cached with the prefix it
// was written with; another prefix replaces it.
struct NameStrings {
  // The key does not include the prefix, so the prefix is stored beside the string it was used to
  // build.
  std::unordered_map<xml::NameId, std::pair<std::string, AtomicValue>> qualified;
  std::unordered_map<xml::NameId, AtomicValue> local;
};

// Being thread_local, the maps need no lock. Entries are never erased, so they grow with the
// number of distinct names the thread has asked for.
NameStrings& name_strings() {
  thread_local NameStrings strings;
  return strings;
}

Result<Sequence> name(const xml::Node& node) {
  if (!has_name(node)) return string_result(std::string());
  // The subscript inserts a default entry for a new name, and its empty string marks it as still
  // to be filled. If a:x and b:x share a namespace they share an entry, and asking for b:x after
  // a:x rebuilds it.
  auto& [prefix, value] = name_strings().qualified[node.name()];
  if (value.str().empty() || prefix != node.prefix()) {
    prefix = node.prefix();
    value = AtomicValue::make_string(node.qualified_name());
  }
  return Sequence(Item(value));
}

Result<Sequence> local_name(const xml::Node& node) {
  if (!has_name(node)) return string_result(std::string());
  AtomicValue& value = name_strings().local[node.name()];
  // A namespace node can have an empty local name; its entry then looks unfilled and is rebuilt on
  // each call, with the same result.
  if (value.str().empty()) value = AtomicValue::make_string(std::string(node.local_name()));
  return Sequence(Item(value));
}

// Processing instructions and namespace nodes have names but no namespace, so they yield a
// zero-length URI rather than an empty sequence.
Result<Sequence> namespace_uri(const xml::Node& node) {
  bool named = node.is(xml::NodeKind::Element) || node.is(xml::NodeKind::Attribute);
  return any_uri_result(named ? std::string(node.namespace_uri()) : std::string());
}

Result<Sequence> root(const xml::Node& node) {
  return node ? Sequence(Item(node.root())) : Sequence();
}

// The position of a node among its preceding siblings that the test accepts, from 1.
template <class Same>
size_t sibling_position(const xml::Node& node, Same same) {
  // Counting starts at 1 for the node itself, so two accepted siblings before it give 3. The walk
  // takes time in proportion to the number of preceding siblings.
  size_t n = 1;
  for (xml::Node p = node.previous_sibling(); p; p = p.previous_sibling()) {
    if (same(p)) ++n;
  }
  return n;
}

// One step of fn:path: how the node is reached from its parent.
std::string path_step(const xml::Node& node) {
  std::string braced = "Q{" + std::string(node.namespace_uri()) + "}";
  auto same_kind = [&](const xml::Node& p) { return p.kind() == node.kind(); };
  switch (node.kind()) {
    case xml::NodeKind::Element:
      // Only siblings with the same expanded name count: among the children a, b, a the last one
      // is a[2], not a[3]. An element in no namespace is written Q{}a[2].
      return braced + std::string(node.local_name()) + "[" +
             std::to_string(sibling_position(node, [&](const xml::Node& p) {
               return p.is(xml::NodeKind::Element) && p.name() == node.name();
             })) +
             "]";
    // An element cannot hold two attributes of the same name, so no position is needed.
    case xml::NodeKind::Attribute:
      if (node.namespace_uri().empty()) return "@" + std::string(node.local_name());
      return "@" + braced + std::string(node.local_name());
    case xml::NodeKind::Text:
      return "text()[" + std::to_string(sibling_position(node, same_kind)) + "]";
    case xml::NodeKind::Comment:
      return "comment()[" + std::to_string(sibling_position(node, same_kind)) + "]";
    case xml::NodeKind::ProcessingInstruction:
      return "processing-instruction(" + std::string(node.local_name()) + ")[" +
             std::to_string(sibling_position(node, [&](const xml::Node& p) {
               return p.is(xml::NodeKind::ProcessingInstruction) && p.name() == node.name();
             })) +
             "]";
    case xml::NodeKind::Namespace:
      // A default namespace node has no name to write after the axis, so a predicate on the empty
      // local name selects it.
      if (node.local_name().empty()) return "namespace::*[Q{http://www.w3.org/2005/xpath-functions}local-name()=\"\"]";
      return "namespace::" + std::string(node.local_name());
    default:
      return std::string();
  }
}

// fn:path (XPath 3.1): a path from the root that selects the node, with EQNames.
Result<Sequence> path(const xml::Node& node) {
  if (!node) return Sequence();
  std::vector<std::string> steps;
  xml::Node n = node;
  // The topmost node gets no step of its own. The loop leaves it in n, whose kind then decides how
  // the path begins.
  for (; n.parent(); n = n.parent()) steps.push_back(path_step(n));
  std::string out = n.is(xml::NodeKind::Document) ? "" : "Q{http://www.w3.org/2005/xpath-functions}root()";
  // With no steps the node is itself the root: a document gives "/", another parentless node gives
  // just the root() call.
  if (steps.empty()) return string_result(out.empty() ? "/" : out);
  // Steps were gathered from the node upwards, so they are written backwards. The second item in a
  // document's list element gives /Q{}list[1]/Q{}item[2].
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) out += "/" + *it;
  return string_result(std::move(out));
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (u_tolower(static_cast<unsigned char>(a[i])) != u_tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The nearest xml:lang in scope equals the tested language or is a sub-tag of it.
bool node_lang_matches(const xml::Node& node, std::string_view test) {
  static const xml::NameId kXmlLang = xml::name_pool().name(xml::kXmlNs, "lang");
  // Only elements carry attributes, so the search for other nodes starts at the parent; for an
  // attribute that is its owner element.
  xml::Node e = node.is(xml::NodeKind::Element) ? node : node.parent();
  for (; e; e = e.parent()) {
    // The nearest xml:lang decides either way: both returns below end the search, so an outer
    // value cannot override an inner one.
    if (xml::Node attr = e.attribute(kXmlLang)) {
      std::string_view lang = attr.value();
      if (ascii_iequal(lang, test)) return true;
      // With test "en", "en-US" matches because the character at index 2 is a hyphen, while "eng"
      // does not. The size test comes first so that the index stays in range.
      return lang.size() > test.size() && lang[test.size()] == '-' &&
             ascii_iequal(lang.substr(0, test.size()), test);
    }
  }
  return false;
}

}  // namespace

void register_node_functions(FunctionLibrary& lib) {
  define_node_accessor(lib, "name", one(AtomicType::String), name);
  define_node_accessor(lib, "local-name", one(AtomicType::String), local_name);
  define_node_accessor(lib, "namespace-uri", one(AtomicType::AnyURI), namespace_uri);
  define_node_accessor(lib, "root", optional_node(), root);
  define_node_accessor(lib, "path", optional(AtomicType::String), path);

  const SequenceType boolean = one(AtomicType::Boolean);
  // The lang forms take the tested language as well as a node, which a NodeAccessor cannot, so
  // both are defined by hand.
  define(
      lib, "lang", 2, 2, {optional(AtomicType::String), one_node()}, boolean,
      [](CallContext&, Args& args) -> Result<Sequence> {
        return boolean_result(node_lang_matches(args[1].front().node(), string_or_empty(args[0])));
      });
  define(
      lib, "lang", 1, 1, {optional(AtomicType::String)}, boolean,
      [](CallContext& call, Args& args) -> Result<Sequence> {
        TRY_ASSIGN(xml::Node node, context_node(call));
        return boolean_result(node_lang_matches(node, string_or_empty(args[0])));
      },
      true);
}

}  // namespace xpath::functions
