// The standard function library through compiled expressions; expected values are
// those of the reference processor.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "xml/loader.h"
#include "xpath/expression.h"

namespace {

// Evaluates XPath function calls against one small document and compares each result, as text,
// with a table row. The fixture parses the document anew for each test; check() passes the rows to
// run(), which compiles, evaluates and turns a failure into "ERROR <code>". As only string values
// are compared, rows about a result's type use "instance of". Many expected values depend on this
// exact markup: there is no whitespace between elements, the three p:a elements differ only in a
// comment, attribute order or an attribute value, and xml:base and xml:lang are set on the root
// and overridden on c.
constexpr const char* kDocument =
    R"(<root xmlns:p="urn:p" xml:base="http://x.com/d/" xml:lang="en-US">)"
    R"(<e xml:id="first"/><p:a x="1" y="2">t<!--c--><b/></p:a>)"
    R"(<p:a y="2" x="1">t<b/></p:a>)"
    R"(<p:a x="1" y="3">t<b/></p:a>)"
    R"(<c xml:base="e/" xml:id=" second " xml:lang="fr">text</c>)"
    R"(<m>0.1</m><m>0.2</m><m>0.3</m><d>P1D</d><?pi data?></root>)";

// An empty expected string stands for an empty sequence as well as a zero-length string, so a row
// that must tell them apart has to wrap the call, as string-length(normalize-space('   ')) does.
struct Case {
  const char* expression;
  const char* expected;  // string value of the result, or "ERROR <code>"
};

class FunctionsTest : public ::testing::Test {
 protected:
  // Runs once, ahead of the first SetUp, so the library is initialized before anything is parsed.
  static void SetUpTestSuite() { ASSERT_TRUE(xml::initialize_xml_library().ok()); }

  void SetUp() override {
    // The second argument becomes the document URI that document-uri(/) reports. It differs from
    // the root's xml:base and from the static base URI in run(), so a result shows which of the
    // three was used.
    auto doc = xml::parse_string(kDocument, "http://x.com/doc.xml");
    ASSERT_TRUE(doc.ok()) << doc.error().message;
    doc_ = std::move(doc).value();
  }

  // Compile and evaluation errors come back in the same form, so a row fixes the error code but
  // not the phase that raised it. Passing false for with_focus leaves the context item, position
  // and size unset.
  std::string run(const std::string& text, bool with_focus = true) {
    xpath::StaticContext statics;
    // Only these four prefixes resolve. The URI for p has to equal the one declared in kDocument,
    // or paths such as p:a[1] would select nothing.
    statics.resolve_prefix = [](std::string_view p) -> std::optional<std::string> {
      if (p == "p") return std::string("urn:p");
      if (p == "xs") return std::string(xml::kXsNs);
      if (p == "fn") return std::string(xml::kFnNs);
      if (p == "xml") return std::string(xml::kXmlNs);
      return std::nullopt;
    };
    statics.base_uri = "http://x.com/base/";
    auto e = xpath::Expression::compile(text, statics);
    if (!e) return "ERROR " + e.error().code;
    xpath::EvalContext ctx;
    ctx.dynamic = &dynamic_;
    // The first child of the document node is the root element, so relative paths such as m or c
    // start there and "." is root. Position and size are both 1, which the position() and last()
    // rows rely on.
    if (with_focus) ctx.focus = xpath::Focus{xpath::Item(doc_->root().first_child()), 1, 1};
    auto s = e->evaluate_string(ctx);
    if (!s) return "ERROR " + s.error().code;
    return *s;
  }

  void check(const std::vector<Case>& cases) {
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed expression tells
    // which row failed.
    for (const Case& c : cases) EXPECT_EQ(run(c.expression), c.expected) << c.expression;
  }

  // The focus built in run() refers to a node of this document, so it must stay alive during
  // evaluation. A test may replace it before calling run().
  xml::DocumentPtr doc_;
  xpath::DynamicContext dynamic_;
};

// round() sends ties towards positive infinity, so -2.5 gives -2, while round-half-to-even() picks
// the even neighbour. The input 0.49999999999999994e0 catches rounding done as floor(x + 0.5),
// because that sum is already 1 in double arithmetic.
TEST_F(FunctionsTest, RoundingFollowsEachNumericType) {
  // Precision on doubles shows the effect of scaling: 2.675e0 * 100 comes out as 267.5, a tie that
  // goes to 268 and so 2.68, but 1.005e0 * 100 is 100.49999999999999 and gives 1. With precision
  // -2, 12450 becomes 124.5, then 124, then 12400.
  check({
      {"round(-2.5)", "-2"},
      {"round(2.5)", "3"},
      {"round(-61.085e0 * 100)", "-6108"},
      {"round(-61.085 * 100)", "-6108"},
      {"round(0.49999999999999994e0)", "0"},
      {"round(-0.4e0)", "-0"},
      {"round(xs:float(-2.5))", "-2"},
      {"round(1.5e20)", "1.5E20"},
      {"round(xs:untypedAtomic('2.5')) instance of xs:double", "true"},
      {"round(xs:int(7)) instance of xs:integer", "true"},
      {"round-half-to-even(2.5)", "2"},
      {"round-half-to-even(3.5)", "4"},
      {"round-half-to-even(-2.5)", "-2"},
      {"round-half-to-even(2.5e0)", "2"},
      {"round-half-to-even(2.675e0, 2)", "2.68"},
      {"round-half-to-even(xs:float(2.675), 2)", "2.67"},
      {"round-half-to-even(1.005e0, 2)", "1"},
      {"round-half-to-even(3.567812E+3, 2)", "3567.81"},
      {"round-half-to-even(4.7564E-3, 2)", "0"},
      {"round-half-to-even(35612.25, -2)", "35600"},
      {"round-half-to-even(12450, -2)", "12400"},
      {"round-half-to-even(0.125, 2)", "0.12"},
      {"floor(-1.5)", "-2"},
      {"ceiling(-1.5)", "-1"},
      {"abs(-3.5e0)", "3.5"},
      {"abs(xs:int(-3)) instance of xs:integer", "true"},
      {"abs(())", ""},
      {"floor('a')", "ERROR XPTY0004"},
      {"number('12')", "12"},
      {"number('abc')", "NaN"},
      {"number(true())", "1"},
      {"number()", "NaN"},
  });
}

TEST_F(FunctionsTest, SubstringCountsCodepointsAndRoundsBounds) {
  // Characters beyond U+FFFF count once, so a string of three umlauts and U+10000 has length 4. In
  // translate(), a character with no counterpart in the third argument is deleted: c disappears
  // from 'abcdabc'.
  check({
      {"substring('motor car', 6)", " car"},
      {"substring('metadata', 4, 3)", "ada"},
      {"substring('12345', 1.5, 2.6)", "234"},
      {"substring('12345', 0, 3)", "12"},
      {"substring('12345', 5, -3)", ""},
      {"substring('12345', -3, 5)", "1"},
      {"substring('12345', 0 div 0e0, 3)", ""},
      {"substring('12345', 1, 0 div 0e0)", ""},
      {"substring('12345', -42, 1 div 0e0)", "12345"},
      {"substring('12345', -1 div 0e0, 1 div 0e0)", ""},
      {"substring('ÄÖÜäöü', 2, 3)", "ÖÜä"},
      {"string-length('ÄÖÜ𐀀')", "4"},
      {"string-to-codepoints('Tschüß')", "84 115 99 104 252 223"},
      {"codepoints-to-string((72, 228, 65536))", "Hä𐀀"},
      {"codepoints-to-string((65, 0))", "ERROR FOCH0001"},
      {"translate('--aaa--', 'abc-', 'ABC')", "AAA"},
      {"translate('abcdabc', 'abc', 'AB')", "ABdAB"},
  });
}

// One-to-one character tables would fail here: ß grows to SS, a capital sigma becomes ς at the end
// of a word but σ standing alone, and İ becomes i plus a combining dot (105 775). The
// normalization form name is accepted in lower case and with surrounding spaces.
TEST_F(FunctionsTest, CaseMappingAndNormalizationUseFullUnicodeRules) {
  check({
      {"upper-case('straße')", "STRASSE"},
      {"upper-case('ﬁx')", "FIX"},
      {"lower-case('ΑΣ Σ')", "ας σ"},
      {"string-to-codepoints(lower-case('İ'))", "105 775"},
      {"upper-case('abc')", "ABC"},
      {"string-to-codepoints(normalize-unicode(codepoints-to-string((101, 769))))", "233"},
      {"string-to-codepoints(normalize-unicode('é', 'NFD'))", "101 769"},
      {"normalize-unicode('ﬁ', ' nfkc ')", "fi"},
      {"normalize-unicode('ﬁ', '')", "ﬁ"},
      {"normalize-unicode('x', 'FOO')", "ERROR FOCH0003"},
  });
}

TEST_F(FunctionsTest, StringComparisonAndSearch) {
  check({
      {"compare('abc', 'abd')", "-1"},
      {"compare('b', 'abc')", "1"},
      {"compare((), 'a')", ""},
      {"compare('a', 'a', 'http://www.w3.org/2005/xpath-functions/collation/codepoint')", "0"},
      {"compare('a', 'a', 'http://example.com/collation')", "ERROR FOCH0002"},
      {"contains('abc', 'x', 'http://example.com/collation')", "ERROR FOCH0002"},
      {"codepoint-equal((), 'a')", ""},
      {"contains('', '')", "true"},
      {"substring-before('tattoo', 'attoo')", "t"},
      {"substring-before('tattoo', '')", ""},
      {"substring-after('tattoo', 'tat')", "too"},
      {"substring-after('tattoo', '')", "tattoo"},
      {"ends-with('tattoo', 'too')", "true"},
      {"concat('a', (), 1.0, xs:double(1e6), 1e-7)", "a11.0E61.0E-7"},
      {"string-join(('a', 'b'), '-')", "a-b"},
      {"normalize-space(concat('  a  b', codepoints-to-string(9), 'c '))", "a b c"},
      {"normalize-space()", "ttttext0.10.20.3P1D"},
      {"string-length()", "19"},
  });
}

// normalize-space, upper-case and lower-case return an argument they leave unchanged as
// it is; the cases sit on either side of that decision.
TEST_F(FunctionsTest, UnchangedStringResultsKeepTheRulesAndTheType) {
  // Returning the text untouched must not carry over a derived type: an xs:token or xs:NCName
  // argument still yields a plain xs:string. 'ABCé' has an upper-case ASCII start followed by a
  // letter that does change, so a check limited to ASCII letters would miss it.
  check({
      {"normalize-space('')", ""},
      {"normalize-space('a b')", "a b"},
      {"normalize-space(' a')", "a"},
      {"normalize-space('a ')", "a"},
      {"normalize-space('a  b')", "a b"},
      {"string-length(normalize-space('   '))", "0"},
      {"normalize-space(concat('a', codepoints-to-string(9), 'b'))", "a b"},
      {"normalize-space(codepoints-to-string((13, 97, 10)))", "a"},
      // Only the four XML whitespace characters collapse.
      {"string-to-codepoints(normalize-space(codepoints-to-string((160, 97, 8195, 98, 133))))",
       "160 97 8195 98 133"},
      {"normalize-space(xs:token('a')) instance of xs:token", "false"},
      {"normalize-space(xs:untypedAtomic('a')) instance of xs:string", "true"},
      {"upper-case('')", ""},
      {"upper-case('VAT 1-B')", "VAT 1-B"},
      {"upper-case('Vat')", "VAT"},
      {"upper-case('ABCé')", "ABCÉ"},
      {"upper-case('ß')", "SS"},
      {"lower-case('vat')", "vat"},
      {"lower-case('vAT')", "vat"},
      {"lower-case('abÉ')", "abé"},
      {"upper-case(xs:NCName('AB')) instance of xs:NCName", "false"},
      {"lower-case(xs:anyURI('urn:x')) instance of xs:string", "true"},
      {"concat(xs:anyURI('u'), xs:untypedAtomic('v'), true(), xs:token('w'))", "uvtruew"},
      {"string-length('abc') + 1", "4"},
      {"string-length(substring-after('1.25', '.')) <= 2", "true"},
  });
}

TEST_F(FunctionsTest, NameOfEachPrefixAsWritten) {
  // Both prefixes are bound to one URI, so a:e and b:e share an expanded name and only the written
  // prefix separates them. Listing the children twice also checks that a later call gives the same
  // answer as the first.
  auto doc = xml::parse_string(R"(<r xmlns:a="urn:x" xmlns:b="urn:x"><a:e/><b:e/><e/></r>)", "urn:d");
  ASSERT_TRUE(doc.ok());
  // Replaces the document from SetUp, so run() takes its focus from this root instead.
  doc_ = std::move(doc).value();
  EXPECT_EQ(run("string-join(for $e in (*, *) return name($e), ' ')"), "a:e b:e e a:e b:e e");
  EXPECT_EQ(run("string-join(for $e in (*, *) return local-name($e), ' ')"), "e e e e e e");
}

// The three escaping functions differ in what they leave alone: encode-for-uri escapes even "%"
// and "/", iri-to-uri keeps those but escapes spaces and braces, and escape-html-uri keeps the
// space and escapes only the non-ASCII letters.
TEST_F(FunctionsTest, UriFunctions) {
  // A relative base is an error only when it is needed: 'urn:x' is already absolute and is
  // returned as is, while 'x' raises FORG0009. For 'g;x=1/../y', the ".." removes the whole
  // segment "g;x=1", leaving /b/c/y.
  check({
      {"encode-for-uri('http://e.com/Los%20Angeles#o ~bébé')",
       "http%3A%2F%2Fe.com%2FLos%2520Angeles%23o%20~b%C3%A9b%C3%A9"},
      {"iri-to-uri('http://e.com/Los%20Angeles#~bébé {x}')",
       "http://e.com/Los%20Angeles#~b%C3%A9b%C3%A9%20%7Bx%7D"},
      {"escape-html-uri('http://e.com/a b#~bébé')", "http://e.com/a b#~b%C3%A9b%C3%A9"},
      {"resolve-uri('b/c.xml', 'http://a.com/x/y.xml')", "http://a.com/x/b/c.xml"},
      {"resolve-uri('/p/./q/../r', 'http://a.com/x/y.xml')", "http://a.com/p/r"},
      {"resolve-uri('g;x=1/../y', 'http://a/b/c/d;p?q')", "http://a/b/c/y"},
      {"resolve-uri('//h/p', 'http://a.com/x')", "http://h/p"},
      {"resolve-uri('#f', 'http://a.com/x/y.xml')", "http://a.com/x/y.xml#f"},
      {"resolve-uri('urn:x', 'rel/base')", "urn:x"},
      {"resolve-uri('x', 'rel/base')", "ERROR FORG0009"},
      {"resolve-uri('x')", "http://x.com/base/x"},
      {"static-base-uri()", "http://x.com/base/"},
  });
}

// Untyped m values are added as doubles: 0.1 + 0.2 is 0.30000000000000004, and adding 0.3 gives
// 0.6000000000000001, whereas starting from the right would give 0.6. The decimal literals add up
// exactly. A single xs:byte keeps its type because no addition takes place.
TEST_F(FunctionsTest, AggregatesPromoteAndAddLeftToRight) {
  // The sum starting at 9223372036854775807 passes the signed 64-bit limit at its second item, so
  // it must not wrap. Month averages round ties upwards: 1.5 months gives P2M and -1.5 gives -P1M.
  // Text that cannot be cast to a number raises FORG0001, while unsuitable types raise FORG0006.
  check({
      {"sum(m)", "0.6000000000000001"},
      {"sum((0.1, 0.2, 0.3))", "0.6"},
      {"sum(m) instance of xs:double", "true"},
      {"sum((1, 2.5))", "3.5"},
      // The type repeated "+" gives, whatever the mix of integer subtypes and decimals.
      {"sum((xs:int(1), xs:short(2))) instance of xs:integer", "true"},
      {"sum((xs:int(1), xs:short(2))) instance of xs:int", "false"},
      {"sum((1, 2.5, 3)) instance of xs:integer", "false"},
      {"sum((xs:byte(1))) instance of xs:byte", "true"},
      {"sum((9223372036854775807, 1, -0.5, 1.5))", "9223372036854775809"},
      {"sum((1.5, 1e0, 2)) instance of xs:double", "true"},
      {"sum((1.5, xs:untypedAtomic('2')))", "3.5"},
      {"sum(())", "0"},
      {"sum((), ())", ""},
      {"sum((xs:yearMonthDuration('P20Y'), xs:yearMonthDuration('P10M')))", "P20Y10M"},
      {"sum((xs:dayTimeDuration('P1D'), xs:dayTimeDuration('PT12H')))", "P1DT12H"},
      {"sum((xs:yearMonthDuration('P20Y'), xs:dayTimeDuration('P1D')))", "ERROR FORG0006"},
      {"sum((xs:duration('P1Y'), xs:duration('P1Y')))", "ERROR FORG0006"},
      {"sum(('a', 1))", "ERROR FORG0006"},
      {"sum(d)", "ERROR FORG0001"},
      {"avg((1, 2))", "1.5"},
      {"avg(m[1] | m[2])", "0.15000000000000002"},
      {"avg((xs:dayTimeDuration('P1D'), xs:dayTimeDuration('PT12H')))", "PT18H"},
      {"avg((xs:dayTimeDuration('P1DT2H'), xs:dayTimeDuration('PT22H'), "
       "xs:dayTimeDuration('P1D')))",
       "P1D"},
      {"avg((xs:yearMonthDuration('P1M'), xs:yearMonthDuration('P2M')))", "P2M"},
      {"avg((xs:yearMonthDuration('-P1M'), xs:yearMonthDuration('-P2M')))", "-P1M"},
      {"avg(('a'))", "ERROR FORG0006"},
      {"avg(())", ""},
      {"max((5, 5.0e0)) instance of xs:double", "true"},
      {"max((3, 1.5)) instance of xs:decimal", "true"},
      {"max((3, 0 div 0e0, 4))", "NaN"},
      {"min((3, 0 div 0e0, 4))", "NaN"},
      {"max(('a', 'b', 'ab'))", "b"},
      {"min(('a', 'b', 'ab'))", "a"},
      {"max((xs:untypedAtomic('10'), xs:untypedAtomic('9')))", "10"},
      {"max((3, 'a'))", "ERROR FORG0006"},
      {"max((xs:duration('P1Y'), xs:duration('P2Y')))", "ERROR FORG0006"},
      {"max((xs:anyURI('b'), 'a')) instance of xs:string", "true"},
      {"min((xs:yearMonthDuration('P1Y'), xs:yearMonthDuration('P11M')))", "P11M"},
      {"max((xs:date('2001-01-01'), xs:date('2002-01-01')))", "2002-01-01"},
      {"max(('a', 'b'), 'http://example.com/collation')", "ERROR FOCH0002"},
  });
}

// NaN counts as equal to NaN in distinct-values and deep-equal, even between float and double.
// Values that cannot be compared, such as 1 and '1', are simply different and raise no error.
TEST_F(FunctionsTest, SequenceFunctions) {
  // subsequence() rounds its bounds as substring() does: 1.5 and 2.5 become 2 and 3, selecting
  // positions 2 to 4. insert-before() clamps its position, so 0 inserts at the front and 5 after
  // the third item, while remove() ignores a position outside the sequence.
  check({
      {"distinct-values((1, 2.0, 3, 2))", "1 2 3"},
      {"distinct-values(('a', xs:untypedAtomic('a'), 'b'))", "a b"},
      {"distinct-values((0 div 0e0, xs:float('NaN'), 1))", "NaN 1"},
      {"distinct-values((1, '1'))", "1 1"},
      {"index-of((10, 20, 30, 30, 20, 10), 20)", "2 5"},
      {"index-of((1, 'a'), 'a')", "2"},
      {"insert-before(('a', 'b', 'c'), 0, 'z')", "z a b c"},
      {"insert-before(('a', 'b', 'c'), 2, ('y', 'z'))", "a y z b c"},
      {"insert-before(('a', 'b', 'c'), 5, 'z')", "a b c z"},
      {"remove(('a', 'b', 'c'), 2)", "a c"},
      {"remove(('a', 'b', 'c'), 0)", "a b c"},
      {"reverse((1, 2, 3))", "3 2 1"},
      {"subsequence((1, 2, 3, 4, 5), 1.5, 2.5)", "2 3 4"},
      {"subsequence((1, 2, 3, 4, 5), 0, 2)", "1"},
      {"subsequence((1, 2, 3, 4, 5), -1 div 0e0, 1 div 0e0)", ""},
      {"subsequence((1, 2, 3, 4, 5), 4)", "4 5"},
      {"zero-or-one((1, 2))", "ERROR FORG0003"},
      {"one-or-more(())", "ERROR FORG0004"},
      {"exactly-one((1, 2))", "ERROR FORG0005"},
      {"exactly-one(5)", "5"},
      {"deep-equal((1, 2), (1, 2.0))", "true"},
      {"deep-equal(0 div 0e0, xs:float('NaN'))", "true"},
      {"deep-equal((1, '1'), (1, 1))", "false"},
      // Comments are ignored, attribute order is not significant.
      {"deep-equal(p:a[1], p:a[2])", "true"},
      {"deep-equal(p:a[1], p:a[3])", "false"},
      {"deep-equal(p:a[1], c)", "false"},
      {"boolean((1, 2))", "ERROR FORG0006"},
      {"not('')", "true"},
  });
}

TEST_F(FunctionsTest, NodeAndQNameFunctions) {
  // The two in-scope prefixes are p and the built-in xml. The xml:id " second " is found without
  // its spaces, and 'first second c' yields two nodes because c is an element name, not an ID.
  check({
      {"name(p:a[1])", "p:a"},
      {"local-name(p:a[1])", "a"},
      {"namespace-uri(p:a[1])", "urn:p"},
      {"name(())", ""},
      {"name(processing-instruction())", "pi"},
      {"name(e/@xml:id)", "xml:id"},
      {"node-name(p:a[1])", "p:a"},
      {"node-name(c/text())", ""},
      {"nilled(c)", "false"},
      {"nilled(c/text())", ""},
      {"local-name()", "root"},
      {"lang('en')", "true"},
      {"lang('EN', p:a[1])", "true"},
      {"lang('en', c)", "false"},
      {"lang('fr', c/text())", "true"},
      {"root(c) is /", "true"},
      {"root(()) ", ""},
      {"base-uri(c)", "http://x.com/d/e/"},
      {"base-uri(p:a[1]/text())", "http://x.com/d/"},
      {"base-uri()", "http://x.com/d/"},
      {"document-uri(/)", "http://x.com/doc.xml"},
      {"document-uri(c)", ""},
      {"string(c)", "text"},
      {"data(c) instance of xs:untypedAtomic", "true"},
      {"namespace-uri-from-QName(resolve-QName('p:x', .))", "urn:p"},
      {"resolve-QName('q:x', .)", "ERROR FONS0004"},
      {"resolve-QName('1x', .)", "ERROR FOCA0002"},
      {"namespace-uri-for-prefix('p', .)", "urn:p"},
      {"namespace-uri-for-prefix('q', .)", ""},
      {"count(in-scope-prefixes(.))", "2"},
      {"QName('http://e/', 'p:local')", "p:local"},
      {"prefix-from-QName(QName('', 'local'))", ""},
      {"QName('', 'p:local')", "ERROR FOCA0002"},
      {"QName('http://e/', 'p:l:x')", "ERROR FOCA0002"},
      {"count(id('first second c'))", "2"},
      {"local-name(id('second'))", "c"},
      {"count(id('second', c))", "1"},
      {"idref('first')", ""},
  });
}

TEST_F(FunctionsTest, ContextAndErrorFunctions) {
  // A missing document is an error for doc() but just false for doc-available(). The error() row
  // with a QName reports that name's local part as the code, replacing the default FOER0000.
  check({
      {"position()", "1"},
      {"last()", "1"},
      {"current-dateTime() eq current-dateTime()", "true"},
      {"current-date() instance of xs:date", "true"},
      {"implicit-timezone()", "PT0S"},
      {"default-collation()", "http://www.w3.org/2005/xpath-functions/collation/codepoint"},
      {"error()", "ERROR FOER0000"},
      {"error(QName('http://www.w3.org/2005/xqt-errors', 'FOXX0001'), 'msg')", "ERROR FOXX0001"},
      {"trace((1, 2), 'label')", "1 2"},
      {"doc(())", ""},
      {"doc('none.xml')", "ERROR FODC0002"},
      {"doc-available('none.xml')", "false"},
      {"collection()", "ERROR FODC0002"},
  });
  // These calls go to run() directly because check() supplies a focus for every row. Without one,
  // the zero-argument forms must raise XPDY0002 and not fall back to an empty result.
  EXPECT_EQ(run("position()", false), "ERROR XPDY0002");
  EXPECT_EQ(run("string()", false), "ERROR XPDY0002");
  EXPECT_EQ(run("name()", false), "ERROR XPDY0002");
}

}  // namespace
