/*
 * Decides fn:deep-equal by walking two sequences in step: atomic values go to values_equal and
 * nodes to nodes_deep_equal. The node comparison keeps a work list of pairs, which shallow_equal
 * extends with matching children, and stops at the first difference. Comments and processing
 * instructions are skipped as children but compared when they are items of the sequences.
 */
#include "xpath/functions/deep_equal.h"

#include <vector>

namespace xpath::functions {

namespace {

bool significant_child(const xml::Node& n) {
  return !n.is(xml::NodeKind::Comment) && !n.is(xml::NodeKind::ProcessingInstruction);
}

std::vector<xml::Node> significant_children(const xml::Node& parent) {
  std::vector<xml::Node> out;
  for (xml::Node c = parent.first_child(); c; c = c.next_sibling())
    if (significant_child(c)) out.push_back(c);
  return out;
}

// Attribute order does not matter. Names are unique within an element, so equal counts plus a
// match in b for each attribute of a rule out extras in b.
bool same_attributes(const xml::Node& a, const xml::Node& b) {
  if (a.attribute_count() != b.attribute_count()) return false;
  for (uint32_t i = 0; i < a.attribute_count(); ++i) {
    xml::Node attr = a.attribute_at(i);
    xml::Node other = b.attribute(attr.name());
    if (!other || attr.value() != other.value()) return false;
  }
  return true;
}

// Compares the two nodes' own properties and queues the child pairs still to compare,
// so that deep trees need no recursion.
bool shallow_equal(const xml::Node& a, const xml::Node& b,
                   std::vector<std::pair<xml::Node, xml::Node>>& pending) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case xml::NodeKind::Document:
    case xml::NodeKind::Element: {
      if (a.is(xml::NodeKind::Element) && (a.name() != b.name() || !same_attributes(a, b)))
        return false;
      std::vector<xml::Node> ca = significant_children(a), cb = significant_children(b);
      // Sizes must agree before the loop, which indexes cb by the positions of ca.
      if (ca.size() != cb.size()) return false;
      for (size_t i = 0; i < ca.size(); ++i) pending.emplace_back(ca[i], cb[i]);
      return true;
    }
    case xml::NodeKind::Attribute:
    case xml::NodeKind::ProcessingInstruction:
    case xml::NodeKind::Namespace:
      return a.name() == b.name() && a.value() == b.value();
    case xml::NodeKind::Text:
    case xml::NodeKind::Comment:
      return a.value() == b.value();
  }
  return false;
}

bool nodes_deep_equal(const xml::Node& a, const xml::Node& b) {
  std::vector<std::pair<xml::Node, xml::Node>> pending{{a, b}};
  while (!pending.empty()) {
    // The pair is copied out before the pop, because shallow_equal may grow the vector and a
    // reference into it would dangle.
    auto [x, y] = pending.back();
    pending.pop_back();
    if (!shallow_equal(x, y, pending)) return false;
  }
  return true;
}

}  // namespace

bool deep_equal(const Sequence& a, const Sequence& b, const CompareOptions& options) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const Item& x = a[i];
    const Item& y = b[i];
    if (x.is_node() != y.is_node()) return false;
    if (x.is_node() ? !nodes_deep_equal(x.node(), y.node())
                    : !values_equal(x.atomic(), y.atomic(), options))
      return false;
  }
  return true;
}

}  // namespace xpath::functions
