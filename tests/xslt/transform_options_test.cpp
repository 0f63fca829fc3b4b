// How a transformation starts and what it hands out besides its result: an initial
// template or mode instead of the source's root, stylesheet parameters (required ones
// included), messages and secondary result documents.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "xml/loader.h"
#include "xml/name_pool.h"
#include "xml/serializer.h"
#include "xslt/stylesheet.h"

namespace {

// Runs one small stylesheet from different starting points and checks what comes back and what is
// handed out. SetUp compiles it and parses a two-element source; run then transforms with a test's
// options and folds the outcome into one string, the serialised tree or '!' and the code. Global
// parameters and template parameters travel in separate option lists, so 'who' and 'p' can be set
// on their own. Messages and secondary documents leave through callbacks, not through the result.
// The test of a required parameter compiles its own stylesheet but uses the same source.
const char* const kStylesheet = R"x(<xsl:stylesheet version="2.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:param name="who" select="'nobody'"/>
  <xsl:template match="/"><root n="{count(//*)}"/></xsl:template>
  <xsl:template match="/" mode="m"><in-mode who="{$who}"/></xsl:template>
  <xsl:template name="start">
    <xsl:param name="p" select="'default'"/>
    <xsl:message select="'said'"><said-too/></xsl:message>
    <xsl:result-document href="side.xml"><side p="{$p}"/></xsl:result-document>
    <started p="{$p}" who="{$who}"/>
  </xsl:template>
</xsl:stylesheet>)x";

xml::NameId name(const char* local) { return xml::name_pool().name("", local); }

xpath::Sequence text(const char* s) { return xpath::Sequence(xpath::Item(xpath::AtomicValue::make_string(s))); }

class TransformOptions : public ::testing::Test {
 protected:
  // The library is initialised before the first parse. A fatal failure here makes GoogleTest skip
  // the test body, so the tests can dereference sheet_ without checking it again.
  void SetUp() override {
    ASSERT_TRUE(xml::initialize_xml_library().ok());
    auto doc = xml::parse_string(kStylesheet, "file:///fixtures/options.xsl");
    ASSERT_TRUE(doc.ok());
    auto compiled = xslt::Stylesheet::compile(*doc);
    ASSERT_TRUE(compiled.ok()) << compiled.error().message;
    sheet_ = *compiled;
    auto in = xml::parse_string("<a><b/></a>", "file:///fixtures/in.xml");
    ASSERT_TRUE(in.ok());
    source_ = *in;
  }

  // The source may be null when a named template starts the run; without such a template, null
  // gives XTDE0040.
  std::string run(const xml::DocumentPtr& source, const xslt::TransformOptions& options) {
    auto out = sheet_->transform(source, options);
    return out ? xml::serialize((*out)->root()) : "!" + out.error().code;
  }

  std::optional<xslt::Stylesheet> sheet_;
  xml::DocumentPtr source_;
};

TEST_F(TransformOptions, StartsWhereAsked) {
  xslt::TransformOptions at_root;
  EXPECT_EQ(run(source_, at_root), "<root n=\"2\"/>");

  xslt::TransformOptions in_mode;
  in_mode.initial_mode = name("m");
  in_mode.parameters.push_back({name("who"), text("me")});
  EXPECT_EQ(run(source_, in_mode), "<in-mode who=\"me\"/>");

  xslt::TransformOptions unknown_mode;
  unknown_mode.initial_mode = name("nowhere");
  EXPECT_EQ(run(source_, unknown_mode), "!XTDE0045");

  xslt::TransformOptions unknown_template;
  unknown_template.initial_template = name("nowhere");
  EXPECT_EQ(run(nullptr, unknown_template), "!XTDE0040");

  xslt::TransformOptions nothing;
  EXPECT_EQ(run(nullptr, nothing), "!XTDE0040");
}

TEST_F(TransformOptions, InitialTemplateTakesParametersAndHandsOutMessagesAndResults) {
  std::vector<std::string> messages;
  std::map<std::string, std::string> results;
  xslt::TransformOptions o;
  o.initial_template = name("start");
  o.initial_parameters.push_back({name("p"), text("given")});
  o.on_message = [&](const xml::DocumentPtr& m) { messages.push_back(xml::serialize(m->root())); };
  o.base_output_uri = "file:///out/";
  // The relative name 'side.xml' is resolved against base_output_uri before it arrives, so the map
  // key is the full URI. Both callbacks write to locals by reference, and those locals must
  // outlive the run.
  o.on_result_document = [&](const std::string& uri, const xml::DocumentPtr& d) {
    results[uri] = xml::serialize(d->root());
  };
  EXPECT_EQ(run(nullptr, o), "<started p=\"given\" who=\"nobody\"/>");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("said<said-too/>"), std::string::npos) << messages[0];
  // Counting first matters: operator[] on the map would insert an empty string for a missing key.
  ASSERT_EQ(results.count("file:///out/side.xml"), 1u);
  EXPECT_NE(results["file:///out/side.xml"].find("<side p=\"given\"/>"), std::string::npos);

  // Without a receiver, secondary results are refused as before.
  xslt::TransformOptions plain;
  plain.initial_template = name("start");
  EXPECT_EQ(run(source_, plain), "!XTDE1480");
}

// Compilation succeeds without the value; the missing parameter shows up only when transform is
// called, as XTDE0050. The same compiled sheet then runs again with the value supplied.
TEST_F(TransformOptions, RequiredParameterMustBeSupplied) {
  auto doc = xml::parse_string(R"x(<xsl:stylesheet version="2.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
      <xsl:param name="must" required="yes"/>
      <xsl:template match="/"><r v="{$must}"/></xsl:template></xsl:stylesheet>)x",
                               "file:///fixtures/required.xsl");
  ASSERT_TRUE(doc.ok());
  auto sheet = xslt::Stylesheet::compile(*doc);
  ASSERT_TRUE(sheet.ok());
  xslt::TransformOptions none;
  auto missing = sheet->transform(source_, none);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "XTDE0050");
  xslt::TransformOptions given;
  given.parameters.push_back({name("must"), text("here")});
  auto out = sheet->transform(source_, given);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(xml::serialize((*out)->root()), "<r v=\"here\"/>");
}

}  // namespace
