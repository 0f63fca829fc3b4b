// Paths through an element name the document lacks are answered from the document's
// names: the same values and errors as the walk, for every form of path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml/loader.h"
#include "xml/tree_builder.h"
#include "xpath/expression.h"

namespace {

using xpath::Expression;

// A has no p:period, p:z or @period; B has p:z.
constexpr const char* kDocA =
    "<r xmlns='urn:a'><line k='1'><item><name>x</name></item></line><line><item/></line><n>x</n>"
    "<credit><item><name>y</name></item></credit></r>";
constexpr const char* kDocB = "<r xmlns='urn:a'><z>in b</z></r>";

class RequiredNamesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(xml::initialize_xml_library().ok()); }

  void SetUp() override {
    for (const char* text : {kDocA, kDocB}) {
      auto doc = xml::parse_string(text, "file:///doc.xml");
      ASSERT_TRUE(doc.ok()) << doc.error().message;
      docs_.push_back(std::move(doc).value());
    }
    frame_.resize(1);
    frame_[0] = xpath::Sequence(xpath::Item(docs_[1]->root()));
  }

  // p names the documents' namespace; $b is document B.
  xpath::StaticContext statics() {
    xpath::StaticContext sc;
    sc.resolve_prefix = [](std::string_view p) -> std::optional<std::string> {
      if (p == "p") return std::string("urn:a");
      if (p == "xs") return std::string(xml::kXsNs);
      return std::nullopt;
    };
    sc.resolve_variable = [](xml::NameId name) -> std::optional<xpath::VariableRef> {
      if (xml::name_pool().local_name(name) == "b") return xpath::VariableRef{xpath::VariableRef::Kind::Local, 0};
      return std::nullopt;
    };
    sc.next_free_slot = &next_slot_;
    next_slot_ = 1;
    return sc;
  }

  xpath::EvalContext context(const xml::Node& focus) {
    xpath::EvalContext ctx;
    ctx.dynamic = &dynamic_;
    ctx.frame = &frame_;
    ctx.focus = xpath::Focus{xpath::Item(focus), 1, 1};
    return ctx;
  }

  // The string value of the result (or, as a test, "true"/"false"), or "ERROR <code>".
  std::string run(const std::string& text, const xml::Node& focus, bool as_test = false) {
    auto e = Expression::compile(text, statics());
    if (!e) return "ERROR " + e.error().code;
    auto ctx = context(focus);
    if (as_test) {
      auto b = e->evaluate_boolean(ctx);
      if (!b) return "ERROR " + b.error().code;
      return *b ? "true" : "false";
    }
    auto s = e->evaluate_string(ctx);
    if (!s) return "ERROR " + s.error().code;
    return *s;
  }

  xml::Node element_of_a() const { return docs_[0]->root().first_child(); }

  std::vector<xml::DocumentPtr> docs_;
  xpath::DynamicContext dynamic_;
  std::vector<xpath::Sequence> frame_;
  uint32_t next_slot_ = 1;
};

TEST_F(RequiredNamesTest, PathsAgreeWithTheWalk) {
  struct Case {
    const char* expr;
    const char* expected;
  };
  const Case cases[] = {
      // A missing last, middle or only name.
      {"count((p:line|p:credit)/p:item/p:period)", "0"},
      {"exists(p:line/p:item/p:period)", "false"},
      {"not((p:line|p:credit)/p:item/p:period)", "true"},
      {"count(/p:r/p:period/p:item)", "0"},
      {"count(//p:period)", "0"},
      {"count(./p:line/p:period)", "0"},
      {"count((p:line)[1]/p:item/p:period)", "0"},
      {"count(p:period[xs:integer(.) > 0])", "0"},  // its predicate never runs
      {"not(//@period)", "true"},
      {"count(p:line/@period)", "0"},
      {"count(p:line/p:item/@k)", "0"},
      // Names that occur, and missing names the path can do without.
      {"string-join((p:line|p:credit)/p:item/p:name, ',')", "x,y"},
      {"count((p:line)[2]/p:item)", "1"},
      {"string(//@k)", "1"},
      {"count(p:line[not(@period)]/p:item)", "2"},
      {"count(p:line[not(p:period)]/p:item)", "2"},
      {"count((p:line/p:period | p:credit)/p:item)", "1"},
      {"count(p:line/p:item/(p:period | p:name))", "1"},
      // From another document: its own names count.
      {"string($b/p:r/p:z)", "in b"},
      {"count(p:line[$b/p:r/p:z]/p:item)", "2"},
      {"count($b/p:r/p:period)", "0"},
      // A step that could fail before the missing name still runs.
      {"count(p:n[xs:integer(.) > 0]/p:period)", "ERROR FORG0001"},
      {"count(p:line/p:item[xs:integer(p:name) > 0]/p:period)", "ERROR FORG0001"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.expr, element_of_a()), c.expected) << c.expr;

  EXPECT_EQ(run("p:line/p:item/p:period", element_of_a(), true), "false");
  EXPECT_EQ(run("(p:line|p:credit)/p:item/p:name", element_of_a(), true), "true");
  EXPECT_EQ(run("p:z", docs_[1]->root().first_child(), true), "true");
  EXPECT_EQ(run("/p:r/p:z", docs_[0]->root(), true), "false");
  EXPECT_EQ(run("/p:r/p:z", docs_[1]->root(), true), "true");
}

TEST_F(RequiredNamesTest, RootOfATreeWithoutDocumentNodeIsStillAnError) {
  xml::TreeBuilder b;
  b.start_element(xml::name_pool().name("urn:a", "r"), 0);
  b.start_element(xml::name_pool().name("urn:a", "line"), 0);
  auto tree = b.finish();
  const xml::Node line = tree->root().first_child();
  EXPECT_EQ(run("count(/p:period)", line), "ERROR XPDY0050");
  EXPECT_EQ(run("/p:period", line, true), "ERROR XPDY0050");
  EXPECT_EQ(run("count(../p:period)", line), "0");
}

}  // namespace
