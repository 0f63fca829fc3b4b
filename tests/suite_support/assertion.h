// An expected result of a test case as the W3C catalogs write it (assert-eq, assert-xml,
// error, any-of, ...), read into a tree of assertions.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace suite {

struct Assertion {
  enum class Kind {
    Eq, DeepEq, True, False, Empty, Count, StringValue, Type, Permutation, Xml, Assert,
    AnyOf, AllOf, Not, Error,
    // Checked by the suite's own checker (AssertionChecker::check_other).
    Message, ResultDocument, Warning, Serialization, SerializationError, SerializationMatches,
    Unsupported,
  };
  Kind kind = Kind::Unsupported;
  std::string name;     // element name, for messages
  std::string text;     // expression, type, count, expected string or XML
  std::string code;     // error: expected code ("*" = any)
  std::string uri;      // assert-result-document: the document's URI
  bool normalize_space = false;
  bool ignore_prefixes = false;
  std::vector<std::pair<std::string, std::string>> namespaces;  // in scope on the element: prefix, URI
  std::vector<Assertion> children;
};

}  // namespace suite
