#include "xml/document.h"

#include <algorithm>
#include <atomic>

namespace xml {

namespace {

// Creation order of documents, also of those that threads of one transformation build
// at once.
uint64_t next_document_serial() {
  static std::atomic<uint64_t> counter{0};
  return ++counter;
}

bool has_children_kind(NodeKind kind) { return kind == NodeKind::Document || kind == NodeKind::Element; }

// Calls visit(binding) for the namespace declarations of the nearest element at or above
// node, then of each enclosing element, until visit returns false.
template <class Visit>
void visit_declarations_outward(Node node, Visit&& visit) {
  while (node && !node.is(NodeKind::Element)) node = node.parent();
  for (; node && node.is(NodeKind::Element); node = node.parent()) {
    uint32_t count = 0;
    const NamespaceBinding* decls = node.declared_namespaces(&count);
    for (uint32_t i = 0; i < count; ++i)
      if (!visit(decls[i])) return;
  }
}

}  // namespace

Document::Document() : serial_(next_document_serial()) {}

std::string Node::qualified_name() const {
  if (!doc_) return std::string();
  std::string_view local = local_name();
  std::string_view pfx = prefix();
  if (pfx.empty()) return std::string(local);
  std::string out;
  out.reserve(pfx.size() + 1 + local.size());
  out.append(pfx).append(1, ':').append(local);
  return out;
}

Node Node::last_child() const {
  Node child = first_child();
  if (!child) return child;
  while (true) {
    Node next = child.next_sibling();
    if (!next) return child;
    child = next;
  }
}

Node Node::attribute(NameId attr_name) const {
  uint32_t count = attribute_count();
  for (uint32_t i = 0; i < count; ++i) {
    if (doc_->record(index_ + 1 + i).name == attr_name) return Node(doc_, index_ + 1 + i);
  }
  return Node();
}

std::string Node::string_value() const {
  std::string out;
  append_string_value(out);
  return out;
}

void Node::append_string_value(std::string& out) const {
  if (!doc_) return;
  const NodeRecord& r = rec();
  if (!has_children_kind(r.kind)) {
    out.append(doc_->value(index_));
    return;
  }
  // Descendants are contiguous, so the text of a subtree is the Text records in its range.
  for (uint32_t i = index_ + 1; i < r.end; ++i) {
    if (doc_->record(i).kind == NodeKind::Text) out.append(doc_->value(i));
  }
}

std::vector<NamespaceBinding> Node::in_scope_namespaces() const {
  std::vector<NamespaceBinding> result;
  // Nearest declaration of a prefix wins; an undeclaration is kept while walking (so that
  // outer declarations of that prefix stay hidden) and dropped at the end.
  visit_declarations_outward(*this, [&](const NamespaceBinding& decl) {
    bool seen = std::any_of(result.begin(), result.end(),
                            [&](const NamespaceBinding& b) { return b.prefix == decl.prefix; });
    if (!seen) result.push_back(decl);
    return true;
  });
  std::erase_if(result, [](const NamespaceBinding& b) { return b.uri == 0; });
  NamePool& pool = name_pool();
  StrId xml_prefix = pool.intern("xml");
  if (std::none_of(result.begin(), result.end(), [&](const NamespaceBinding& b) { return b.prefix == xml_prefix; })) {
    result.push_back({xml_prefix, pool.intern(kXmlNs)});
  }
  return result;
}

std::optional<std::string_view> Node::lookup_namespace(std::string_view pfx) const {
  if (pfx == "xml") return kXmlNs;
  NamePool& pool = name_pool();
  std::optional<std::string_view> uri;
  visit_declarations_outward(*this, [&](const NamespaceBinding& decl) {
    if (pool.str(decl.prefix) != pfx) return true;
    if (decl.uri != 0) uri = pool.str(decl.uri);  // an undeclaration leaves the prefix unbound
    return false;
  });
  return uri;
}

}  // namespace xml
