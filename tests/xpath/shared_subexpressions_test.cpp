// Repeated subexpressions computed once: which subtrees are shared, that sharing saves
// the work, and that results and errors stay those of evaluating as written (other focus,
// other bindings, branches not taken, calls that must run each time).
#include "xpath/shared_subexpressions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml/loader.h"
#include "xpath/expression.h"
#include "xpath/function_library.h"
#include "xpath/optimizer.h"
#include "xpath/parser.h"

namespace {

using xpath::Expression;

constexpr const char* kInvoice =
    R"(<inv xmlns:c="urn:c"><c:line n="1"><c:amt>10</c:amt><c:note>a</c:note></c:line><c:line n="2"><c:amt>5.5</c:amt></c:line><c:line n="3"><c:amt>20</c:amt><sub><c:amt>7</c:amt></sub></c:line></inv>)";

int one_calls = 0;

// t:one() returns 1 and counts its calls: a host function, run on every call.
const xpath::FunctionLibrary& host_library() {
  static const xpath::FunctionLibrary* lib = [] {
    auto* l = new xpath::FunctionLibrary;
    xpath::FunctionDef one;
    one.name = xml::name_pool().name("urn:test", "one");
    one.result.item.kind = xpath::ItemType::Kind::Atomic;
    one.result.item.atomic = xpath::AtomicType::Integer;
    one.body = [](xpath::CallContext&, std::vector<xpath::Sequence>&) -> common::Result<xpath::Sequence> {
      ++one_calls;
      return xpath::Sequence(xpath::Item(xpath::AtomicValue::make_integer(1)));
    };
    l->add(one);
    return l;
  }();
  return *lib;
}

class SharedSubexpressionsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(xml::initialize_xml_library().ok()); }

  void SetUp() override {
    auto doc = xml::parse_string(kInvoice, "file:///inv.xml");
    ASSERT_TRUE(doc.ok()) << doc.error().message;
    doc_ = std::move(doc).value();
    frame_.assign(1, xpath::Sequence(xpath::Item(xpath::AtomicValue::make_integer(2))));
  }

  xpath::StaticContext statics() {
    xpath::StaticContext sc;
    sc.resolve_prefix = [](std::string_view p) -> std::optional<std::string> {
      if (p == "c") return std::string("urn:c");
      if (p == "t") return std::string("urn:test");
      if (p == "xs") return std::string(xml::kXsNs);
      return std::nullopt;
    };
    sc.resolve_variable = [](xml::NameId name) -> std::optional<xpath::VariableRef> {
      if (xml::name_pool().local_name(name) == "two") return xpath::VariableRef{xpath::VariableRef::Kind::Local, 0};
      return std::nullopt;
    };
    sc.host_functions = &host_library();
    sc.next_free_slot = &next_slot_;
    next_slot_ = 1;
    return sc;
  }

  static std::string with_loop(const std::string& text) { return "(for $loop in 1 return ()), (" + text + ")"; }

  // How many subtrees the rewrite shares.
  size_t shared_count(const std::string& text) {
    auto parsed = xpath::parse_expression(text, statics());
    EXPECT_TRUE(parsed.ok()) << text;
    if (!parsed.ok()) return 0;
    xpath::optimize(*parsed->root);
    return xpath::share_repeated_subexpressions(parsed->root, /*only_with_loops=*/false);
  }

  // The string value of the result from `focus` (the document element by default), or
  // "ERROR <code>". An empty loop goes first, as compiling shares subexpressions only in
  // trees with a loop; it adds nothing to the result.
  std::string run(const std::string& text, const xml::Node* focus = nullptr) {
    auto e = Expression::compile(with_loop(text), statics());
    if (!e) return "ERROR " + e.error().code;
    return run(*e, focus ? *focus : doc_->root().first_child());
  }
  std::string run(const Expression& e, const xml::Node& focus) {
    xpath::EvalContext ctx;
    ctx.dynamic = &dynamic_;
    ctx.frame = &frame_;
    ctx.focus = xpath::Focus{xpath::Item(focus), 1, 1};
    auto s = e.evaluate_string(ctx);
    if (!s) return "ERROR " + s.error().code;
    return *s;
  }

  // The evaluation work (expressions evaluated) of a run.
  uint64_t work_of(const std::string& text) {
    dynamic_.work_limit = UINT64_MAX;
    dynamic_.work_done = 0;
    EXPECT_NE(run(text).rfind("ERROR", 0), 0u) << text;
    const uint64_t work = dynamic_.work_done;
    dynamic_.work_limit = 0;
    return work;
  }

  xml::DocumentPtr doc_;
  xpath::DynamicContext dynamic_;
  std::vector<xpath::Sequence> frame_;
  uint32_t next_slot_ = 1;
};

struct ShapeCase {
  const char* expr;
  size_t shared;  // subtrees made Shared
};

TEST_F(SharedSubexpressionsTest, SharesOnlyWhatHasOneValue) {
  const ShapeCase cases[] = {
      // Both occurrences, under one focus.
      {"count(//c:amt) + count(//c:amt)", 2},
      {"if (exists(c:line[@n = 2]/c:amt)) then sum(c:line[@n = 2]/c:amt) else 0", 2},
      // The largest repeated subtree, not also its parts.
      {"sum(//c:amt[. > 1]) + 1 < 3 or sum(//c:amt[. > 1]) + 1 > 5", 2},
      // Equal up to the names of their own range variables.
      {"(some $a in c:line satisfies $a//c:amt = 7) and (some $b in c:line satisfies $b//c:amt = 7)", 2},
      // Out of a loop whose variable it does not read, even once.
      {"for $i in (1, 2) return count(//c:amt)", 1},
      {"for $i in (1, 2) return (//c:amt)[$i]", 1},
      {"for $a in (1, 2), $b in c:line[@n > 1] return $a", 1},
      // Reads the loop variable: one value per iteration, and only one occurrence.
      {"for $i in (1, 2) return count(//c:line[@n = $i])", 0},
      {"for $a in (1, 2), $b in c:line[@n > $a] return $b", 0},
      // A predicate or later step has a focus of its own.
      {"count(//c:amt) + count(c:line[count(//c:amt) > 1])", 0},
      {"count(.//c:amt) + sum(c:line/count(.//c:amt))", 0},
      // Paths of child steps cost no more than keeping their value.
      {"c:line/c:amt + c:line/c:amt", 0},
      // A host function runs on every call, and so does trace(); their arguments need not.
      {"count(//c:amt[. > t:one()]) + count(//c:amt[. > t:one()])", 0},
      {"count(trace(//c:amt, 'x')) + count(trace(//c:amt, 'x'))", 2},
      // Different literals, operators, names.
      {"count(//c:amt[. > 1]) + count(//c:amt[. > 1.0])", 0},
      {"count(//c:amt[. > 1]) + count(//c:amt[. >= 1])", 0},
      {"count(//c:amt) + count(//c:note)", 0},
  };
  for (const ShapeCase& c : cases) EXPECT_EQ(shared_count(c.expr), c.shared) << c.expr;
}

TEST_F(SharedSubexpressionsTest, SharedValuesAreComputedOnce) {
  // The same path twice costs about what it costs once, not what two paths cost ...
  const uint64_t once = work_of("2 * count(//c:amt[. > 1])");
  const uint64_t twice = work_of("count(//c:amt[. > 1]) + count(//c:amt[. > 1.0])");
  const uint64_t shared = work_of("count(//c:amt[. > 1]) + count(//c:amt[. > 1])");
  EXPECT_LE(shared, once + 3);
  EXPECT_GT(twice, once + 8);
  // ... and a loop body's part that reads no loop variable is computed for one iteration.
  const uint64_t loop = work_of("sum(for $i in 1 to 20 return $i)");
  EXPECT_LE(work_of("sum(for $i in 1 to 20 return $i + count(//c:amt[. > 1]))"), loop + once + 20 * 4);
  // A host function is still called each time.
  one_calls = 0;
  EXPECT_EQ(run("count(//c:amt[. > t:one()]) + count(//c:amt[. > t:one()])"), "8");
  EXPECT_EQ(one_calls, 8);
}

TEST_F(SharedSubexpressionsTest, ResultsAndErrorsStayAsWritten) {
  const std::pair<const char*, const char*> cases[] = {
      // Other focus: the inner occurrences are evaluated from each line.
      {"count(.//c:amt), sum(c:line/count(.//c:amt))", "4 4"},
      {"count(.//c:amt), count(c:line[count(.//c:amt) = 2])", "4 1"},
      // Other bindings: a value per iteration.
      {"for $n in (1, 3) return count(//c:line[@n = $n]//c:amt)", "1 2"},
      {"for $a in (1, 2) return for $b in (1, 2) return count(//c:line[@n > $a])", "2 2 1 1"},
      {"(for $a in (1, 2) return count(//c:line[@n >= $a])), (for $b in (2, 3) return count(//c:line[@n >= $b]))",
       "3 2 2 1"},
      {"for $i in (1, 2) return (//c:amt)[$i]", "10 5.5"},
      {"(some $a in (1, 2) satisfies $a = count(//c:note)) and (some $b in (3, 4) satisfies $b = count(//c:note))",
       "false"},
      // A boolean use first, then the value.
      {"exists(//c:amt[. > 6]) and count(//c:amt[. > 6]) = 3", "true"},
      {"if (//c:amt[. > 6]) then sum(//c:amt[. > 6]) else 0", "37"},
      // Occurrences that are not evaluated raise no error; those that are raise it.
      {"some $r in (1, 2) satisfies ($r = 3 and xs:integer((//c:note)[1]) > 0)", "false"},
      {"some $r in (1, 2) satisfies ($r = 2 and xs:integer((//c:note)[1]) > 0)", "ERROR FORG0001"},
      {"if (count(//c:amt) > 10) then xs:integer((//c:note)[1]) else count(//c:amt)", "4"},
      {"count(//c:amt) > 10 and xs:integer((//c:note)[1]) + xs:integer((//c:note)[1]) > 0", "false"},
      {"count(//c:amt) < 10 and xs:integer((//c:note)[1]) + xs:integer((//c:note)[1]) > 0", "ERROR FORG0001"},
  };
  for (const auto& [expr, expected] : cases) EXPECT_EQ(run(expr), expected) << expr;
}

// A compiled expression keeps nothing from one evaluation to the next.
TEST_F(SharedSubexpressionsTest, EachEvaluationComputesItsOwnValues) {
  auto e = Expression::compile(with_loop("count(.//c:amt) + count(.//c:amt)"), statics());
  ASSERT_TRUE(e.ok());
  const xml::Node inv = doc_->root().first_child();
  const xml::Node third = inv.first_child().next_sibling().next_sibling();
  EXPECT_EQ(run(*e, inv), "8");
  EXPECT_EQ(run(*e, third), "4");
  EXPECT_EQ(run(*e, inv), "8");
}

}  // namespace
