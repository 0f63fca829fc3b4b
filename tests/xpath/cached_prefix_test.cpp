// Path prefixes kept for a run: the same answers (and errors) as evaluating as written,
// for every document, focus and variable binding; sharing only between prefixes that
// mean the same.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "xml/loader.h"
#include "xpath/expression.h"
#include "xpath/function_library.h"
#include "xpath/invariant_prefix.h"
#include "xpath/prefix_cache.h"

namespace {

using xpath::Expression;

constexpr const char* kDocA =
    "<r xmlns='urn:a'><t><k>VAT</k><id>S</id></t><t><k>GST</k><id>S</id></t><t><k>VAT</k><id>Z</id></t>"
    "<g><t><k>VAT</k><id>G</id></t></g><n>1</n><t xmlns='urn:other'><k>VAT</k></t></r>";
constexpr const char* kDocB = "<r xmlns='urn:a'><t><k>VAT</k><id>E</id></t><n>1</n><n>x</n></r>";

// t:current(): the item the outermost expression started from, as XSLT's current().
const xpath::FunctionLibrary& host_library() {
  static const xpath::FunctionLibrary* lib = [] {
    auto* l = new xpath::FunctionLibrary;
    xpath::FunctionDef current;
    current.name = xml::name_pool().name("urn:test", "current");
    current.result.item.kind = xpath::ItemType::Kind::AnyItem;
    current.body = [](xpath::CallContext& call, std::vector<xpath::Sequence>&) -> common::Result<xpath::Sequence> {
      return xpath::Sequence(*call.eval.current);
    };
    l->add(current);
    return l;
  }();
  return *lib;
}

class CachedPrefixTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(xml::initialize_xml_library().ok()); }

  void SetUp() override {
    for (const char* text : {kDocA, kDocB}) {
      auto doc = xml::parse_string(text, "file:///doc.xml");
      ASSERT_TRUE(doc.ok()) << doc.error().message;
      docs_.push_back(std::move(doc).value());
    }
    frame_.resize(1);
    frame_[0] = xpath::Sequence(xpath::Item(xpath::AtomicValue::make_integer(2)));
  }

  // p and q name the documents' namespace; o names another under the same prefix p
  // when `other_p` is set. $two is a host local variable.
  xpath::StaticContext statics(bool other_p = false) {
    xpath::StaticContext sc;
    sc.resolve_prefix = [other_p](std::string_view p) -> std::optional<std::string> {
      if (p == "p") return std::string(other_p ? "urn:other" : "urn:a");
      if (p == "q") return std::string("urn:a");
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

  // The string value of the result from `focus`, or "ERROR <code>". The expression is
  // kept for the test, as a stylesheet keeps its expressions for the run.
  std::string run(const std::string& text, const xml::Node& focus, bool other_p = false) {
    auto compiled = Expression::compile(text, statics(other_p));
    if (!compiled) return "ERROR " + compiled.error().code;
    kept_.push_back(std::move(compiled).value());
    const Expression* e = &kept_.back();
    xpath::EvalContext ctx;
    ctx.dynamic = &dynamic_;
    ctx.frame = &frame_;
    ctx.focus = xpath::Focus{xpath::Item(focus), 1, 1};
    auto s = e->evaluate_string(ctx);
    if (!s) return "ERROR " + s.error().code;
    return *s;
  }

  xml::Node root(size_t doc) const { return docs_[doc]->root(); }
  // The n-th (0-based) element named local, in document order.
  xml::Node element(size_t doc, std::string_view local, size_t n) const {
    const xml::Document& d = *docs_[doc];
    for (uint32_t i = 0; i < d.size(); ++i) {
      xml::Node node(&d, i);
      if (node.is(xml::NodeKind::Element) && xml::name_pool().local_name(node.name()) == local && n-- == 0)
        return node;
    }
    return xml::Node();
  }
  size_t cached() const { return dynamic_.prefixes ? dynamic_.prefixes->size() : 0; }

  std::vector<xml::DocumentPtr> docs_;
  std::deque<Expression> kept_;
  xpath::DynamicContext dynamic_;  // one run for all evaluations of a test
  std::vector<xpath::Sequence> frame_;
  uint32_t next_slot_ = 1;
};

TEST_F(CachedPrefixTest, EachDocumentGetsItsOwnAnswers) {
  struct Case {
    const char* expr;
    const char* in_a;
    const char* in_b;
  };
  const Case cases[] = {
      {"count(//p:t[p:k = 'VAT'])", "3", "1"},
      {"string-join(//q:t[q:k = 'VAT']/q:id, ',')", "S,Z,G", "E"},
      {"exists(//p:t[p:k = 'VAT'][p:id = 'Z'])", "true", "false"},
      {"string-join(//p:t[p:k = 'VAT'][1]/p:id, ',')", "S,G", "E"},      // first of each parent's
      {"string-join(//p:t[p:k = 'VAT'][$two]/p:id, ',')", "Z", ""},       // an outer variable
      {"string-join(for $v in ('S', 'E') return string(count(//p:t[p:id = $v])), ',')", "2,0", "0,1"},
      {"count(//p:t[some $x in p:k satisfies $x = 'VAT'])", "3", "1"},   // bound inside
      {"count(/p:r/p:t[p:k = 'VAT'][position() = last()])", "1", "1"},
      // "F = 'literal'" tests, answered from the nodes grouped by F's strings.
      {"string-join(//p:t[normalize-space(p:id) = 'S']/p:k, ',')", "VAT,GST", ""},
      {"count(//p:t[p:k = 'VAT'][p:id = 'Z'])", "1", "0"},
      {"count(//p:t['VAT' = p:*])", "3", "1"},  // several strings per node
      {"count(//p:t[(p:k, p:k) = 'VAT'])", "3", "1"},  // one string twice
      {"count(//p:t[data(p:id) = 'S'])", "2", "0"},
      // F's strings read in place: a string call, a path ending in one, several per node.
      {"count(//p:t[upper-case(p:k) = 'VAT'])", "3", "1"},
      {"string-join(//p:t[p:k/normalize-space(lower-case(.)) = 'vat']/p:id, ',')", "S,Z,G", "E"},
      {"count(//p:t[p:*/normalize-space() = 'S'])", "2", "0"},
      {"count(//p:t[normalize-space(p:*) = 'S'])", "ERROR XPTY0004", "ERROR XPTY0004"},
      {"count(//p:t[string-length(p:id) = '1'])", "ERROR XPTY0004", "ERROR XPTY0004"},
      {"count(//p:t[p:k = 'VAT' and p:id = 'Z'])", "1", "0"},
      {"string-join(//p:t[p:k = 'VAT' and position() = 2]/p:id, ',')", "", ""},  // not [..][position() = 2]
      // Filling stops at the bad number; exists() as written stops before it.
      {"exists(//p:n[xs:integer(.) > 0])", "true", "true"},
      {"count(//p:n[xs:integer(.) > 0])", "1", "ERROR FORG0001"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      EXPECT_EQ(run(c.expr, root(0)), c.in_a) << c.expr << " (round " << round << ")";
      EXPECT_EQ(run(c.expr, element(1, "n", 0)), c.in_b) << c.expr << " (round " << round << ")";
    }
  }
}

TEST_F(CachedPrefixTest, PrefixesShareByExpandedNames) {
  for (int round = 0; round < 2; ++round) EXPECT_EQ(run("count(//p:t[p:k = 'VAT'])", root(0)), "3");
  const size_t shared = cached();
  EXPECT_GT(shared, 0u);
  EXPECT_EQ(run("exists(//q:t[q:k = 'VAT'])", element(0, "n", 0)), "true");
  EXPECT_EQ(cached(), shared);
  // The same text with p bound elsewhere is another prefix (A has such elements, or
  // the path would be answered from the names A lacks, without a prefix).
  EXPECT_EQ(run("count(//p:t[p:k = 'VAT'])", root(0), /*other_p=*/true), "1");
  EXPECT_GT(cached(), shared);
}

TEST_F(CachedPrefixTest, FocusDependentPrefixesFollowTheFocus) {
  // t:current() inside a predicate is the outer focus; .. reaches the document element
  // from the first t and g from the last.
  struct Case {
    const char* expr;
    size_t t;  // focus: the t-th t of document A
    const char* expected;
  };
  const Case cases[] = {
      {"count(//p:t[p:id = t:current()/p:id])", 0, "2"},
      {"count(//p:t[p:id = t:current()/p:id])", 2, "1"},
      {"count(//p:t[p:id = t:current()/p:id])", 0, "2"},
      {"string-join(../p:t[p:k = 'VAT']/p:id, ',')", 0, "S,Z"},
      {"string-join(../p:t[p:k = 'VAT']/p:id, ',')", 3, "G"},
      {"string-join(../p:t[p:k = 'VAT']/p:id, ',')", 1, "S,Z"},
      {"string-join(../../p:t[p:k = 'VAT']/p:id, ',')", 3, "S,Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.expr, element(0, "t", c.t)), c.expected) << c.expr << " from t " << c.t;
}

}  // namespace

// A canonical form is remembered only while an expression holds it: a process that
// compiles ever new expressions (a fuzzer, a long-lived host) does not grow with them.
TEST_F(CachedPrefixTest, FormsAreForgottenWithTheirExpressions) {
  const size_t before = xpath::cached_prefix_forms_in_use();
  for (int i = 0; i < 200; ++i) {
    auto e = Expression::compile("count(//p:t[p:k = '" + std::to_string(i) + "'])", statics(false));
    ASSERT_TRUE(e.ok());
    EXPECT_GT(xpath::cached_prefix_forms_in_use(), before);
  }
  EXPECT_EQ(xpath::cached_prefix_forms_in_use(), before);
}
