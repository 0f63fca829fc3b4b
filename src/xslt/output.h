// Destinations of a sequence constructor's result. Instructions emit events (start an
// element, add an attribute, some text, an item); the destination turns them into
// content of a tree under construction, into a sequence of items, or into the string
// value of a simple-content node.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "xml/tree_builder.h"
#include "xpath/context.h"
#include "xpath/item.h"

namespace xslt {

class Output {
 public:
  virtual ~Output() = default;
  virtual common::Status start_document() = 0;
  virtual common::Status end_document() = 0;
  virtual common::Status start_element(xml::NameId name, xml::StrId prefix) = 0;
  virtual common::Status end_element() = 0;
  virtual common::Status namespace_node(xml::StrId prefix, xml::StrId uri) = 0;
  // The namespace nodes a literal result element copies, as one set: the set's address
  // stays the same for the life of the stylesheet, so a destination may remember that
  // it adds nothing where it was already all in scope.
  using NamespaceSet = std::vector<std::pair<xml::StrId, xml::StrId>>;
  virtual common::Status namespace_nodes(const NamespaceSet& set) {
    for (const auto& [prefix, uri] : set) TRY(namespace_node(prefix, uri));
    return common::Status::success();
  }
  virtual common::Status attribute(xml::NameId name, xml::StrId prefix, std::string_view value) = 0;
  virtual common::Status text(std::string_view text) = 0;
  // An attribute value or text that the stylesheet holds and keeps in place for the whole
  // transformation: a tree may store it once however often it is written.
  virtual common::Status literal_attribute(xml::NameId name, xml::StrId prefix, std::string_view value) {
    return attribute(name, prefix, value);
  }
  virtual common::Status literal_text(std::string_view text) { return this->text(text); }
  virtual common::Status comment(std::string_view text) = 0;
  virtual common::Status processing_instruction(xml::NameId target, std::string_view data) = 0;
  // An item of the result sequence: atomic values become text (adjacent ones separated
  // by a space), nodes are copied.
  virtual common::Status item(const xpath::Item& item) = 0;
  // item() for xsl:copy-of copy-namespaces="no": copied elements keep only the
  // namespaces their names need.
  virtual common::Status item_without_namespaces(const xpath::Item& i) { return item(i); }
  common::Status items(const xpath::Sequence& seq) {
    for (const xpath::Item& i : seq) TRY(item(i));
    return common::Status::success();
  }
};

// Content of a tree under construction, with namespace fixup: every element and
// attribute name gets the declaration its prefix needs.
class TreeOutput : public Output {
 public:
  explicit TreeOutput(xml::TreeBuilder& builder) : builder_(builder) {}
  common::Status start_document() override;
  common::Status end_document() override;
  common::Status start_element(xml::NameId name, xml::StrId prefix) override;
  common::Status end_element() override;
  common::Status namespace_node(xml::StrId prefix, xml::StrId uri) override;
  common::Status namespace_nodes(const NamespaceSet& set) override;
  common::Status attribute(xml::NameId name, xml::StrId prefix, std::string_view value) override;
  common::Status text(std::string_view text) override;
  common::Status literal_attribute(xml::NameId name, xml::StrId prefix, std::string_view value) override;
  common::Status literal_text(std::string_view text) override;
  common::Status comment(std::string_view text) override;
  common::Status processing_instruction(xml::NameId target, std::string_view data) override;
  common::Status item(const xpath::Item& item) override;
  common::Status item_without_namespaces(const xpath::Item& item) override;

 private:
  // A namespace set found wholly in scope: on another element of the same namespace
  // under the same scope it declares nothing again.
  struct InScopeSet {
    const NamespaceSet* set = nullptr;
    uint64_t scope = 0;
    xml::StrId element_uri = 0;
  };
  static constexpr size_t kInScopeSets = 256;
  // A prefix's binding as last looked up under a scope (see scope_).
  struct Lookup {
    uint64_t scope = UINT64_MAX;
    xml::StrId prefix = 0;
    std::optional<xml::StrId> uri;
  };
  static constexpr size_t kLookups = 16;

  common::Status add_attribute(xml::NameId name, xml::StrId prefix, std::string_view value, bool literal);
  std::optional<xml::StrId> lookup(xml::StrId prefix) const;
  void declare(xml::StrId prefix, xml::StrId uri);
  bool declared_on_open_element(xml::StrId prefix) const;
  bool directly_inside_document() const;
  common::Status copy(const xml::Node& node);
  common::Status copy_element(const xml::Node& element, bool outermost, bool with_namespaces);

  xml::TreeBuilder& builder_;
  std::vector<std::pair<xml::StrId, xml::StrId>> bindings_;  // prefix, uri
  // Per open element: bindings_ size and scope_ at its start, its name's prefix and URI.
  struct OpenElement {
    size_t mark;
    uint64_t scope;
    xml::StrId prefix;
    xml::StrId uri;
  };
  std::vector<OpenElement> open_;
  // Names the content of bindings_: a fresh number for every declaration, the enclosing
  // element's number back when an element closes.
  uint64_t scope_ = 0;
  uint64_t last_scope_ = 0;
  std::unique_ptr<InScopeSet[]> in_scope_sets_;
  mutable std::array<Lookup, kLookups> lookups_{};
  uint32_t document_depth_ = 0;  // nested document nodes merged into the content
  std::vector<uint32_t> document_marks_;  // open-element depth at each nested document
  bool previous_atomic_ = false;
};

// The items of a sequence: nodes built at the top level become parentless nodes (or
// document nodes) of their own small trees.
class SequenceOutput : public Output {
 public:
  explicit SequenceOutput(xpath::DynamicContext& dynamic) : dynamic_(dynamic) {}
  common::Status start_document() override;
  common::Status end_document() override;
  common::Status start_element(xml::NameId name, xml::StrId prefix) override;
  common::Status end_element() override;
  common::Status namespace_node(xml::StrId prefix, xml::StrId uri) override;
  common::Status namespace_nodes(const NamespaceSet& set) override;
  common::Status attribute(xml::NameId name, xml::StrId prefix, std::string_view value) override;
  common::Status text(std::string_view text) override;
  common::Status literal_attribute(xml::NameId name, xml::StrId prefix, std::string_view value) override;
  common::Status literal_text(std::string_view text) override;
  common::Status comment(std::string_view text) override;
  common::Status processing_instruction(xml::NameId target, std::string_view data) override;
  common::Status item(const xpath::Item& item) override;
  common::Status item_without_namespaces(const xpath::Item& item) override;

  xpath::Sequence take() { return std::move(result_); }

 private:
  void begin_node();
  void end_node();

  xpath::DynamicContext& dynamic_;
  xpath::Sequence result_;
  std::unique_ptr<xml::TreeBuilder> builder_;
  std::unique_ptr<TreeOutput> nested_;
  uint32_t depth_ = 0;
};

// The string value of an attribute, text, comment, PI or namespace node built from a
// sequence constructor: text nodes merged, empty ones dropped, everything atomized and
// joined with the separator.
class SimpleContentOutput : public Output {
 public:
  SimpleContentOutput(xpath::DynamicContext& dynamic, std::string separator)
      : dynamic_(dynamic), separator_(std::move(separator)) {}
  common::Status start_document() override;
  common::Status end_document() override;
  common::Status start_element(xml::NameId name, xml::StrId prefix) override;
  common::Status end_element() override;
  common::Status namespace_node(xml::StrId prefix, xml::StrId uri) override;
  common::Status attribute(xml::NameId name, xml::StrId prefix, std::string_view value) override;
  common::Status text(std::string_view text) override;
  common::Status literal_text(std::string_view text) override;
  common::Status comment(std::string_view text) override;
  common::Status processing_instruction(xml::NameId target, std::string_view data) override;
  common::Status item(const xpath::Item& item) override;

  std::string take();

 private:
  // The value is written as it comes: a separator before each piece but the first,
  // adjacent text merged into one piece, and a text piece that stays empty dropped.
  void text_piece(std::string_view s);
  void start_piece();
  void item_piece(const xpath::Item& item);
  SequenceOutput& nested();

  xpath::DynamicContext& dynamic_;
  std::string separator_;
  std::string value_;
  bool first_ = true;         // no piece written yet
  bool in_text_ = false;      // the last piece was text
  bool text_written_ = false; // ... and it has begun in value_
  std::unique_ptr<SequenceOutput> nested_;
  uint32_t depth_ = 0;
};

// Joins the string values of a sequence with a separator after merging adjacent text
// nodes and dropping empty ones (simple content from a select expression).
std::string simple_content(const xpath::Sequence& seq, std::string_view separator);

}  // namespace xslt
