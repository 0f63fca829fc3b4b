/*
 * Turns a node into XML text, appended piece by piece to one string. A leaf is written directly;
 * for an element or document, serialize walks the node records by index, without recursion, and
 * keeps a stack of elements still waiting for their end tag. This relies on a subtree being one
 * contiguous run of records in document order, with an element's attributes right after it.
 */
#include "xml/serializer.h"

#include <vector>

namespace xml {

namespace {

// A parser turns a literal tab or newline in an attribute into a space, and a literal carriage
// return anywhere into a newline, so these go out as character references to survive a round trip.
// Escaping '>' everywhere keeps "]]>" out of text.
void escape(std::string_view text, bool in_attribute, std::string& out) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (in_attribute) { out += "&quot;"; } else { out += c; }
        break;
      case '\'':
        if (in_attribute) { out += "&apos;"; } else { out += c; }
        break;
      case '\n':
        if (in_attribute) { out += "&#10;"; } else { out += c; }
        break;
      case '\t':
        if (in_attribute) { out += "&#9;"; } else { out += c; }
        break;
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
}

void write_namespace(std::string_view prefix, std::string_view uri, std::string& out) {
  // An empty prefix gives the default declaration; with an empty uri as well it comes out as
  // xmlns="", which undeclares the default namespace.
  out += prefix.empty() ? " xmlns" : " xmlns:";
  out += prefix;
  out += "=\"";
  escape(uri, true, out);
  out += '"';
}

// Leaves the tag unclosed: the caller adds "/>" or ">" once it knows whether there are children.
void write_start_tag(const Node& element, std::string& out) {
  NamePool& pool = name_pool();
  out += '<';
  out += element.qualified_name();
  uint32_t ns_count = 0;
  const NamespaceBinding* decls = element.declared_namespaces(&ns_count);
  for (uint32_t i = 0; i < ns_count; ++i) write_namespace(pool.str(decls[i].prefix), pool.str(decls[i].uri), out);
  for (uint32_t i = 0; i < element.attribute_count(); ++i) {
    Node attr = element.attribute_at(i);
    out += ' ';
    out += attr.qualified_name();
    out += "=\"";
    escape(attr.value(), true, out);
    out += '"';
  }
}

// Writes a leaf node (anything but an element or document).
void write_leaf(const Node& node, std::string& out) {
  switch (node.kind()) {
    case NodeKind::Text:
      escape(node.value(), false, out);
      break;
    case NodeKind::Comment:
      out.append("<!--").append(node.value()).append("-->");
      break;
    case NodeKind::ProcessingInstruction:
      out.append("<?").append(node.local_name());
      if (!node.value().empty()) out.append(" ").append(node.value());
      out.append("?>");
      break;
    case NodeKind::Attribute:  // a parentless attribute, shown as name="value"
      out.append(node.qualified_name()).append("=\"");
      escape(node.value(), true, out);
      out += '"';
      break;
    case NodeKind::Namespace:
      write_namespace(node.local_name(), node.value(), out);
      break;
    default:
      break;
  }
}

}  // namespace

std::string serialize(const Node& node) {
  std::string out;
  if (!node) return out;
  if (!node.is(NodeKind::Element) && !node.is(NodeKind::Document)) {
    write_leaf(node, out);
    return out;
  }
  // Walk the contiguous subtree; `open` holds the elements whose end tag is pending.
  const Document* doc = node.document();
  std::vector<Node> open;
  auto close_until = [&](uint32_t index) {
    // One index can end several nested elements, so this pops until the innermost open one still
    // contains index.
    while (!open.empty() && index >= open.back().subtree_end()) {
      Node element = open.back();
      open.pop_back();
      out.append("</").append(element.qualified_name()).append(">");
    }
  };
  uint32_t i = node.index();
  uint32_t end = node.subtree_end();
  while (i < end) {
    close_until(i);
    Node current(doc, i);
    if (current.is(NodeKind::Element)) {
      write_start_tag(current, out);
      // No record beyond the attributes means no children: an element at index 5 with two
      // attributes and a subtree end of 8 is written as an empty tag.
      if (current.subtree_end() == i + 1 + current.attribute_count()) {
        out += "/>";
      } else {
        out += '>';
        open.push_back(current);
      }
      // Attributes are already in the start tag; stepping over their records keeps write_leaf from
      // writing them again.
      i += 1 + current.attribute_count();
      continue;
    }
    if (!current.is(NodeKind::Document)) write_leaf(current, out);
    ++i;
  }
  // Elements that reach to the end of the subtree have no following record to trigger their end
  // tag.
  close_until(end);
  return out;
}

}  // namespace xml
