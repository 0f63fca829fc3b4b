// The XSLT test suite as the driver sees it: test sets, environments and test cases with
// their stylesheets, entry points and expected results, read from catalog.xml and the
// test-set files with our own loader.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assertion.h"
#include "common/result.h"
#include "selection.h"

namespace xslt30 {

using Assertion = suite::Assertion;
using Namespaces = std::vector<std::pair<std::string, std::string>>;  // prefix, URI in scope

// A QName written in the catalog, with the namespaces to resolve its prefix.
struct LexicalQName {
  std::string lexical;
  Namespaces namespaces;
};

struct SourceDecl {
  std::string role;     // "." for the initial context document, empty for fn:doc only
  std::string path;     // absolute file path, empty when the content is inline
  std::string content;  // inline document
  std::string select;   // selects the initial context item within the document
};

struct ParamDecl {
  LexicalQName name;
  std::string select;  // expression giving the value
  std::string as;
  bool tunnel = false;
};

struct EnvironmentDecl {
  std::string name;
  std::vector<SourceDecl> sources;
  std::vector<ParamDecl> params;
  std::string stylesheet;  // principal module, empty if none
  bool uses_package = false;
};

struct TestCase {
  std::string name;
  const EnvironmentDecl* environment = nullptr;  // may be null
  std::string stylesheet;                        // principal module; empty: the environment's
  std::optional<LexicalQName> initial_template;  // empty lexical: xsl:initial-template
  std::optional<LexicalQName> initial_mode;      // may be #default or #unnamed
  std::vector<ParamDecl> params;                 // stylesheet parameters
  std::vector<ParamDecl> initial_params;         // for the initial template or mode
  bool initial_function = false;                 // not supported by the engine
  std::string test_set_path;
  Assertion result;
  bool expects_error = false;  // the result accepts an error only
};

struct TestSet {
  std::string name;
  std::string directory;  // attr, decl, expr, fn, insn, misc, sandp, strm, type
  std::string path;       // absolute path of the test-set file
  std::vector<std::unique_ptr<EnvironmentDecl>> environments;  // its own and inline ones
  std::vector<TestCase> tests;  // the selected ones only
  size_t excluded = 0;          // test cases the selection leaves out
};

struct Catalog {
  std::string root;  // directory holding catalog.xml
  std::vector<std::unique_ptr<EnvironmentDecl>> environments;
  std::vector<TestSet> sets;
  size_t only_xslt20 = 0;  // selected cases that only an XSLT 2.0 processor passes
};

// Reads the catalog and every test set it names, keeping the cases of the part.
common::Result<Catalog> read_catalog(const std::string& root, Part part);

}  // namespace xslt30
