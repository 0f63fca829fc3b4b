// The test suite as the driver sees it: environments, applicable test cases and their
// expected results, read from catalog.xml and the test-set files with our own loader.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assertion.h"
#include "common/result.h"

namespace qt3 {

struct SourceDecl {
  std::string role;  // ".", "$name" or empty (reachable through fn:doc only)
  std::string path;  // absolute file path
  std::string uri;   // the URI fn:doc knows it by, resolved; empty = the file's URI
};

struct ParamDecl {
  std::string name;    // lexical QName
  std::string select;  // expression giving the value
  std::string as;      // sequence type, may be empty
};

struct CollectionDecl {
  std::string uri;  // empty: the default collection
  std::vector<std::string> paths;
  std::vector<std::string> queries;
};

struct EnvironmentDecl {
  std::string name;
  std::vector<SourceDecl> sources;
  std::vector<ParamDecl> params;
  std::vector<std::pair<std::string, std::string>> namespaces;  // prefix, URI
  std::optional<std::string> static_base_uri;  // "" = undefined
  std::vector<CollectionDecl> collections;
  bool needs_schema = false;  // a schema, or sources validated against one
};

using Assertion = suite::Assertion;

struct TestCase {
  std::string name;
  std::string expression;
  const EnvironmentDecl* environment = nullptr;  // null: no context item, nothing bound
  Assertion result;
};

struct TestSet {
  std::string name;
  std::string directory;  // fn, op, prod, xs, misc, math
  std::string path;       // absolute path of the test-set file
  std::vector<std::unique_ptr<EnvironmentDecl>> environments;  // its own and inline ones
  std::vector<TestCase> tests;               // the applicable ones only
  size_t excluded = 0;                       // test cases left out by their dependencies
};

struct Catalog {
  std::string root;  // directory holding catalog.xml
  std::vector<std::unique_ptr<EnvironmentDecl>> environments;
  std::vector<TestSet> sets;
};

// Reads the catalog and every test set it names (missing test-set files are skipped:
// the copy holds only the test sets an XPath engine needs).
common::Result<Catalog> read_catalog(const std::string& root);

}  // namespace qt3
