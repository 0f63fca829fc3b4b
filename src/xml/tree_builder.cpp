#include "xml/tree_builder.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace xml {

namespace {

struct OpenNode {
  uint32_t index;
  uint32_t last_child = kNoNode;
};

}  // namespace

struct TreeBuilder::Impl {
  std::shared_ptr<Document> doc;
  std::vector<OpenNode> open;  // the open document/element nodes, outermost first
  std::string document_uri;
  std::vector<std::pair<NameId, NameId>> id_attributes;
  bool keep_lines = false;
  uint32_t line = 0;
  // Literal values by the address they were given from, with where they were stored: a
  // stylesheet writes the same literal (an assertion's test, a rule's context, some
  // message) into every report element, and the copies then share one stored value.
  // Computed values come from short-lived buffers whose address says nothing, so they
  // are not looked up.
  // Open addressing on the address, grown at half full; a free slot has no key.
  struct SharedValue {
    const char* key = nullptr;
    uint32_t begin = 0;
  };
  std::vector<SharedValue> shared_values;
  size_t shared_count = 0;

  Document& document() {
    if (!doc) [[unlikely]] make_document();
    return *doc;
  }
  [[gnu::noinline]] void make_document() { doc = std::make_shared<Document>(); }

  static size_t slot_of(const char* key, size_t mask) {
    auto a = reinterpret_cast<uintptr_t>(key);
    return static_cast<size_t>((a ^ (a >> 17)) * 0x9E3779B97F4A7C15ull >> 20) & mask;
  }

  // The slot of key: where it is, or the free one where it goes.
  SharedValue& shared_slot(const char* key) {
    if (shared_values.empty() || 2 * (shared_count + 1) > shared_values.size()) {
      std::vector<SharedValue> old = std::move(shared_values);
      shared_values.assign(old.empty() ? 64 : old.size() * 2, SharedValue{});
      size_t mask = shared_values.size() - 1;
      for (const SharedValue& v : old) {
        if (!v.key) continue;
        size_t i = slot_of(v.key, mask);
        while (shared_values[i].key) i = (i + 1) & mask;
        shared_values[i] = v;
      }
    }
    size_t mask = shared_values.size() - 1;
    size_t i = slot_of(key, mask);
    while (shared_values[i].key && shared_values[i].key != key) i = (i + 1) & mask;
    return shared_values[i];
  }
  std::vector<NodeRecord>& nodes() { return document().nodes_; }

  // A parentless root that is complete takes no further nodes.
  bool root_closed() const { return open.empty() && doc && !doc->nodes_.empty(); }

  bool top_is_element() const {
    return !open.empty() && doc->nodes_[open.back().index].kind == NodeKind::Element;
  }
  bool top_has_children() const { return !open.empty() && open.back().last_child != kNoNode; }

  std::string_view store_text(std::string_view text, NodeRecord& r) {
    std::string& buffer = document().text_;
    r.data_begin = static_cast<uint32_t>(buffer.size());
    r.data_length = static_cast<uint32_t>(text.size());
    buffer.append(text);
    return text;
  }

  // Merges text into a text node: its value grows at the tail of the text buffer, where
  // a shared value is moved first.
  void append_to_text(NodeRecord& r, std::string_view text) {
    std::string& buffer = doc->text_;
    if (r.data_begin + r.data_length != buffer.size()) {
      buffer.reserve(buffer.size() + r.data_length + text.size());
      uint32_t begin = static_cast<uint32_t>(buffer.size());
      buffer.append(buffer.data() + r.data_begin, r.data_length);
      r.data_begin = begin;
    }
    buffer.append(text);
    r.data_length += static_cast<uint32_t>(text.size());
  }

  // Literals are shared from a few bytes on: below that the look-up costs more than the
  // copy saves.
  static constexpr size_t kSharedLiteral = 16;
  static bool worth_sharing(std::string_view value, bool literal) {
    return literal && value.size() >= kSharedLiteral;
  }

  void store_value(std::string_view value, NodeRecord& r, bool literal) {
    if (worth_sharing(value, literal)) {
      share_value(value, r);
    } else {
      store_text(value, r);
    }
  }

  // Points the record at an equal value stored earlier from the same address, or stores
  // the value and remembers where.
  void share_value(std::string_view value, NodeRecord& r) {
    const std::string& buffer = document().text_;
    SharedValue& slot = shared_slot(value.data());
    if (slot.key && buffer.size() - slot.begin >= value.size() &&
        std::memcmp(buffer.data() + slot.begin, value.data(), value.size()) == 0) {
      r.data_begin = slot.begin;
      r.data_length = static_cast<uint32_t>(value.size());
      return;
    }
    store_text(value, r);
    if (!slot.key) ++shared_count;
    slot = SharedValue{value.data(), r.data_begin};
  }

  // Inline: the loader adds every node of a parsed file through here.
  [[gnu::always_inline]] void push_record(const NodeRecord& r) {
    Document& d = document();
    d.nodes_.push_back(r);
    if (keep_lines) d.lines_.push_back(line);
  }

  // Appends a record as the next child of the open node (or as the root); returns its
  // index, or kNoNode when there is nowhere to put it.
  [[gnu::always_inline]] uint32_t add_child(NodeKind kind, NameId name, StrId prefix, std::string_view value) {
    if (root_closed()) return kNoNode;
    std::vector<NodeRecord>& records = nodes();
    uint32_t index = static_cast<uint32_t>(records.size());
    NodeRecord r{};
    r.kind = kind;
    r.name = name;
    r.prefix = prefix;
    r.end = index + 1;
    if (!open.empty()) {
      OpenNode& parent = open.back();
      r.parent = parent.index;
      r.prev_sibling = parent.last_child;
      if (parent.last_child != kNoNode) records[parent.last_child].next_sibling = index;
      parent.last_child = index;
    }
    if (kind != NodeKind::Element && kind != NodeKind::Document) store_text(value, r);
    push_record(r);
    return index;
  }

  void note_name(NameKey key) {
    std::vector<uint64_t>& bits = doc->names_;
    if (key / 64 >= bits.size()) bits.resize(key / 64 + 1);
    bits[key / 64] |= uint64_t{1} << (key % 64);
  }

  void close_top() {
    std::vector<NodeRecord>& records = nodes();
    records[open.back().index].end = static_cast<uint32_t>(records.size());
    open.pop_back();
  }

  void reset() {
    doc.reset();
    open.clear();
    document_uri.clear();
    id_attributes.clear();
    shared_values.clear();
    shared_count = 0;
    keep_lines = false;
    line = 0;
  }
};

TreeBuilder::TreeBuilder() : impl_(std::make_unique<Impl>()) {}
TreeBuilder::~TreeBuilder() = default;

void TreeBuilder::start_document() {
  uint32_t index = impl_->add_child(NodeKind::Document, 0, 0, {});
  if (index != kNoNode) impl_->open.push_back({index});
}

void TreeBuilder::end_document() {
  if (!impl_->open.empty() && impl_->doc->nodes_[impl_->open.back().index].kind == NodeKind::Document) {
    impl_->close_top();
  }
}

// Flattened, as the other calls a parse makes per node: the vector and string appends
// inline, where out of line they cost as much again as the rest.
[[gnu::flatten]] void TreeBuilder::start_element(NameId name, StrId prefix) {
  uint32_t index = impl_->add_child(NodeKind::Element, name, prefix, {});
  if (index == kNoNode) return;
  impl_->open.push_back({index});
  impl_->note_name(element_key(name));
}

[[gnu::flatten]] void TreeBuilder::end_element() {
  if (impl_->top_is_element()) impl_->close_top();
}

void TreeBuilder::namespace_declaration(StrId prefix, StrId uri) {
  if (!impl_->top_is_element() || impl_->top_has_children()) return;
  Document& doc = impl_->document();
  NodeRecord& element = doc.nodes_[impl_->open.back().index];
  // The open element's declarations are the last entries of ns_, since no other element
  // has started since it.
  for (uint32_t i = element.data_begin; i < element.data_begin + element.data_length; ++i) {
    if (doc.ns_[i].prefix == prefix) {
      doc.ns_[i].uri = uri;
      return;
    }
  }
  if (element.data_length == 0) element.data_begin = static_cast<uint32_t>(doc.ns_.size());
  doc.ns_.push_back({prefix, uri});
  ++element.data_length;
}

common::Status TreeBuilder::attribute(NameId name, StrId prefix, std::string_view value) {
  return add_attribute(name, prefix, value, false);
}

common::Status TreeBuilder::literal_attribute(NameId name, StrId prefix, std::string_view value) {
  return add_attribute(name, prefix, value, true);
}

[[gnu::flatten]] common::Status TreeBuilder::add_attribute(NameId name, StrId prefix, std::string_view value,
                                                             bool literal) {
  Impl& impl = *impl_;
  if (impl.open.empty()) {
    // A parentless attribute is a tree of its own.
    if (impl.add_child(NodeKind::Attribute, name, prefix, value) != kNoNode) impl.note_name(attribute_key(name));
    return common::Status::success();
  }
  if (!impl.top_is_element()) {
    return common::make_error("XTDE0420", "an attribute cannot be a child of a document node");
  }
  if (impl.top_has_children()) {
    return common::make_error("XTDE0410", "attribute '" + std::string(name_pool().local_name(name)) +
                                              "' added after the element's children");
  }
  std::vector<NodeRecord>& records = impl.nodes();
  uint32_t element_index = impl.open.back().index;
  NodeRecord& element = records[element_index];
  for (uint32_t i = element_index + 1; i <= element_index + element.attr_count; ++i) {
    if (records[i].name == name) {  // the later attribute of a name replaces the earlier
      records[i].prefix = prefix;
      impl.store_value(value, records[i], literal);
      return common::Status::success();
    }
  }
  uint32_t index = static_cast<uint32_t>(records.size());
  NodeRecord r{};
  r.kind = NodeKind::Attribute;
  r.name = name;
  r.prefix = prefix;
  r.parent = element_index;
  r.end = index + 1;
  impl.store_value(value, r, literal);
  impl.push_record(r);
  ++records[element_index].attr_count;
  impl.note_name(attribute_key(name));
  return common::Status::success();
}

void TreeBuilder::standalone_text(std::string_view text) {
  Impl& impl = *impl_;
  if (!text.empty() || !impl.open.empty() || (impl.doc && !impl.doc->nodes_.empty())) return this->text(text);
  impl.add_child(NodeKind::Text, 0, 0, text);
}

void TreeBuilder::text(std::string_view text) { add_text(text, false); }
void TreeBuilder::literal_text(std::string_view text) { add_text(text, true); }

[[gnu::flatten]] void TreeBuilder::add_text(std::string_view text, bool literal) {
  if (text.empty()) return;
  Impl& impl = *impl_;
  // Inside an open node (the usual case, and every text of a parsed file) the document
  // and its records exist, and the new node is the open node's next child.
  if (!impl.open.empty() && !Impl::worth_sharing(text, literal)) [[likely]] {
    std::vector<NodeRecord>& records = impl.doc->nodes_;
    uint32_t index = static_cast<uint32_t>(records.size());
    OpenNode& parent = impl.open.back();
    if (parent.last_child == index - 1 && records[index - 1].kind == NodeKind::Text) {
      impl.append_to_text(records[index - 1], text);
      return;
    }
    NodeRecord r{};
    r.kind = NodeKind::Text;
    r.end = index + 1;
    r.parent = parent.index;
    r.prev_sibling = parent.last_child;
    if (parent.last_child != kNoNode) records[parent.last_child].next_sibling = index;
    parent.last_child = index;
    impl.store_text(text, r);
    impl.push_record(r);
    return;
  }
  if (impl.doc && !impl.doc->nodes_.empty()) {
    std::vector<NodeRecord>& records = impl.doc->nodes_;
    uint32_t last = static_cast<uint32_t>(records.size() - 1);
    // Merge with a text node that is the previous sibling (or the parentless root).
    bool mergeable = impl.open.empty() ? last == 0 : impl.open.back().last_child == last;
    if (mergeable && records[last].kind == NodeKind::Text) {
      impl.append_to_text(records[last], text);
      return;
    }
  }
  if (!Impl::worth_sharing(text, literal)) {
    impl.add_child(NodeKind::Text, 0, 0, text);
    return;
  }
  uint32_t index = impl.add_child(NodeKind::Text, 0, 0, {});
  if (index != kNoNode) impl.share_value(text, impl.doc->nodes_[index]);
}

void TreeBuilder::comment(std::string_view text) { impl_->add_child(NodeKind::Comment, 0, 0, text); }

void TreeBuilder::processing_instruction(NameId target, std::string_view data) {
  impl_->add_child(NodeKind::ProcessingInstruction, target, 0, data);
}

void TreeBuilder::namespace_node(StrId prefix, std::string_view uri) {
  NamePool& pool = name_pool();
  if (impl_->top_is_element()) {
    namespace_declaration(prefix, pool.intern(uri));
    return;
  }
  if (!impl_->open.empty()) return;  // a document node has no namespace nodes
  impl_->add_child(NodeKind::Namespace, pool.name(StrId{0}, prefix), 0, uri);
}

namespace {

// Records and declarations are read by value: the source may be the tree being built,
// whose arrays grow while copying.
std::vector<NamespaceBinding> declarations_of(const Node& element) {
  uint32_t count = 0;
  const NamespaceBinding* decls = element.declared_namespaces(&count);
  return std::vector<NamespaceBinding>(decls, decls + count);
}

}  // namespace

void TreeBuilder::start_copied_element(const Node& element, bool as_copy_root) {
  start_element(element.name(), element.document()->record(element.index()).prefix);
  if (as_copy_root) {
    // The copy carries every namespace in scope at the original so it stands alone; where
    // the original has no default namespace but the new parent has one, it is undeclared.
    NamePool& pool = name_pool();
    StrId xml_prefix = pool.intern("xml");
    bool has_default = false;
    for (const NamespaceBinding& b : element.in_scope_namespaces()) {
      if (b.prefix == xml_prefix) continue;
      has_default = has_default || b.prefix == 0;
      namespace_declaration(b.prefix, b.uri);
    }
    if (!has_default && current_node().parent().lookup_namespace("")) namespace_declaration(0, 0);
  } else {
    for (const NamespaceBinding& b : declarations_of(element)) namespace_declaration(b.prefix, b.uri);
  }
  for (uint32_t i = 0; i < element.attribute_count(); ++i) {
    Node attr = element.attribute_at(i);
    NodeRecord r = attr.document()->record(attr.index());
    (void)literal_attribute(r.name, r.prefix, attr.value());
  }
}

common::Status TreeBuilder::copy_node(const Node& node) {
  if (!node) return common::Status::success();
  const Document* source = node.document();
  switch (node.kind()) {
    case NodeKind::Attribute: {
      NodeRecord r = source->record(node.index());
      return literal_attribute(r.name, r.prefix, node.value());
    }
    case NodeKind::Namespace:
      namespace_node(name_pool().local_of(node.name()), node.value());
      return common::Status::success();
    case NodeKind::Text:
      text(node.value());
      return common::Status::success();
    case NodeKind::Comment:
      comment(node.value());
      return common::Status::success();
    case NodeKind::ProcessingInstruction:
      processing_instruction(node.name(), node.value());
      return common::Status::success();
    case NodeKind::Document:
    case NodeKind::Element:
      break;
  }

  bool copy_document_node = node.is(NodeKind::Document) && impl_->open.empty();
  if (copy_document_node) {
    start_document();
  } else if (node.is(NodeKind::Element)) {
    start_copied_element(node, true);
  }
  // Walk the contiguous subtree without recursion: `ends` holds the subtree ends of the
  // elements opened by this copy.
  uint32_t first = node.index() + 1 + node.attribute_count();
  uint32_t end = node.subtree_end();
  std::vector<uint32_t> ends;
  for (uint32_t i = first; i < end;) {
    while (!ends.empty() && i >= ends.back()) {
      end_element();
      ends.pop_back();
    }
    Node child(source, i);
    NodeRecord r = source->record(i);
    switch (r.kind) {
      case NodeKind::Element:
        start_copied_element(child, false);
        ends.push_back(r.end);
        i += 1 + r.attr_count;
        continue;
      case NodeKind::Text:
        text(child.value());
        break;
      case NodeKind::Comment:
        comment(child.value());
        break;
      case NodeKind::ProcessingInstruction:
        processing_instruction(r.name, child.value());
        break;
      default:
        break;
    }
    ++i;
  }
  for (size_t k = 0; k < ends.size(); ++k) end_element();
  if (copy_document_node) {
    end_document();
  } else if (node.is(NodeKind::Element)) {
    end_element();
  }
  return common::Status::success();
}

bool TreeBuilder::element_open() const { return impl_->top_is_element(); }
bool TreeBuilder::has_children() const { return impl_->top_has_children(); }

uint32_t TreeBuilder::depth() const {
  uint32_t depth = static_cast<uint32_t>(impl_->open.size());
  if (depth > 0 && impl_->doc->nodes_[impl_->open.front().index].kind == NodeKind::Document) --depth;
  return depth;
}

Node TreeBuilder::current_node() const {
  return impl_->open.empty() ? Node() : Node(impl_->doc.get(), impl_->open.back().index);
}

void TreeBuilder::reserve(size_t nodes, size_t text_bytes) {
  Document& doc = impl_->document();
  doc.nodes_.reserve(nodes);
  doc.text_.reserve(text_bytes);
  if (impl_->keep_lines) doc.lines_.reserve(nodes);
}

void TreeBuilder::keep_lines() { impl_->keep_lines = true; }
void TreeBuilder::set_line(uint32_t line) { impl_->line = line; }

void TreeBuilder::set_document_uri(std::string uri) { impl_->document_uri = std::move(uri); }

void TreeBuilder::declare_id_attribute(NameId element, NameId attribute) {
  impl_->id_attributes.emplace_back(element, attribute);
}

std::shared_ptr<Document> TreeBuilder::finish() {
  Impl& impl = *impl_;
  while (!impl.open.empty()) impl.close_top();
  Document& doc = impl.document();
  if (doc.nodes_.empty()) {  // nothing was added: an empty document node
    start_document();
    end_document();
  }
  if (!impl.document_uri.empty()) doc.set_document_uri(impl.document_uri);
  doc.id_attributes_ = std::move(impl.id_attributes);
  std::shared_ptr<Document> result = std::move(impl.doc);
  impl.reset();
  return result;
}

}  // namespace xml
