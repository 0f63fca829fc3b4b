#include <unicode/uchar.h>

#include "xpath/functions/function_helpers.h"
#include "xpath/functions/register.h"

namespace xpath::functions {

using Args = std::vector<Sequence>;
using common::Result;

namespace {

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

Result<Sequence> name(const xml::Node& node) {
  return string_result(has_name(node) ? node.qualified_name() : std::string());
}

Result<Sequence> local_name(const xml::Node& node) {
  return string_result(has_name(node) ? std::string(node.local_name()) : std::string());
}

Result<Sequence> namespace_uri(const xml::Node& node) {
  bool named = node.is(xml::NodeKind::Element) || node.is(xml::NodeKind::Attribute);
  return any_uri_result(named ? std::string(node.namespace_uri()) : std::string());
}

Result<Sequence> root(const xml::Node& node) {
  return node ? Sequence(Item(node.root())) : Sequence();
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
  xml::Node e = node.is(xml::NodeKind::Element) ? node : node.parent();
  for (; e; e = e.parent()) {
    if (xml::Node attr = e.attribute(kXmlLang)) {
      std::string_view lang = attr.value();
      if (ascii_iequal(lang, test)) return true;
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

  const SequenceType boolean = one(AtomicType::Boolean);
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
