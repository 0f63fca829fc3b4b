/*
 * Compiles XPath expressions, evaluates them against small parsed documents and compares the
 * string value or the error code with what is expected. Most tests are tables of cases that go
 * through the fixture's run(), which builds a static context, compiles, evaluates from the
 * invoice's document element and turns a failure of either phase into "ERROR <code>". Tests of
 * evaluation shortcuts instead use expect_same_results(), which evaluates a fast form and an
 * equivalent plain form side by side. Within a test the fixture's dynamic context is shared by its
 * evaluations, so computed globals and work counts carry over from one case to the next. The host
 * functions t:double, t:string and t:self serve both as test subjects and as a way to hide
 * literals from the shortcuts.
 */
#include "xpath/expression.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml/loader.h"
#include "xml/tree_builder.h"
#include "xpath/function_library.h"

namespace {

using xpath::Expression;

// There is no whitespace between the elements, so string values and child positions are exact.
// Only the first line has a note, and the fourth amount, 7, sits one level deeper inside sub,
// which separates child steps from descendant steps.
constexpr const char* kInvoice = R"(<inv xmlns:c="urn:c" id="i1"><c:line n="1"><c:amt>10</c:amt><c:note>a</c:note></c:line><c:line n="2"><c:amt>5.5</c:amt></c:line><c:line n="3"><c:amt>20</c:amt><sub><c:amt>7</c:amt></sub></c:line><!-- remark --><?pi data?><text>hello world</text></inv>)";

// The namespace must be the one that statics() gives to the prefix t, or the host functions are
// not found.
xml::NameId host_name(const char* local) { return xml::name_pool().name("urn:test", local); }

// Host functions exercising the argument conversion rules: t:double($x as xs:double)
// and t:string($x as xs:string?) return their converted argument; t:self() evaluates
// an expression calling itself, to check the depth guard.
const xpath::FunctionLibrary& host_library();

// One global variable, $g = (7, 8, 9), readable in place once computed.
class GlobalsContext : public xpath::DynamicContext {
 public:
  // The sequence is filled here and not changed afterwards, so the pointer handed out by
  // computed_global_variable() stays good for the life of the context.
  GlobalsContext() {
    for (int v : {7, 8, 9}) g_.push_back(xpath::Item(xpath::AtomicValue::make_integer(v)));
  }
  // Reading the global is what marks it as computed. An index other than 0 is left to the base
  // class.
  common::Result<xpath::Sequence> global_variable(uint32_t index) override {
    if (index != 0) return xpath::DynamicContext::global_variable(index);
    computed_ = true;
    return g_;
  }
  // Returns null until global_variable(0) has run once. An evaluation therefore meets both cases
  // in turn: the first read of $g takes a copy, and later reads may use the sequence in place.
  const xpath::Sequence* computed_global_variable(uint32_t index) override {
    return index == 0 && computed_ ? &g_ : nullptr;
  }

 private:
  xpath::Sequence g_;
  bool computed_ = false;
};

// GoogleTest makes a new fixture for each test, so the document, the frame and the dynamic context
// start fresh each time and are shared only by the evaluations inside one test.
class ExpressionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(xml::initialize_xml_library().ok()); }

  void SetUp() override {
    auto doc = xml::parse_string(kInvoice, "file:///inv.xml");
    ASSERT_TRUE(doc.ok()) << doc.error().message;
    doc_ = std::move(doc).value();
    // The slots must match resolve_variable in statics(): slot 0 is $two, the integer 2, and slot
    // 1 is $list, the sequence (10, 20, 30).
    frame_.resize(2);
    frame_[0] = xpath::Sequence(xpath::Item(xpath::AtomicValue::make_integer(2)));
    for (int v : {10, 20, 30}) frame_[1].push_back(xpath::Item(xpath::AtomicValue::make_integer(v)));
  }

  // Gives the names that the expressions may use. The result points at next_slot_, a member of the
  // fixture, so it must not outlive the test, and a later call to statics() resets the counter
  // that an earlier result still points at.
  xpath::StaticContext statics(bool xpath1 = false) {
    xpath::StaticContext sc;
    // A prefix that is not listed gives no namespace, which is how foo:bar comes to fail with
    // XPST0081 in the static error table.
    sc.resolve_prefix = [](std::string_view p) -> std::optional<std::string> {
      if (p == "c") return std::string("urn:c");
      if (p == "t") return std::string("urn:test");
      if (p == "xs") return std::string(xml::kXsNs);
      if (p == "fn") return std::string(xml::kFnNs);
      return std::nullopt;
    };
    // Only the local name is compared. $two and $list are read from the frame, while $g is global
    // 0 and is asked of GlobalsContext.
    sc.resolve_variable = [](xml::NameId name) -> std::optional<xpath::VariableRef> {
      if (xml::name_pool().local_name(name) == "two") return xpath::VariableRef{xpath::VariableRef::Kind::Local, 0};
      if (xml::name_pool().local_name(name) == "list") return xpath::VariableRef{xpath::VariableRef::Kind::Local, 1};
      if (xml::name_pool().local_name(name) == "g") return xpath::VariableRef{xpath::VariableRef::Kind::Global, 0};
      return std::nullopt;
    };
    sc.host_functions = &host_library();
    sc.xpath1_compatible = xpath1;
    sc.next_free_slot = &next_slot_;
    // Slots 0 and 1 belong to $two and $list. Variables bound inside an expression take slots from
    // 2 up, so they cannot overwrite the host's values.
    next_slot_ = 2;
    return sc;
  }

  // The focus is the document element inv, at position 1 of 1, so c:line in a table means a child
  // of inv. Without a focus, an expression that needs a context item has to fail.
  xpath::EvalContext context(bool with_focus = true) {
    xpath::EvalContext ctx;
    ctx.dynamic = &dynamic_;
    ctx.frame = &frame_;
    if (with_focus) ctx.focus = xpath::Focus{xpath::Item(doc_->root().first_child()), 1, 1};
    return ctx;
  }

  // The string value of the result, or "ERROR <code>".
  std::string run(const std::string& text, bool xpath1 = false, bool with_focus = true) {
    // Compile errors and evaluation errors come back in the same form, so a table of cases can
    // hold both kinds.
    auto e = Expression::compile(text, statics(xpath1));
    if (!e) return "ERROR " + e.error().code;
    auto ctx = context(with_focus);
    // The items of the result are joined with a single space by default, so c:line/@n reads as "1
    // 2 3" and an empty sequence as "".
    auto s = e->evaluate_string(ctx);
    if (!s) return "ERROR " + s.error().code;
    return *s;
  }

  // Each pair's fast and plain forms give the same non-empty string from the root, over
  // three rounds of one run (later rounds use the indexes the first ones built). With
  // `errors_agree`, an error is a result too: "ERROR <code>".
  template <size_t N>
  void expect_same_results(const xml::Document& doc, const std::pair<const char*, const char*> (&pairs)[N],
                           bool errors_agree = false) {
    // One dynamic context serves every pair and round, so whatever it keeps from round 0 is there
    // in rounds 1 and 2. The evaluation context below gets no frame, and the pairs therefore use
    // neither $two nor $list, only variables they bind themselves.
    xpath::DynamicContext dynamic;
    for (const auto& [fast, plain] : pairs) {
      std::string results[2];
      for (int round = 0; round < 3; ++round) {
        for (int k = 0; k < 2; ++k) {
          // Compiled again in every round, so what is reused between rounds can only be found by
          // what the expression means, not by the expression object.
          auto e = Expression::compile(k == 0 ? fast : plain, statics());
          ASSERT_TRUE(e.ok()) << (k == 0 ? fast : plain);
          xpath::EvalContext ctx;
          ctx.dynamic = &dynamic;
          ctx.focus = xpath::Focus{xpath::Item(doc.root()), 1, 1};
          auto r = e->evaluate_string(ctx);
          // The loop goes on after an error so that the other form is evaluated too. The
          // comparison then sees both codes, or a code against a value if only one form failed.
          if (errors_agree && !r.ok()) {
            results[k] = "ERROR " + r.error().code;
            continue;
          }
          ASSERT_TRUE(r.ok()) << r.error().message;
          results[k] = *r;
        }
        EXPECT_EQ(results[0], results[1]) << fast << " (round " << round << ")";
      }
      // Two empty strings would agree even if a path had a misspelt name and selected nothing.
      // Pairs whose natural answer is empty are therefore wrapped in count(), exists() or a
      // comparison.
      EXPECT_FALSE(results[0].empty()) << fast;
    }
  }

  xml::DocumentPtr doc_;
  GlobalsContext dynamic_;
  std::vector<xpath::Sequence> frame_;
  uint32_t next_slot_ = 2;
};

// The expected text is what run() returns: items separated by spaces, or "ERROR" and a code.
struct Case {
  const char* expr;
  const char* expected;
};

TEST_F(ExpressionTest, PathsSelectInDocumentOrderWithoutDuplicates) {
  // A positional predicate counts within one step, so c:line/descendant::c:amt[1] gives the first
  // amount of each line, "10 5.5 20", while (//c:amt)[last()] counts over the whole sequence and
  // gives 7. On a reverse axis, [1] is the nearest node: preceding::c:amt[1] finds 10 from the
  // second line and 5.5 from the third, and the result is still in document order.
  const Case cases[] = {
      {"c:line[2]/c:amt", "5.5"},
      {"//c:amt", "10 5.5 20 7"},
      {"c:line//c:amt", "10 5.5 20 7"},
      {"//c:line/descendant-or-self::*/c:amt", "10 5.5 20 7"},
      {"c:line/descendant::c:amt[1]", "10 5.5 20"},
      {"(//c:amt)[last()]", "7"},
      {"(c:line/c:amt)[2]", "5.5"},
      {"c:line[last()]/@n", "3"},
      {"c:line[c:note]/@n", "1"},
      {"c:line[@n > 1][1]/@n", "2"},
      {"c:line[$two]/@n", "2"},
      {"c:line[position() > 1]/@n", "2 3"},
      {"//c:amt[. > 6]", "10 20 7"},
      {"//sub/ancestor::*/@n", "3"},
      {"c:line/c:amt/preceding::c:amt[1]", "10 5.5"},
      {"c:line[1]/following-sibling::*[1]/@n", "2"},
      {"c:line[3]/preceding-sibling::c:line/@n", "1 2"},
      {"//c:amt/ancestor-or-self::c:line[1]/@n", "1 2 3"},
      {"//c:amt/../@n", "1 2 3"},
      {"(c:line[1] | c:line[3] | c:line[1])/@n", "1 3"},
      {"(c:line intersect c:line[@n = 2])/@n", "2"},
      {"(c:line except c:line[@n = 2])/@n", "1 3"},
      {"/inv/@id", "i1"},
      {"//@n", "1 2 3"},
      {"c:*/@n", "1 2 3"},
      {"c:line/*:amt", "10 5.5 20"},
      {"text", "hello world"},
      {"comment()", " remark "},
      {"processing-instruction('pi')", "data"},
      {"processing-instruction(other)", ""},
      {"element(c:line)[2]/@n", "2"},
      {"attribute::attribute(id)", "i1"},
      {"c:line/@n/..[c:note]/@n", "1"},
      {"self::inv/c:line[1]/c:amt", "10"},
      {"c:line/c:amt/string(.)", "10 5.5 20"},
      {"reverse(c:line)/string(@n), (c:line[1], c:line[1])/string(@n)", "3 2 1 1 1"},
      {"(c:line[2], c:line[1], c:line[2])/c:amt", "10 5.5"},
      {"/self::document-node(element(inv))/inv/@id", "i1"},
      {"/self::document-node(element(other))", ""},
      // A node's attributes with its children or descendants, either way round.
      {"c:line[1]/(* | @*)/string()", "1 10 a"},
      {"c:line[1]/(@* | *)/string()", "1 10 a"},
      {"c:line[3]/(descendant::* | @*)/string()", "3 20 7 7"},
      {"c:line/c:amt/(@* | *)", ""},
      {"(1)[@* | *]", "ERROR XPTY0020"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.expr), c.expected) << c.expr;
}

TEST_F(ExpressionTest, OperatorsAndLiterals) {
  // In the precedence row, 1 - 2 - 3 is (1 - 2) - 3 = -4, and 2 * 3 + 4 * 5 - 6 idiv 4 is 6 + 20 -
  // 1 = 25. A numeric predicate is a position and a boolean one a filter: $list[$two] is 20,
  // $list[$two = 2] keeps all three items, and $list[$two + 5] asks for position 7 and adds
  // nothing to the output. General comparisons need one matching pair, so 5 != 5 to 6 is true
  // because of the 6, but 5 != 5 to 5 is false.
  const Case cases[] = {
      {"1 + 2 * 3", "7"},
      // Precedence and associativity across the operator levels.
      {"1 - 2 - 3, 8 div 2 div 2, 2 * 3 + 4 * 5 - 6 idiv 4, 3 - 1 * 2 = 1", "-4 2 25 true"},
      {"1 or 0 and 0, (1 or 0) and 0, 1 to 2 + 1, 1 + 1 to 3 - 0", "true false 1 2 3 2 3"},
      {"7 idiv 2, 7 mod 2", "3 1"},
      {"-(3), - -3, +4", "-3 3 4"},
      {"1.5 + 1", "2.5"},
      {"1e3 instance of xs:double, 1.0 instance of xs:decimal, 1 instance of xs:integer", "true true true"},
      {"'it''s', \"say \"\"hi\"\"\"", "it's say \"hi\""},
      {"1 (: a (: nested :) comment :) + 1", "2"},
      {"1 to 4", "1 2 3 4"},
      {"3 to 1", ""},
      // Counted and compared by their bounds, as if made.
      {"count(1 to 10000000), count(3 to 1), count(-2 to -2)", "10000000 0 1"},
      {"5 = 1 to 9, 10 = (1 to 9), 1 to 9 = 9, 0 = 3 to 1, 0 != 3 to 1", "true false true false false"},
      {"5 != 5 to 5, 5 != 5 to 6, 4 != 5 to 5", "false true true"},
      {"100000000000000000001 = 100000000000000000000 to 100000000000000000003", "true"},
      {"for $x in (1, 2), $y in ($x, 10) return $x * $y", "1 10 4 20"},
      {"some $x in c:line/@n satisfies $x = 2", "true"},
      {"every $x in c:line/@n satisfies $x > 1", "false"},
      {"if (c:line) then 'y' else 'n'", "y"},
      {"(1, 2) = (2, 3), (1, 2) != 1, () = ()", "true true false"},
      {"c:line/@n = 3, c:line/c:amt > 15", "true true"},
      {"2 eq 2, 'a' lt 'b', () eq 1", "true true"},
      {"c:line[1] is c:line[1], c:line[1] << c:line[2], c:line[1] >> c:line[2]", "true true false"},
      {"1 and 0, 0 or 'x'", "false true"},
      {"5 instance of xs:decimal, '5' instance of xs:integer, c:line instance of element()+", "true false true"},
      {"c:line instance of element(c:line, xs:string)*, () instance of empty-sequence()", "false true"},
      {"'12' cast as xs:integer + 1, 'x' castable as xs:integer, () cast as xs:integer?", "13 false"},
      {"() castable as xs:integer?, () castable as xs:integer", "true false"},
      {"xs:date('2020-01-31'), xs:integer(c:line[2]/@n) * 2", "2020-01-31 4"},
      {"c:line[1]/c:amt treat as element()", "10"},
      {"(1, 'a', c:line[1]/c:amt)[2]", "a"},
      {"(10, 20, 30)[. > 15][1]", "20"},
      {"$two, $two * 3", "2 6"},
      {"$list[$two], $list[2][1], $list[$two + 5], $list[last()]", "20 20 30"},
      {"$list[$two = 2], $list[$two = 3]", "10 20 30"},
      {"$list[. > 15], $list[position() = $two]", "20 30 20"},
      {"$g[$two], $g = 9, $g[$two] = 8, count($g), $g[3]", "8 true true 3 9"},
      {"(for $i in 1 to 3 return c:line[$i]/@n)", "1 2 3"},
      {"exists(c:line/string(@n)), empty(c:line/string(@n)), not(c:line/string(@n)[. = '9'])", "true false true"},
      {"exists(c:line/@n/string()), count(c:line/string(@n)), exists(c:line/xs:integer(@n)[. > 2])", "true 3 true"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.expr), c.expected) << c.expr;
}

// The parser resolves each name of an expression once: the same lexical name as an
// element (default element namespace), an attribute and a variable (no namespace) must
// each keep its own kind, in whichever order they come.
TEST_F(ExpressionTest, OneLexicalNameOfSeveralKinds) {
  // The default namespace makes the elements urn:d names, while the attributes called a stay in no
  // namespace. The innermost a has no attribute, so count(//a[not(@a)]) is 1, and it is also the
  // single a child that the second row finds.
  auto doc = xml::parse_string(R"(<r xmlns="urn:d"><a a="1"/><a a="2"><a/></a></r>)", "file:///r.xml");
  ASSERT_TRUE(doc.ok()) << doc.error().message;
  const Case cases[] = {
      {"string-join(//a/@a, ',')", "1,2"},
      {"count(//@a[. = '2']/../a)", "1"},
      {"string-join(for $a in //a/@a return string($a), '+')", "1+2"},
      {"count(//a[not(@a)])", "1"},
  };
  for (const Case& c : cases) {
    // run() cannot be used here, since it compiles without a default element namespace and starts
    // from the invoice. The default applies to element names only; if it reached @a or $a, the
    // paths would be empty and the variable unknown.
    xpath::StaticContext sc = statics();
    sc.default_element_namespace = "urn:d";
    auto e = Expression::compile(c.expr, sc);
    ASSERT_TRUE(e.ok()) << c.expr << ": " << e.error().message;
    xpath::EvalContext ctx;
    ctx.dynamic = &dynamic_;
    ctx.frame = &frame_;
    ctx.focus = xpath::Focus{xpath::Item((*doc)->root()), 1, 1};
    auto r = e->evaluate_string(ctx);
    ASSERT_TRUE(r.ok()) << c.expr << ": " << r.error().message;
    EXPECT_EQ(*r, c.expected) << c.expr;
  }
}

TEST_F(ExpressionTest, StaticErrors) {
  // The code tells what could not be resolved: an unbound prefix gives XPST0081, an unknown
  // variable XPST0008, and an unknown function, or a known one with the wrong number of arguments,
  // XPST0017. In the row returning $y, the loop binds only $x, so the name is unknown even though
  // a variable is in scope.
  const Case cases[] = {
      {"1 +", "ERROR XPST0003"},
      {"c:line[", "ERROR XPST0003"},
      {"'abc", "ERROR XPST0003"},
      {"1 (: open", "ERROR XPST0003"},
      {"item()", "ERROR XPST0003"},
      {"if (1) then 2", "ERROR XPST0003"},
      {"1 = 1 = 1", "ERROR XPST0003"},  // comparisons and ranges do not chain
      {"1 eq 1 and 1 = 1 = 1", "ERROR XPST0003"},
      {"1 to 2 to 3", "ERROR XPST0003"},
      {"c:a×b", "ERROR XPST0003"},  // U+00D7 is no name character
      {"foo:bar", "ERROR XPST0081"},
      {"$nope", "ERROR XPST0008"},
      {"for $x in 1 return $y", "ERROR XPST0008"},
      {"nosuch(1)", "ERROR XPST0017"},
      {"t:double(1, 2)", "ERROR XPST0017"},
      {"xs:nosuch('1')", "ERROR XPST0017"},
      {"xs:NOTATION('a')", "ERROR XPST0017"},
      {"'a' cast as xs:anyAtomicType", "ERROR XPST0080"},
      {"1 instance of xs:nosuch", "ERROR XPST0051"},
      {"namespace::*", "ERROR XPST0010"},
      {"schema-element(a)", "ERROR XPST0008"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.expr), c.expected) << c.expr;
}

TEST_F(ExpressionTest, DynamicErrors) {
  // The path errors depend on where the atomic value stands: left of a slash it is XPTY0019, mixed
  // with nodes in a step's result XPTY0018, and as the context item of a step XPTY0020. The nested
  // for would return 5000 * 5000 = 25,000,000 items, above the bound of 16,777,216, while the
  // 10,000,000 counted in the operator table stay below it.
  const Case cases[] = {
      {"(1, 2) eq 1", "ERROR XPTY0004"},
      {"(1, 2) + 1", "ERROR XPTY0004"},
      {"1 to 'a'", "ERROR XPTY0004"},
      {"1 = 1 to 'a', count(1 to 'a')", "ERROR XPTY0004"},
      {"(1, c:line) | c:line", "ERROR XPTY0004"},
      {"(1, 2)/c:line", "ERROR XPTY0019"},
      {"c:line/(., 1)", "ERROR XPTY0018"},
      {"(1, 2)[c:line]", "ERROR XPTY0020"},
      {"1 treat as xs:string", "ERROR XPDY0050"},
      {"'x' cast as xs:integer", "ERROR FORG0001"},
      // Built in memory: beyond 2^24 items a range or nested for is an error, not an
      // unbounded allocation.
      {"count(1 to 100000000)", "ERROR XPDY0130"},
      {"count(for $a in 1 to 5000, $b in 1 to 5000 return 1)", "ERROR XPDY0130"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.expr), c.expected) << c.expr;
  // The same path that works with a focus must report the absent context item, and not give an
  // empty result.
  EXPECT_EQ(run("c:line", false, /*with_focus=*/false), "ERROR XPDY0002");
  EXPECT_EQ(run(".", false, false), "ERROR XPDY0002");
}

// A host that runs untrusted expressions bounds their work; short expressions that
// build or loop over millions of items (found by fuzzing: "92 to 3333001 " took seconds
// and a gigabyte) then fail instead of running on, while small ones are unaffected.
TEST_F(ExpressionTest, WorkLimitEndsLongEvaluations) {
  // The limit belongs to the dynamic context and not to a single expression, so the work of
  // successive evaluations adds up in work_done.
  dynamic_.work_limit = 100000;
  // The failing rows do at least 100,000 units by their size: the first range alone has 3,332,910
  // items, and the nested for returns 500 * 500 = 250,000. The last two rows handle 1000 and 100
  // items and must still give their normal answers.
  const Case cases[] = {
      {"92 to 3333001 ", "ERROR XPDY0130"},
      {"sum(1 to 100000)", "ERROR XPDY0130"},
      {"some $a in 1 to 1000, $b in 1 to 1000, $c in 1 to 1000 satisfies $a + $b + $c < 0", "ERROR XPDY0130"},
      {"count(for $a in 1 to 500, $b in 1 to 500 return $a)", "ERROR XPDY0130"},
      {"count(1 to 1000)", "1000"},
      {"sum(for $a in 1 to 100 return $a)", "5050"},
  };
  for (const Case& c : cases) {
    // Cleared before each row. Otherwise the work of the failing rows would be charged to the
    // small ones at the end, which would then fail as well.
    dynamic_.work_done = 0;
    EXPECT_EQ(run(c.expr), c.expected) << c.expr;
  }
}

// A leading slash means the root as a document node. This tree's root is the element solo, so the
// evaluation has to fail instead of returning that element.
TEST_F(ExpressionTest, RootOfATreeWithoutDocumentNode) {
  xml::TreeBuilder builder;
  builder.start_element(xml::name_pool().name("", "solo"), 0);
  builder.end_element();
  // The focus below refers to a node of this tree, so the pointer must be held until the
  // evaluation is over.
  std::shared_ptr<xml::Document> tree = builder.finish();
  auto e = Expression::compile("/", statics());
  ASSERT_TRUE(e.ok());
  xpath::EvalContext ctx;
  ctx.focus = xpath::Focus{xpath::Item(tree->root()), 1, 1};
  auto r = e->evaluate(ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "XPDY0050");
}

TEST_F(ExpressionTest, FunctionArgumentsAreConverted) {
  // Untyped node text is cast to the parameter's type, so the amount 10 becomes a double and the
  // note "a" fails with FORG0001. A value that already has a type is only promoted: an integer or
  // a decimal becomes a double and an anyURI a string, but the string '3' is a type error,
  // XPTY0004, although it looks like a number.
  const Case cases[] = {
      {"t:double(c:line[1]/c:amt) instance of xs:double", "true"},
      {"t:double(3) instance of xs:double, t:double(1.5)", "true 1.5"},
      {"t:double('3')", "ERROR XPTY0004"},
      {"t:double(())", "ERROR XPTY0004"},
      {"t:double((1, 2))", "ERROR XPTY0004"},
      {"t:double(c:line[1]/c:note)", "ERROR FORG0001"},
      {"t:string(xs:anyURI('u:x')) instance of xs:string", "true"},
      {"t:string(())", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.expr), c.expected) << c.expr;
}

// XSLT 1.0 stylesheets: single string/number parameters take the first item through
// string() / number(); arithmetic works on numbers; a boolean operand makes a
// comparison boolean.
TEST_F(ExpressionTest, BackwardsCompatibleMode) {
  // With three lines, c:line/@n + 1 uses the first value and gives 1 + 1 = 2, and -c:line/c:amt
  // gives -10. An absent operand becomes NaN instead of an empty result. In the last row both
  // sides turn into booleans first, so an absent c:nothing equals false().
  const Case cases[] = {
      {"t:double(c:line/@n)", "1"},
      {"t:string(c:line/@n)", "1"},
      {"t:string(())", ""},
      {"t:double('abc')", "NaN"},
      {"c:line/@n + 1", "2"},
      {"c:nothing + 1", "NaN"},
      {"-c:line/c:amt", "-10"},
      {"c:line = true(), c:nothing = false()", "true true"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.expr, /*xpath1=*/true), c.expected) << c.expr;
  // The same expression without the compatibility flag: three items where arithmetic takes one is
  // a type error.
  EXPECT_EQ(run("c:line/@n + 1"), "ERROR XPTY0004");
}

TEST_F(ExpressionTest, BooleanAndStringEvaluation) {
  // No line has the number 9, so the left side is false and the answer comes from the note in the
  // first line.
  auto e = Expression::compile("c:line[@n = 9] or c:line/c:note", statics());
  ASSERT_TRUE(e.ok());
  auto ctx = context();
  auto b = e->evaluate_boolean(ctx);
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE(*b);
  auto s = Expression::compile("c:line/@n, 4", statics());
  ASSERT_TRUE(s.ok());
  // The separator goes between all items, whether they come from nodes or are atomic: three
  // attributes and the literal 4.
  auto joined = s->evaluate_string(ctx, ",");
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(*joined, "1,2,3,4");
  // Two integers have no effective boolean value. The sequence itself is valid, so compiling
  // succeeds and the error appears only when a boolean is asked for.
  auto bad = Expression::compile("(1, 2)", statics());
  ASSERT_TRUE(bad.ok());
  auto ebv = bad->evaluate_boolean(ctx);
  ASSERT_FALSE(ebv.ok());
  EXPECT_EQ(ebv.error().code, "FORG0006");
}

// Comparisons and exists/empty/not/boolean answer boolean contexts directly: the same
// values and errors as their sequences would give.
TEST_F(ExpressionTest, BooleanContextsKeepValuesAndErrors) {
  // An empty operand makes eq give an empty sequence, which counts as false. General comparison
  // converts untyped text to a number, so c:line/@n = 2 is true, whereas eq with the three
  // attributes is a type error, because it takes at most one item on each side.
  const Case cases[] = {
      {"c:line/@n = 2", "true"},
      {"c:line/@n = 9", "false"},
      {"c:line/@n != 1", "true"},
      {"c:nothing eq 1", "false"},
      {"c:line[2]/c:amt eq '5.5'", "true"},
      {"c:line[1] is c:line[1]", "true"},
      {"not(c:nothing)", "true"},
      {"exists(c:line[@n = 3]/c:amt)", "true"},
      {"exists(c:line[@n = 3][c:note])", "false"},
      {"empty(c:line/c:note)", "false"},
      {"boolean(c:line/@n)", "true"},
      {"c:line[c:note]", "true"},
      {"c:line[9]", "false"},
      {"'a' = 1", "ERROR XPTY0004"},
      {"c:line/@n eq 1", "ERROR XPTY0004"},
      {"boolean((1, 2))", "ERROR FORG0006"},
      {"not(c:line/c:amt eq 10)", "ERROR XPTY0004"},
      {"exists(c:line[. eq 1])", "ERROR XPTY0004"},
  };
  for (const Case& c : cases) {
    auto e = Expression::compile(c.expr, statics());
    ASSERT_TRUE(e.ok()) << c.expr;
    auto ctx = context();
    // The same compiled expression is evaluated twice, here for a boolean and below for its
    // sequence, so an answer found by a shorter route has to fail in the same cases as the full
    // evaluation.
    auto b = e->evaluate_boolean(ctx);
    const std::string got = b ? (*b ? "true" : "false") : "ERROR " + b.error().code;
    EXPECT_EQ(got, c.expected) << c.expr;
    // The value in a sequence context agrees.
    auto v = e->evaluate(ctx);
    if (!b) {
      EXPECT_FALSE(v.ok()) << c.expr;
      continue;
    }
    ASSERT_TRUE(v.ok()) << c.expr;
  }
}

TEST_F(ExpressionTest, RangeVariablesTakeFramesSlotsFromTheHost) {
  // An arbitrary start, different from the fixture's 2, shows that the compiler continues from the
  // host's counter. $a and $b take slots 5 and 6, which leaves the counter at 7.
  uint32_t next = 5;
  xpath::StaticContext sc = statics();
  sc.next_free_slot = &next;
  auto e = Expression::compile("for $a in 1 return some $b in 2 satisfies $a < $b", sc);
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(next, 7u);
  // Without a slot counter the expression brings its own frame.
  sc.next_free_slot = nullptr;
  auto own = Expression::compile("for $a in (1, 2) return $a + 1", sc);
  ASSERT_TRUE(own.ok());
  // The context is left without a frame or a dynamic context, so $a can only live in storage that
  // the expression provides.
  xpath::EvalContext ctx;
  auto s = own->evaluate_string(ctx);
  ASSERT_TRUE(s.ok()) << s.error().message;
  EXPECT_EQ(*s, "2 3");
}

TEST_F(ExpressionTest, DeepNestingFailsCleanly) {
  // Nesting in the text itself: 5000 open brackets must end in a syntax error before the recursion
  // of the parser exhausts the stack.
  std::string nested = std::string(5000, '(') + "1" + std::string(5000, ')');
  EXPECT_EQ(run(nested), "ERROR XPST0003");
  std::string chain = "1";
  // This chain has no brackets, but addition groups to the left, so every "+1" puts one more level
  // above the earlier ones. Such a tree would be as deep as the chain is long, and it too has to
  // be refused at compile time.
  for (int i = 0; i < 30000; ++i) chain += "+1";
  EXPECT_EQ(run(chain), "ERROR XPST0003");
  // A host function that evaluates itself again never returns: the guard stops it.
  std::string recursion = run("t:self()");
  // Each level here is valid on its own, so this can only be caught during evaluation, and it has
  // a dynamic error code instead of a syntax error.
  EXPECT_EQ(recursion, "ERROR XPDY0130");
}

// The rewritten and indexed descendant steps must select what the plain axis steps do.
TEST_F(ExpressionTest, DescendantShortcutsAgreeWithPlainSteps) {
  // Each of the 40 outer a elements has a b holding i and an inner a whose b holds i * 10.
  // Elements named a thus contain others of the same name, which would show duplicates or wrong
  // order in a shortcut. For //b[. > 300] the outer values reach only 39, and the nine inner ones
  // from 310 to 390 match.
  std::string xml = "<r>";
  for (int i = 0; i < 40; ++i)
    xml += "<a n='" + std::to_string(i) + "'><b m='x'>" + std::to_string(i) + "</b><a n='in" + std::to_string(i) +
           "'><b>" + std::to_string(i * 10) + "</b></a></a>";
  xml += "</r>";
  auto doc = xml::parse_string(xml, "file:///big.xml");
  ASSERT_TRUE(doc.ok());
  // The plain forms spell out both steps. Starting from the document node, descendant-or-self::*
  // leaves that node out, which loses nothing here because its one child is r, and r is not a name
  // that these pairs look for below it. Writing (step, ()) adds an empty sequence: the value is
  // unchanged, but the operand is no longer a bare step or union.
  const std::pair<const char*, const char*> pairs[] = {
      {"//b", "descendant-or-self::*/child::b"},
      {"//a//b", "descendant-or-self::*/child::a/descendant-or-self::*/child::b"},
      {"//a/b[1]", "descendant-or-self::*/child::a/child::b[1]"},
      {"//b[. > 300]", "descendant-or-self::*/child::b[. > 300]"},
      {"//@n", "descendant-or-self::*/attribute::n"},
      {"//a//@m", "descendant-or-self::*/child::a/descendant-or-self::*/attribute::m"},
      {"//(a | b)/@n", "descendant-or-self::*/(child::a | child::b)/@n"},
      {"count(//a[b > 100]//b)", "count(descendant-or-self::*/child::a[child::b > 100]/descendant-or-self::*/b)"},
      {"exists(//a[@n = 'in7']/b)", "exists(descendant-or-self::*/child::a[@n = 'in7']/b)"},
      // Existence below a union of steps, tried branch by branch.
      {"r/not((c | a)/b), r/exists((c | a | @x)/a/b), exists((r | x)/a/@n), r/a[1]/boolean((b | @n)/..), "
       "r/exists((c | d)/b), r/a[1]/exists((@n | b/@m)/b)",
       "r/not(((c | a), ())/b), r/exists(((c | a | @x), ())/a/b), exists(((r | x), ())/a/@n), "
       "r/a[1]/boolean(((b | @n), ())/..), r/exists(((c | d), ())/b), r/a[1]/exists(((@n | b/@m), ())/b)"},
      // not(step) and exists(step) as tests.
      {"count(r/a[not(b)]), count(r/a[exists(b)]), count(r/a[not(@n)]), count(//a[empty(a)]), count(r/a[exists(c)])",
       "count(r/a[not((b, ()))]), count(r/a[exists((b, ()))]), count(r/a[not((@n, ()))]), "
       "count(//a[empty((a, ()))]), count(r/a[exists((c, ()))])"},
  };
  expect_same_results(**doc, pairs);
  // The first two rows apply a path to a string, and the third divides by zero inside the last
  // step. Trying branches one by one must not hide such an error or change its code.
  const std::pair<const char*, const char*> errors[] = {
      {"'x'[exists((a | b)/c)]", "'x'[exists(((a | b), ())/c)]"},
      {"'x'[not(a)]", "'x'[not((a, ()))]"},
      {"r/a[1]/exists((b | a)/b[. idiv 0])", "r/a[1]/exists(((b | a), ())/b[. idiv 0])"},
  };
  expect_same_results(**doc, errors, true);
}

// Child and sibling steps by name scan narrow parents and look up wide ones in the
// element index: both select what a step by a wildcard and a self test does.
TEST_F(ExpressionTest, NamedChildStepsAgreeAcrossNarrowAndWideParents) {
  // r is the wide parent, with 400 children: 200 a elements alternating with 200 d elements. Each
  // a is a narrow one with three children, b, c and b, so paths from r to b meet both kinds of
  // parent.
  std::string xml = "<r>";
  for (int i = 0; i < 200; ++i)
    xml += "<a n='" + std::to_string(i) + "'><b>" + std::to_string(i) + "</b><c/><b>x</b></a><d/>";
  xml += "</r>";
  auto doc = xml::parse_string(xml, "file:///wide.xml");
  ASSERT_TRUE(doc.ok());
  const std::pair<const char*, const char*> pairs[] = {
      {"count(r/a)", "count(r/*[self::a])"},
      {"r/a[7]/b", "r/*[self::a][7]/*[self::b]"},
      {"r/a[150]/b[2]", "r/*[self::a][150]/*[self::b][2]"},
      {"r/a[5]/following-sibling::a[1]/@n", "r/*[self::a][5]/following-sibling::*[self::a][1]/@n"},
      {"r/a[5]/preceding-sibling::a/@n", "r/*[self::a][5]/preceding-sibling::*[self::a]/@n"},
      {"r/a[3]/c/following-sibling::b", "r/a[3]/c/following-sibling::*[self::b]"},
      {"r/a[3]/c/preceding-sibling::b", "r/a[3]/c/preceding-sibling::*[self::b]"},
      {"count(r/a/b/b), count(r/e), exists(r/a/c), exists(r/e)",
       "count(r/a/b/*[self::b]), count(r/*[self::e]), exists(r/a/*[self::c]), exists(r/*[self::e])"},
      {"r/a[b = '42']/@n", "r/*[self::a][*[self::b] = '42']/@n"},
      {"count(r/a[42]/descendant::b)", "count(r/a[42]/descendant::*[self::b])"},
  };
  expect_same_results(**doc, pairs);
}

// The string and number tests answered in place give what the general evaluation gives:
// each plain form hides a literal or an argument behind an identity host function, which
// the in-place answers do not read through.
TEST_F(ExpressionTest, InPlaceStringAndNumberTestsAgreeWithTheGeneralEvaluation) {
  // Each element holds one awkward kind of text: padding, a leading plus, NaN and the infinities,
  // tabs and line breaks, letters outside ASCII, an empty element, and text split by a comment.
  // Elements named none do not exist, so paths to them test the empty operand.
  auto doc = xml::parse_string(
      "<r><a>  12.50 </a><a>+3</a><b>NaN</b><c>-INF</c><d>x y</d><e>\t tab\n  line  </e>"
      "<f>\xC3\x9Cn\xC3\xAF \xC3\x9F.\xC3\xA9\xE2\x82\xAC</f><g>1.234</g><h/><k>abc</k>"
      "<m><n>1</n><n>5</n></m><p>1<!--c-->2</p><i>INF</i><q a=' AED ' u='C62'/><!--7--></r>",
      "file:///in-place.xml");
  ASSERT_TRUE(doc.ok());
  // Examples of what the pairs check: substring-after(r/g, '.') is "234", so its length passes the
  // test > 2 but not <= 2. The split text of r/p has the string value "12". Padding the normalized
  // attribute gives ' AED ', which occurs in the list ' AED AFN ', whereas ' x y ' does not.
  const std::pair<const char*, const char*> pairs[] = {
      // normalize-space and case mapping against a string, with every comparison operator.
      {"normalize-space(r/e) = 'tab line', normalize-space(r/h) != '', normalize-space(r/none) = '', "
       "normalize-space(r/q/@a) < 'AEE', normalize-space(r/d) >= 'x y', 'x' > normalize-space(r/d)",
       "normalize-space(r/e) = t:string('tab line'), normalize-space(r/h) != t:string(''), "
       "normalize-space(r/none) = t:string(''), normalize-space(r/q/@a) < t:string('AEE'), "
       "normalize-space(r/d) >= t:string('x y'), t:string('x') > normalize-space(r/d)"},
      {"r/d/normalize-space() = 'x y', upper-case(r/d) = 'X Y', lower-case('AbC') = 'abc', "
       "upper-case(r/f) = '\xC3\x9CN\xC3\x8F SS.\xC3\x89\xE2\x82\xAC', upper-case(normalize-space(r/q/@a)) = 'AED'",
       "r/d/normalize-space() = t:string('x y'), upper-case(r/d) = t:string('X Y'), "
       "lower-case('AbC') = t:string('abc'), upper-case(r/f) = t:string('\xC3\x9CN\xC3\x8F SS.\xC3\x89\xE2\x82\xAC'), "
       "upper-case(normalize-space(r/q/@a)) = t:string('AED')"},
      // substring-before/-after, concat, and string-length in codepoints.
      {"substring-before(r/g, '.') = '1', substring-before(r/g, '') = '', substring-after(r/g, '') = '1.234', "
       "substring-after(r/g, 'z') = '', concat(' ', normalize-space(r/q/@a), ' ') = ' AED ', "
       "concat(r/none, 'x', r/p) = 'x12', concat(1, 'x') = '1x'",
       "substring-before(r/g, '.') = t:string('1'), substring-before(r/g, '') = t:string(''), "
       "substring-after(r/g, '') = t:string('1.234'), substring-after(r/g, 'z') = t:string(''), "
       "concat(' ', normalize-space(r/q/@a), ' ') = t:string(' AED '), concat(r/none, 'x', r/p) = t:string('x12'), "
       "concat(1, 'x') = t:string('1x')"},
      {"string-length(substring-after(r/g, '.')) <= 2, string-length(substring-after(r/f, '.')) = 2, "
       "string-length(r/f), string-length(r/f) = 8, string-length(r/h) = 0, string-length(r/none) = 0, "
       "3 < string-length(r/e), r/g[string-length(substring-after(., '.')) > 2]/string()",
       "string-length(substring-after(r/g, '.')) <= t:double(2), string-length(substring-after(r/f, '.')) = t:double(2), "
       "string-length(t:string(r/f)), string-length(r/f) = t:double(8), string-length(r/h) = t:double(0), "
       "string-length(r/none) = t:double(0), t:double(3) < string-length(r/e), "
       "r/g[string-length(substring-after(t:string(.), '.')) > 2]/string()"},
      // contains, starts-with and ends-with, over a literal list and over text.
      {"boolean(contains(' AED AFN ', concat(' ', normalize-space(r/q/@a), ' '))), "
       "boolean(contains(' AED AFN ', concat(' ', r/d, ' '))), boolean(contains(r/none, '')), "
       "boolean(contains(r/d, ' ')), boolean(contains('abc', r/none)), boolean(starts-with(r/g, '1.')), "
       "boolean(ends-with(r/f, '\xE2\x82\xAC')), boolean(starts-with(r/none, 'a')), not(contains(r/e, 'tab  '))",
       "boolean(contains(t:string(' AED AFN '), concat(' ', normalize-space(r/q/@a), ' '))), "
       "boolean(contains(t:string(' AED AFN '), concat(' ', r/d, ' '))), boolean(contains(t:string(r/none), '')), "
       "boolean(contains(t:string(r/d), ' ')), boolean(contains('abc', t:string(r/none))), "
       "boolean(starts-with(t:string(r/g), '1.')), boolean(ends-with(t:string(r/f), '\xE2\x82\xAC')), "
       "boolean(starts-with(t:string(r/none), 'a')), not(contains(t:string(r/e), 'tab  '))"},
      // count() against an integer, either way round.
      {"count(r/m/n) = 2, count(r/a) >= 1, count(r/m/n) != 2, count(r/none) = 0, 1 < count(r/m/n), "
       "count(r/m/n/..) = 1, count(r/*) > 15",
       "count(r/m/n) = t:double(2), count(r/a) >= t:double(1), count(r/m/n) != t:double(2), "
       "count(r/none) = t:double(0), t:double(1) < count(r/m/n), count(r/m/n/..) = t:double(1), "
       "count(r/*) > t:double(15)"},
      // Untyped text against numbers: whitespace, a leading '+', NaN, the infinities,
      // existential matches over several nodes, a text split by a comment.
      {"r/a > 12, r/a = 12.5, r/a = 3, r/b != 1, r/b = r/b, r/b >= 0, r/c < 0, r/c <= -1e300, r/i > 1e308, "
       "0 < r/a, r/m/n = 5, r/m/n = 1.0, r/m/n > 7, r/p = 12, r/@none = 1, r/a[. > 12]/string()",
       "r/a > t:double(12), r/a = t:double(12.5), r/a = t:double(3), r/b != t:double(1), r/b = r/b, "
       "r/b >= t:double(0), r/c < t:double(0), r/c <= t:double(-1e300), r/i > t:double(1e308), "
       "t:double(0) < r/a, r/m/n = t:double(5), r/m/n = t:double(1.0), r/m/n > t:double(7), "
       "r/p = t:double(12), r/@none = t:double(1), r/a[. > t:double(12)]/string()"},
      // Casts of one untyped node, against the same casts of a copy of its text.
      {"xs:decimal(r/a[1]), xs:double(r/b), xs:double(r/i) instance of xs:double, xs:integer(r/m/n[2]) + 1, "
       "xs:string(r/p), xs:untypedAtomic(r/q/@u), count(xs:decimal(r/none)), xs:date(r/none), "
       "r/m/n/xs:integer(.), xs:boolean(r/m/n[1])",
       "xs:decimal(string(r/a[1])), xs:double(string(r/b)), xs:double(string(r/i)) instance of xs:double, "
       "xs:integer(string(r/m/n[2])) + 1, xs:string(string(r/p)), xs:untypedAtomic(string(r/q/@u)), "
       "count(xs:decimal((r/none, ()))), xs:date((r/none, ())), r/m/n/xs:integer(string(.)), "
       "xs:boolean(string(r/m/n[1]))"},
      // Nodes against a string: several nodes, none, an attribute, split text, a comment.
      {"r/m/n = '5', r/m/n != '1', '5' = r/m/n, r/m/n = '6', r/none = 'x', r/none != 'x', r/q/@u = 'C62', "
       "r/p = '12', r/comment() = '7', r/e != '\t tab\n  line  '",
       "r/m/n = t:string('5'), r/m/n != t:string('1'), t:string('5') = r/m/n, r/m/n = t:string('6'), "
       "r/none = t:string('x'), r/none != t:string('x'), r/q/@u = t:string('C62'), r/p = t:string('12'), "
       "r/comment() = t:string('7'), r/e != t:string('\t tab\n  line  ')"},
      // The same below a descent from the root.
      {"//n = '5', //m/n != '1', '5' = //m/n, //n = '6', //none = 'x', //q/@u = 'C62', //*/n = '1', "
       "/r/p = '12', //comment() = '7', /descendant::m/n = '1', //q/@*[1] = ' AED '",
       "//n = t:string('5'), //m/n != t:string('1'), t:string('5') = //m/n, //n = t:string('6'), "
       "//none = t:string('x'), //q/@u = t:string('C62'), //*/n = t:string('1'), /r/p = t:string('12'), "
       "//comment() = t:string('7'), /descendant::m/n = t:string('1'), //q/@*[1] = t:string(' AED ')"},
      // The strings of a path's last step against a string.
      {"r/m/n/normalize-space(.) = '5', r/*/upper-case(normalize-space(.)) = 'X Y', r/*/normalize-space() < '+', "
       "r/none/normalize-space(.) = '', r/q/@*/concat(., '!') = 'C62!'",
       "r/m/n/normalize-space(.) = t:string('5'), r/*/upper-case(normalize-space(.)) = t:string('X Y'), "
       "r/*/normalize-space() < t:string('+'), r/none/normalize-space(.) = t:string(''), "
       "r/q/@*/concat(., '!') = t:string('C62!')"},
      // A comparison below one step, as a predicate.
      {"exists(r[q/(@u = 'C62')]), exists(r[q/(@u = 'X')]), exists(r[none/(. = 1)]), exists(r[g/(. > 1)]), "
       "exists(r[m/(n = 5)]), r/m[n[2]/(. = 5)]/string()",
       "exists(r[(q, ())/(@u = 'C62')]), exists(r[(q, ())/(@u = 'X')]), exists(r[(none, ())/(. = 1)]), "
       "exists(r[(g, ())/(. > 1)]), exists(r[(m, ())/(n = 5)]), r/m[(n[2], ())/(. = 5)]/string()"},
  };
  // The wrapped literals make these typed comparisons too: t:double(12) is a double, as untyped
  // text is when compared with a number, so both forms compare the same values.
  expect_same_results(**doc, pairs);
  // The errors come from the general evaluation: text that is no number, a comment's
  // string against a number, a sequence where one string is expected. A match before
  // the bad text answers first.
  const std::pair<const char*, const char*> errors[] = {
      {"r/k > 0", "r/k > t:double(0)"},
      {"r/h > 0", "r/h > t:double(0)"},
      {"r/q/@u > 0", "r/q/@u > t:double(0)"},
      {"r/comment() = 7", "r/comment() = t:double(7)"},
      {"r/*[self::b or self::k] > 0", "r/*[self::b or self::k] > t:double(0)"},
      {"r/*[self::a or self::k] > 0", "r/*[self::a or self::k] > t:double(0)"},
      {"normalize-space(r/m/n) = '1'", "normalize-space(r/m/n) = t:string('1')"},
      {"string-length(r/a) = 2", "string-length(r/a) = t:double(2)"},
      {"boolean(contains(r/m/n, '1'))", "boolean(contains(t:string(r/m/n), '1'))"},
      {"concat(r/m/n, 'x') = '1x'", "concat(r/m/n, 'x') = t:string('1x')"},
      {"xs:integer(r/a[1])", "xs:integer(string(r/a[1]))"},
      {"xs:decimal(r/m/n)", "xs:decimal((r/m/n, ()))"},
      {"r/none cast as xs:decimal", "(r/none, ()) cast as xs:decimal"},
      {"exists(r/m[n/(. = '1')])", "exists(r/m[(n, ())/(. = '1')])"},
      {"r/*/normalize-space(n) = ''", "r/*/normalize-space(n) = t:string('')"},
      {"exists(r[k/(. > 0)])", "exists(r[(k, ())/(. > 0)])"},
  };
  // In the row with a and k, the first a is 12.50, which is greater than 0, so the answer may be
  // given before "abc" is read. In the row with b and k, NaN matches nothing, so the search goes
  // on to "abc" and its error. An empty element is an error as well, since empty text is no
  // number.
  expect_same_results(**doc, errors, true);
}

// Rates and amounts read from untyped text in place give what the general evaluation
// gives: each plain form wraps the operand in "(..., ())", which the in-place answers do
// not read through.
TEST_F(ExpressionTest, InPlaceSumsAndRateTestsAgreeWithTheGeneralEvaluation) {
  // The rates 6 and 6.0 are equal as decimals but not as strings, and the fourth l has no p at
  // all. The amounts include padding, a plus sign and a negative value, so a sum that reads the
  // text directly has to accept everything the cast accepts.
  auto doc = xml::parse_string(
      "<r><l><p>6</p><v> 19.90 </v></l><l><p>6.0</p><v>+0.10</v></l><l><p>21</p><v>-5</v></l><l><v>7</v></l>"
      "<z>-0</z><b>NaN</b><w><v>1</v><v>x</v></w><m><q>1</q><q>2</q></m><!--7--></r>",
      "file:///amounts.xml");
  ASSERT_TRUE(doc.ok());
  // With a rate of 6, the equality test counts two l elements, and != counts one, the 21: the l
  // without p gives an empty operand, which matches neither. The four amounts add up to 19.90 +
  // 0.10 - 5 + 7 = 22, and those with rate 6 to 20. A sum over no nodes is the integer 0, so its
  // type is compared as well as its value.
  const std::pair<const char*, const char*> pairs[] = {
      // A cast alone or after child steps against a variable, with each operator.
      {"for $rate in xs:decimal('6') return (count(r/l[xs:decimal(p) = $rate]), count(r/l[p/xs:decimal(.) = $rate]), "
       "count(r/l[xs:decimal(p) != $rate]), count(r/l[$rate < xs:decimal(p)]), count(r/l[xs:double(p) >= $rate]), "
       "exists(r[l/xs:decimal(p) = $rate]), exists(r[l/xs:decimal(p) > $rate + 20]))",
       "for $rate in xs:decimal('6') return (count(r/l[(xs:decimal(p), ()) = $rate]), "
       "count(r/l[(p/xs:decimal(.), ()) = $rate]), count(r/l[(xs:decimal(p), ()) != $rate]), "
       "count(r/l[$rate < (xs:decimal(p), ())]), count(r/l[(xs:double(p), ()) >= $rate]), "
       "exists(r[(l/xs:decimal(p), ()) = $rate]), exists(r[(l/xs:decimal(p), ()) > $rate + 20]))"},
      // Against literals, doubles, NaN and nothing.
      {"count(r/l[xs:decimal(p) = 6]), count(r/l[6.0e0 = xs:decimal(p)]), count(r/l[xs:double(p) = 21]), "
       "for $n in xs:double(r/b) return (r/l/xs:decimal(p) = $n, r/l/xs:decimal(p) != $n, xs:double(r/b) != $n), "
       "xs:decimal(r/none) = 1, r/none/xs:decimal(.) = 1, r/l/xs:decimal(none) != 1",
       "count(r/l[(xs:decimal(p), ()) = 6]), count(r/l[6.0e0 = (xs:decimal(p), ())]), "
       "count(r/l[(xs:double(p), ()) = 21]), for $n in xs:double(r/b) return ((r/l/xs:decimal(p), ()) = $n, "
       "(r/l/xs:decimal(p), ()) != $n, (xs:double(r/b), ()) != $n), (xs:decimal(r/none), ()) = 1, "
       "(r/none/xs:decimal(.), ()) = 1, (r/l/xs:decimal(none), ()) != 1"},
      // Sums: decimal and double totals, their types, one value, none, minus zero, a
      // filtered path before the cast, a comment's string.
      {"sum(r/l/xs:decimal(v)), sum(r/l/xs:decimal(v)) instance of xs:decimal, sum(r/l/v), "
       "sum(r/l/v) instance of xs:double, sum(r/l/xs:double(v)), sum(r/l[1]/xs:decimal(v)), "
       "sum(r/none/xs:decimal(.)) instance of xs:integer, sum(r/none), string(sum(r/z)), "
       "sum(r/l[xs:decimal(p) = 6]/xs:decimal(v)), sum(//l/xs:decimal(p)), sum(r/comment()/xs:decimal(.))",
       "sum((r/l/xs:decimal(v), ())), sum((r/l/xs:decimal(v), ())) instance of xs:decimal, sum((r/l/v, ())), "
       "sum((r/l/v, ())) instance of xs:double, sum((r/l/xs:double(v), ())), sum((r/l[1]/xs:decimal(v), ())), "
       "sum((r/none/xs:decimal(.), ())) instance of xs:integer, sum((r/none, ())), string(sum((r/z, ()))), "
       "sum((r/l[(xs:decimal(p), ()) = 6]/xs:decimal(v), ())), sum((//l/xs:decimal(p), ())), "
       "sum((r/comment()/xs:decimal(.), ()))"},
  };
  expect_same_results(**doc, pairs);
  // A bad amount after a match, several nodes where the cast takes one, a comment or a
  // string where numbers are summed or compared.
  const std::pair<const char*, const char*> errors[] = {
      {"r/w/v/xs:decimal(.) = 1", "(r/w/v/xs:decimal(.), ()) = 1"},
      {"for $one in 1 return r/w/v/xs:decimal(.) = $one", "for $one in 1 return (r/w/v/xs:decimal(.), ()) = $one"},
      {"xs:decimal(r/m/q) = 1", "(xs:decimal(r/m/q), ()) = 1"},
      {"for $s in 'a' return r/l/xs:decimal(p) = $s", "for $s in 'a' return (r/l/xs:decimal(p), ()) = $s"},
      {"sum(r/w/v/xs:decimal(.))", "sum((r/w/v/xs:decimal(.), ()))"},
      {"sum(r/w/v)", "sum((r/w/v, ()))"},
      {"sum(r/m/xs:decimal(q))", "sum((r/m/xs:decimal(q), ()))"},
      {"sum(r/comment())", "sum((r/comment(), ()))"},
  };
  // r/w holds 1 and then x. A comparison with 1 can be settled by the first value, but a sum has
  // to read both and so must fail on the x. r/m has two q elements, which a cast that takes a
  // single item must refuse.
  expect_same_results(**doc, errors, true);
}

// Defined after the tests because the body of t:self() refers back to this function. The library
// is built on first use and kept until the process ends, so references to it and to its functions
// stay good for every compiled expression.
const xpath::FunctionLibrary& host_library() {
  static xpath::FunctionLibrary* lib = [] {
    auto* l = new xpath::FunctionLibrary;
    // Describes a parameter type. The occurrence decides about the empty sequence: ExactlyOne
    // makes t:double(()) a type error, while ZeroOrOne lets t:string(()) through.
    auto atomic = [](xpath::AtomicType t, xpath::Occurrence o) {
      xpath::SequenceType st;
      st.item.kind = xpath::ItemType::Kind::Atomic;
      st.item.atomic = t;
      st.occurrence = o;
      return st;
    };
    // The arguments have already been converted to the declared type when the body runs, so
    // returning one unchanged lets a test inspect the conversion with instance of. Reading args[0]
    // is valid because both functions that use this body take exactly one argument.
    auto identity = [](xpath::CallContext&, std::vector<xpath::Sequence>& args) -> common::Result<xpath::Sequence> {
      return args[0];
    };
    xpath::FunctionDef d;
    d.name = host_name("double");
    d.min_arity = d.max_arity = 1;
    d.params = {atomic(xpath::AtomicType::Double, xpath::Occurrence::ExactlyOne)};
    d.body = identity;
    l->add(d);
    xpath::FunctionDef s;
    s.name = host_name("string");
    s.min_arity = s.max_arity = 1;
    s.params = {atomic(xpath::AtomicType::String, xpath::Occurrence::ZeroOrOne)};
    s.body = identity;
    l->add(s);
    // Neither an arity nor parameters are set: the function is called as t:self() and ignores its
    // argument list.
    xpath::FunctionDef self;
    self.name = host_name("self");
    self.body = [](xpath::CallContext& call, std::vector<xpath::Sequence>&) -> common::Result<xpath::Sequence> {
      // Compiled on the first call and not while the library is being built. Compiling needs
      // host_library(), and calling that from within the initializer of its own static variable
      // would enter the initialization again, which C++ does not allow. By the time the body runs,
      // the library is complete.
      static Expression again = [] {
        xpath::StaticContext sc;
        sc.resolve_prefix = [](std::string_view p) -> std::optional<std::string> {
          if (p == "t") return std::string("urn:test");
          return std::nullopt;
        };
        // The expression has to see the same library, or t:self() would be an unknown function
        // here. Only the prefix t is needed, so the resolver knows no other.
        sc.host_functions = &host_library();
        return Expression::compile("t:self()", sc).value();
      }();
      // Passes on the caller's evaluation context instead of a new one, so the nested calls belong
      // to one evaluation and the depth guard can end them with XPDY0130.
      return again.evaluate(call.eval);
    };
    l->add(self);
    return l;
  }();
  return *lib;
}

}  // namespace
