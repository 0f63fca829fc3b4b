/*
 * Tests compiling match patterns and asking whether a given node matches one. The fixture parses
 * one small document and keeps a static context that binds the prefix c and offers host versions
 * of key() and current(). The main table runs a pattern over nodes picked by an ordinary
 * expression and compares a string of digits, so its expected values depend on document order.
 * Other tests build a tree without a document node, read the priority, kind and name of a
 * pattern's alternatives, or share one dynamic context between matches to exercise its cache.
 */
#include "xpath/pattern.h"

#include <gtest/gtest.h>

#include <string>

#include "xml/loader.h"
#include "xml/tree_builder.h"
#include "xpath/expression.h"
#include "xpath/function_library.h"

namespace {

// In document order the lines have @n 1, 2 and 3, and the amounts are 10, 5 and 7, with the 7
// inside sub. The text nodes are those three amounts and the trailing text. Adding or moving a
// node changes the digit strings expected below.
constexpr const char* kDoc = R"(<inv xmlns:c="urn:c"><c:line n="1"><c:amt>10</c:amt></c:line><c:line n="2"><c:amt>5</c:amt><sub><c:amt>7</c:amt></sub></c:line><c:line n="3"/>text<?pi x?></inv>)";

// key('k', $n): the c:line elements whose @n equals $n, as the XSLT engine's key()
// would return them; current(): the node being matched.
const xpath::FunctionLibrary& host_library() {
  // Built on first use and never deleted, because the static contexts keep a plain pointer to it.
  static xpath::FunctionLibrary* lib = [] {
    auto* l = new xpath::FunctionLibrary;
    xpath::FunctionDef key;
    key.name = xml::name_pool().name(xml::kFnNs, "key");
    key.min_arity = key.max_arity = 2;
    key.body = [](xpath::CallContext& call, std::vector<xpath::Sequence>& args) -> common::Result<xpath::Sequence> {
      xpath::StaticContext sc;
      sc.resolve_prefix = [](std::string_view p) -> std::optional<std::string> {
        return p == "c" ? std::optional<std::string>("urn:c") : std::nullopt;
      };
      auto e = xpath::Expression::compile("//c:line", sc);
      xpath::EvalContext ctx;
      // Starts from the root of the tree that holds the focus node, so // searches that same tree.
      // The focus item must be a node.
      ctx.focus = xpath::Focus{xpath::Item(call.eval.focus.item->node().root()), 1, 1};
      TRY_ASSIGN(xpath::Sequence lines, e->evaluate(ctx));
      xpath::Sequence out;
      // The key name in args[0] is not read. Values are compared as strings, so the second
      // argument must begin with an atomic value.
      std::string wanted = args[1][0].atomic().to_string();
      for (const auto& line : lines)
        if (line.node().attribute(xml::name_pool().name("", "n")).string_value() == wanted) out.push_back(line);
      return out;
    };
    l->add(key);
    xpath::FunctionDef current;
    current.name = xml::name_pool().name(xml::kFnNs, "current");
    current.body = [](xpath::CallContext& call, std::vector<xpath::Sequence>&) -> common::Result<xpath::Sequence> {
      // The tests leave the current node unset in the context they pass, so the pattern code has
      // to set it before a predicate runs. The case c:line[@n = current()/@n] relies on this.
      return xpath::Sequence(*call.eval.current);
    };
    l->add(current);
    return l;
  }();
  return *lib;
}

class PatternTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(xml::initialize_xml_library().ok()); }
  void SetUp() override {
    auto doc = xml::parse_string(kDoc, "file:///p.xml");
    ASSERT_TRUE(doc.ok());
    doc_ = std::move(doc).value();
    sc_.resolve_prefix = [](std::string_view p) -> std::optional<std::string> {
      return p == "c" ? std::optional<std::string>("urn:c") : std::nullopt;
    };
    sc_.host_functions = &host_library();
  }

  // The nodes an expression selects from the document node.
  xpath::Sequence select(const std::string& expr) {
    auto e = xpath::Expression::compile(expr, sc_);
    EXPECT_TRUE(e.ok()) << expr;
    xpath::EvalContext ctx;
    ctx.focus = xpath::Focus{xpath::Item(doc_->root()), 1, 1};
    auto r = e->evaluate(ctx);
    EXPECT_TRUE(r.ok()) << expr;
    // An evaluation error is recorded as a test failure and yields no nodes, so match() then
    // returns an empty string.
    return r.ok() ? *r : xpath::Sequence();
  }

  // "1" / "0" per node selected by `nodes`, or the error code.
  std::string match(const std::string& pattern, const std::string& nodes) {
    auto p = xpath::Pattern::compile(pattern, sc_);
    if (!p) return p.error().code;
    std::string out;
    for (const auto& item : select(nodes)) {
      // A new context for each node, so no focus, current node or cache carries over from the
      // previous match.
      xpath::EvalContext ctx;
      auto m = p->matches(item.node(), ctx);
      if (!m) return m.error().code;
      out += *m ? '1' : '0';
    }
    return out;
  }

  xml::DocumentPtr doc_;
  xpath::StaticContext sc_;
};

TEST_F(PatternTest, MatchesFromTheNodeUpwards) {
  struct Case {
    const char* pattern;
    const char* nodes;
    const char* expected;
  } cases[] = {
      {"c:line", "//c:line", "111"},
      {"inv/c:line", "//c:line", "111"},
      {"/inv/c:line", "//c:line", "111"},
      {"/c:line", "//c:line", "000"},
      {"//c:amt", "//c:amt", "111"},
      {"c:line//c:amt", "//c:amt", "111"},
      {"c:line/c:amt", "//c:amt", "110"},
      {"sub/c:amt", "//c:amt", "001"},
      {"inv//sub//c:amt", "//c:amt", "001"},
      {"c:line[2]", "//c:line", "010"},
      {"c:line[last()]", "//c:line", "001"},
      {"c:line[@n != '1'][1]", "//c:line", "010"},
      {"c:line[c:amt > 6]", "//c:line", "100"},
      {"c:line[@n = '2']/sub/c:amt", "//c:amt", "001"},
      {"c:line[@n = current()/@n]", "//c:line", "111"},
      {"@n", "//@n", "111"},
      {"c:line/@n", "//@n", "111"},
      {"@*", "//c:line", "000"},
      {"/", "/", "1"},
      {"node()", "/", "0"},
      {"document-node()", "/", "1"},
      {"document-node(element(inv))", "/", "1"},
      {"document-node(element(c:line))", "/", "0"},
      {"*", "/inv", "1"},
      {"text()", "//text()", "1111"},
      {"processing-instruction('pi')", "//processing-instruction()", "1"},
      {"c:amt | c:line", "//c:line | //c:amt", "111111"},
      {"key('k', '2')", "//c:line", "010"},
      {"key('k', '2')//c:amt", "//c:amt", "011"},
      {"key('k', '2')/c:amt", "//c:amt", "010"},
  };
  for (const auto& c : cases) EXPECT_EQ(match(c.pattern, c.nodes), c.expected) << c.pattern;
}

// The first step of a pattern also matches the root of a tree that has no document node.
TEST_F(PatternTest, MatchesParentlessNodes) {
  xml::TreeBuilder builder;
  builder.start_element(xml::name_pool().name("urn:c", "line"), 0);
  ASSERT_TRUE(builder.attribute(xml::name_pool().name("", "n"), 0, "2").ok());
  builder.end_element();
  std::shared_ptr<xml::Document> tree = builder.finish();
  xml::Node line = tree->root();
  // The element is itself the root, so patterns that need a parent or a document node above it
  // fail, while single steps succeed, with or without a predicate. Only the first entry names
  // std::pair; it fixes the element type for the braced entries after it.
  for (auto [pattern, expected] : {std::pair{"c:line", true}, {"c:line[@n = 2]", true}, {"inv/c:line", false},
                                   {"//c:line", false}, {"/c:line", false}, {"node()", true}}) {
    auto p = xpath::Pattern::compile(pattern, sc_);
    ASSERT_TRUE(p.ok()) << pattern;
    xpath::EvalContext ctx;
    auto m = p->matches(line, ctx);
    ASSERT_TRUE(m.ok()) << pattern << ": " << m.error().message;
    EXPECT_EQ(*m, expected) << pattern;
  }
  auto attr = xpath::Pattern::compile("@n", sc_);
  xpath::EvalContext ctx;
  EXPECT_TRUE(*attr->matches(line.attribute_at(0), ctx));
}

// A plain name gives 0, a name with one half wildcarded -0.25, and a test of kind alone -0.5. A
// predicate, a second step, a leading // or a key() call raises the priority to 0.5, even where
// the last step is a plain name.
TEST_F(PatternTest, DefaultPrioritiesAndDispatch) {
  struct Case {
    const char* pattern;
    const char* priority;
  } cases[] = {
      {"c:line", "0"},           {"@n", "0"},          {"processing-instruction('pi')", "0"},
      {"element(c:line)", "0"},  {"c:*", "-0.25"},     {"*:line", "-0.25"},
      {"@c:*", "-0.25"},         {"*", "-0.5"},        {"node()", "-0.5"},
      {"@*", "-0.5"},            {"text()", "-0.5"},   {"/", "-0.5"},
      {"c:line[1]", "0.5"},      {"inv/c:line", "0.5"}, {"//c:line", "0.5"},
      {"key('k', 1)", "0.5"},
  };
  for (const auto& c : cases) {
    auto p = xpath::Pattern::compile(c.pattern, sc_);
    ASSERT_TRUE(p.ok()) << c.pattern << ": " << p.error().message;
    ASSERT_EQ(p->alternatives().size(), 1u);
    EXPECT_EQ(p->alternatives()[0].default_priority.to_string(), c.priority) << c.pattern;
  }
  // A union is split into alternatives in the order written, each with its own kind, name and
  // priority, so a caller can dispatch on them separately.
  auto u = xpath::Pattern::compile("c:line | @n | node()", sc_);
  ASSERT_TRUE(u.ok());
  const auto& alts = u->alternatives();
  ASSERT_EQ(alts.size(), 3u);
  EXPECT_EQ(alts[0].kind, xml::NodeKind::Element);
  EXPECT_EQ(alts[0].name, xml::name_pool().name("urn:c", "line"));
  EXPECT_EQ(alts[1].kind, xml::NodeKind::Attribute);
  EXPECT_EQ(alts[1].name, xml::name_pool().name("", "n"));
  // node() fits several node kinds, so the alternative has no single kind to dispatch on.
  EXPECT_FALSE(alts[2].kind.has_value());
  EXPECT_EQ(alts[2].default_priority.to_string(), "-0.5");
}

TEST_F(PatternTest, RejectsWhatIsNotAPattern) {
  // Calls other than the rooted ones, at the head or as a step (the last two hung the
  // compiler in a loop, found by fuzzing).
  for (const char* text : {"c:line[", "1 + 2", "ancestor::x", "..", "c:line//", "$v", "count(c:line)",
                           "/string()", "c:line/string()"}) {
    auto p = xpath::Pattern::compile(text, sc_);
    EXPECT_FALSE(p.ok()) << text;
    // The undeclared variable only has to be rejected; its error code is left open.
    if (!p.ok() && std::string(text) != "$v") {
      EXPECT_EQ(p.error().code, "XTSE0340") << text;
    }
  }
  // An undeclared prefix keeps its own code instead of the general one for a bad pattern.
  auto undeclared = xpath::Pattern::compile("q:x", sc_);
  ASSERT_FALSE(undeclared.ok());
  EXPECT_EQ(undeclared.error().code, "XPST0081");
}

}  // namespace

// Predicates that read only the node's name are remembered per name for the run: the
// prefix as written counts (c: and d: bind the same namespace here), and a conjunct that
// reads more than the name is still tested on every node.
TEST_F(PatternTest, NamePredicatesRememberedPerNameAsWritten) {
  // The children stand without whitespace between them, so the loop below sees exactly five
  // elements and writes five digits. For example, name() starts with c: on the first, third and
  // fourth, giving 10110. The prefixes in the patterns sit inside string literals, so sc_ need not
  // bind d.
  auto doc = xml::parse_string(
      R"(<inv xmlns:c="urn:c" xmlns:d="urn:c"><c:amt x="1"/><d:amt/><c:amt/><c:Amount/><d:amt x="2"/></inv>)",
      "file:///n.xml");
  ASSERT_TRUE(doc.ok());
  xpath::DynamicContext run;  // one run: its cache serves every match below
  struct Case {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"*[starts-with(name(), 'c:')]", "10110"},
      {"*[ends-with(local-name(), 'amt') and @x]", "10001"},
      {"*[name() = 'd:amt' or @x]", "11001"},
      {"*[not(contains(name(.), 'A'))][namespace-uri() = 'urn:c']", "11101"},
      {"*[string-length(name()) = 5 and . = '' and not(@x)]", "01100"},
  };
  // The second pass repeats the cases with the same run, so answers remembered from the first pass
  // must agree with those first computed.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      auto p = xpath::Pattern::compile(c.pattern, sc_);
      ASSERT_TRUE(p.ok()) << c.pattern;
      std::string got;
      for (xml::Node n = (*doc)->root().first_child().first_child(); n; n = n.next_sibling()) {
        xpath::EvalContext ctx;
        ctx.dynamic = &run;
        auto m = p->matches(n, ctx);
        ASSERT_TRUE(m.ok()) << c.pattern;
        got += *m ? '1' : '0';
      }
      EXPECT_EQ(got, c.expected) << c.pattern << " (pass " << pass << ")";
    }
  }
}
