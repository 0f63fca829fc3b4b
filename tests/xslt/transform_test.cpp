// Small stylesheets run end to end: each case gives a stylesheet, an input document and
// the serialised result (or the error code). Results agree with the reference processor
// except where it follows a later XSLT version than ours: the version we report, the
// error for a parameter without a usable default, refusing xsl:result-document and our
// recursion limit.
#include <gtest/gtest.h>

#include <string>

#include "xml/loader.h"
#include "xml/serializer.h"
#include "xslt/stylesheet.h"

namespace {

// Both base URIs are built from this directory, so relative references such as imported.xsl,
// data.xml and data.txt resolve there, although the stylesheet and input themselves are parsed
// from strings.
const std::string kFixtures = EICK_FIXTURES_DIR;

// The members are plain pointers and own nothing. Text that is put together at run time has to be
// stored somewhere that outlives the run, as the sheet helpers further down do with their static
// vectors.
struct Case {
  const char* name;
  const char* stylesheet;  // a whole stylesheet, or the declarations of a version 2.0 one
  const char* input;
  const char* expected;    // serialised result, or "!CODE" for an error
};

std::string wrap(const char* stylesheet) {
  std::string s = stylesheet;
  // A text counts as whole when the xsl namespace is declared before its first closing angle
  // bracket, that is, in its first tag. If there is no such declaration, find returns npos, which
  // is smaller than nothing, and the text is wrapped. A simplified stylesheet that starts with an
  // r element passes as whole because it declares the prefix itself.
  if (s.find("xmlns:xsl=") < s.find('>')) return s;  // a whole stylesheet already
  // Fragments may use the prefixes xs and f without declaring them. Both are excluded from the
  // result, or their declarations would appear on the literal elements of the expected texts.
  return "<xsl:stylesheet version=\"2.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
         "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:f=\"urn:f\" exclude-result-prefixes=\"xs f\">" +
         s + "</xsl:stylesheet>";
}

// Errors from compiling and from transforming come back in the same form, an exclamation mark and
// the code, so a case does not tell at which stage its error arose. Text that does not parse gives
// a sentence without the mark, which cannot be taken for an expected code.
std::string run(const Case& c, const xslt::TransformLimits& limits) {
  std::string base = xml::file_uri_for_path(kFixtures + "/main.xsl");
  common::Result<xml::DocumentPtr> sheet_doc = xml::parse_string(wrap(c.stylesheet), base);
  if (!sheet_doc) return "stylesheet does not parse: " + sheet_doc.error().message;
  common::Result<xslt::Stylesheet> sheet = xslt::Stylesheet::compile(*sheet_doc);
  if (!sheet) return "!" + sheet.error().code;
  common::Result<xml::DocumentPtr> input = xml::parse_string(c.input, xml::file_uri_for_path(kFixtures + "/in.xml"));
  if (!input) return "input does not parse: " + input.error().message;
  common::Result<xml::DocumentPtr> out = sheet->transform(*input, limits);
  if (!out) return "!" + out.error().code;
  return xml::serialize((*out)->root());
}

// ASSERT_TRUE returns from the function it stands in, which is why this helper returns void. The
// cases are checked with EXPECT_EQ, so one that fails does not hide those after it.
void run_cases(const std::vector<Case>& cases) {
  ASSERT_TRUE(xml::initialize_xml_library().ok());
  xslt::TransformLimits limits;
  // A low limit lets the case with unbounded recursion stop early. The default limit has its own
  // test, which calls run directly.
  limits.max_template_depth = 200;
  for (const Case& c : cases) EXPECT_EQ(run(c, limits), c.expected) << c.name;
}

// By k, the values of v fall into x with 1 and 3, y with 2 and 5, and z with 4. Many expected
// results below follow from this. There is no whitespace text between the items.
const char* const kItems = R"x(<a><i k="x" v="1"/><i k="y" v="2"/><i k="x" v="3"/><i k="z" v="4"/><i k="y" v="5"/></a>)x";

// Grouping by key collects items from anywhere in the input, while the adjacent form compares an
// item with its neighbour only. In that case the keys are true, true, false, true, so the values
// split into 1 2, then 3, then 4: the last item does not rejoin the first group although its key
// is the same. An empty key is an error for the adjacent form, XTTE1100.
TEST(Transform, Grouping) {
  // With two keys per item, the group named all holds 5 items; x and y hold 2 each and are put in
  // order by the second sort key. For group-starting-with, the children p h p p h p give sizes 1,
  // 3 and 2, because what precedes the first h forms a group of its own. For group-ending-with, p
  // e p p e p gives 2, 3 and 1, the last group having no e to close it.
  run_cases({
      {"group-by in order of first appearance",
       R"x(<xsl:template match="/"><r><xsl:for-each-group select="//i" group-by="@k">
            <g k="{current-grouping-key()}" n="{count(current-group())}"><xsl:value-of select="current-group()/@v" separator=","/></g>
          </xsl:for-each-group></r></xsl:template>)x",
       kItems, R"x(<r><g k="x" n="2">1,3</g><g k="y" n="2">2,5</g><g k="z" n="1">4</g></r>)x"},
      {"group-by with several keys per item and sorted groups",
       R"x(<xsl:template match="/"><r><xsl:for-each-group select="//i" group-by="(@k, 'all')">
            <xsl:sort select="count(current-group())" order="descending"/><xsl:sort select="current-grouping-key()"/>
            <g><xsl:value-of select="current-grouping-key(), count(current-group())"/></g>
          </xsl:for-each-group></r></xsl:template>)x",
       kItems, R"x(<r><g>all 5</g><g>x 2</g><g>y 2</g><g>z 1</g></r>)x"},
      {"group-adjacent",
       R"x(<xsl:template match="/"><r><xsl:for-each-group select="//i" group-adjacent="@k = 'x' or @k = 'z'">
            <g p="{position()}"><xsl:value-of select="current-group()/@v"/></g></xsl:for-each-group></r></xsl:template>)x",
       R"x(<a><i k="x" v="1"/><i k="z" v="2"/><i k="y" v="3"/><i k="x" v="4"/></a>)x",
       R"x(<r><g p="1">1 2</g><g p="2">3</g><g p="3">4</g></r>)x"},
      {"group-starting-with",
       R"x(<xsl:template match="/"><r><xsl:for-each-group select="a/*" group-starting-with="h">
            <s n="{count(current-group())}" first="{name()}"/></xsl:for-each-group></r></xsl:template>)x",
       "<a><p/><h/><p/><p/><h/><p/></a>", R"x(<r><s n="1" first="p"/><s n="3" first="h"/><s n="2" first="h"/></r>)x"},
      {"group-ending-with",
       R"x(<xsl:template match="/"><r><xsl:for-each-group select="a/*" group-ending-with="e">
            <s n="{count(current-group())}"/></xsl:for-each-group></r></xsl:template>)x",
       "<a><p/><e/><p/><p/><e/><p/></a>", R"x(<r><s n="2"/><s n="3"/><s n="1"/></r>)x"},
      {"group-adjacent needs one key per item",
       R"x(<xsl:template match="/"><xsl:for-each-group select="//i" group-adjacent="()"/></xsl:template>)x", kItems,
       "!XTTE1100"},
  });
}

// Looking up z and x together returns 1 3 4, in document order and not in the order asked for. The
// pattern with key() has a default priority of 0.5 and so beats the plain i rule at 0: the two y
// items print Y and the other three print nothing. Two declarations of one key name work as a
// single key, so x3 finds an item through the first and root finds the element a through the
// second.
TEST(Transform, KeysAndIds) {
  // In the id() case the value of k on element b is written with spaces around the c; being of
  // type ID it is normalized and is found. The k on element c was never declared as an ID, nor was
  // y, so x and y find nothing. For NaN, the item with v equal to x has the key NaN, which a
  // lookup with NaN must not return, while 2e0 finds the item with 2. A key that needs itself
  // while it is being built ends with XTDE0640.
  run_cases({
      {"key lookup with one and several values, and key() in a pattern",
       R"x(<xsl:key name="by-k" match="i" use="@k"/>
          <xsl:template match="/"><r><xsl:value-of select="key('by-k', 'x')/@v"/>|<xsl:value-of select="key('by-k', ('z', 'x'))/@v"/>|<xsl:apply-templates select="//i"/></r></xsl:template>
          <xsl:template match="key('by-k', 'y')">Y</xsl:template>
          <xsl:template match="i"/>)x",
       kItems, "<r>1 3|1 3 4|YY</r>"},
      {"id() finds attributes the internal DTD subset declares as ID, on their element only",
       R"x(<xsl:template match="/"><r><xsl:value-of select="id('b c x')/name(), count(id('y'))"/></r></xsl:template>)x",
       R"x(<!DOCTYPE r [<!ATTLIST a k ID #IMPLIED> <!ATTLIST b k ID #IMPLIED> <!ATTLIST c y CDATA #IMPLIED>]><r><a k="b"/><b k=" c "/><c k="x" y="y"/></r>)x",
       "<r>a b 0</r>"},
      {"a NaN key value matches nothing, not even NaN",
       R"x(<xsl:key name="d" match="i" use="number(@v)"/>
          <xsl:template match="/"><r><xsl:value-of select="count(key('d', number('NaN'))), count(key('d', 2e0))"/></r></xsl:template>)x",
       R"x(<a><i v="x"/><i v="2"/></a>)x", "<r>0 1</r>"},
      {"key with a sequence constructor and several declarations",
       R"x(<xsl:key name="k" match="i"><xsl:sequence select="concat(@k, @v)"/></xsl:key>
          <xsl:key name="k" match="a" use="'root'"/>
          <xsl:template match="/"><r><xsl:value-of select="count(key('k', 'x3')), name(key('k', 'root'))"/></r></xsl:template>)x",
       kItems, "<r>1 a</r>"},
      {"generate-id identifies a node",
       R"x(<xsl:template match="/"><r><xsl:value-of select="generate-id(//i[1]) = generate-id(//i[@v='1']), generate-id(//i[1]) = generate-id(//i[2])"/></r></xsl:template>)x",
       kItems, "<r>true false</r>"},
      {"an unknown key", R"x(<xsl:template match="/"><xsl:value-of select="key('nope', 1)"/></xsl:template>)x", kItems,
       "!XTDE1260"},
      {"a key whose use expression calls the same key is circular",
       R"x(<xsl:key name="k" match="*" use="key('k', 'x')"/>
          <xsl:template match="/"><r><xsl:value-of select="count(key('k', 'x'))"/></r></xsl:template>)x",
       kItems, "!XTDE0640"},
  });
}

// The factorial of 20 is 2432902008176640000, the largest that fits a signed 64-bit integer, so
// this case stays inside the range on purpose of its argument. Variable b is declared before a but
// needs it: a is 5, so b is 6. When two globals need each other, there is no order that works and
// the error is XTDE0640.
TEST(Transform, FunctionsAndVariables) {
  // In the shadowing case the inner variable's own select still sees the outer one, since a
  // variable comes into scope after its declaration. The loop therefore sums 1 and 1, then 2 and
  // 1, and the outer value 1 follows: 231. An empty text node must survive in a typed result: as a
  // string it becomes the one empty string the function promises, and in the variable it counts as
  // one of two items. Dropping it would turn the first into a type error.
  run_cases({
      {"recursive stylesheet function with typed parameters",
       R"x(<xsl:function name="f:fact" as="xs:integer"><xsl:param name="n" as="xs:integer"/>
            <xsl:sequence select="if ($n le 1) then 1 else $n * f:fact($n - 1)"/></xsl:function>
          <xsl:template match="/"><r><xsl:value-of select="f:fact(20)"/></r></xsl:template>)x",
       "<a/>", "<r>2432902008176640000</r>"},
      {"function returning constructed nodes",
       R"x(<xsl:function name="f:wrap"><xsl:param name="s"/><w><xsl:value-of select="$s"/></w></xsl:function>
          <xsl:template match="/"><r><xsl:copy-of select="f:wrap('a'), f:wrap('b')"/></r></xsl:template>)x",
       "<a/>", "<r><w>a</w><w>b</w></r>"},
      {"a zero-length text node is an item of a typed result",
       R"x(<xsl:function name="f:e" as="xs:string"><xsl:value-of select="''"/></xsl:function>
          <xsl:variable name="v" as="item()*"><xsl:value-of select="''"/><xsl:value-of select="'a'"/></xsl:variable>
          <xsl:template match="/"><r><xsl:value-of select="concat('[', f:e(), ']'), count($v)"/></r></xsl:template>)x",
       "<a/>", "<r>[] 2</r>"},
      {"global variables are evaluated lazily in any order",
       R"x(<xsl:variable name="b" select="$a + 1"/><xsl:variable name="a" select="count(//i)"/>
          <xsl:template match="/"><r><xsl:value-of select="$b"/></r></xsl:template>)x",
       kItems, "<r>6</r>"},
      {"a temporary tree variable",
       R"x(<xsl:variable name="t"><x>1</x><x>2</x></xsl:variable>
          <xsl:template match="/"><r><xsl:value-of select="count($t/x), sum($t/x)"/></r></xsl:template>)x",
       "<a/>", "<r>2 3</r>"},
      {"local variable shadowing and a typed sequence",
       R"x(<xsl:template match="/"><xsl:variable name="v" select="1"/><r><xsl:for-each select="1 to 2"><xsl:variable name="v" as="xs:integer*" select="., $v"/><xsl:value-of select="sum($v)"/></xsl:for-each><xsl:value-of select="$v"/></r></xsl:template>)x",
       "<a/>", "<r>231</r>"},
      {"circular global variables",
       R"x(<xsl:variable name="a" select="$b"/><xsl:variable name="b" select="$a"/>
          <xsl:template match="/"><xsl:value-of select="$a"/></xsl:template>)x",
       "<a/>", "!XTDE0640"},
      {"a value that does not match the declared type",
       R"x(<xsl:template match="/"><xsl:variable name="v" as="xs:integer" select="'x'"/><xsl:value-of select="$v"/></xsl:template>)x",
       "<a/>", "!XTTE0570"},
      {"system-property and function-available",
       R"x(<xsl:template match="/"><r><xsl:value-of select="system-property('xsl:version'), function-available('f:g'), function-available('concat'), element-available('xsl:for-each-group')"/></r></xsl:template>
          <xsl:function name="f:g"/>)x",
       "<a/>", "<r>2.0 true true true</r>"},
  });
}

// The first case orders by k from z down to x and settles ties by the number in v: 4, then 2 and
// 5, then 1 and 3. Untyped values compare as text, so 10 comes before 9 and Z before a. The two
// items with 10 keep their input order, which the appended ids 1 and 3 make visible.
TEST(Transform, Sorting) {
  // The English collation puts lower case first unless case-order says otherwise, and it sorts é
  // next to e. The HTML ASCII collation treats A and a as equal, so their order is that of the
  // input: A came before a, and b before B. The letter é is outside the range it folds and goes
  // last. A number and a string cannot be ordered, which gives XTDE1030, and a collation URI that
  // is not known gives XTDE1035.
  run_cases({
      {"numeric descending with a text tie-break",
       R"x(<xsl:template match="/"><r><xsl:for-each select="//i"><xsl:sort select="@k" order="descending"/><xsl:sort select="@v" data-type="number"/><xsl:value-of select="@v"/></xsl:for-each></r></xsl:template>)x",
       kItems, "<r>42513</r>"},
      {"text order of untyped values and stability",
       R"x(<xsl:template match="/"><r><xsl:apply-templates select="//n"><xsl:sort select="."/></xsl:apply-templates></r></xsl:template>
          <xsl:template match="n"><xsl:value-of select="concat(., @id)"/>,</xsl:template>)x",
       R"x(<a><n id="1">10</n><n id="2">9</n><n id="3">10</n><n id="4">Z</n><n id="5">a</n></a>)x",
       "<r>101,103,92,Z4,a5,</r>"},
      {"a language collation, its case order and a UCA collation URI",
       R"x(<xsl:template match="/"><r><xsl:for-each select="('b','A','a','B','é','e')"><xsl:sort select="." lang="en"/><xsl:value-of select="."/></xsl:for-each>
            <xsl:for-each select="('b','A','a','B')"><xsl:sort select="." lang="en" case-order="upper-first"/><xsl:value-of select="."/></xsl:for-each>
            <xsl:for-each select="('b','A','a','B')"><xsl:sort select="." collation="http://www.w3.org/2013/collation/UCA"/><xsl:value-of select="."/></xsl:for-each></r></xsl:template>)x",
       "<a/>", "<r>aAbBeéAaBbaAbB</r>"},
      {"the HTML ASCII case-insensitive collation folds only A-Z and keeps equal keys stable",
       R"x(<xsl:template match="/"><r><xsl:for-each select="('b','A','a','B','é','E')"><xsl:sort select="." collation="http://www.w3.org/2005/xpath-functions/collation/html-ascii-case-insensitive"/><xsl:value-of select="."/></xsl:for-each></r></xsl:template>)x",
       "<a/>", "<r>AabBEé</r>"},
      {"an unknown collation",
       R"x(<xsl:template match="/"><xsl:perform-sort select="1"><xsl:sort select="." collation="urn:nope"/></xsl:perform-sort></xsl:template>)x",
       "<a/>", "!XTDE1035"},
      {"perform-sort of atomic values",
       R"x(<xsl:template match="/"><r><xsl:perform-sort select="(3, 1, 2)"><xsl:sort select="." order="descending"/></xsl:perform-sort></r></xsl:template>)x",
       "<a/>", "<r>3 2 1</r>"},
      {"incomparable sort keys",
       R"x(<xsl:template match="/"><xsl:perform-sort select="(1, 'a')"><xsl:sort select="."/></xsl:perform-sort></xsl:template>)x",
       "<a/>", "!XTDE1030"},
  });
}

// Conflicts are settled by import precedence, then priority, then the last declaration. Both b
// rules have priority 0, so the second wins. The rule for a/c was lowered to -1 and loses to the
// star rule at -0.5, while c with a predicate has 0.5 and wins. The importing stylesheet's b rule
// wins even at priority -5, and apply-imports then reaches the imported one. With next-match the
// chain runs down to the built-in rules, which copy the text t.
TEST(Transform, TemplateRules) {
  // A union with a priority attribute is one rule, so next-match leaves it after a single foo.
  // Without the attribute each alternative is a rule, and x with n equal to 1 prints foo twice. A
  // parameter that is not declared as a tunnel parameter does not see the tunnel value of the same
  // name and takes its default. The pair of cases about dropped text belongs together: a subtree
  // may be passed over only if no rule of the mode could fire in it. A default may use an earlier
  // parameter: 2 plus 20 is 22.
  run_cases({
      {"priorities, then the last declared rule among equals",
       R"x(<xsl:template match="/"><r><xsl:apply-templates select="a/*"/></r></xsl:template>
          <xsl:template match="*">any</xsl:template>
          <xsl:template match="b">first</xsl:template>
          <xsl:template match="b">second</xsl:template>
          <xsl:template match="a/c" priority="-1">low</xsl:template>
          <xsl:template match="c[@x]">pred</xsl:template>)x",
       R"x(<a><b/><c/><c x="1"/><d/></a>)x", "<r>secondanypredany</r>"},
      {"next-match walks down the rules",
       R"x(<xsl:template match="/"><r><xsl:apply-templates select="a/b"/></r></xsl:template>
          <xsl:template match="b" priority="2">[2<xsl:next-match/>]</xsl:template>
          <xsl:template match="b[@x]" priority="1">[1<xsl:next-match/>]</xsl:template>
          <xsl:template match="*">[*<xsl:next-match/>]</xsl:template>)x",
       R"x(<a><b x="1">t</b></a>)x", "<r>[2[1[*t]]]</r>"},
      {"next-match does not run the rule again for another alternative of its union",
       R"x(<xsl:template match="/"><r><xsl:apply-templates select="a/x"/></r></xsl:template>
          <xsl:template match="*:x | element(x)" priority="1"><foo/><xsl:next-match/></xsl:template>
          <xsl:template match="node()"><bar/></xsl:template>)x",
       "<a><x/></a>", "<r><foo/><bar/></r>"},
      {"without a priority attribute each alternative is a rule of its own",
       R"x(<xsl:template match="/"><r><xsl:apply-templates select="a/x"/></r></xsl:template>
          <xsl:template match="x[@n] | x[@n = 1]"><foo/><xsl:next-match/></xsl:template>
          <xsl:template match="node()"><bar/></xsl:template>)x",
       "<a><x n=\"1\"/></a>", "<r><foo/><foo/><bar/></r>"},
      {"apply-imports and import precedence over priority",
       R"x(<xsl:import href="imported.xsl"/>
          <xsl:template match="/"><r><xsl:apply-templates select="a/*"/></r></xsl:template>
          <xsl:template match="b" priority="-5">main(<xsl:apply-imports/>)</xsl:template>)x",
       R"x(<a><b/><c/></a>)x", "<r>main(imported-b)imported-c</r>"},
      {"modes, #all and #current",
       R"x(<xsl:template match="/"><r><xsl:apply-templates select="a/b" mode="m"/><xsl:apply-templates select="a/b"/></r></xsl:template>
          <xsl:template match="b" mode="m">m<xsl:apply-templates select="c" mode="#current"/></xsl:template>
          <xsl:template match="c" mode="#all">c</xsl:template>
          <xsl:template match="b">default</xsl:template>)x",
       R"x(<a><b><c/></b></a>)x", "<r>mcdefault</r>"},
      {"built-in rules copy text and pass parameters on",
       R"x(<xsl:template match="/"><r><xsl:apply-templates><xsl:with-param name="p" select="'P'"/></xsl:apply-templates></r></xsl:template>
          <xsl:template match="c"><xsl:param name="p"/><xsl:value-of select="$p"/></xsl:template>)x",
       R"x(<a>x<b>y<c/></b>z</a>)x", "<r>xyPz</r>"},
      {"tunnel parameters pass through templates that do not declare them",
       R"x(<xsl:template match="/"><r><xsl:apply-templates select="a"><xsl:with-param name="t" select="'T'" tunnel="yes"/></xsl:apply-templates></r></xsl:template>
          <xsl:template match="a"><xsl:param name="t" select="'not tunnel'"/><xsl:value-of select="$t"/>:<xsl:call-template name="inner"/></xsl:template>
          <xsl:template name="inner"><xsl:param name="t" tunnel="yes"/><xsl:value-of select="$t"/></xsl:template>)x",
       "<a/>", "<r>not tunnel:T</r>"},
      {"a mode that drops all text and matches no element produces nothing below elements",
       R"x(<xsl:template match="/"><r><xsl:apply-templates/></r></xsl:template><xsl:template match="text()"/>)x",
       R"x(<a>x<b>y<?p q?><!--c--></b></a>)x", "<r/>"},
      {"... unless a better text rule, a comment, processing-instruction or element rule can fire",
       R"x(<xsl:template match="/"><r><xsl:apply-templates/>|<xsl:apply-templates mode="c"/>|<xsl:apply-templates mode="p"/>|<xsl:apply-templates mode="e"/></r></xsl:template>
          <xsl:template match="text()" mode="#all"/>
          <xsl:template match="text()[. = 'y']" priority="1">Y</xsl:template>
          <xsl:template match="comment()" mode="c">C</xsl:template>
          <xsl:template match="processing-instruction(p)" mode="p">P</xsl:template>
          <xsl:template match="b" mode="e">B</xsl:template>)x",
       R"x(<a>x<b>y<?p q?><!--c--></b></a>)x", "<r>Y|C|P|B</r>"},
      {"call-template with defaults from earlier parameters",
       R"x(<xsl:template match="/"><r><xsl:call-template name="t"><xsl:with-param name="a" select="2"/></xsl:call-template></r></xsl:template>
          <xsl:template name="t"><xsl:param name="a"/><xsl:param name="b" select="$a * 10"/><xsl:value-of select="$a + $b"/></xsl:template>)x",
       "<a/>", "<r>22</r>"},
      {"a parameter without default whose type excludes the empty sequence",
       R"x(<xsl:template match="/"><xsl:call-template name="t"/></xsl:template><xsl:template name="t"><xsl:param name="p" as="xs:integer"/></xsl:template>)x",
       "<a/>", "!XTDE0610"},
      {"unbounded recursion ends with an error",
       R"x(<xsl:template match="/"><xsl:call-template name="loop"/></xsl:template>
          <xsl:template name="loop"><x><xsl:call-template name="loop"/></x></xsl:template>)x",
       "<a/>", "!XPDY0130"},
      {"an unknown named template", R"x(<xsl:template match="/"><xsl:call-template name="nope"/></xsl:template>)x",
       "<a/>", "!XTSE0650"},
  });
}

// Dispatch sifts a mode's rules once per node name and ancestor names and shares the
// operand of "F = 'literal'" among rules; the order of rules must stay as declared.
TEST(Transform, RulesSiftedByNamesKeepTheirOrder) {
  // In the first case the four d elements give bxbd, ybd, cxroot-cd and d; the last sits under
  // e/c, so the rule for /a/c/d must not take it although its parent is also a c. In the second,
  // p:i and q:i have the same expanded name, so rules chosen by name alone would give both the
  // same answer, yet name() tells them apart. In the third, xs:integer fails for the values that
  // are not numbers. Such a failure must count as no match for those rules and leave the others,
  // such as the one for a, able to fire.
  run_cases({
      {"rules told apart by their ancestors' names, with next-match through all that match",
       R"x(<xsl:template match="/"><r><xsl:apply-templates select="//d"/></r></xsl:template>
          <xsl:template match="b/d[@k = 'x']" priority="3">bx<xsl:next-match/></xsl:template>
          <xsl:template match="c/d[@k = 'x']" priority="3">cx<xsl:next-match/></xsl:template>
          <xsl:template match="d[@k = 'y']" priority="2">y<xsl:next-match/></xsl:template>
          <xsl:template match="b/d" priority="1">b<xsl:next-match/></xsl:template>
          <xsl:template match="/a/c/d" priority="1">root-c<xsl:next-match/></xsl:template>
          <xsl:template match="d">d</xsl:template>)x",
       R"x(<a><b><d k="x"/><d k="y"/></b><c><d k="x"/></c><e><c><d/></c></e></a>)x", "<r>bxbdybdcxroot-cdd</r>"},
      {"a predicate on the name sees the prefix: same expanded name, other prefix",
       R"x(<xsl:template match="/"><r><xsl:apply-templates select="a/*"/></r></xsl:template>
          <xsl:template match="*[starts-with(name(), 'p:')]">P</xsl:template>
          <xsl:template match="*">other</xsl:template>)x",
       R"x(<a xmlns:p="urn:x" xmlns:q="urn:x"><p:i/><q:i/><p:i/></a>)x", "<r>PotherP</r>"},
      {"one operand compared with several literals, either way round, and failing for one node",
       R"x(<xsl:template match="/"><r><xsl:apply-templates select="a/i"/></r></xsl:template>
          <xsl:template match="i[normalize-space(@v) = 'a']">A</xsl:template>
          <xsl:template match="i[normalize-space(@v) = 'b']">B</xsl:template>
          <xsl:template match="i['c' = normalize-space(@v)]">C</xsl:template>
          <xsl:template match="i[xs:integer(@v) = 2]">2</xsl:template>
          <xsl:template match="i[xs:integer(@v) = 3]">3</xsl:template>
          <xsl:template match="i[string-length(@v) = 9]">9</xsl:template>
          <xsl:template match="i">-</xsl:template>)x",
       R"x(<a><i v=" b "/><i v="c"/><i v="3"/><i v="one"/><i v="a"/></a>)x", "<r>BC3-A</r>"},
  });
}

// Attributes come before children in each of these selections, whichever way the union is written.
// The expected text shows it: after the name a come @x and @y, then the text, then b and c.
TEST(Transform, ApplyTemplatesToAttributesAndChildren) {
  // In the mode all the comment is selected as well, but it has no rule and the built-in one
  // writes nothing. In the mode el the text t is not selected at all. The plain mode sorts the
  // children by name from high to low, hence cb. With the number 1 as context item there is no
  // node to take attributes or children from, and the error is XPTY0020.
  run_cases({
      {"@* | node(), @* | *, node() and * with a sort",
       R"x(<xsl:template match="/"><r><xsl:apply-templates select="a" mode="all"/>|<xsl:apply-templates select="a" mode="el"/>|<xsl:apply-templates select="node()"/></r></xsl:template>
          <xsl:template match="*" mode="all">[<xsl:value-of select="name()"/><xsl:apply-templates select="@* | node()" mode="all"/>]</xsl:template>
          <xsl:template match="*" mode="el">[<xsl:value-of select="name()"/><xsl:apply-templates select="@*|*" mode="el"/>]</xsl:template>
          <xsl:template match="@*" mode="all el">@<xsl:value-of select="name()"/></xsl:template>
          <xsl:template match="text()" mode="all">t:<xsl:value-of select="."/></xsl:template>
          <xsl:template match="a"><xsl:apply-templates select="*"><xsl:sort select="name()" order="descending"/></xsl:apply-templates></xsl:template>
          <xsl:template match="b | c"><xsl:value-of select="name()"/></xsl:template>)x",
       R"x(<a x="1" y="2">t<b z="3"/><!--c--><c/></a>)x", "<r>[a@x@yt:t[b@z][c]]|[a@x@y[b@z][c]]|cb</r>"},
      {"an atomic context item", R"x(<xsl:template match="/"><xsl:for-each select="1"><xsl:apply-templates select="@*|*"/></xsl:for-each></xsl:template>)x",
       "<a/>", "!XPTY0020"},
  });
}

// The rule shape of the official CII stylesheet: a general comparison with a boolean
// fails (FORG0001) on an indicator "TRUE" or "", and then the pattern does not match.
const char* const kIndicatorRules = R"x(<xsl:stylesheet version="2.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:ram="urn:ram" xmlns:udt="urn:udt" exclude-result-prefixes="ram udt">
  <xsl:template match="/"><r><xsl:apply-templates select="//ram:SpecifiedTradeAllowanceCharge" mode="m"/></r></xsl:template>
  <xsl:template match="//ram:SpecifiedTradeAllowanceCharge[ram:ChargeIndicator/udt:Indicator = false()]" mode="m" priority="1"><allowance n="{@n}"/><xsl:next-match/></xsl:template>
  <xsl:template match="//ram:SpecifiedTradeAllowanceCharge[ram:ChargeIndicator/udt:Indicator = true()]" mode="m" priority="1"><charge n="{@n}"/><xsl:next-match/></xsl:template>
  <xsl:template match="ram:SpecifiedTradeAllowanceCharge" mode="m"><any n="{@n}"/></xsl:template></xsl:stylesheet>)x";

// An error in a predicate is swallowed for that rule alone and the search goes on with the next
// one. It must not end the run, or one odd value in an input would cost the whole report.
TEST(Transform, ADynamicErrorWhileMatchingIsNoMatch) {
  // Item 1 is false and item 4 is 1, which reads as true, so each fires one specific rule and then
  // the general one by next-match. TRUE and the empty string are no booleans: both specific rules
  // fail for items 2 and 3, and the general rule is left. In the second case the value one cannot
  // be cast, so the key leaves that item out. The value 2 is not greater than 2, and the count is
  // 1, from the item with 3.
  run_cases({
      {"indicators false, TRUE, empty and 1", kIndicatorRules,
       R"x(<a xmlns:ram="urn:ram" xmlns:udt="urn:udt"><ram:SpecifiedTradeAllowanceCharge n="1"><ram:ChargeIndicator><udt:Indicator>false</udt:Indicator></ram:ChargeIndicator></ram:SpecifiedTradeAllowanceCharge><ram:SpecifiedTradeAllowanceCharge n="2"><ram:ChargeIndicator><udt:Indicator>TRUE</udt:Indicator></ram:ChargeIndicator></ram:SpecifiedTradeAllowanceCharge><ram:SpecifiedTradeAllowanceCharge n="3"><ram:ChargeIndicator><udt:Indicator/></ram:ChargeIndicator></ram:SpecifiedTradeAllowanceCharge><ram:SpecifiedTradeAllowanceCharge n="4"><ram:ChargeIndicator><udt:Indicator>1</udt:Indicator></ram:ChargeIndicator></ram:SpecifiedTradeAllowanceCharge></a>)x",
       R"x(<r><allowance n="1"/><any n="1"/><any n="2"/><any n="3"/><charge n="4"/><any n="4"/></r>)x"},
      {"an error in a general pattern and in a key pattern",
       R"x(<xsl:key name="k" match="i[xs:integer(@v) gt 2]" use="@k"/>
          <xsl:template match="/"><r><xsl:value-of select="count(key('k', 'x'))"/><xsl:apply-templates select="//i"/></r></xsl:template>
          <xsl:template match="(//i)[xs:integer(@v) = 2]">two</xsl:template><xsl:template match="i"/>
          <xsl:template match="i[xs:integer(@v) = 3]">three</xsl:template>)x",
       R"x(<a><i k="x" v="one"/><i k="x" v="2"/><i k="x" v="3"/></a>)x", "<r>1twothree</r>"},
  });
}

// The first case applies the rules to eight elements in document order: a, b, c, d, the c with x,
// f, the e inside f, and the e directly under a. The variable holds the fourth child of a, which
// is f, since b and the two c elements come before it. The second c is not the first in the
// document, so the pattern with the position 1 passes it by and the predicate pattern takes it.
TEST(Transform, XsltThreePatterns) {
  // A pattern with except or intersect takes the priority of its first operand. The star in front
  // of except gives -0.5, so f goes to the variable pattern at 0.5 and the e under a goes to the
  // intersect pattern. In the root() case the tree in the variable has no document node; its top
  // element t is the root and matches. For atomic values, comparing the string a with 2 is a type
  // error and so no match, while 5 gives big5 and 1 falls through to the built-in rule, which
  // prints it.
  run_cases({
      {"each form with its default priority",
       R"x(<xsl:stylesheet version="3.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
            <xsl:variable name="fourth" select="/a/*[4]"/>
            <xsl:template match="/"><r><xsl:apply-templates select="//*"/></r></xsl:template>
            <xsl:template match="(//c)[1]">first-c </xsl:template>
            <xsl:template match="$fourth">fourth </xsl:template>
            <xsl:template match="$fourth//e">e-under-fourth </xsl:template>
            <xsl:template match="* except (a|c|d)">other-<xsl:value-of select="name()"/><xsl:text> </xsl:text></xsl:template>
            <xsl:template match="a | c | d" priority="-1">rest-<xsl:value-of select="name()"/><xsl:text> </xsl:text></xsl:template>
            <xsl:template match="descendant-or-self::e intersect /a/e">e-direct </xsl:template>
            <xsl:template match=".[@x = 'y']">x-is-y </xsl:template></xsl:stylesheet>)x",
       "<a><b/><c><d/></c><c x=\"y\"/><f><e/></f><e/></a>",
       "<r>rest-a other-b first-c rest-d x-is-y fourth e-under-fourth e-direct </r>"},
      {"root() matches the root of any tree, in a 2.0 stylesheet too",
       R"x(<xsl:template match="root()"><root kind="{if (. instance of document-node()) then 'doc' else name()}"/></xsl:template>
          <xsl:template match="x"><xsl:variable name="t" as="element()"><t><u/></t></xsl:variable><xsl:apply-templates select="$t, $t/u"/></xsl:template>
          <xsl:template match="/" priority="1"><r><xsl:next-match/><xsl:apply-templates select="*"/></r></xsl:template>
          <xsl:template match="u">u</xsl:template>)x",
       "<x/>", R"x(<r><root kind="doc"/><root kind="t"/>u</r>)x"},
      {"a predicate pattern in group-starting-with and a pattern with //",
       R"x(<xsl:template match="/"><r><xsl:for-each-group select="a/*" group-starting-with=".[self::h]"><g n="{count(current-group())}"/></xsl:for-each-group><xsl:apply-templates select="//q"/></r></xsl:template>
          <xsl:template match="a//q">deep</xsl:template><xsl:template match="q"/>)x",
       "<a><h/><p><q/></p><h/></a>", R"x(<r><g n="2"/><g n="1"/>deep</r>)x"},
      {"3.0: predicate patterns match atomic values; an error in one is no match",
       R"x(<xsl:stylesheet version="3.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:xs="http://www.w3.org/2001/XMLSchema" exclude-result-prefixes="xs">
            <xsl:template match="/"><r><xsl:apply-templates select="(1, 'a', 5, //b)"/>|<xsl:apply-templates select="(7, 'z')" mode="skip"/></r></xsl:template>
            <xsl:mode name="skip" on-no-match="shallow-skip"/>
            <xsl:template match=".[. gt 2]">big<xsl:value-of select="."/>;</xsl:template>
            <xsl:template match=".[. instance of xs:string]">s:<xsl:next-match/>;</xsl:template>
            <xsl:template match="b">B</xsl:template></xsl:stylesheet>)x",
       "<a><b/></a>", "<r>1s:a;big5;B|</r>"},
      {"2.0: apply-templates to an atomic value is an error",
       R"x(<xsl:template match="/"><xsl:apply-templates select="1"/></xsl:template>)x", "<a/>", "!XTTE0520"},
      {"not a pattern", R"x(<xsl:template match="1 + 2"/>)x", "<a/>", "!XTSE0340"},
      {"a reverse axis is not allowed", R"x(<xsl:template match="a/parent::b"/>)x", "<a/>", "!XTSE0340"},
  });
}

TEST(Transform, ModesOnNoMatch) {
  const char* const input = R"x(<a x="1"><b/>t<!--c--><p><?pi d?></p></a>)x";
  // Builds a stylesheet in which the mode m has a rule for b and nothing else, so what happens to
  // the other nodes depends on the on-no-match value put in here.
  auto sheet = [](const char* on_no_match) {
    // The cases hold pointers to characters, so the strings must stay alive after the lambda
    // returns. Growing the vector moves the strings but leaves a long string's buffer where it is.
    // A text short enough to be stored inside the string object would move with it and leave the
    // earlier pointer dangling.
    static std::vector<std::string> keep;
    keep.push_back(std::string(R"x(<xsl:stylesheet version="3.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"><xsl:mode name="m" streamable="no" use-accumulators="" on-no-match=")x") +
                   on_no_match + R"x("/><xsl:template match="/"><r><xsl:apply-templates select="*" mode="m"/></r></xsl:template><xsl:template match="b" mode="m"><B/></xsl:template></xsl:stylesheet>)x");
    return keep.back().c_str();
  };
  // Shallow-copy copies node by node and so reaches b, which becomes B. Deep-copy takes a with all
  // it contains in one step, so the rule for b never fires and b stays as it was. Shallow-skip
  // writes nothing for a but goes on to its children; deep-skip drops a together with them and
  // leaves r empty. Text-only-copy differs from shallow-skip by the t it keeps. The word copy is
  // not a permitted value and is refused with XTSE0020.
  run_cases({
      {"shallow-copy", sheet("shallow-copy"), input, R"x(<r><a x="1"><B/>t<!--c--><p><?pi d?></p></a></r>)x"},
      {"deep-copy", sheet("deep-copy"), input, R"x(<r><a x="1"><b/>t<!--c--><p><?pi d?></p></a></r>)x"},
      {"shallow-skip", sheet("shallow-skip"), input, "<r><B/></r>"},
      {"deep-skip", sheet("deep-skip"), input, "<r/>"},
      {"text-only-copy", sheet("text-only-copy"), input, "<r><B/>t</r>"},
      {"fail", sheet("fail"), input, "!XTDE0555"},
      {"an unknown value", sheet("copy"), input, "!XTSE0020"},
  });
}

// Stylesheets in the shapes the Schematron compilers write: SchXslt (XSLT 2.0 with 3.0
// patterns) and SchXslt2 (XSLT 3.0), each giving the report the reference processor gives.
const char* const kSchematron20 = R"x(<xsl:stylesheet version="2.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:svrl="http://purl.oclc.org/dsdl/svrl" xmlns:ubl="urn:inv" xmlns:cn="urn:cn" xmlns:cbc="urn:cbc" exclude-result-prefixes="ubl cn cbc">
  <xsl:variable name="isCVD" select="exists(/*/cbc:ProfileID[. = 'cvd'])"/>
  <xsl:template match="root()"><svrl:schematron-output><xsl:apply-templates select="." mode="p"/></svrl:schematron-output></xsl:template>
  <xsl:template match="(/ubl:Invoice | /cn:CreditNote)[$isCVD]" mode="p" priority="3"><svrl:fired-rule context="cvd"/><xsl:if test="not(cbc:ID)"><svrl:failed-assert id="CVD-01"><svrl:text>A CVD document has an ID</svrl:text></svrl:failed-assert></xsl:if><xsl:next-match/></xsl:template>
  <xsl:template match="/ubl:Invoice | /cn:CreditNote" mode="p" priority="2"><svrl:fired-rule context="doc"/><xsl:next-match/></xsl:template>
  <xsl:template match="cbc:Note" mode="p" priority="1"><svrl:fired-rule context="note"/><xsl:if test="normalize-space(.) = ''"><svrl:failed-assert id="N-01"><svrl:text>A note has text</svrl:text></svrl:failed-assert></xsl:if><xsl:next-match/></xsl:template>
  <xsl:template match="*" mode="p" priority="-10"><xsl:apply-templates select="@*|node()" mode="#current"/></xsl:template>
  <xsl:template match="text() | @*" mode="p" priority="-10"/></xsl:stylesheet>)x";

// Two rules for cbc:Amount are chained by next-match. The first receives an empty pattern
// parameter and passes on p1 in front of it, so the second can report what came before. The rules
// run inside xsl:try, which discards the output already made when an error occurs. Text value
// templates are off for the stylesheet and are switched on for the message in the catch and for
// the assertion text.
const char* const kSchematron30 = R"x(<xsl:stylesheet version="3.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:svrl="http://purl.oclc.org/dsdl/svrl" xmlns:cbc="urn:cbc" exclude-result-prefixes="cbc" expand-text="false">
  <xsl:variable name="Q{urn:s}phase" as="Q{http://www.w3.org/2001/XMLSchema}string" select="'#ALL'"/>
  <xsl:mode use-accumulators=""/>
  <xsl:mode name="g" on-no-match="shallow-skip" streamable="false" use-accumulators=""/>
  <xsl:template match="root()" as="element(svrl:schematron-output)"><svrl:schematron-output phase="{$Q{urn:s}phase}"><xsl:try><xsl:apply-templates select="." mode="g"/><xsl:catch><svrl:error code="{$Q{http://www.w3.org/2005/xqt-errors}code}"><xsl:variable name="message" as="Q{http://www.w3.org/2001/XMLSchema}string+" expand-text="yes">failed: {$Q{http://www.w3.org/2005/xqt-errors}code}</xsl:variable><xsl:value-of select="normalize-space(string-join($message))"/></svrl:error></xsl:catch></xsl:try></svrl:schematron-output></xsl:template>
  <xsl:template match="cbc:Amount" mode="g" priority="2"><xsl:param name="Q{urn:s}pattern" as="Q{http://www.w3.org/2001/XMLSchema}string*" select="()"/><svrl:fired-rule context="amount"/><xsl:if test="xs:decimal(.) lt 0" xmlns:xs="http://www.w3.org/2001/XMLSchema"><svrl:failed-assert location="{path(.)}"><svrl:text xsl:expand-text="yes">Amount {.} is negative ({count($Q{urn:s}pattern)})</svrl:text></svrl:failed-assert></xsl:if><xsl:next-match><xsl:with-param name="Q{urn:s}pattern" as="Q{http://www.w3.org/2001/XMLSchema}string*" select="('p1', $Q{urn:s}pattern)"/></xsl:next-match></xsl:template>
  <xsl:template match="cbc:Amount" mode="g" priority="1"><xsl:param name="Q{urn:s}pattern" as="Q{http://www.w3.org/2001/XMLSchema}string*" select="()"/><svrl:fired-rule context="after {string-join($Q{urn:s}pattern)}"/></xsl:template></xsl:stylesheet>)x";

// In the first report the invoice has the profile cvd and no ID, so the priority 3 rule fires and
// its assertion fails. Then next-match leads to the priority 2 rule and on to the star rule, which
// visits the children. The note holds a single space and fails its own check. The credit note has
// no profile, which makes the global variable false, and its report starts with the rule for the
// document.
TEST(Transform, SchematronCompilerShapes) {
  // In the 3.0 report the amount -1 is negative and fails, with a count of 0 because no pattern
  // ran before, while 2 only fires the rules. When the second amount is the word two, the rule
  // already fired for -1 disappears with the rest of the try, and the error element stands alone.
  // The braces in error-code are doubled because the attribute is a value template. An error that
  // no catch names passes on: the first catch does not fit, the second does and prints the
  // description m.
  run_cases({
      {"2.0: a rule on a parenthesized union with a global predicate fires, then next-match",
       kSchematron20, R"x(<ubl:Invoice xmlns:ubl="urn:inv" xmlns:cbc="urn:cbc"><cbc:ProfileID>cvd</cbc:ProfileID><cbc:Note> </cbc:Note></ubl:Invoice>)x",
       R"x(<svrl:schematron-output xmlns:svrl="http://purl.oclc.org/dsdl/svrl"><svrl:fired-rule context="cvd"/><svrl:failed-assert id="CVD-01"><svrl:text>A CVD document has an ID</svrl:text></svrl:failed-assert><svrl:fired-rule context="doc"/><svrl:fired-rule context="note"/><svrl:failed-assert id="N-01"><svrl:text>A note has text</svrl:text></svrl:failed-assert></svrl:schematron-output>)x"},
      {"2.0: the same rule does not fire when the variable is false", kSchematron20,
       R"x(<cn:CreditNote xmlns:cn="urn:cn" xmlns:cbc="urn:cbc"><cbc:ID>1</cbc:ID><cbc:Note>x</cbc:Note></cn:CreditNote>)x",
       R"x(<svrl:schematron-output xmlns:svrl="http://purl.oclc.org/dsdl/svrl"><svrl:fired-rule context="doc"/><svrl:fired-rule context="note"/></svrl:schematron-output>)x"},
      {"3.0: a mode that skips, EQNames, fn:path, a text value template, next-match with parameters",
       kSchematron30, R"x(<i xmlns:cbc="urn:cbc"><x><cbc:Amount>-1</cbc:Amount>text</x><cbc:Amount>2</cbc:Amount></i>)x",
       R"x(<svrl:schematron-output xmlns:svrl="http://purl.oclc.org/dsdl/svrl" phase="#ALL"><svrl:fired-rule context="amount"/><svrl:failed-assert xmlns:xs="http://www.w3.org/2001/XMLSchema" location="/Q{}i[1]/Q{}x[1]/Q{urn:cbc}Amount[1]"><svrl:text>Amount -1 is negative (0)</svrl:text></svrl:failed-assert><svrl:fired-rule context="after p1"/><svrl:fired-rule context="amount"/><svrl:fired-rule context="after p1"/></svrl:schematron-output>)x"},
      {"3.0: a dynamic error inside xsl:try is reported by xsl:catch with err:code", kSchematron30,
       R"x(<i xmlns:cbc="urn:cbc"><cbc:Amount>-1</cbc:Amount><cbc:Amount>two</cbc:Amount></i>)x",
       R"x(<svrl:schematron-output xmlns:svrl="http://purl.oclc.org/dsdl/svrl" phase="#ALL"><svrl:error code="err:FORG0001">failed: err:FORG0001</svrl:error></svrl:schematron-output>)x"},
      {"3.0: catch tests by name, xsl:message/@error-code ends the run with that code",
       R"x(<xsl:stylesheet version="3.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:err="http://www.w3.org/2005/xqt-errors" xmlns:e="urn:e" exclude-result-prefixes="err e">
            <xsl:template match="/"><r><xsl:try select="error(QName('urn:e', 'mine'), 'm')"><xsl:catch errors="err:FOER0000">wrong</xsl:catch><xsl:catch errors="e:* err:XTDE0820" expand-text="yes">{$err:description}</xsl:catch></xsl:try><xsl:try><xsl:message terminate="yes" error-code="Q{{urn:s}}Stop">stop</xsl:message><xsl:catch errors="*:Stop" select="concat(' stopped: ', $err:code)"/></xsl:try></r>
            <xsl:if test="@nothing"><xsl:message terminate="yes" error-code="Q{{urn:s}}Failed"/></xsl:if></xsl:template></xsl:stylesheet>)x",
       "<a/>", "<r>m stopped: Stop</r>"},
      {"3.0: xsl:message/@error-code ends the run with that code",
       R"x(<xsl:stylesheet version="3.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"><xsl:template match="/"><xsl:message terminate="yes" error-code="Q{{urn:s}}Failed"/></xsl:template></xsl:stylesheet>)x",
       "<a/>", "!Q{urn:s}Failed"},
  });
}

// The compiler shares the compiled form of a repeated expression text; each occurrence
// must still see its own namespaces, default element namespace and base URI.
TEST(Transform, RepeatedExpressionTextsKeepTheirStaticContext) {
  // The input holds one x in urn:1, two in urn:2 and three in no namespace. The text count(p:x)
  // therefore gives 1 and 1, and 2 where p is bound anew; count(x) gives 3, and 2 under the other
  // default namespace. Sharing by text alone would repeat the first number. In the second case the
  // same variable name stands for 10, then 20, then the string x, in three scopes.
  run_cases({
      {"prefixes, xpath-default-namespace and xml:base around the same texts",
       R"x(<xsl:template match="/a" xmlns:p="urn:1"><r>
             <c><xsl:value-of select="count(p:x)"/></c><c><xsl:value-of select="count(p:x)"/></c>
             <c xmlns:p="urn:2"><xsl:value-of select="count(p:x)"/></c>
             <c><xsl:value-of select="count(x)"/></c><c><xsl:value-of select="count(x)" xpath-default-namespace="urn:2"/></c>
             <c xml:base="http://h/b/"><xsl:value-of select="static-base-uri()"/></c>
             <c xml:base="http://h/c/"><xsl:value-of select="static-base-uri()"/></c>
           </r></xsl:template>)x",
       R"x(<a xmlns:n1="urn:1" xmlns:n2="urn:2"><n1:x/><n2:x/><n2:x/><x/><x/><x/></a>)x",
       R"x(<r xmlns:p="urn:1"><c>1</c><c>1</c><c xmlns:p="urn:2">2</c><c>3</c><c>2</c><c xml:base="http://h/b/">http://h/b/</c><c xml:base="http://h/c/">http://h/c/</c></r>)x"},
      {"a variable reference is never shared: the same text sees each scope's variable",
       R"x(<xsl:template match="/"><r><xsl:for-each select="1 to 2"><xsl:variable name="v" select=". * 10"/><c><xsl:value-of select="$v + 1"/></c></xsl:for-each><xsl:variable name="v" select="'x'"/><c><xsl:value-of select="$v"/></c></r></xsl:template>)x",
       "<a/>", "<r><c>11</c><c>21</c><c>x</c></r>"},
  });
}

// 300 children of one element, a, b and p:a in turn (n = 1..300), with a text node after
// the 150th: wide enough for the evaluator's child tables and same-name counting.
const std::string& wide_input() {
  // The text is built on the first call and kept for the program's life, so the pointer taken from
  // it with c_str stays valid while the cases run.
  static const std::string input = [] {
    std::string s = "<r xmlns:p=\"urn:p\">";
    for (int i = 1; i <= 300; ++i) {
      // The remainder 1 gives a, 2 gives b and 0 gives p:a, so each name occurs 100 times: a at 1
      // to 298, b at 2 to 299 and p:a at 3 to 300, in steps of 3. The names a and p:a share their
      // local part on purpose of the test for expanded names.
      const char* name = i % 3 == 1 ? "a" : i % 3 == 2 ? "b" : "p:a";
      s += "<" + std::string(name) + " n=\"" + std::to_string(i) + "\"/>";
      if (i == 150) s += "text";
    }
    return s + "</r>";
  }();
  return input;
}

TEST(Transform, WideParentsAndSameNameSiblings) {
  // Compares both the local name and the namespace with those of current(), which is the node of
  // the surrounding for-each and not the sibling being tested.
  const char* same = "[local-name()=local-name(current()) and namespace-uri()=namespace-uri(current())]";
  auto sheet = [&](const std::string& select, const std::string& each) {
    static std::vector<std::string> kept;
    std::string s = each;
    // Each pass replaces one occurrence of the marker. The loop ends because the inserted
    // predicate does not contain the marker itself.
    for (size_t at; (at = s.find("SAME")) != std::string::npos;) s.replace(at, 4, same);
    // The first tag declares p but not xsl, so wrap still puts the stylesheet element around it.
    // The expressions land in attributes with double quotes and must use single quotes themselves.
    kept.push_back("<xsl:template match=\"/\" xmlns:p=\"urn:p\"><r xsl:exclude-result-prefixes=\"p\"><xsl:for-each select=\"" + select +
                   "\"><xsl:value-of select=\"" + s + "\"/>,</xsl:for-each></r></xsl:template>");
    return kept.back().c_str();
  };
  const char* in = wide_input().c_str();
  // The first and last element of each of the three names: the first three have no earlier sibling
  // of their name, and the last three have 99.
  const char* ends = "r/*[@n = (1, 2, 3, 298, 299, 300)]";
  // Counting by local name alone would give 198 for element 298, as a and p:a would be added
  // together. In the nearest-sibling case the ends have a neighbour on one side only, so each
  // prints one number: 1 finds 4, and 298 finds 295. A text node has an empty name, which no
  // element shares. In the last case the third b is number 8, the second p:a after 5 is number 9,
  // and after the text there are 50 b elements, from 152 to 299. Attributes have no siblings,
  // hence the final 0.
  run_cases({
      {"same-name positions: the expanded name counts, not the local name", sheet(ends, "count(preceding-sibling::*SAME)"),
       in, "<r>0,0,0,99,99,99,</r>"},
      {"same-name siblings, nearest first and in order",
       sheet(ends, "string-join((preceding-sibling::*SAME[1]/@n, following-sibling::*SAME[1]/@n), '/')"), in,
       "<r>4,5,6,295,296,297,</r>"},
      {"same-name siblings tested for existence", sheet(ends, "boolean(preceding-sibling::*SAME)"), in,
       "<r>false,false,false,true,true,true,</r>"},
      {"current() an attribute or a text node: no element shares its name",
       sheet("r/b[@n = 5]/@n | r/text()", "count(../*SAME) + count(preceding-sibling::*SAME)"), in, "<r>0,0,</r>"},
      {"children and siblings by name",
       sheet("r", "count(b), b[3]/@n, count(p:a), count(q), count(b/q), a[@n = 298]/preceding-sibling::a[1]/@n, "
                  "a[@n = 295]/following-sibling::a[1]/@n, b[@n = 5]/following-sibling::p:a[2]/@n, "
                  "count(text()/following-sibling::b), count(b/@n/following-sibling::b)"),
       in, "<r>100 8 100 0 0 295 298 9 50 0,</r>"},
  });
}

// This test calls run itself because run_cases would lower the template depth to 200. The point is
// that the default limit is reached before the program's stack runs out.
TEST(Transform, RunawayRecursionAtTheDefaultLimitIsAnErrorNotACrash) {
  ASSERT_TRUE(xml::initialize_xml_library().ok());
  // Three ways to recurse without end. The first puts a for-each between the calls, so a level
  // costs more than the template call. The second recurses inside an expression, where the
  // addition waits for the result and the call is not in tail position. The third applies its rule
  // to a freshly built tree each time, so no node is ever visited twice and a check for repeated
  // nodes would not help.
  const Case cases[] = {
      {"templates", R"x(<xsl:template match="/"><xsl:call-template name="t"/></xsl:template>
          <xsl:template name="t"><x><xsl:for-each select="1"><xsl:call-template name="t"/></xsl:for-each></x></xsl:template>)x",
       "<a/>", "!XPDY0130"},
      {"functions", R"x(<xsl:function name="f:r"><xsl:param name="n"/><xsl:sequence select="1 + f:r($n + 1)"/></xsl:function>
          <xsl:template match="/"><xsl:value-of select="f:r(0)"/></xsl:template>)x",
       "<a/>", "!XPDY0130"},
      {"apply-templates to new temporary trees",
       R"x(<xsl:template match="/|*"><xsl:variable name="t"><x/></xsl:variable><y><xsl:apply-templates select="$t/x"/></y></xsl:template>)x",
       "<a/>", "!XPDY0130"},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c, xslt::TransformLimits{}), c.expected) << c.name;
}

// A rule applying itself three times to each child does 3^depth times the work without
// nesting deeply; a work limit ends it with XPDY0130, and without one it runs to the end.
TEST(Transform, WorkLimitEndsExponentialRules) {
  ASSERT_TRUE(xml::initialize_xml_library().ok());
  // The input is a chain of eight elements, a to h. The star rule runs once for a, 3 times for b,
  // 9 times for c and 2187 times for h, 3280 times in all, yet never more than eight levels deep.
  // The rules for elements write nothing, so the result is just the count of 8.
  const Case exponential{
      "rules applied three times per child",
      R"x(<xsl:template match="/"><r><xsl:value-of select="count(//*)"/><xsl:apply-templates/></r></xsl:template>
          <xsl:template match="*"><xsl:apply-templates select="*"/><xsl:apply-templates select="*"/><xsl:apply-templates select="*"/></xsl:template>)x",
      "<a><b><c><d><e><f><g><h/></g></f></e></d></c></b></a>", "<r>8</r>"};
  // The run without a work limit shows that the stylesheet itself is valid and ends, so the error
  // below can come from the limit alone.
  EXPECT_EQ(run(exponential, xslt::TransformLimits{}), exponential.expected);
  xslt::TransformLimits limited;
  // The limit is set far below the 3280 rule applications the input causes, so the run has to be
  // cut short.
  limited.work_limit = 500;
  EXPECT_EQ(run(exponential, limited), "!XPDY0130");
}

// Adjacent atomic values get a space between them; text nodes are merged without one. In the
// comment body 1 and 2 are joined by a space, the texts a and b run together, and 3 follows after
// a space: 1 2 ab 3. An empty text node is enough to part two values: in the case with 1 a 2345
// the 2 is separated from a, but 3 follows the empty xsl:text directly. An attribute without a
// prefix but with a namespace is given ns0, and a prefix already taken for another namespace
// becomes p_1.
TEST(Transform, ResultConstruction) {
  // Inside w the prefix q is bound elsewhere, so the p:e written there must declare q again, while
  // the copies before and after need no declaration. A comment may not contain two hyphens in a
  // row or end in one, so spaces are put in. For xsl:number the second s of the first c gives 1.b
  // with both levels, 2 among its siblings and ii in the whole document. The middle dot is allowed
  // inside a name; the multiplication sign is not, with XTDE0820 for an element and XTDE0850 for
  // an attribute.
  run_cases({
      {"literal elements, attribute value templates and excluded namespaces",
       R"x(<xsl:template match="/"><r xmlns:p="urn:p" xmlns:q="urn:q" xsl:exclude-result-prefixes="q" a="{count(//i)}-{{x}}"><p:x/></r></xsl:template>)x",
       kItems, R"x(<r xmlns:p="urn:p" a="5-{x}"><p:x/></r>)x"},
      {"comment, PI and namespace bodies join items with a space; attribute and value-of bodies do not",
       R"x(<xsl:template match="/"><out><xsl:attribute name="x"><xsl:sequence select="1, 2"/></xsl:attribute><xsl:comment><xsl:sequence select="1, 2"/>a<xsl:value-of select="'b'"/><xsl:sequence select="3"/></xsl:comment><xsl:processing-instruction name="p"><xsl:sequence select="1, 2"/></xsl:processing-instruction><e><xsl:namespace name="q"><xsl:sequence select="'urn:', 'x'"/></xsl:namespace><xsl:value-of><xsl:sequence select="1, 2"/></xsl:value-of></e></out></xsl:template>)x",
       "<a/>", R"x(<out x="12"><!--1 2 ab 3--><?p 1 2?><e xmlns:q="urn: x">12</e></out>)x"},
      {"attribute value templates merge adjacent text nodes and drop empty ones",
       R"x(<xsl:template match="/"><r a="{f:t(0)}{f:t(1)}" b="{f:t(2), 3, 4}"/></xsl:template>
          <xsl:function name="f:t" as="text()*" xmlns:f="urn:f"><xsl:param name="p"/><xsl:text/>[<xsl:value-of select="$p"/>]<xsl:text/></xsl:function>)x",
       "<a/>", R"x(<r a="[0][1]" b="[2] 3 4"/>)x"},
      {"computed elements and attributes with namespace fixup",
       R"x(<xsl:template match="/"><xsl:element name="e" namespace="urn:e"><xsl:attribute name="a" namespace="urn:a">1</xsl:attribute><xsl:attribute name="p:b" namespace="urn:b" select="2, 3"/><xsl:element name="f"/></xsl:element></xsl:template>)x",
       "<a/>", R"x(<e xmlns="urn:e" xmlns:ns0="urn:a" xmlns:p="urn:b" ns0:a="1" p:b="2 3"><f xmlns=""/></e>)x"},
      {"an attribute prefix that the element uses for another namespace",
       R"x(<xsl:template match="/"><p:r xmlns:p="urn:1"><p:s><xsl:attribute name="p:a" namespace="urn:2">v</xsl:attribute></p:s></p:r></xsl:template>)x",
       "<a/>", R"x(<p:r xmlns:p="urn:1"><p:s xmlns:p_1="urn:2" p_1:a="v"/></p:r>)x"},
      {"adjacent atomic values are separated by one space, text nodes are not",
       R"x(<xsl:template match="/"><r><xsl:sequence select="1, 'a'"/><xsl:sequence select="2"/><xsl:text/><xsl:sequence select="3"/><xsl:value-of select="4"/><xsl:value-of select="5"/></r></xsl:template>)x",
       "<a/>", "<r>1 a 2345</r>"},
      {"attribute content from a sequence constructor has no separator",
       R"x(<xsl:template match="/"><r><xsl:attribute name="a"><xsl:sequence select="1, 2"/>x<xsl:value-of select="'y'"/></xsl:attribute></r></xsl:template>)x",
       "<a/>", R"x(<r a="12xy"/>)x"},
      {"a literal element written again where its namespaces are in scope, rebound, and in scope again",
       R"x(<xsl:template match="/"><r xmlns:p="urn:p" xmlns:q="urn:q"><xsl:for-each select="//i"><xsl:call-template name="e"/></xsl:for-each><w xmlns:q="urn:other"><xsl:call-template name="e"/></w><xsl:call-template name="e"/></r></xsl:template>
          <xsl:template name="e"><p:e xmlns:p="urn:p" xmlns:q="urn:q" c="a literal attribute value">a literal text, then #<xsl:value-of select="position()"/></p:e></xsl:template>)x",
       "<a><i/><i/></a>",
       R"x(<r xmlns:p="urn:p" xmlns:q="urn:q"><p:e c="a literal attribute value">a literal text, then #1</p:e><p:e c="a literal attribute value">a literal text, then #2</p:e><w xmlns:q="urn:other"><p:e xmlns:q="urn:q" c="a literal attribute value">a literal text, then #1</p:e></w><p:e c="a literal attribute value">a literal text, then #1</p:e></r>)x"},
      {"identity transform with xsl:copy",
       R"x(<xsl:template match="@*|node()"><xsl:copy><xsl:apply-templates select="@*|node()"/></xsl:copy></xsl:template>
          <xsl:template match="i/@v"><xsl:attribute name="v" select=". * 10"/></xsl:template>)x",
       R"x(<a xmlns:n="urn:n"><!--c--><i n:k="x" v="1"/>t<?pi d?></a>)x",
       R"x(<a xmlns:n="urn:n"><!--c--><i n:k="x" v="10"/>t<?pi d?></a>)x"},
      {"copy-of without the namespaces the names do not need",
       R"x(<xsl:template match="/"><r><xsl:copy-of select="/*/*" copy-namespaces="no"/></r></xsl:template>)x",
       R"x(<a xmlns:q="urn:q"><m:n xmlns:m="urn:m"><m:o/></m:n></a>)x", R"x(<r><m:n xmlns:m="urn:m"><m:o/></m:n></r>)x"},
      {"comment, processing instruction and attribute sets",
       R"x(<xsl:attribute-set name="s1"><xsl:attribute name="a">1</xsl:attribute></xsl:attribute-set>
          <xsl:attribute-set name="s2" use-attribute-sets="s1"><xsl:attribute name="b" select="name(/*)"/></xsl:attribute-set>
          <xsl:template match="/"><r xsl:use-attribute-sets="s2"><xsl:comment select="'a--b-'"/><xsl:processing-instruction name="pi" select="'x'"/></r></xsl:template>)x",
       "<a/>", R"x(<r a="1" b="a"><!--a- -b- --><?pi x?></r>)x"},
      {"xsl:number at each level",
       R"x(<xsl:template match="/"><r><xsl:for-each select="//s"><xsl:number level="multiple" count="s|c" format="1.a"/>/<xsl:number/>/<xsl:number level="any" count="s" format="i"/>;</xsl:for-each><xsl:number value="1234" grouping-separator="," grouping-size="3"/></r></xsl:template>)x",
       "<a><c><s/><s/></c><c><s/></c></a>", "<r>1.a/1/i;1.b/2/ii;2.a/1/iii;1,234</r>"},
      {"analyze-string with groups",
       R"x(<xsl:template match="/"><r><xsl:analyze-string select="'a12b345c'" regex="([0-9])([0-9]*)"><xsl:matching-substring>[<xsl:value-of select="regex-group(1), regex-group(2)" separator="|"/>]</xsl:matching-substring><xsl:non-matching-substring><xsl:value-of select="upper-case(.)"/></xsl:non-matching-substring></xsl:analyze-string></r></xsl:template>)x",
       "<a/>", "<r>A[1|2]B[3|45]C</r>"},
      {"format-number with a named decimal format",
       R"x(<xsl:decimal-format name="eu" decimal-separator="," grouping-separator="."/>
          <xsl:template match="/"><r><xsl:value-of select="format-number(1234.5, '#,##0.00'), format-number(1234.5, '#.##0,00', 'eu')"/></r></xsl:template>)x",
       "<a/>", "<r>1,234.50 1.234,50</r>"},
      {"namespace alias",
       R"x(<xsl:namespace-alias stylesheet-prefix="f" result-prefix="xs"/><xsl:template match="/"><f:r/></xsl:template>)x",
       "<a/>", R"x(<xs:r xmlns:xs="http://www.w3.org/2001/XMLSchema"/>)x"},
      {"computed names must be NCNames, also beyond ASCII",
       R"x(<xsl:template match="/"><r><xsl:attribute name="{'p·q'}"/><xsl:element name="{'été'}"/></r></xsl:template>)x",
       "<a/>", R"x(<r p·q=""><été/></r>)x"},
      {"a computed element name with a non-name character",
       R"x(<xsl:template match="/"><xsl:element name="{'a×b'}"/></xsl:template>)x", "<a/>", "!XTDE0820"},
      {"a computed attribute name with a non-name character",
       R"x(<xsl:template match="/"><r><xsl:attribute name="{'a×b'}"/></r></xsl:template>)x", "<a/>", "!XTDE0850"},
      {"an attribute after a child", R"x(<xsl:template match="/"><r><c/><xsl:attribute name="a"/></r></xsl:template>)x",
       "<a/>", "!XTDE0410"},
      {"message with terminate", R"x(<xsl:template match="/"><xsl:message terminate="yes">stop</xsl:message></xsl:template>)x",
       "<a/>", "!XTMM9000"},
      {"message without terminate writes nothing", R"x(<xsl:template match="/"><r><xsl:message>note</xsl:message></r></xsl:template>)x",
       "<a/>", "<r/>"},
      {"result-document is refused", R"x(<xsl:template match="/"><xsl:result-document href="x.xml"><r/></xsl:result-document></xsl:template>)x",
       "<a/>", "!XTDE1480"},
  });
}

// The version attribute changes results here. In version 1.0 value-of, the string functions and
// attribute value templates take the first of several items, and 1 plus 1 gives 2; in 2.0 value-of
// prints all five. Key values also compare as strings in 1.0, so the number 3 finds the attribute
// 3.
TEST(Transform, SourceDocumentsAndCompatibility) {
  // Of the whitespace texts in the first case only the one in p survives, and the text around x is
  // not pure whitespace, so 2 remain. Comments and processing instructions in the stylesheet go
  // before whitespace is judged: a space, a comment and h make one text that is kept with its
  // space, while two spaces around an instruction make one blank text that is dropped. A template
  // removed by use-when does not compete with the other one for the same match. Reading a device
  // must fail with XTDE1170 and not wait for an end that never comes.
  run_cases({
      {"strip-space and preserve-space on the source",
       R"x(<xsl:strip-space elements="*"/><xsl:preserve-space elements="p"/>
          <xsl:template match="/"><r><xsl:value-of select="count(//text())"/></r></xsl:template>)x",
       "<a> <b> </b><p> </p> x </a>", "<r>2</r>"},
      {"document() and unparsed-text() read local files relative to the stylesheet",
       R"x(<xsl:template match="/"><r><xsl:value-of select="document('data.xml')/d/@v, normalize-space(unparsed-text('data.txt'))"/></r></xsl:template>)x",
       "<a/>", "<r>42 plain text</r>"},
      {"version 1.0: value-of and string functions use the first item",
       R"x(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
            <xsl:template match="/"><r><xsl:value-of select="//i/@v"/>|<xsl:value-of select="substring(//i/@v, 1)"/>|<xsl:value-of select="//i/@v + 1"/></r></xsl:template></xsl:stylesheet>)x",
       kItems, "<r>1|1|2</r>"},
      {"version 1.0: key values compare as strings",
       R"x(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"><xsl:key name="k" match="i" use="@v"/>
            <xsl:template match="/"><r><xsl:value-of select="key('k', 3)/@k"/></r></xsl:template></xsl:stylesheet>)x",
       kItems, "<r>x</r>"},
      {"version 2.0: value-of joins every item", R"x(<xsl:template match="/"><r><xsl:value-of select="//i/@v"/></r></xsl:template>)x",
       kItems, "<r>1 2 3 4 5</r>"},
      {"use-when leaves out declarations and instructions",
       R"x(<xsl:template match="/" use-when="false()"><bad/></xsl:template>
          <xsl:template match="/"><r><x xsl:use-when="system-property('xsl:version') = '1.0'"/><xsl:value-of select="'ok'" use-when="function-available('concat')"/></r></xsl:template>)x",
       "<a/>", "<r>ok</r>"},
      {"stylesheet comments and PIs vanish before whitespace text is stripped",
       R"x(<xsl:template match="/"><r><e> <!--c-->h </e><e> <?p x?> </e><e> h<!--c--> </e></r></xsl:template>)x",
       "<a/>", "<r><e> h </e><e/><e> h </e></r>"},
      {"xml:space preserve keeps whitespace text in the stylesheet",
       R"x(<xsl:template match="/"><r xml:space="preserve"> <x> </x></r></xsl:template>)x", "<a/>", R"x(<r xml:space="preserve"> <x> </x></r>)x"},
      {"version 1.0: attribute value templates use the first item",
       R"x(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"><xsl:template match="/"><r a="{//i/@v}"/></xsl:template></xsl:stylesheet>)x",
       kItems, R"x(<r a="1"/>)x"},
      {"document('') is the stylesheet itself",
       R"x(<xsl:template match="/"><r><xsl:value-of select="count(document('')//xsl:template)"/></r></xsl:template>)x",
       "<a/>", "<r>1</r>"},
      {"unparsed-text() of a device is an error, never an endless read",
       R"x(<xsl:template match="/"><r><xsl:value-of select="unparsed-text-available('file:///dev/zero')"/><xsl:value-of select="string-length(unparsed-text('file:///dev/zero'))"/></r></xsl:template>)x",
       "<a/>", "!XTDE1170"},
      {"a simplified stylesheet",
       R"x(<r xsl:version="2.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform"><xsl:value-of select="count(//i)"/></r>)x", kItems,
       "<r>5</r>"},
  });
}

// These errors are found without the faulty part being executed. The unknown instruction stands
// under a test that is false, and the two attribute sets that use each other are not used by a
// template, yet both are reported.
TEST(Transform, StaticErrors) {
  // A fallback turns the unknown instruction into a valid one, and its content fb is the result.
  // Calls by name are checked against the declared parameters in both directions: one that the
  // template does not declare gives XTSE0680, and a required one that is not passed gives
  // XTSE0690. The import is resolved against the fixture directory, where no such file is
  // expected.
  run_cases({
      {"unknown instruction", R"x(<xsl:template match="/"><xsl:frobnicate/></xsl:template>)x", "<a/>", "!XTSE0010"},
      {"an attribute the instruction does not take", R"x(<xsl:template match="/"><xsl:value-of selct="1"/></xsl:template>)x",
       "<a/>", "!XTSE0090"},
      {"undeclared variable", R"x(<xsl:template match="/"><xsl:value-of select="$nope"/></xsl:template>)x", "<a/>",
       "!XPST0008"},
      {"pattern syntax", R"x(<xsl:template match="a[">x</xsl:template>)x", "<a/>", "!XTSE0340"},
      {"two global variables of a name", R"x(<xsl:variable name="v"/><xsl:variable name="v"/>)x", "<a/>", "!XTSE0630"},
      {"an unknown instruction without a fallback, even in forwards-compatible mode",
       R"x(<xsl:template match="/"><r><xsl:if test="false()"><xsl:future version="5.0"/></xsl:if></r></xsl:template>)x",
       "<a/>", "!XTSE0010"},
      {"a fallback stands in for an unknown instruction",
       R"x(<xsl:template match="/"><r><xsl:future version="5.0"><xsl:fallback>fb</xsl:fallback></xsl:future></r></xsl:template>)x",
       "<a/>", "<r>fb</r>"},
      {"a parameter the called template does not declare",
       R"x(<xsl:template match="/"><xsl:call-template name="t"><xsl:with-param name="p" select="1"/></xsl:call-template></xsl:template><xsl:template name="t"/>)x",
       "<a/>", "!XTSE0680"},
      {"a required parameter not supplied",
       R"x(<xsl:template match="/"><xsl:call-template name="t"/></xsl:template><xsl:template name="t"><xsl:param name="p" required="yes"/></xsl:template>)x",
       "<a/>", "!XTSE0690"},
      {"attribute sets that use each other",
       R"x(<xsl:attribute-set name="a" use-attribute-sets="b"/><xsl:attribute-set name="b" use-attribute-sets="a"/>)x",
       "<a/>", "!XTSE0720"},
      {"an import that does not exist", R"x(<xsl:import href="missing.xsl"/>)x", "<a/>", "!XTSE0165"},
  });
}

}  // namespace
