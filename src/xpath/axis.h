// Walking the axes of our tree. Nodes are visited in axis order (reverse document
// order for the reverse axes); the visitor returns false to stop early.
#pragma once

#include "xml/document.h"
#include "xml/name_pool.h"
#include "xpath/ast.h"

namespace xpath {

// The checks run from cheap to costly: the kind and the pooled name first, the walk over the
// children in document_element_matches last. An unset kind accepts all node kinds.
inline bool NodeTest::matches(const xml::Document* doc, uint32_t index) const {
  const xml::NodeRecord& r = doc->record(index);
  if (kind && r.kind != *kind) return false;
  switch (name_match) {
    case NameMatch::Any: break;
    case NameMatch::Exact:
      if (r.name != name) return false;
      break;
    case NameMatch::Namespace:
      if (xml::name_pool().ns_of(r.name) != ns) return false;
      break;
    case NameMatch::Local:
      if (xml::name_pool().local_of(r.name) != local) return false;
      break;
  }
  if (never_matches) return false;
  if (document_element_test) return document_element_matches(doc, index);
  return true;
}

// Visits the nodes on `axis` from `node` that pass `test`.
template <class Visit>
void walk_axis(Axis axis, const xml::Node& node, const NodeTest& test, Visit&& visit) {
  const xml::Document* doc = node.document();
  const uint32_t i = node.index();
  const xml::NodeRecord& r = doc->record(i);
  // True means the walk goes on: the node failed the test and was skipped, or the visitor accepted
  // it. The loops below therefore stop on a false result.
  auto offer = [&](uint32_t j) { return !test.matches(doc, j) || visit(j); };
  auto is_container = [](xml::NodeKind k) { return k == xml::NodeKind::Document || k == xml::NodeKind::Element; };
  switch (axis) {
    case Axis::Self:
      offer(i);
      return;
    case Axis::Child:
      if (!is_container(r.kind)) return;
      // Attributes are stored right after their element, and end is the index just past a subtree.
      // With i = 5 and two attributes the first child is at 8; jumping to the child's end lands on
      // its next sibling without entering its descendants.
      for (uint32_t c = i + 1 + r.attr_count; c < r.end; c = doc->record(c).end)
        if (!offer(c)) return;
      return;
    case Axis::DescendantOrSelf:
      if (!offer(i)) return;
      [[fallthrough]];
    case Axis::Descendant:
      if (!is_container(r.kind)) return;
      for (uint32_t j = i + 1 + r.attr_count; j < r.end; ++j) {
        const xml::NodeRecord& d = doc->record(j);
        if (d.kind == xml::NodeKind::Element) {
          if (!offer(j)) return;
          // The loop's own ++j then steps to the record after the last attribute. For an element
          // at 10 with three attributes, j becomes 13 and the next visit is 14.
          j += d.attr_count;  // attributes are not descendants
        } else if (!offer(j)) {
          return;
        }
      }
      return;
    case Axis::DescendantOrSelfAttribute:
      if (r.kind == xml::NodeKind::Attribute) {
        offer(i);
        return;
      }
      // A flat scan of the whole subtree. It starts at i + 1, so the node's own attributes are
      // included.
      for (uint32_t j = i + 1; j < r.end; ++j)
        if (doc->record(j).kind == xml::NodeKind::Attribute && !offer(j)) return;
      return;
    case Axis::Attribute:
      if (r.kind != xml::NodeKind::Element) return;
      for (uint32_t a = i + 1; a <= i + r.attr_count; ++a)
        if (!offer(a)) return;
      return;
    case Axis::Parent:
      if (r.parent != xml::kNoNode) offer(r.parent);
      return;
    case Axis::AncestorOrSelf:
      if (!offer(i)) return;
      [[fallthrough]];
    case Axis::Ancestor:
      for (uint32_t p = r.parent; p != xml::kNoNode; p = doc->record(p).parent)
        if (!offer(p)) return;
      return;
    case Axis::FollowingSibling:
      if (r.kind == xml::NodeKind::Attribute || r.kind == xml::NodeKind::Namespace) return;
      for (uint32_t s = r.next_sibling; s != xml::kNoNode; s = doc->record(s).next_sibling)
        if (!offer(s)) return;
      return;
    case Axis::PrecedingSibling:
      if (r.kind == xml::NodeKind::Attribute || r.kind == xml::NodeKind::Namespace) return;
      for (uint32_t s = r.prev_sibling; s != xml::kNoNode; s = doc->record(s).prev_sibling)
        if (!offer(s)) return;
      return;
    case Axis::Following: {
      // An attribute has no subtree to skip, and its owner's content follows it in document order,
      // so the scan begins right behind it. For other nodes r.end leaves out the descendants.
      uint32_t start = r.kind == xml::NodeKind::Attribute ? i + 1 : r.end;
      for (uint32_t j = start; j < doc->size(); ++j) {
        const xml::NodeRecord& d = doc->record(j);
        if (d.kind == xml::NodeKind::Attribute) continue;
        if (!offer(j)) return;
      }
      return;
    }
    case Axis::Preceding:
      // The test-then-decrement form visits i - 1 down to 0 without wrapping the unsigned index. A
      // record whose end lies beyond i contains the node: with i = 7, a record at 3 ending at 10
      // is an ancestor, while one at 4 ending at 6 precedes.
      for (uint32_t j = i; j-- > 0;) {
        const xml::NodeRecord& d = doc->record(j);
        if (d.kind == xml::NodeKind::Attribute || d.end > i) continue;  // attributes, ancestors
        if (!offer(j)) return;
      }
      return;
  }
}

}  // namespace xpath
