/*
 * Wraps the XML and XSLT engine in the document, node, list and template objects that the
 * validation stages use. Loading fills an XmlDocument; a stylesheet document is compiled to a
 * template, which transforms a source document into a result document, and nodes are then selected
 * from that. Node wrappers, attribute maps and lists are built with the tree beside their nodes.
 * Lookups answer "absent" with null, while operations that can fail return a Result or Status,
 * with loading, compiling and transforming run through guarded.
 */
#include "validation/xml_layer.h"

#include <exception>
#include <new>

#include "common/whitespace.h"
#include "validation/child_path.h"
#include "xml/loader.h"
#include "xslt/stylesheet.h"

namespace validation::layer {
namespace {

// True if `node` (an element or attribute) is written as `qualified_name`.
bool has_qualified_name(const xml::Node& node, std::string_view qualified_name) {
  std::string_view prefix = node.prefix();
  std::string_view local = node.local_name();
  if (prefix.empty()) return qualified_name == local;
  // The length is compared first, which keeps the index and both substr calls in range. For
  // "svrl:text" it is 4 + 1 + 4 = 9, with the colon at index 4.
  return qualified_name.size() == prefix.size() + 1 + local.size() &&
         qualified_name.substr(0, prefix.size()) == prefix && qualified_name[prefix.size()] == ':' &&
         qualified_name.substr(prefix.size() + 1) == local;
}

// The engine reports its errors as values; what can still be thrown is the standard
// library running out of memory on a huge input, which must fail the stage like any
// other error instead of ending the process with a message on standard error.
template <class Operation>
auto guarded(Operation&& operation) -> decltype(operation()) {
  // bad_alloc derives from std::exception, so its handler must come first to give EICK0002. The
  // return type is the operation's own, and the Error converts to it.
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    return common::make_error("EICK0002", "out of memory");
  } catch (const std::exception& e) {
    return common::make_error("EICK0003", e.what());
  }
}

}  // namespace

common::Status XmlDocument::load(const std::string& path, bool keep_lines) {
  xml::LoadOptions options;
  options.keep_lines = keep_lines;
  // On failure this returns before tree_ is assigned, so the document keeps whatever tree it held.
  TRY_ASSIGN(xml::DocumentPtr tree, guarded([&] { return xml::load_file(path, options); }));
  tree_ = std::move(tree);
  return common::Status::success();
}

common::Status XmlDocument::load_bytes(std::string_view bytes, const std::string& uri) {
  TRY_ASSIGN(xml::DocumentPtr tree, guarded([&] { return xml::parse_string(bytes, uri); }));
  tree_ = std::move(tree);
  return common::Status::success();
}

NodeOwner XmlDocument::document_element() const {
  if (!tree_) return nullptr;
  // Comments and processing instructions may precede the document element, so the first child is
  // not necessarily it.
  for (xml::Node child = tree_->root().first_child(); child; child = child.next_sibling())
    if (child.is(xml::NodeKind::Element)) return std::make_unique<XmlNode>(tree_, child);
  return nullptr;
}

// Collapsing line breaks here keeps a flag or message on one line of the listing: "a\n  b" becomes
// "a b".
std::string XmlNode::text() const { return common::normalize_space(node_.string_value()); }

std::string XmlNode::name() const {
  // The "#" names cannot equal a qualified name, so a whitespace text node ahead of svrl:text
  // makes write_assertion fall back to "<unknown>".
  switch (node_.kind()) {
    case xml::NodeKind::Element:
    case xml::NodeKind::Attribute:
      return node_.qualified_name();
    case xml::NodeKind::ProcessingInstruction:
      return std::string(node_.local_name());
    case xml::NodeKind::Text:
      return "#text";
    case xml::NodeKind::Comment:
      return "#comment";
    case xml::NodeKind::Document:
      return "#document";
    case xml::NodeKind::Namespace:
      return "#namespace";
  }
  return std::string();
}

NodeOwner XmlNode::first_child() const {
  xml::Node child = node_.first_child();
  return child ? std::make_unique<XmlNode>(tree_, child) : nullptr;
}

AttributeMapOwner XmlNode::attributes() const {
  // Null marks a node that is not an element; an element without attributes still gets a map,
  // whose lookups return null.
  if (!node_.is(xml::NodeKind::Element)) return nullptr;
  return std::make_unique<XmlAttributeMap>(tree_, node_);
}

NodeOwner XmlAttributeMap::named_item(std::string_view qualified_name) const {
  for (uint32_t i = 0; i < element_.attribute_count(); ++i) {
    xml::Node attribute = element_.attribute_at(i);
    if (has_qualified_name(attribute, qualified_name)) return std::make_unique<XmlNode>(tree_, attribute);
  }
  return nullptr;
}

NodeOwner XmlNodeList::item(std::size_t index) const {
  // An index past the end gives null instead of reading outside the vector.
  return index < nodes_.size() ? std::make_unique<XmlNode>(tree_, nodes_[index]) : nullptr;
}

common::Result<DocumentOwner> create_document() {
  // The nothrow form turns a failed allocation into a null pointer, reported as an Error like
  // other failures.
  DocumentOwner document(new (std::nothrow) XmlDocument());
  if (!document) return common::make_error("EICK0001", "out of memory creating a document");
  return document;
}

common::Result<TemplateOwner> compile_stylesheet(const XmlDocument& stylesheet) {
  if (stylesheet.empty()) return common::make_error("EICK0001", "compilation of an empty document");
  TRY_ASSIGN(xslt::Stylesheet compiled, guarded([&] { return xslt::Stylesheet::compile(stylesheet.tree()); }));
  TemplateOwner owner(new (std::nothrow) XslTemplate(std::move(compiled)));
  if (!owner) return common::make_error("EICK0002", "out of memory");
  return owner;
}

common::Status transform(const XmlDocument& source, const XslTemplate& stylesheet, XmlDocument& result) {
  if (source.empty()) return common::make_error("EICK0001", "transformation of an empty document");
  TRY_ASSIGN(xml::DocumentPtr tree, guarded([&] { return stylesheet.compiled().transform(source.tree()); }));
  // Reached only after a successful transformation, so a failed one leaves `result` as it was.
  result.tree_ = std::move(tree);
  return common::Status::success();
}

common::Result<NodeListOwner> select_nodes(const XmlDocument& document, std::string_view path) {
  if (document.empty()) return common::make_error("EICK0001", "selection in an empty document");
  // The steps view into `path`, which the caller keeps alive for the whole call; the nodes
  // returned do not refer to it.
  TRY_ASSIGN(std::vector<QualifiedNameStep> steps, parse_child_path(path));
  TRY_ASSIGN(std::vector<xml::Node> nodes, select_child_path(document.tree()->root(), steps));
  return std::make_unique<XmlNodeList>(document.tree(), std::move(nodes));
}

}  // namespace validation::layer
