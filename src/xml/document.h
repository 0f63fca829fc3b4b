// The document tree: every node of one tree lives in a contiguous array in document
// order (a node, then its attributes, then its children's subtrees). A Node is a
// (document, index) handle, cheap to copy; an empty Node is safe to query.
//
// A tree's root may be a document node (parsed files, XSLT result and temporary trees)
// or, for parentless nodes built by XSLT, an element, attribute, text... node.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xml/name_pool.h"

namespace xml {

enum class NodeKind : uint8_t {
  Document,
  Element,
  Attribute,
  Text,
  Comment,
  ProcessingInstruction,
  Namespace,
};

inline constexpr uint32_t kNoNode = UINT32_MAX;

struct NamespaceBinding {
  StrId prefix;  // 0 = default namespace
  StrId uri;     // 0 = undeclaration (xmlns="")
};

struct NodeRecord {
  NodeKind kind;
  uint32_t name = 0;        // NameId: element/attribute name, PI target, namespace prefix
  uint32_t prefix = 0;      // StrId of the prefix as written (elements, attributes)
  uint32_t parent = kNoNode;
  uint32_t end = 0;         // one past the last index of this node's subtree
  uint32_t next_sibling = kNoNode;
  uint32_t prev_sibling = kNoNode;
  uint32_t attr_count = 0;  // attributes are at index+1 .. index+attr_count
  // By kind, one range or the other: the value of a text, comment, PI, attribute or
  // namespace node in the document's text; an element's namespace declarations in its
  // namespaces(). Document nodes use neither.
  uint32_t data_begin = 0;
  uint32_t data_length = 0;
};
static_assert(sizeof(NodeRecord) == 40, "a record per node: keep it small");

class Node;

// An element or attribute name as a tree's name set keeps it.
using NameKey = uint32_t;
inline NameKey element_key(NameId name) { return 2 * name; }
inline NameKey attribute_key(NameId name) { return 2 * name + 1; }

class Document {
 public:
  Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  uint64_t serial() const { return serial_; }  // creation order across the process
  const std::string& document_uri() const { return document_uri_; }
  const std::string& base_uri() const { return base_uri_; }
  void set_document_uri(std::string uri) { document_uri_ = uri; base_uri_ = std::move(uri); }
  void set_base_uri(std::string uri) { base_uri_ = std::move(uri); }

  uint32_t size() const { return static_cast<uint32_t>(nodes_.size()); }
  const NodeRecord& record(uint32_t i) const { return nodes_[i]; }
  std::string_view value(uint32_t i) const {
    const NodeRecord& r = nodes_[i];
    if (r.kind == NodeKind::Element || r.kind == NodeKind::Document) return std::string_view();
    return std::string_view(text_).substr(r.data_begin, r.data_length);
  }
  // Namespace declarations of element i (see Node::declared_namespaces for their count).
  const NamespaceBinding* namespaces(uint32_t i) const { return ns_.data() + nodes_[i].data_begin; }
  // Source line of node i (1-based), 0 when not recorded: only loaders asked to keep
  // lines fill this, so trees that never report locations do not pay for it.
  uint32_t line(uint32_t i) const { return i < lines_.size() ? lines_[i] : 0; }
  // Attributes the internal DTD subset declares of type ID: (element name, attribute name).
  const std::vector<std::pair<NameId, NameId>>& id_attributes() const { return id_attributes_; }
  // Whether some node of the tree has the name key (element_key, attribute_key): one
  // load, so that a path through a name the document lacks can answer before walking.
  bool has_name_key(NameKey key) const {
    return key / 64 < names_.size() && (names_[key / 64] >> (key % 64) & 1) != 0;
  }
  bool has_element_named(NameId name) const { return has_name_key(element_key(name)); }
  bool has_attribute_named(NameId name) const { return has_name_key(attribute_key(name)); }

  Node root() const;

 private:
  friend class TreeBuilder;
  uint64_t serial_;
  std::string document_uri_;
  std::string base_uri_;
  std::vector<NodeRecord> nodes_;
  std::string text_;
  std::vector<NamespaceBinding> ns_;
  std::vector<uint32_t> lines_;  // parallel to nodes_ when lines are kept, else empty
  std::vector<std::pair<NameId, NameId>> id_attributes_;
  std::vector<uint64_t> names_;  // a bit per name key of the tree's nodes
};

using DocumentPtr = std::shared_ptr<const Document>;

class Node {
 public:
  Node() = default;
  Node(const Document* doc, uint32_t index) : doc_(doc), index_(index) {}

  explicit operator bool() const { return doc_ != nullptr; }
  const Document* document() const { return doc_; }
  uint32_t index() const { return index_; }

  // An empty node answers Document, so callers test emptiness (or use is()) first.
  NodeKind kind() const { return doc_ ? rec().kind : NodeKind::Document; }
  bool is(NodeKind k) const { return doc_ && rec().kind == k; }
  NameId name() const { return doc_ ? rec().name : 0; }
  std::string_view local_name() const { return name_pool().local_name(name()); }
  std::string_view namespace_uri() const { return name_pool().ns_uri(name()); }
  std::string_view prefix() const { return doc_ ? name_pool().str(rec().prefix) : std::string_view(); }
  StrId prefix_id() const { return doc_ ? rec().prefix : 0; }
  std::string qualified_name() const;  // prefix:local as written, or local

  Node parent() const { return doc_ ? link(rec().parent) : Node(); }
  Node first_child() const {
    if (!doc_) return Node();
    const NodeRecord& r = rec();
    uint32_t c = index_ + 1 + r.attr_count;
    return (r.kind == NodeKind::Document || r.kind == NodeKind::Element) && c < r.end ? Node(doc_, c) : Node();
  }
  Node last_child() const;
  Node next_sibling() const { return doc_ ? link(rec().next_sibling) : Node(); }
  Node previous_sibling() const { return doc_ ? link(rec().prev_sibling) : Node(); }
  uint32_t attribute_count() const { return doc_ ? rec().attr_count : 0; }
  Node attribute_at(uint32_t i) const { return i < attribute_count() ? Node(doc_, index_ + 1 + i) : Node(); }
  Node attribute(NameId name) const;  // by expanded name; empty if absent
  Node root() const { return doc_ ? Node(doc_, 0) : Node(); }
  uint32_t subtree_end() const { return doc_ ? rec().end : 0; }  // index past the last descendant

  // Text of a text/comment/PI/attribute/namespace node; empty for others.
  std::string_view value() const { return doc_ ? doc_->value(index_) : std::string_view(); }
  // XPath string value: descendant text concatenated for document and element nodes.
  std::string string_value() const;
  void append_string_value(std::string& out) const;

  // In-scope namespaces of an element (nearest declaration wins; undeclarations drop a
  // prefix); always includes xml. Other kinds: those of the parent element.
  std::vector<NamespaceBinding> in_scope_namespaces() const;
  std::optional<std::string_view> lookup_namespace(std::string_view prefix) const;
  // Declarations written on this element itself.
  const NamespaceBinding* declared_namespaces(uint32_t* count) const {
    *count = doc_ && rec().kind == NodeKind::Element ? rec().data_length : 0;
    return doc_ ? doc_->namespaces(index_) : nullptr;
  }

  std::string base_uri() const { return doc_ ? doc_->base_uri() : std::string(); }
  uint32_t line() const { return doc_ ? doc_->line(index_) : 0; }  // 0 = unknown

  friend bool operator==(const Node& a, const Node& b) { return a.doc_ == b.doc_ && a.index_ == b.index_; }
  friend bool operator!=(const Node& a, const Node& b) { return !(a == b); }

  // Total document order: by document creation, then position in the tree. Empty nodes
  // sort first.
  friend bool document_order_less(const Node& a, const Node& b) {
    if (a.doc_ != b.doc_) {
      if (!a.doc_ || !b.doc_) return !a.doc_;
      return a.doc_->serial() < b.doc_->serial();
    }
    return a.index_ < b.index_;
  }
  bool is_ancestor_of(const Node& other) const {
    return doc_ && doc_ == other.doc_ && index_ < other.index_ && other.index_ < rec().end;
  }

 private:
  const NodeRecord& rec() const { return doc_->record(index_); }
  Node link(uint32_t i) const { return doc_ && i != kNoNode ? Node(doc_, i) : Node(); }
  const Document* doc_ = nullptr;
  uint32_t index_ = 0;
};

inline Node Document::root() const { return Node(this, 0); }

// Makes the friend above nameable, e.g. as a sort comparator: xml::document_order_less.
bool document_order_less(const Node& a, const Node& b);

}  // namespace xml
