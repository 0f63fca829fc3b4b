// Builds a tree in document order: parsed files (the loader), XSLT result documents and
// temporary trees. Calls nest like the tree: start_element ... end_element. Attributes
// and namespace declarations of an element come right after its start_element, before
// any child; adjacent text is merged, empty text dropped.
#pragma once

#include <memory>
#include <string_view>

#include "common/result.h"
#include "xml/document.h"

namespace xml {

class TreeBuilder {
 public:
  TreeBuilder();
  ~TreeBuilder();

  // The root: a document node, or (for a parentless node) nothing, in which case the
  // first node added becomes the root.
  void start_document();
  void end_document();

  void start_element(NameId name, StrId prefix);
  void namespace_declaration(StrId prefix, StrId uri);
  // Fails (XTDE0410) after a child has been added to the open element.
  common::Status attribute(NameId name, StrId prefix, std::string_view value);
  void text(std::string_view text);
  // As attribute() and text() for values that are written again and again from where
  // they stand (a stylesheet's literals, another tree's values): equal bytes given from
  // the same address are stored once. Copies of attributes take this way too.
  common::Status literal_attribute(NameId name, StrId prefix, std::string_view value);
  void literal_text(std::string_view text);
  // A parentless text node, kept even when zero-length (as XSLT may construct one
  // outside any tree); inside a tree empty text is dropped as by text().
  void standalone_text(std::string_view text);
  void comment(std::string_view text);
  void processing_instruction(NameId target, std::string_view data);
  void end_element();

  // Standalone namespace node (only as a tree root).
  void namespace_node(StrId prefix, std::string_view uri);

  // Copies a node and its subtree (attributes and namespaces of elements included).
  // Attribute and namespace nodes become attributes/declarations of the open element.
  common::Status copy_node(const Node& node);

  bool element_open() const;     // an element is open and can take attributes
  bool has_children() const;     // the open element already has a child
  uint32_t depth() const;        // open elements
  // The open element or document node, e.g. to look up the namespaces in scope there
  // (empty if nothing is open). Its subtree is still growing: use it only until the
  // next call on the builder.
  Node current_node() const;

  // Source lines (Document::line): once keep_lines is called, every node added records
  // the line last given to set_line. Trees built without it store no lines.
  void keep_lines();
  void set_line(uint32_t line);

  // Room for this many nodes and bytes of text, e.g. from a file's size.
  void reserve(size_t nodes, size_t text_bytes);

  void set_document_uri(std::string uri);
  // An attribute declared of type ID (Document::id_attributes).
  void declare_id_attribute(NameId element, NameId attribute);
  // Finishes the tree; the builder is then empty and can start another.
  std::shared_ptr<Document> finish();

 private:
  void start_copied_element(const Node& element, bool as_copy_root);
  common::Status add_attribute(NameId name, StrId prefix, std::string_view value, bool literal);
  void add_text(std::string_view text, bool literal);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace xml
