/*
 * Builds a second tree from a source document, leaving out whitespace-only text whose parent
 * element is subject to stripping. The rule lookup settles on one winning rule per element name;
 * the recursive copy asks it once per element and hands the answer, with the xml:space state in
 * force, down to that element's children. The input tree is only read, and its document and base
 * URIs are carried over to the result.
 */
#include "xslt/source_stripping.h"

#include <algorithm>

#include "xml/tree_builder.h"
#include "xslt/lexical.h"

namespace xslt {

bool strips_whitespace_in(const std::vector<SpaceRule>& rules, xml::NameId element_name) {
  xml::NamePool& pool = xml::name_pool();
  const SpaceRule* best = nullptr;
  for (const SpaceRule& r : rules) {
    bool matches;
    if (r.any) {
      matches = true;
    } else if (r.ns_wildcard) {
      matches = pool.ns_of(element_name) == r.ns;
    } else if (r.ns == UINT32_MAX) {
      // With ns at UINT32_MAX only the local parts are compared, so the rule matches whatever
      // namespace the element is in.
      matches = pool.local_of(element_name) == pool.local_of(r.name);
    } else {
      matches = r.name == element_name;
    }
    if (!matches) continue;
    // Higher import precedence wins, then the more specific name test, then the later rule.
    if (!best || r.precedence > best->precedence ||
        (r.precedence == best->precedence && r.priority_class >= best->priority_class)) {
      best = &r;
    }
  }
  // When no rule matches, best is null and the whitespace is kept.
  return best && best->strip;
}

namespace {

void copy_stripped(const xml::Node& node, const std::vector<SpaceRule>& rules, bool strip, bool preserve,
                   xml::TreeBuilder& b) {
  for (xml::Node c = node.first_child(); c; c = c.next_sibling()) {
    switch (c.kind()) {
      case xml::NodeKind::Text:
        if (strip && !preserve && whitespace_only(c.value())) break;
        b.text(c.value());
        break;
      case xml::NodeKind::Element: {
        b.start_element(c.name(), xml::name_pool().intern(c.prefix()));
        uint32_t count = 0;
        const xml::NamespaceBinding* ns = c.declared_namespaces(&count);
        for (uint32_t i = 0; i < count; ++i) b.namespace_declaration(ns[i].prefix, ns[i].uri);
        bool child_preserve = preserve;
        for (uint32_t i = 0; i < c.attribute_count(); ++i) {
          xml::Node a = c.attribute_at(i);
          (void)b.attribute(a.name(), xml::name_pool().intern(a.prefix()), a.value());
          if (a.namespace_uri() == xml::kXmlNs && a.local_name() == "space") {
            // Inside a preserve region "default" turns stripping back on for this subtree; a word
            // other than these two leaves the inherited state as it was.
            child_preserve = a.value() == "preserve" ? true : (a.value() == "default" ? false : preserve);
          }
        }
        // The strip decision is looked up afresh for each element, while preserve is inherited
        // from the ancestors.
        copy_stripped(c, rules, strips_whitespace_in(rules, c.name()), child_preserve, b);
        b.end_element();
        break;
      }
      default:
        (void)b.copy_node(c);
        break;
    }
  }
}

}  // namespace

xml::DocumentPtr strip_whitespace(const xml::Document& doc, const std::vector<SpaceRule>& rules) {
  xml::TreeBuilder b;
  xml::Node root = doc.root();
  if (!root.is(xml::NodeKind::Document)) {
    (void)b.copy_node(root);
  } else {
    b.start_document();
    copy_stripped(root, rules, false, false, b);
    b.end_document();
  }
  std::shared_ptr<xml::Document> out = b.finish();
  out->set_document_uri(doc.document_uri());
  out->set_base_uri(doc.base_uri());
  return out;
}

}  // namespace xslt
