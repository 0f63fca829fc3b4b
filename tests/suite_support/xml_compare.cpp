/*
 * Turns an XPath result into XML text, parses that and the expected text inside identical wrapper
 * elements, and compares what the wrappers contain. xml_matches drives the flow:
 * serialize_sequence and inherited_declarations prepare the result, without_declaration prepares
 * the expected text, and parse_fragment turns each into a tree. Comparison then walks both trees
 * in step, first exactly and, if that fails, without whitespace-only text nodes.
 */
#include "xml_compare.h"

#include <algorithm>
#include <vector>

#include "common/whitespace.h"
#include "xml/loader.h"
#include "xml/name_pool.h"
#include "xml/serializer.h"

namespace suite {
namespace {

// An XML declaration may stand only at the start of a document, so it must go before the text is
// put inside a wrapper. Text without a complete declaration comes back unchanged, leading
// whitespace included.
std::string without_declaration(std::string s) {
  size_t start = s.find_first_not_of(" \t\r\n");
  if (start != std::string::npos && s.compare(start, 5, "<?xml") == 0) {
    size_t end = s.find("?>", start);
    if (end != std::string::npos) return s.substr(end + 2);
  }
  return s;
}

std::string escape_text(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '<') out += "&lt;";
    else if (c == '&') out += "&amp;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

// Neighbouring atomic values are separated by one space, and a node breaks the run: 1, 2, <a/>, 3
// gives "1 2<a/>3".
std::string serialize_sequence(const xpath::Sequence& result) {
  std::string out;
  bool previous_atomic = false;
  for (const xpath::Item& item : result) {
    if (item.is_node()) {
      out += without_declaration(xml::serialize(item.node()));
      previous_atomic = false;
    } else {
      if (previous_atomic) out += ' ';
      // The text is parsed again later, so an atomic "<b>" has to be escaped to come back as text
      // and not as an element.
      out += escape_text(item.atomic().to_string());
      previous_atomic = true;
    }
  }
  return out;
}

bool whitespace_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(), common::is_xml_whitespace);
}

struct Comparison {
  bool ignore_prefixes;
  bool ignore_whitespace_text;

  std::vector<xml::Node> children(const xml::Node& n) const {
    std::vector<xml::Node> out;
    for (xml::Node c = n.first_child(); c; c = c.next_sibling()) {
      // Skipped nodes never reach the size check in same_children, so indentation on one side
      // alone does not shift the pairing.
      if (ignore_whitespace_text && c.is(xml::NodeKind::Text) && whitespace_only(c.value())) continue;
      out.push_back(c);
    }
    return out;
  }

  bool same_attributes(const xml::Node& a, const xml::Node& b) const {
    // Names are unique within an element, so equal counts plus a match in b for each attribute of
    // a prove the sets equal, in whatever order they were written.
    if (a.attribute_count() != b.attribute_count()) return false;
    for (uint32_t i = 0; i < a.attribute_count(); ++i) {
      xml::Node x = a.attribute_at(i);
      xml::Node y = b.attribute(x.name());
      if (!y || x.value() != y.value()) return false;
    }
    return true;
  }

  bool same(const xml::Node& a, const xml::Node& b) const {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
      case xml::NodeKind::Element:
        if (a.name() != b.name()) return false;
        if (!ignore_prefixes && a.prefix() != b.prefix()) return false;
        if (!same_attributes(a, b)) return false;
        return same_children(a, b);
      case xml::NodeKind::Document:
        return same_children(a, b);
      case xml::NodeKind::ProcessingInstruction:
        return a.name() == b.name() && a.value() == b.value();
      default:
        return a.value() == b.value();
    }
  }

  bool same_children(const xml::Node& a, const xml::Node& b) const {
    std::vector<xml::Node> x = children(a), y = children(b);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (!same(x[i], y[i])) return false;
    }
    return true;
  }
};

// The serialiser writes only the declarations made on the nodes it writes, so the
// namespaces a result element inherits are declared on the wrapper around it.
std::string inherited_declarations(const xpath::Sequence& result) {
  std::string out;
  std::vector<xml::StrId> declared;
  for (const xpath::Item& item : result) {
    if (!item.is_node() || !item.node().is(xml::NodeKind::Element)) continue;
    for (const xml::NamespaceBinding& b : item.node().in_scope_namespaces()) {
      // Declaring a prefix twice on the wrapper would make it ill-formed, so the first binding
      // found for a prefix is the one written.
      if (b.uri == 0 || std::find(declared.begin(), declared.end(), b.prefix) != declared.end()) continue;
      std::string_view prefix = xml::name_pool().str(b.prefix);
      // The xml prefix is bound without any declaration.
      if (prefix == "xml") continue;
      declared.push_back(b.prefix);
      out += prefix.empty() ? " xmlns" : " xmlns:";
      out += prefix;
      out += "=\"";
      out += escape_text(std::string(xml::name_pool().str(b.uri)));
      out += '"';
    }
  }
  return out;
}

// A fragment may be bare text or several sibling elements, which no document allows at top level;
// the wrapper supplies the single root.
common::Result<xml::DocumentPtr> parse_fragment(const std::string& text, const std::string& declarations = "") {
  std::string wrapped = "<suite-fragment" + declarations + ">" + text + "</suite-fragment>";
  return xml::parse_string(wrapped, "file:///suite-fragment.xml");
}

}  // namespace

bool xml_matches(const xpath::Sequence& result, const std::string& expected, bool ignore_prefixes,
                 std::string* why) {
  std::string actual_text = serialize_sequence(result);
  auto expected_doc = parse_fragment(without_declaration(expected));
  auto actual_doc = parse_fragment(actual_text, inherited_declarations(result));
  // The expected side is checked first, so a faulty expectation is not reported as a fault of the
  // result.
  if (!expected_doc.ok()) {
    *why = "cannot parse the expected XML: " + expected_doc.error().message;
    return false;
  }
  if (!actual_doc.ok()) {
    *why = "result does not serialise to well-formed XML: " + actual_text.substr(0, 200);
    return false;
  }
  // These are the two wrappers. Only their children are compared, so the declarations added to the
  // actual one cannot cause a mismatch.
  xml::Node x = expected_doc.value()->root().first_child();
  xml::Node y = actual_doc.value()->root().first_child();
  for (bool lenient : {false, true}) {
    if (Comparison{ignore_prefixes, lenient}.same_children(x, y)) return true;
  }
  *why = "serialised as " + actual_text.substr(0, 200);
  return false;
}

}  // namespace suite
