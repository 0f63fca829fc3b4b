// Long runs of nodes applied on several threads: whatever the stylesheet does per node,
// the result, the messages and the error must be those of applying the nodes one by one.
// Each case runs once on one thread and once split into as many chunks as it will go.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "xml/loader.h"
#include "xml/serializer.h"
#include "xslt/stylesheet.h"

namespace {

// 300 items with a little subtree each; item 150 is the odd one.
std::string source_text() {
  // There is no whitespace between the elements, so positions count items alone. The value in v is
  // the item number times 7, modulo 13: it is 7 for item 1, again for item 14, and so on up to
  // item 300, which makes 24 items with the value 7.
  std::string s = "<list>";
  for (int i = 1; i <= 300; ++i) {
    s += "<item n=\"" + std::to_string(i) + "\"" + (i == 150 ? " odd=\"yes\"" : "") + "><v>" +
         std::to_string(i * 7 % 13) + "</v><w/></item>";
  }
  return s + "</list>";
}

struct Outcome {
  std::string result;  // the serialized result, or "!" and the error code
  std::vector<std::string> messages;
};

// Stylesheet and source are parsed and compiled anew on each call, so no run can profit from what
// an earlier one built. Failures before the transformation return their own words after the
// exclamation mark, which the test tells apart from an expected run-time error.
Outcome run(const std::string& stylesheet, uint32_t threads) {
  Outcome o;
  auto sheet_doc = xml::parse_string(stylesheet, "file:///fixtures/split.xsl");
  if (!sheet_doc) return {"!parse " + sheet_doc.error().message, {}};
  auto sheet = xslt::Stylesheet::compile(*sheet_doc);
  if (!sheet) return {"!compile " + sheet.error().code + " " + sheet.error().message, {}};
  auto source = xml::parse_string(source_text(), "file:///fixtures/list.xml");
  if (!source) return {"!source", {}};
  xslt::TransformOptions options;
  options.threads = threads;
  options.split_min_nodes = 1;
  // The handler writes to a plain vector without a lock, so calls to it must not overlap.
  // Serializing at once keeps the text and not the document.
  options.on_message = [&](const xml::DocumentPtr& m) {
    o.messages.push_back(xml::serialize(m->root()));
  };
  auto out = sheet->transform(*source, options);
  // Only the code of a failed run is kept; the wording of the error is not compared.
  o.result = out ? xml::serialize((*out)->root()) : "!" + out.error().code;
  return o;
}

// Only the xsl prefix is declared here. A case that needs another one, such as xs for a QName,
// declares it in its own body.
std::string sheet(const std::string& body) {
  return R"(<xsl:stylesheet version="2.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">)" +
         body + "</xsl:stylesheet>";
}

struct Case {
  const char* name;
  std::string stylesheet;
  bool fails;  // the run ends with an error
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Some cases fix where chunks must agree. Item 200 raises STOP, so messages 1 to 200 are due and
// those of later items must not appear, nor may the error of item 250 win. In the circular case
// the variable is still being built when item 280 reads it. Where a global's tree is returned 300
// times, the union with the empty sequence removes duplicates, so a copy made for another thread
// would raise the distinct count above 1.
std::vector<Case> cases() {
  return {
      {"focus, parameters and tunnel parameters reach every rule", sheet(R"x(
        <xsl:template match="/"><out><xsl:apply-templates select="list"/></out></xsl:template>
        <xsl:template match="list">
          <xsl:apply-templates select="item"><xsl:with-param name="p" select="'P'"/>
            <xsl:with-param name="t" select="1 to 3" tunnel="yes"/></xsl:apply-templates>
        </xsl:template>
        <xsl:template match="item">
          <xsl:param name="p"/><xsl:param name="t" tunnel="yes"/>
          <i pos="{position()}" of="{last()}" p="{$p}" t="{sum($t)}"><xsl:apply-templates/></i>
        </xsl:template>
        <xsl:template match="v"><xsl:value-of select=". * 2"/></xsl:template>)x"),
       false},
      {"attributes and text flow into the caller's element", sheet(R"x(
        <xsl:template match="/"><out><xsl:apply-templates select="list/item"/></out></xsl:template>
        <xsl:template match="item[@odd]"><xsl:attribute name="odd-at" select="@n"/></xsl:template>
        <xsl:template match="item"><xsl:value-of select="v"/><xsl:text> </xsl:text></xsl:template>)x"),
       true},  // an attribute after text: XTDE0410 at item 150, as one by one
      {"messages keep their order, and the first error stops them", sheet(R"x(
        <xsl:template match="/"><out><xsl:apply-templates select="list/item"/></out></xsl:template>
        <xsl:template match="item">
          <xsl:message select="string(@n)"/>
          <xsl:if test="@n = 200"><xsl:sequence select="error(xs:QName('STOP'), 'stop')"
            xmlns:xs="http://www.w3.org/2001/XMLSchema"/></xsl:if>
          <xsl:if test="@n = 250"><xsl:sequence select="error()"/></xsl:if>
          <n><xsl:value-of select="@n"/></n>
        </xsl:template>)x"),
       true},
      {"nodes built by the rules outlive their threads", sheet(R"x(
        <xsl:template match="/">
          <xsl:variable name="built" as="element()*"><xsl:apply-templates select="list/item"/></xsl:variable>
          <xsl:variable name="tree"><xsl:apply-templates select="list/item"/></xsl:variable>
          <out count="{count($built)}" sum="{sum($built/@v)}" tree="{count($tree/*)}">
            <xsl:copy-of select="$built[position() mod 50 = 0]"/>
          </out>
        </xsl:template>
        <xsl:template match="item">
          <xsl:variable name="t"><t v="{v}"/></xsl:variable>
          <xsl:sequence select="$t/t"/>
        </xsl:template>)x"),
       false},
      {"globals, keys and documents read from every thread", sheet(R"x(
        <xsl:key name="by-v" match="item" use="v"/>
        <xsl:variable name="sevens" select="count(//item[v = '7'])"/>
        <xsl:template match="/"><out><xsl:apply-templates select="list/item"/></out></xsl:template>
        <xsl:template match="item">
          <i same="{count(key('by-v', v))}" g="{$sevens}" doc="{count(document('')/*/*)}"
             now="{current-dateTime() = current-dateTime()}"/>
        </xsl:template>)x"),
       false},
      {"a global's tree is one tree on every thread", sheet(R"x(
        <xsl:variable name="tree"><t/></xsl:variable>
        <xsl:template match="/">
          <xsl:variable name="read" as="element()*"><xsl:apply-templates select="list/item"/></xsl:variable>
          <out distinct="{count($read | ())}" all="{count($read)}"/>
        </xsl:template>
        <xsl:template match="item"><xsl:sequence select="$tree/t"/></xsl:template>)x"),
       false},
      {"a global that the split rules read while it is evaluated is circular", sheet(R"x(
        <xsl:variable name="all"><xsl:apply-templates select="/list/item"/></xsl:variable>
        <xsl:template match="/"><out><xsl:copy-of select="$all"/></out></xsl:template>
        <xsl:template match="item"><i n="{@n}"/><xsl:if test="@n = 280"><xsl:value-of select="count($all)"/></xsl:if></xsl:template>)x"),
       true},
      {"the rules of the last apply-templates start beside the instructions before it", sheet(R"x(
        <xsl:template match="/"><out><xsl:apply-templates/></out></xsl:template>
        <xsl:template match="list">
          <head n="{count(item)}"/><xsl:message select="'before'"/>
          <xsl:value-of select="sum(item/v)"/><xsl:apply-templates select="*"/>
        </xsl:template>
        <xsl:template match="item"><xsl:message select="string(@n)"/><i n="{@n}"/></xsl:template>)x"),
       false},
      {"an error before the last apply-templates is the error", sheet(R"x(
        <xsl:template match="/"><out><xsl:apply-templates/></out></xsl:template>
        <xsl:template match="list">
          <head/><xsl:message select="'before'"/><xsl:sequence select="error()"/><xsl:apply-templates select="*"/>
        </xsl:template>
        <xsl:template match="item"><xsl:message select="string(@n)"/><i n="{@n}"/></xsl:template>)x"),
       true},
      {"modes, sorting and the built-in rules", sheet(R"x(
        <xsl:template match="/"><out><xsl:apply-templates/><xsl:apply-templates select="list/item" mode="m">
          <xsl:sort select="number(v)" order="descending"/><xsl:sort select="number(@n)"/></xsl:apply-templates></out></xsl:template>
        <xsl:template match="item" mode="m"><m n="{@n}" p="{position()}"/></xsl:template>
        <xsl:template match="w"><w-in n="{../@n}"/></xsl:template>)x"),
       false},
  };
}

// Where two results part, with a little context, for a readable failure.
std::string difference(const std::string& a, const std::string& b) {
  // The first range is cut to the shorter length, so neither iterator runs past its end. If one
  // text is a prefix of the other, the position is the length of the shorter one.
  size_t at = std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first -
              a.begin();
  // The subtraction is unsigned and would wrap for a difference near the start, hence the clamp to
  // 0. A difference at 100 shows the 100 characters from position 60.
  size_t from = at < 40 ? 0 : at - 40;
  return "at " + std::to_string(at) + ": ..." + a.substr(from, 100) + "\n versus ..." +
         b.substr(from, 100);
}

class SplitApply : public ::testing::TestWithParam<Case> {};

TEST_P(SplitApply, GivesWhatOneThreadGives) {
  ASSERT_TRUE(xml::initialize_xml_library().ok());
  const Case& c = GetParam();
  const Outcome one = run(c.stylesheet, 1);
  // A case that is expected to fail must do so while running. Without these two checks a typing
  // error in its stylesheet would pass as the expected failure.
  ASSERT_EQ(one.result.rfind("!parse", 0), std::string::npos) << one.result;
  ASSERT_EQ(one.result.rfind("!compile", 0), std::string::npos) << one.result;
  EXPECT_EQ(one.result[0] == '!', c.fails) << one.result.substr(0, 200);
  // Thread timing varies, so the split run is repeated; each round is held against the same
  // single-threaded outcome.
  for (int round = 0; round < 3; ++round) {
    const Outcome split = run(c.stylesheet, 8);
    // The comparison is made by hand so that a failure prints the place where the texts part
    // instead of two whole results.
    EXPECT_TRUE(split.result == one.result) << difference(split.result, one.result);
    // This holds for failing cases too: the messages sent before the error must be the same, in
    // the same order.
    EXPECT_EQ(split.messages, one.messages);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitApply, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // The case names are sentences with spaces and commas, which GoogleTest
                           // does not accept in a test name, so the index is used.
                           return "case" + std::to_string(info.index);
                         });

TEST(SplitApplyDocuments, AUriGivesTheSameNodesOnEveryThread) {
  ASSERT_TRUE(xml::initialize_xml_library().ok());
  const std::filesystem::path lookup =
      std::filesystem::temp_directory_path() / "eick-split-lookup.xml";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a transformation reads it.
  std::ofstream(lookup) << "<codes><c>7</c></codes>";
  const std::string uri = "file://" + lookup.string();
  const std::string stylesheet = sheet(R"x(
    <xsl:template match="/">
      <xsl:variable name="read" as="element()*"><xsl:apply-templates select="list/item"/></xsl:variable>
      <out distinct="{count($read | ())}" all="{count($read)}"/>
    </xsl:template>
    <xsl:template match="item"><xsl:sequence select="doc(')x" +
                                       uri + R"x(')/*"/></xsl:template>)x");
  // The 300 items each return the document element of the same URI. The union drops duplicate
  // nodes, so a second parse of the file on another thread would give a distinct count of 2 or
  // more.
  EXPECT_EQ(run(stylesheet, 1).result, "<out distinct=\"1\" all=\"300\"/>");
  EXPECT_EQ(run(stylesheet, 8).result, "<out distinct=\"1\" all=\"300\"/>");
  // The expectations above do not leave the function when they fail, so the file is removed in
  // that case as well.
  std::filesystem::remove(lookup);
}

TEST(SplitApplyInstant, EveryThreadReadsTheSameInstant) {
  ASSERT_TRUE(xml::initialize_xml_library().ok());
  const Outcome split = run(sheet(R"x(
    <xsl:template match="/"><out><xsl:apply-templates select="list/item"/></out></xsl:template>
    <xsl:template match="item"><t><xsl:value-of select="current-dateTime()"/></t></xsl:template>)x"),
                            8);
  std::set<std::string> instants;
  for (size_t at = split.result.find("<t>"); at != std::string::npos;
       at = split.result.find("<t>", at + 1)) {
    instants.insert(split.result.substr(at, split.result.find("</t>", at) - at));
  }
  // A failed run contains no t element and leaves the set empty, so it fails here as surely as two
  // different instants do.
  EXPECT_EQ(instants.size(), 1u) << split.result.substr(0, 300);
}

}  // namespace
