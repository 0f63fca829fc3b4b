/*
 * Turns catalog.xml and the test-set files it names into structs holding copied strings, so
 * nothing kept refers to the XML documents. read_catalog fills the catalog's environments first,
 * then lists the sets, then has read_test_set fill them one by one. That order matters because a
 * test case keeps a raw pointer to an environment of its own set or of the catalog. Cases outside
 * the requested part are counted in excluded and dropped as they are read.
 */
#include "catalog.h"

#include <fstream>

#include "catalog_xml.h"
#include "uri_util.h"
#include "xml/document.h"
#include "xml/loader.h"
#include "xml/name_pool.h"

namespace xslt30 {
namespace {

using suite::attribute;
using suite::for_each_element;
using suite::has_attribute;
using suite::path_beside;
using suite::read_text_file;

// Elements are matched by namespace as well as local name, so a file whose root element is outside
// this namespace ends in EICK0001 even when its local name is right.
constexpr std::string_view kCatalogNs = "http://www.w3.org/2012/10/xslt-test-catalog";

bool is_element(const xml::Node& node, std::string_view local) {
  return node.is(xml::NodeKind::Element) && node.local_name() == local && node.namespace_uri() == kCatalogNs;
}

bool flag(const xml::Node& node, std::string_view local) {
  std::string v = attribute(node, local);
  return v == "true" || v == "1" || v == "yes";
}

Namespaces namespaces_of(const xml::Node& node) {
  Namespaces out;
  for (const xml::NamespaceBinding& b : node.in_scope_namespaces()) {
    if (b.uri == 0) continue;
    out.emplace_back(std::string(xml::name_pool().str(b.prefix)), std::string(xml::name_pool().str(b.uri)));
  }
  return out;
}

ParamDecl read_param(const xml::Node& node) {
  // The initialiser is positional, and select and as are both strings: reordering those two fields
  // in ParamDecl would swap them here without a compile error.
  return ParamDecl{{attribute(node, "name"), namespaces_of(node)}, attribute(node, "select"), attribute(node, "as"),
                   flag(node, "tunnel")};
}

// The principal module among <stylesheet> children, or empty.
std::string principal_stylesheet(const xml::Node& node, const std::string& file) {
  std::string principal;
  for_each_element(node, [&](const xml::Node& c) {
    // An empty principal doubles as the not-yet-found mark, so the first child not marked
    // secondary wins: with a secondary a.xsl, then b.xsl and c.xsl, the result is b.xsl.
    if (is_element(c, "stylesheet") && principal.empty() && attribute(c, "role") != "secondary") {
      principal = path_beside(file, attribute(c, "file"));
    }
  });
  return principal;
}

EnvironmentDecl read_environment(const xml::Node& node, const std::string& file) {
  EnvironmentDecl env;
  env.name = attribute(node, "name");
  env.stylesheet = principal_stylesheet(node, file);
  for_each_element(node, [&](const xml::Node& c) {
    if (is_element(c, "package")) {
      env.uses_package = true;
    } else if (is_element(c, "source")) {
      SourceDecl s;
      s.role = attribute(c, "role");
      if (has_attribute(c, "file")) s.path = path_beside(file, attribute(c, "file"));
      for_each_element(c, [&](const xml::Node& content) {
        if (is_element(content, "content")) s.content = content.string_value();
      });
      s.select = attribute(c, "select");
      env.sources.push_back(std::move(s));
    } else if (is_element(c, "param")) {
      env.params.push_back(read_param(c));
    }
  });
  return env;
}

Assertion read_assertion(const xml::Node& node, const std::string& file) {
  using K = Assertion::Kind;
  static const std::pair<std::string_view, K> kKinds[] = {
      {"assert-eq", K::Eq},
      {"assert-deep-eq", K::DeepEq},
      {"assert-true", K::True},
      {"assert-false", K::False},
      {"assert-empty", K::Empty},
      {"assert-count", K::Count},
      {"assert-string-value", K::StringValue},
      {"assert-type", K::Type},
      {"assert-permutation", K::Permutation},
      {"assert-xml", K::Xml},
      {"assert", K::Assert},
      {"any-of", K::AnyOf},
      {"all-of", K::AllOf},
      {"not", K::Not},
      {"error", K::Error},
      {"assert-message", K::Message},
      {"assert-result-document", K::ResultDocument},
      {"assert-warning", K::Warning},
      {"assert-serialization", K::Serialization},
      {"assert-serialization-error", K::SerializationError},
      {"serialization-matches", K::SerializationMatches},
  };
  Assertion a;
  a.name = std::string(node.local_name());
  // is_element compares the whole name, so assert does not also match assert-eq and the order of
  // the table does not matter. A name missing from it leaves kind at its default.
  for (const auto& [name, kind] : kKinds) {
    if (is_element(node, name)) a.kind = kind;
  }
  a.code = attribute(node, "code");
  a.uri = attribute(node, "uri");
  // assert-string-value normalizes by default in this catalog.
  a.normalize_space = has_attribute(node, "normalize-space") ? flag(node, "normalize-space")
                                                             : a.kind == K::StringValue;
  a.ignore_prefixes = flag(node, "ignore-prefixes");
  // The text of these kinds can hold prefixed names, so the bindings in scope at the element are
  // kept with it.
  if (a.kind == K::Assert || a.kind == K::Eq || a.kind == K::Type || a.kind == K::DeepEq) {
    a.namespaces = namespaces_of(node);
  }
  if (a.kind == K::AnyOf || a.kind == K::AllOf || a.kind == K::Not || a.kind == K::Message ||
      a.kind == K::ResultDocument) {
    for_each_element(node, [&](const xml::Node& c) { a.children.push_back(read_assertion(c, file)); });
  } else if (a.kind == K::Xml && has_attribute(node, "file")) {
    // An unreadable comparison file turns this one assertion into Unsupported, so the rest of the
    // catalog still loads.
    auto text = read_text_file(path_beside(file, attribute(node, "file")));
    if (text.ok()) a.text = std::move(text).value();
    else a.kind = K::Unsupported;
  } else {
    a.text = node.string_value();
  }
  return a;
}

// Only errors can satisfy the assertion.
bool errors_only(const Assertion& a) {
  using K = Assertion::Kind;
  if (a.kind == K::Error) return true;
  if (a.kind != K::AnyOf && a.kind != K::AllOf) return false;
  // Each child must itself accept errors only: any-of with two error children gives true, any-of
  // with error and assert-eq gives false. A group without children gives false.
  for (const Assertion& c : a.children) {
    if (!errors_only(c)) return false;
  }
  return !a.children.empty();
}

const EnvironmentDecl* find_environment(const std::vector<std::unique_ptr<EnvironmentDecl>>& envs,
                                        const std::string& name) {
  // The first match wins when names repeat. The pointer stays valid while the vector grows or its
  // set is moved, because the unique_ptrs move and the declarations they own do not.
  for (const auto& e : envs) {
    if (e->name == name) return e.get();
  }
  return nullptr;
}

Dependencies read_dependencies(const xml::Node& node) {
  Dependencies deps;
  for_each_element(node, [&](const xml::Node& d) {
    if (!is_element(d, "dependencies")) return;
    for_each_element(d, [&](const xml::Node& c) {
      // The key is the pair of element name and value, so two spec elements with different values
      // are separate entries; a repeated pair takes the last satisfied seen.
      deps[{std::string(c.local_name()), attribute(c, "value")}] = attribute(c, "satisfied") != "false";
    });
  });
  return deps;
}

common::Status read_test_set(const Catalog& catalog, TestSet& set, Part part, size_t& only_xslt20_count) {
  TRY_ASSIGN(xml::DocumentPtr doc, xml::load_file(set.path));
  xml::Node root;
  for_each_element(doc->root(), [&](const xml::Node& c) {
    if (is_element(c, "test-set")) root = c;
  });
  if (!root) return common::make_error("EICK0001", set.path + ": no test-set element");

  // The set's own environments are read before the first test case, so a ref resolves wherever the
  // environment stands in the file.
  for_each_element(root, [&](const xml::Node& c) {
    if (is_element(c, "environment")) {
      set.environments.push_back(std::make_unique<EnvironmentDecl>(read_environment(c, set.path)));
    }
  });
  const Dependencies set_deps = read_dependencies(root);

  for_each_element(root, [&](const xml::Node& tc) {
    if (!is_element(tc, "test-case")) return;
    Dependencies deps = set_deps;
    Dependencies own = read_dependencies(tc);
    bool own_spec = false;
    for (const auto& [dep, satisfied] : own) own_spec |= dep.first == "spec";
    // A case's own spec replaces the set's instead of adding to it. The value is part of the key,
    // so with XSLT20 on the set and XSLT30+ on the case both entries would otherwise remain, and
    // version 3 would fail on XSLT20.
    if (own_spec) {
      for (auto it = deps.begin(); it != deps.end();) {
        it = it->first.first == "spec" ? deps.erase(it) : std::next(it);
      }
    }
    for (const auto& [dep, satisfied] : own) deps[dep] = satisfied;

    TestCase test;
    test.name = attribute(tc, "name");
    test.test_set_path = set.path;
    bool uses_package = false;
    for_each_element(tc, [&](const xml::Node& c) {
      if (is_element(c, "environment")) {
        if (has_attribute(c, "ref")) {
          std::string ref = attribute(c, "ref");
          // The set's environments are searched before the catalog's, so a set can shadow a shared
          // name. If neither has it, the pointer stays null.
          test.environment = find_environment(set.environments, ref);
          if (!test.environment) test.environment = find_environment(catalog.environments, ref);
        } else {
          // The set owns an inline environment, since the test holds only a raw pointer; it stays
          // there even if the case is excluded below.
          set.environments.push_back(std::make_unique<EnvironmentDecl>(read_environment(c, set.path)));
          test.environment = set.environments.back().get();
        }
        if (test.environment) uses_package |= test.environment->uses_package;
      } else if (is_element(c, "test")) {
        test.stylesheet = principal_stylesheet(c, set.path);
        for_each_element(c, [&](const xml::Node& t) {
          if (is_element(t, "package")) {
            uses_package = true;
          } else if (is_element(t, "param")) {
            test.params.push_back(read_param(t));
          } else if (is_element(t, "initial-template") || is_element(t, "initial-mode")) {
            LexicalQName name{attribute(t, "name"), namespaces_of(t)};
            (is_element(t, "initial-template") ? test.initial_template : test.initial_mode) = name;
            for_each_element(t, [&](const xml::Node& p) {
              if (is_element(p, "param")) test.initial_params.push_back(read_param(p));
            });
          } else if (is_element(t, "initial-function")) {
            test.initial_function = true;
          }
        });
      } else if (is_element(c, "result")) {
        bool have = false;
        for_each_element(c, [&](const xml::Node& a) {
          if (!have) test.result = read_assertion(a, set.path);
          have = true;
        });
      }
    });
    // Selection waits until here because uses_package depends on both the environment and the test
    // element.
    if (!selected(deps, uses_package, part)) {
      ++set.excluded;
      return;
    }
    if (part == Part::A && only_xslt20(deps)) ++only_xslt20_count;
    test.expects_error = errors_only(test.result);
    set.tests.push_back(std::move(test));
  });
  return common::Status::success();
}

}  // namespace

common::Result<Catalog> read_catalog(const std::string& root, Part part) {
  Catalog catalog;
  catalog.root = root;
  const std::string catalog_path = path_beside(root + "/", "catalog.xml");
  TRY_ASSIGN(xml::DocumentPtr doc, xml::load_file(catalog_path));
  xml::Node top;
  for_each_element(doc->root(), [&](const xml::Node& c) {
    if (is_element(c, "catalog")) top = c;
  });
  if (!top) return common::make_error("EICK0001", catalog_path + ": no catalog element");

  for_each_element(top, [&](const xml::Node& c) {
    if (is_element(c, "environment")) {
      catalog.environments.push_back(std::make_unique<EnvironmentDecl>(read_environment(c, catalog_path)));
    }
  });
  std::vector<TestSet> sets;
  for_each_element(top, [&](const xml::Node& c) {
    if (!is_element(c, "test-set")) return;
    TestSet set;
    set.name = attribute(c, "name");
    std::string file = attribute(c, "file");  // tests/DIR/SET/_SET-test-set.xml
    // For tests/attr/as/_as-test-set.xml the slashes are at 5 and 10, so directory is the four
    // characters from 6, attr. With fewer than two slashes the whole file value is used.
    size_t a = file.find('/');
    size_t b = a == std::string::npos ? a : file.find('/', a + 1);
    set.directory = b == std::string::npos ? file : file.substr(a + 1, b - a - 1);
    set.path = path_beside(catalog_path, file);
    sets.push_back(std::move(set));
  });
  for (TestSet& set : sets) {
    // A listed set whose file cannot be opened is left out without an error, while one that opens
    // but fails in read_test_set ends the whole load.
    std::ifstream probe(set.path);
    if (!probe) continue;
    TRY(read_test_set(catalog, set, part, catalog.only_xslt20));
    catalog.sets.push_back(std::move(set));
  }
  return catalog;
}

}  // namespace xslt30
