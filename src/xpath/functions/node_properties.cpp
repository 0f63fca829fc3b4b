/*
 * Derives a node's base URI and its QName from the tree and the name pool. The base URI is built
 * by climbing to the root for xml:base values and then resolving them back down.
 */
#include "xpath/functions/node_properties.h"

#include <vector>

#include "xpath/functions/uri_resolution.h"

namespace xpath::functions {

std::optional<std::string> node_base_uri(const xml::Node& node) {
  xml::Node n = node;
  if (n.is(xml::NodeKind::Namespace)) return std::nullopt;
  // Attributes, text and other non-element nodes take their parent's base URI; without a parent
  // there is none.
  if (!n.is(xml::NodeKind::Element) && !n.is(xml::NodeKind::Document)) {
    n = n.parent();
    if (!n) return std::nullopt;
  }
  static const xml::NameId kXmlBase = xml::name_pool().name(xml::kXmlNs, "base");
  std::vector<std::string_view> bases;  // innermost first
  for (xml::Node e = n; e; e = e.parent()) {
    if (xml::Node attr = e.attribute(kXmlBase)) bases.push_back(attr.value());
  }
  std::optional<std::string> base;
  if (!n.document()->base_uri().empty()) base = n.document()->base_uri();
  // Outermost first, since each value is relative to the result of those around it. From /a/b.xml,
  // an outer "c/" gives /a/c/ and an inner "d.xml" then gives /a/c/d.xml.
  for (auto it = bases.rbegin(); it != bases.rend(); ++it) {
    std::optional<std::string> resolved = base ? resolve_uri_reference(*it, *base) : std::nullopt;
    // With no base yet, or when resolving fails, the attribute is taken as written.
    base = resolved ? std::move(*resolved) : std::string(*it);
  }
  return base;
}

std::optional<AtomicValue> node_qname(const xml::Node& node) {
  xml::NamePool& pool = xml::name_pool();
  QNameParts q;
  switch (node.kind()) {
    case xml::NodeKind::Element:
    case xml::NodeKind::Attribute:
      q.ns_uri = pool.ns_of(node.name());
      q.local = pool.local_of(node.name());
      // The name id does not tell the prefix, so it comes from the node's own record.
      q.prefix = node.document()->record(node.index()).prefix;
      break;
    case xml::NodeKind::ProcessingInstruction:
      q.local = pool.local_of(node.name());
      break;
    case xml::NodeKind::Namespace:
      q.local = pool.local_of(node.name());
      if (q.local == 0) return std::nullopt;
      break;
    default:
      return std::nullopt;
  }
  return AtomicValue::make_qname(q);
}

}  // namespace xpath::functions
