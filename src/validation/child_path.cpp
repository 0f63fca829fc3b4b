/*
 * Turns an absolute path into prefix and local-name steps, then walks a tree with them one level
 * at a time. The steps are views into the path text, so that text must outlive the
 * select_child_path call that uses them. Prefixes are compared as text and are not resolved to
 * namespaces.
 */
#include "validation/child_path.h"

#include <string>

namespace validation {
namespace {

// Name characters: ASCII letters, digits, '.', '-', '_' and any non-ASCII byte (the
// non-ASCII name characters are accepted wholesale; the tree only holds valid names, so
// a name outside them simply matches nothing).
bool is_name_start(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool is_name_char(unsigned char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-';
}
bool is_ncname(std::string_view s) {
  if (s.empty() || !is_name_start(static_cast<unsigned char>(s.front()))) return false;
  for (char c : s)
    if (!is_name_char(static_cast<unsigned char>(c))) return false;
  return true;
}

common::Error bad_path(std::string_view path) {
  return common::make_error("XPST0003", "not an absolute path of qualified names: " + std::string(path));
}

}  // namespace

common::Result<std::vector<QualifiedNameStep>> parse_child_path(std::string_view path) {
  if (path.size() < 2 || path.front() != '/') return bad_path(path);
  std::vector<QualifiedNameStep> steps;
  std::string_view rest = path.substr(1);
  while (true) {
    // Without a further slash, substr takes all that is left, so the last name is still checked
    // and stored before the break. A trailing slash, as in "/a/", leaves an empty name, which
    // is_ncname refuses.
    std::size_t slash = rest.find('/');
    std::string_view name = rest.substr(0, slash);
    std::size_t colon = name.find(':');
    QualifiedNameStep step;
    if (colon == std::string_view::npos) {
      step.local = name;
    } else {
      step.prefix = name.substr(0, colon);
      // Only the first colon splits: "a:b:c" leaves "b:c" as the local part, refused because ':'
      // is not a name character.
      step.local = name.substr(colon + 1);
      if (!is_ncname(step.prefix)) return bad_path(path);
    }
    if (!is_ncname(step.local)) return bad_path(path);
    steps.push_back(step);
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  return steps;
}

common::Result<std::vector<xml::Node>> select_child_path(const xml::Node& node,
                                                         const std::vector<QualifiedNameStep>& steps) {
  xml::Node root = node.root();
  if (!root.is(xml::NodeKind::Document))
    return common::make_error("XPDY0050", "the root of the tree is not a document node");
  std::vector<xml::Node> current{root};
  for (const QualifiedNameStep& step : steps) {
    std::vector<xml::Node> next;
    for (const xml::Node& parent : current) {
      for (xml::Node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.is(xml::NodeKind::Element) && child.local_name() == step.local &&
            child.prefix() == step.prefix)
          next.push_back(child);
      }
    }
    // For "/a/b" this holds the document node, then the a elements, then their b children. A level
    // without matches stays empty to the end, so finding nothing is a success with an empty
    // vector.
    current = std::move(next);
  }
  // Children of distinct parents taken in document order stay in document order.
  return current;
}

}  // namespace validation
