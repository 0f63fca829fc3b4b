/*
 * Tests parsing sequence types, matching values against them, and converting values to an expected
 * type. The fixture supplies a small untyped document and a static context that binds c and xs,
 * which the type strings need. Matching is strict about type and cardinality, while conversion may
 * first atomize, cast or promote the value. Failures are checked by error code, since callers tell
 * the cases apart that way.
 */
#include "xpath/sequence_type.h"

#include <gtest/gtest.h>

#include "xml/loader.h"
#include "xpath/context.h"

namespace {

using xpath::AtomicType;
using xpath::AtomicValue;
using xpath::Item;
using xpath::Sequence;

class SequenceTypeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(xml::initialize_xml_library().ok()); }
  void SetUp() override {
    // Written without whitespace between the nodes, because the helpers below reach the first c:b
    // by taking first children. The second c:b is empty and serves as a value that cannot be cast.
    auto doc = xml::parse_string(R"(<a xmlns:c="urn:c" x="1"><c:b>5</c:b><c:b/>t<!--c--></a>)", "file:///s.xml");
    ASSERT_TRUE(doc.ok());
    doc_ = std::move(doc).value();
    sc_.resolve_prefix = [](std::string_view p) -> std::optional<std::string> {
      if (p == "c") return std::string("urn:c");
      if (p == "xs") return std::string(xml::kXsNs);
      return std::nullopt;
    };
  }
  xml::Node root_element() const { return doc_->root().first_child(); }
  xml::Node first_b() const { return root_element().first_child(); }

  bool matches(const char* type, const Sequence& value) {
    auto t = xpath::parse_sequence_type(type, sc_);
    // A type that fails to parse is reported here; otherwise the false returned below would let an
    // EXPECT_FALSE case pass for the wrong reason.
    EXPECT_TRUE(t.ok()) << type;
    return t.ok() && xpath::sequence_matches(value, *t);
  }

  xml::DocumentPtr doc_;
  xpath::StaticContext sc_;
};

TEST_F(SequenceTypeTest, MatchesItemsAndCardinalities) {
  Sequence one_int = Sequence(Item(AtomicValue::make_integer(1)));
  Sequence two_ints{Item(AtomicValue::make_integer(1)), Item(AtomicValue::make_integer(2))};
  Sequence b = Sequence(Item(first_b()));
  Sequence attr = Sequence(Item(root_element().attribute_at(0)));
  EXPECT_TRUE(matches("xs:integer", one_int));
  // xs:integer is derived from xs:decimal, so an integer matches without conversion.
  EXPECT_TRUE(matches("xs:decimal", one_int));
  EXPECT_TRUE(matches("xs:anyAtomicType+", two_ints));
  EXPECT_FALSE(matches("xs:integer?", two_ints));
  EXPECT_FALSE(matches("xs:string", one_int));
  EXPECT_TRUE(matches("empty-sequence()", Sequence()));
  EXPECT_FALSE(matches("xs:integer", Sequence()));
  EXPECT_TRUE(matches("item()*", two_ints));
  EXPECT_TRUE(matches("element(c:b)", b));
  EXPECT_TRUE(matches("element()", b));
  EXPECT_TRUE(matches("element(*, xs:anyType)", b));
  // The document is not validated against a schema, so the element is untyped and does not match
  // as xs:integer, although its content is 5.
  EXPECT_FALSE(matches("element(c:b, xs:integer)", b));
  // An unprefixed element name means no namespace here, whereas the node is in urn:c.
  EXPECT_FALSE(matches("element(b)", b));
  EXPECT_TRUE(matches("attribute(x)", attr));
  EXPECT_FALSE(matches("attribute(y)", attr));
  EXPECT_TRUE(matches("node()+", Sequence{Item(first_b()), attr[0]}));
  EXPECT_TRUE(matches("document-node(element(a))", Sequence(Item(doc_->root()))));
  EXPECT_FALSE(matches("document-node(element(c:b))", Sequence(Item(doc_->root()))));
  EXPECT_FALSE(matches("text()", b));
}

// Three kinds of failure stay distinct: an unknown type in a bound namespace, an unbound prefix,
// and text that breaks the grammar, including an empty string.
TEST_F(SequenceTypeTest, ParseErrors) {
  struct Case {
    const char* text;
    const char* code;
  } cases[] = {
      {"xs:nosuch", "XPST0051"}, {"q:int", "XPST0081"}, {"xs:integer**", "XPST0003"},
      {"element(", "XPST0003"},  {"", "XPST0003"},
  };
  for (const auto& c : cases) {
    auto t = xpath::parse_sequence_type(c.text, sc_);
    ASSERT_FALSE(t.ok()) << c.text;
    EXPECT_EQ(t.error().code, c.code) << c.text;
  }
}

TEST_F(SequenceTypeTest, ConversionRules) {
  // Takes the value without checking for an error, so pass only type strings that parse.
  auto type = [&](const char* text) { return xpath::parse_sequence_type(text, sc_).value(); };
  // Untyped values are cast to the expected type.
  auto r = xpath::convert_to_type(Sequence(Item(first_b())), type("xs:integer"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE((*r)[0].atomic().is(AtomicType::Integer));
  // Numeric and URI promotion.
  r = xpath::convert_to_type(Sequence(Item(AtomicValue::make_integer(2))), type("xs:double"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE((*r)[0].atomic().is(AtomicType::Double));
  // Promotion runs from decimal to float or double, not back; the double given for xs:decimal
  // below is refused.
  r = xpath::convert_to_type(Sequence(Item(AtomicValue::make_decimal(xpath::Decimal(3)))), type("xs:float"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE((*r)[0].atomic().is(AtomicType::Float));
  r = xpath::convert_to_type(Sequence(Item(AtomicValue::make_string("u:x", AtomicType::AnyURI))), type("xs:string"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE((*r)[0].atomic().is(AtomicType::String));
  // Nodes stay nodes when a node type is expected.
  r = xpath::convert_to_type(Sequence(Item(first_b())), type("element()"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE((*r)[0].is_node());
  // Failures: wrong type, cardinality, the caller's error code.
  struct Bad {
    Sequence value;
    const char* type;
    const char* code;
  } bad[] = {
      {Sequence(Item(AtomicValue::make_string("5"))), "xs:integer", "XPTY0004"},
      {Sequence(Item(AtomicValue::make_double(1))), "xs:decimal", "XPTY0004"},
      {Sequence(), "xs:integer", "XPTY0004"},
      {Sequence{Item(AtomicValue::make_integer(1)), Item(AtomicValue::make_integer(2))}, "xs:integer?", "XPTY0004"},
      {Sequence(Item(AtomicValue::make_integer(1))), "element()", "XPTY0004"},
      {Sequence(Item(first_b().next_sibling())), "xs:integer", "FORG0001"},
  };
  // The string "5" is already typed, so it is not cast to an integer as untyped content would be,
  // and gives XPTY0004. The empty c:b is untyped, so a cast is tried, and its failure gives
  // FORG0001 instead. Two integers break the limit of xs:integer?, and an atomic value cannot
  // become a node.
  for (auto& b : bad) {
    auto out = xpath::convert_to_type(b.value, type(b.type));
    ASSERT_FALSE(out.ok()) << b.type;
    EXPECT_EQ(out.error().code, b.code) << b.type;
  }
  // The optional last argument replaces the default XPTY0004 when the conversion fails on
  // cardinality.
  auto xslt = xpath::convert_to_type(Sequence(), type("xs:string"), "XTTE0570");
  ASSERT_FALSE(xslt.ok());
  EXPECT_EQ(xslt.error().code, "XTTE0570");
}

}  // namespace
