// Node selection by absolute child paths of qualified names as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "validation/child_path.h"
#include "xml/loader.h"

namespace {

TEST(ChildPath, AcceptsOnlyAbsoluteChildPathsOfQualifiedNames) {
  const struct {
    const char* path;
    bool valid;
  } cases[] = {
      {"/svrl:schematron-output/svrl:failed-assert", true},
      {"/a", true},
      {"/a.b-c_d/e1", true},
      {"", false},
      {"/", false},
      {"a/b", false},
      {"//a", false},
      {"/a//b", false},
      {"/a/", false},
      {"/a[1]", false},
      {"/*", false},
      {"/@a", false},
      {"/:a", false},
      {"/a:", false},
      {"/a:b:c", false},
      {"/1a", false},
      {"/a b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto steps = validation::parse_child_path(c.path);
    // This must stop the test on a mismatch, because error() below is read on the assumption that
    // parsing failed.
    ASSERT_EQ(steps.ok(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(steps.error().code, "XPST0003");
    }
  }
}

// Each item carries a number in its attribute n, so the expected lists show both which nodes were
// selected and that they come in document order.
TEST(ChildPath, MatchesPrefixAndLocalNameAsWritten) {
  ASSERT_TRUE(xml::initialize_xml_library().ok());
  // Both r and q are bound to urn:r, so only the written prefix can tell their items apart. The
  // unprefixed item is in urn:d, yet the path step "item" must find it.
  auto doc = xml::parse_string(
      "<r:root xmlns:r='urn:r' xmlns:q='urn:r' xmlns='urn:d'>"
      "<r:item n='1'/><q:item n='2'/><item n='3'/><r:item n='4'><r:item n='nested'/></r:item>"
      "</r:root>",
      "file:///selection.xml");
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  const struct {
    const char* path;
    std::vector<std::string> numbers;
  } cases[] = {
      {"/r:root/r:item", {"1", "4"}},
      {"/r:root/q:item", {"2"}},
      {"/r:root/item", {"3"}},  // the default namespace plays no part
      {"/q:root/q:item", {}},    // same namespace, other prefix
      {"/r:root", {""}},
      {"/r:root/r:item/r:item", {"nested"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto steps = validation::parse_child_path(c.path);
    ASSERT_TRUE(steps.ok());
    auto nodes = validation::select_child_path((*doc)->root(), *steps);
    ASSERT_TRUE(nodes.ok());
    std::vector<std::string> numbers;
    for (const xml::Node& n : *nodes) {
      xml::Node attribute = n.attribute(xml::name_pool().name("", "n"));
      // A selected node without the attribute adds an empty string. That keeps "/r:root", which
      // matches one node and gives {""}, distinct from a path that matches nothing and gives {}.
      numbers.emplace_back(attribute ? std::string(attribute.value()) : std::string());
    }
    EXPECT_EQ(numbers, c.numbers);
  }
  xml::shutdown_xml_library();
}

}  // namespace
