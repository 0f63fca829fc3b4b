// Loading stylesheet modules: xsl:include (textual inclusion) and xsl:import (a module
// of lower import precedence), local files only, with cycle detection.
#include <algorithm>

#include "xml/loader.h"
#include "xslt/attribute_check.h"
#include "xslt/compiler.h"
#include "xslt/lexical.h"
#include "xslt/uri_resolution.h"

namespace xslt {

using common::Status;
using xml::Node;
using xml::NodeKind;

// ---------------------------------------------------------------- modules

common::Result<Node> Compiler::load_stylesheet_module(const std::string& href, const Node& from) {
  // The href is relative to the element that carries it, so a nested module finds its own
  // neighbours and not those of the principal stylesheet.
  std::string uri = resolve_uri(from.base_uri(), href);
  std::string path = xml::path_for_file_uri(uri);
  if (path.empty()) return error(from, "XTSE0165", "cannot load stylesheet module '" + uri + "': not a local file");
  xml::LoadOptions options;
  options.keep_lines = true;  // static and dynamic errors name the line of their element
  common::Result<xml::DocumentPtr> doc = xml::load_file(path, options);
  if (!doc) {
    // A parse error is located in the module itself, which is nearer than the xsl:include.
    common::Error e = error(from, "XTSE0165", "cannot load stylesheet module '" + uri + "': " + doc.error().message);
    if (doc.error().location.known()) e.location = doc.error().location;
    return e;
  }
  // The returned node points into this tree and the local pointer ends with the call, so the
  // module list has to hold the document.
  out_.modules.push_back(*doc);
  Node root;
  for (Node c = (*doc)->root().first_child(); c; c = c.next_sibling()) {
    if (c.is(NodeKind::Element)) root = c;
  }
  if (!root) return error(from, "XTSE0165", "stylesheet module '" + uri + "' has no element");
  return root;
}

// Collects into own the declarations of this module and of what it includes, in document order. An
// included module recurses with the same vectors, so its declarations land where the xsl:include
// stands and later get the same precedence. Imports are loaded and listed, not expanded. stack
// holds the URIs of the modules currently open, so meeting one again means a cycle.
common::Status Compiler::expand_module(const Node& root, const ElementInfo& info, std::vector<Declaration>& own,
                                       std::vector<std::pair<Node, ElementInfo>>& imports,
                                       std::vector<std::string>& stack) {
  // Modules may not disagree on whether input type annotations are kept.
  if (root.namespace_uri() == xml::kXsltNs) {
    if (auto v = attr(root, "input-type-annotations")) {
      std::string_view wanted = trim_whitespace(*v);
      if (wanted != "unspecified") {
        // The first value other than "unspecified" is remembered for the whole compilation; each
        // later one, from whichever module, must equal it.
        if (!input_type_annotations_.empty() && input_type_annotations_ != wanted) {
          return error(root, "XTSE0265", "one module strips input type annotations and another keeps them");
        }
        input_type_annotations_ = std::string(wanted);
      }
    }
  }
  // The flag is local to one call, so an included module may start with its own xsl:import
  // although the including module is already past that point.
  bool seen_declaration = false;
  for (Node c = root.first_child(); c; c = c.next_sibling()) {
    if (c.is(NodeKind::Text)) {
      if (!trim_whitespace(c.value()).empty()) return error(root, "XTSE0120", "text is not allowed at the top level");
      continue;
    }
    if (!c.is(NodeKind::Element)) continue;
    ElementInfo ci = info_for(c, info);
    TRY_ASSIGN(bool excluded, excluded_by_use_when(c, ci));
    // Exclusion by use-when is settled before the namespace and attribute checks, so an excluded
    // element can't raise their errors.
    if (excluded) continue;
    if (c.namespace_uri() != xml::kXsltNs) {
      if (c.namespace_uri().empty()) return error(c, "XTSE0130", "top-level element in no namespace");
      continue;  // user-defined data elements are ignored
    }
    std::string_view local = c.local_name();
    if (!ci.future) TRY(check_xslt_attributes(c));
    if (local == "import") {
      if (seen_declaration) return error(c, "XTSE0200", "xsl:import must come before other declarations");
      auto href = attr(c, "href");
      if (!href) return error(c, "XTSE0010", "xsl:import needs href");
      TRY_ASSIGN(Node imported, load_stylesheet_module(std::string(*href), c));
      imports.emplace_back(imported, ElementInfo{});
      continue;
    }
    seen_declaration = true;
    if (local == "include") {
      auto href = attr(c, "href");
      if (!href) return error(c, "XTSE0010", "xsl:include needs href");
      TRY_ASSIGN(Node included, load_stylesheet_module(std::string(*href), c));
      std::string uri = included.base_uri();
      if (std::find(stack.begin(), stack.end(), uri) != stack.end()) {
        return error(c, "XTSE0180", "stylesheet module '" + uri + "' includes itself");
      }
      if (!is_xsl(included, "stylesheet") && !is_xsl(included, "transform")) {
        return error(c, "XTSE0165", "included module is not a stylesheet");
      }
      stack.push_back(uri);
      // The included module starts from an empty ElementInfo, so nothing inherited from the
      // including element reaches it.
      TRY(expand_module(included, info_for(included, ElementInfo{}), own, imports, stack));
      // Popping allows the same module to be included twice side by side; only nesting inside
      // itself is an error.
      stack.pop_back();
      continue;
    }
    Declaration d;
    d.element = c;
    d.info = std::move(ci);
    own.push_back(std::move(d));
  }
  return Status::success();
}

// Numbers a module's declarations after those of its imports. The counter is raised once the
// import loop is done, so an import ranks below its importer and a later import above an earlier
// one. From a counter of 0, a module importing A and then B, which import nothing, gives A 1, B 2
// and itself 3.
common::Status Compiler::load_module(const Node& root, const ElementInfo& info, std::vector<std::string>& stack) {
  std::vector<Declaration> own;
  size_t top_level = 0;
  for (Node c = root.first_child(); c; c = c.next_sibling()) top_level += c.is(NodeKind::Element);
  own.reserve(top_level);
  std::vector<std::pair<Node, ElementInfo>> imports;
  TRY(expand_module(root, info, own, imports, stack));
  // The first number handed out below this module: low to precedence - 1 spans all it imports,
  // directly or not. In the example above that is 1 to 2; without imports low equals precedence
  // and the span is empty.
  int low = precedence_counter_ + 1;
  for (auto& [imported, unused] : imports) {
    std::string uri = imported.base_uri();
    if (std::find(stack.begin(), stack.end(), uri) != stack.end()) {
      return error(imported, "XTSE0210", "stylesheet module '" + uri + "' imports itself");
    }
    if (!is_xsl(imported, "stylesheet") && !is_xsl(imported, "transform")) {
      return error(imported, "XTSE0165", "imported module is not a stylesheet");
    }
    stack.push_back(uri);
    TRY(load_module(imported, info_for(imported, ElementInfo{}), stack));
    stack.pop_back();
  }
  int precedence = ++precedence_counter_;
  decls_.reserve(decls_.size() + own.size());
  for (Declaration& d : own) {
    d.precedence = precedence;
    d.low_precedence = low;
    // The order is the index in decls_. Imported declarations were appended earlier, so they have
    // the smaller numbers.
    d.order = static_cast<uint32_t>(decls_.size());
    decls_.push_back(std::move(d));
  }
  return Status::success();
}

}  // namespace xslt
