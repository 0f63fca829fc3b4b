// The small document-object layer the validation run is written against: documents that
// are created empty and then loaded or transformed into, node lists from a path query,
// nodes with their attribute maps. Every object is handed out in its own owner
// (std::unique_ptr), so a caller that keeps them in locals releases them in reverse
// order on every path. Objects keep the trees they point into alive.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "xml/document.h"
#include "xslt/stylesheet.h"

namespace validation::layer {

class XmlNode;
class XmlAttributeMap;
class XmlNodeList;
using NodeOwner = std::unique_ptr<XmlNode>;
using AttributeMapOwner = std::unique_ptr<XmlAttributeMap>;
using NodeListOwner = std::unique_ptr<XmlNodeList>;

class XslTemplate;
using TemplateOwner = std::unique_ptr<XslTemplate>;

// A document slot: empty until a file is loaded or a transformation writes into it.
class XmlDocument {
 public:
  // Loads a file with the safe loader (no DTD or external entity is ever read); on
  // failure the slot stays as it was.
  // `keep_lines`: every node records its source line, for diagnostics that name it.
  common::Status load(const std::string& path, bool keep_lines = false);
  // The same for a document held in memory; `uri` becomes its document URI.
  common::Status load_bytes(std::string_view bytes, const std::string& uri);
  bool empty() const { return tree_ == nullptr; }
  const xml::DocumentPtr& tree() const { return tree_; }
  // The outermost element; null for an empty slot.
  NodeOwner document_element() const;

 private:
  friend common::Status transform(const XmlDocument&, const XslTemplate&, XmlDocument&);
  xml::DocumentPtr tree_;
};
using DocumentOwner = std::unique_ptr<XmlDocument>;

// A compiled stylesheet, applicable to any number of source documents.
class XslTemplate {
 public:
  explicit XslTemplate(xslt::Stylesheet compiled) : compiled_(std::move(compiled)) {}
  const xslt::Stylesheet& compiled() const { return compiled_; }

 private:
  xslt::Stylesheet compiled_;
};

class XmlNode {
 public:
  XmlNode(xml::DocumentPtr tree, xml::Node node) : tree_(std::move(tree)), node_(node) {}

  // String value, whitespace-collapsed so that it prints on one line.
  std::string text() const;
  // Qualified name as written for elements and attributes, the target for processing
  // instructions, "#text", "#comment" or "#document" otherwise.
  std::string name() const;
  // The expanded name of an element or attribute; empty for other nodes (and for a name
  // in no namespace, the namespace URI).
  std::string_view namespace_uri() const { return node_.namespace_uri(); }
  std::string_view local_name() const { return node_.local_name(); }
  // Null when the node has no child.
  NodeOwner first_child() const;
  // Null for nodes that cannot carry attributes (anything but an element).
  AttributeMapOwner attributes() const;

 private:
  xml::DocumentPtr tree_;
  xml::Node node_;
};

class XmlAttributeMap {
 public:
  XmlAttributeMap(xml::DocumentPtr tree, xml::Node element) : tree_(std::move(tree)), element_(element) {}
  // The attribute whose qualified name, as written, is `qualified_name`; null if none.
  NodeOwner named_item(std::string_view qualified_name) const;

 private:
  xml::DocumentPtr tree_;
  xml::Node element_;
};

class XmlNodeList {
 public:
  XmlNodeList(xml::DocumentPtr tree, std::vector<xml::Node> nodes)
      : tree_(std::move(tree)), nodes_(std::move(nodes)) {}
  std::size_t length() const { return nodes_.size(); }
  // Null past the end.
  NodeOwner item(std::size_t index) const;

 private:
  xml::DocumentPtr tree_;
  std::vector<xml::Node> nodes_;
};

common::Result<DocumentOwner> create_document();

// Compiles a loaded stylesheet document; any static error fails the call.
common::Result<TemplateOwner> compile_stylesheet(const XmlDocument& stylesheet);

// Applies `stylesheet` to `source`, writing the result tree into `result`. Any dynamic
// error of the stylesheet fails the call.
common::Status transform(const XmlDocument& source, const XslTemplate& stylesheet, XmlDocument& result);

// The elements reached by an absolute path of child steps such as "/a:root/a:item",
// each step matched by the qualified name as written (prefixes are not resolved to
// namespaces). Any other form of path is an error.
common::Result<NodeListOwner> select_nodes(const XmlDocument& document, std::string_view path);

}  // namespace validation::layer
