/*
 * Turns catalog.xml and the test-set files it names into the Catalog the driver runs from.
 * read_catalog reads the shared environments first, then passes each test set found on disk to
 * read_test_set, which reads that set's own environments before its test cases. A test case is
 * kept only if its dependencies, its environment reference and its environment's schema needs all
 * allow it; otherwise it is just counted. Test cases refer to environment declarations by raw
 * pointer, so the Catalog and TestSet that own them must outlive every use.
 */
#include "catalog.h"

#include <fstream>

#include "applicability.h"
#include "catalog_xml.h"
#include "uri_util.h"
#include "xml/document.h"
#include "xml/loader.h"
#include "xml/name_pool.h"

namespace qt3 {
namespace {

using suite::attribute;
using suite::for_each_element;
using suite::has_attribute;
using suite::path_beside;
using suite::read_text_file;
using suite::resolve_uri;

constexpr std::string_view kCatalogNs = "http://www.w3.org/2010/09/qt-fots-catalog";

// Compares the namespace as well as the local name, so an element of the same name from another
// vocabulary is ignored.
bool is_element(const xml::Node& node, std::string_view local) {
  return node.is(xml::NodeKind::Element) && node.local_name() == local &&
         node.namespace_uri() == kCatalogNs;
}

bool flag(const xml::Node& node, std::string_view local) {
  std::string v = attribute(node, local);
  return v == "true" || v == "1";
}

EnvironmentDecl read_environment(const xml::Node& node, const std::string& file) {
  EnvironmentDecl env;
  env.name = attribute(node, "name");
  const std::string file_uri = xml::file_uri_for_path(file);
  for_each_element(node, [&](const xml::Node& c) {
    if (is_element(c, "schema")) {
      env.needs_schema = true;
    } else if (is_element(c, "source")) {
      SourceDecl s;
      s.role = attribute(c, "role");
      s.path = path_beside(file, attribute(c, "file"));
      if (has_attribute(c, "uri")) s.uri = resolve_uri(attribute(c, "uri"), file_uri);
      std::string validation = attribute(c, "validation");
      // Any validation mode other than skip, such as strict or lax, marks the whole environment,
      // and read_test_set then drops the tests that use it.
      if (!validation.empty() && validation != "skip") env.needs_schema = true;
      env.sources.push_back(std::move(s));
    } else if (is_element(c, "param")) {
      env.params.push_back({attribute(c, "name"), attribute(c, "select"), attribute(c, "as")});
    } else if (is_element(c, "namespace")) {
      env.namespaces.emplace_back(attribute(c, "prefix"), attribute(c, "uri"));
    } else if (is_element(c, "static-base-uri")) {
      std::string uri = attribute(c, "uri");
      // "#UNDEFINED" is stored as a present but empty string, which overrides the default base URI
      // with nothing. If the element is absent, the optional stays unset and the test-set file's
      // URI applies.
      env.static_base_uri = uri == "#UNDEFINED" ? std::string() : uri;
    } else if (is_element(c, "collection")) {
      CollectionDecl coll;
      coll.uri = attribute(c, "uri");
      // An empty URI marks the default collection and has to stay empty: by the URI rules, an
      // empty reference resolves to the base itself.
      if (!coll.uri.empty()) coll.uri = resolve_uri(coll.uri, file_uri);
      for_each_element(c, [&](const xml::Node& part) {
        if (is_element(part, "source")) coll.paths.push_back(path_beside(file, attribute(part, "file")));
        if (is_element(part, "query")) coll.queries.push_back(part.string_value());
      });
      env.collections.push_back(std::move(coll));
    }
  });
  return env;
}

std::vector<Dependency> read_dependencies(const xml::Node& node) {
  std::vector<Dependency> deps;
  for_each_element(node, [&](const xml::Node& c) {
    if (is_element(c, "dependency")) {
      deps.push_back({attribute(c, "type"), attribute(c, "value"), attribute(c, "satisfied") != "false"});
    }
  });
  return deps;
}

Assertion read_assertion(const xml::Node& node, const std::string& file) {
  using K = Assertion::Kind;
  // Names are compared whole, so "assert" does not also match "assert-eq" and the order of the
  // table does not matter. A name not listed leaves the kind at Assertion's default.
  static const std::pair<std::string_view, K> kKinds[] = {
      {"assert-eq", K::Eq},          {"assert-deep-eq", K::DeepEq},
      {"assert-true", K::True},      {"assert-false", K::False},
      {"assert-empty", K::Empty},    {"assert-count", K::Count},
      {"assert-string-value", K::StringValue}, {"assert-type", K::Type},
      {"assert-permutation", K::Permutation},  {"assert-xml", K::Xml},
      {"assert", K::Assert},         {"any-of", K::AnyOf},
      {"all-of", K::AllOf},          {"not", K::Not},
      {"error", K::Error},
  };
  Assertion a;
  a.name = std::string(node.local_name());
  for (const auto& [name, kind] : kKinds) {
    if (is_element(node, name)) a.kind = kind;
  }
  a.code = attribute(node, "code");
  a.normalize_space = flag(node, "normalize-space");
  a.ignore_prefixes = flag(node, "ignore-prefixes");
  if (a.kind == K::AnyOf || a.kind == K::AllOf || a.kind == K::Not) {
    for_each_element(node, [&](const xml::Node& c) { a.children.push_back(read_assertion(c, file)); });
  } else if (a.kind == K::Xml && has_attribute(node, "file")) {
    // An unreadable comparison file makes this one assertion Unsupported instead of failing the
    // whole catalog.
    auto text = read_text_file(path_beside(file, attribute(node, "file")));
    if (text.ok()) a.text = std::move(text).value();
    else a.kind = K::Unsupported;
  } else {
    a.text = node.string_value();
  }
  return a;
}

// The first declaration with the name wins; null means there is none. The pointer stays good while
// the vector grows, because the vector holds unique_ptrs and the declarations themselves do not
// move.
const EnvironmentDecl* find_environment(const std::vector<std::unique_ptr<EnvironmentDecl>>& envs,
                                        const std::string& name) {
  for (const auto& e : envs) {
    if (e->name == name) return e.get();
  }
  return nullptr;
}

common::Status read_test_set(const Catalog& catalog, TestSet& set) {
  TRY_ASSIGN(xml::DocumentPtr doc, xml::load_file(set.path));
  xml::Node root;
  for_each_element(doc->root(), [&](const xml::Node& c) { if (is_element(c, "test-set")) root = c; });
  if (!root) return common::make_error("EICK0001", set.path + ": no test-set element");

  // All of the set's named environments are read before any test case, so a ref may name one
  // declared further down the file.
  for_each_element(root, [&](const xml::Node& c) {
    if (is_element(c, "environment")) set.environments.push_back(std::make_unique<EnvironmentDecl>(read_environment(c, set.path)));
  });
  const std::vector<Dependency> set_deps = read_dependencies(root);

  for_each_element(root, [&](const xml::Node& tc) {
    if (!is_element(tc, "test-case")) return;
    std::vector<Dependency> deps = set_deps;
    for (Dependency& d : read_dependencies(tc)) deps.push_back(std::move(d));
    TestCase test;
    test.name = attribute(tc, "name");
    bool usable = dependencies_admit(deps);
    bool have_result = false;
    for_each_element(tc, [&](const xml::Node& c) {
      if (is_element(c, "environment")) {
        if (has_attribute(c, "ref")) {
          std::string ref = attribute(c, "ref");
          test.environment = find_environment(set.environments, ref);
          // The set's own environments are searched first, so a local name hides the same name in
          // the catalog. A ref found in neither excludes the test rather than running it with
          // nothing bound.
          if (!test.environment) test.environment = find_environment(catalog.environments, ref);
          if (!test.environment) usable = false;
        } else {
          set.environments.push_back(std::make_unique<EnvironmentDecl>(read_environment(c, set.path)));
          test.environment = set.environments.back().get();
        }
      } else if (is_element(c, "test")) {
        if (has_attribute(c, "file")) {
          auto text = read_text_file(path_beside(set.path, attribute(c, "file")));
          test.expression = text.ok() ? std::move(text).value() : std::string();
        } else {
          test.expression = c.string_value();
        }
      } else if (is_element(c, "result")) {
        for_each_element(c, [&](const xml::Node& a) {
          // Only the first assertion under result is taken; several conditions have to be wrapped
          // in all-of or any-of.
          if (!have_result) test.result = read_assertion(a, set.path);
          have_result = true;
        });
      }
    });
    // Checked after the children are read, since the environment is known only then. excluded thus
    // also counts tests dropped for a schema or an unresolved ref, not only for their
    // dependencies.
    if (test.environment && test.environment->needs_schema) usable = false;
    if (usable) set.tests.push_back(std::move(test));
    else ++set.excluded;
  });
  return common::Status::success();
}

}  // namespace

common::Result<Catalog> read_catalog(const std::string& root) {
  Catalog catalog;
  catalog.root = root;
  const std::string catalog_path = path_beside(root + "/", "catalog.xml");
  TRY_ASSIGN(xml::DocumentPtr doc, xml::load_file(catalog_path));
  xml::Node top;
  for_each_element(doc->root(), [&](const xml::Node& c) { if (is_element(c, "catalog")) top = c; });
  if (!top) return common::make_error("EICK0001", catalog_path + ": no catalog element");

  for_each_element(top, [&](const xml::Node& c) {
    if (is_element(c, "environment")) catalog.environments.push_back(std::make_unique<EnvironmentDecl>(read_environment(c, catalog_path)));
  });
  // The sets are gathered first and read in a plain loop, where TRY can return from read_catalog
  // itself; inside the callback it would return from the lambda.
  std::vector<TestSet> sets;
  for_each_element(top, [&](const xml::Node& c) {
    if (!is_element(c, "test-set")) return;
    TestSet set;
    set.name = attribute(c, "name");
    std::string file = attribute(c, "file");
    // For "fn/abs.xml" the slash is at index 2 and the directory is "fn". Without a slash, find
    // gives npos and the whole name is kept.
    set.directory = file.substr(0, file.find('/'));
    set.path = path_beside(catalog_path, file);
    sets.push_back(std::move(set));
  });
  for (TestSet& set : sets) {
    // Only a file that cannot be opened is skipped. One that opens but does not load as a test set
    // fails the whole read.
    std::ifstream probe(set.path);
    if (!probe) continue;
    TRY(read_test_set(catalog, set));
    catalog.sets.push_back(std::move(set));
  }
  return catalog;
}

}  // namespace qt3
