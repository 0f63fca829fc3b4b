// One compiled stylesheet applied to one source document from several threads at once:
// the stylesheet, its compiled expressions and regexes, the source tree and the name
// pool are shared, and every thread must get what a run on its own gets. Names and
// regex patterns are made from a parameter that differs per run, so that threads intern
// new names and compile new patterns while others read; each run also loads a document.
// Run it under ThreadSanitizer to catch races that happen not to change a result.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/concurrent_use.h"
#include "xml/loader.h"
#include "xml/name_pool.h"
#include "xml/serializer.h"
#include "xslt/stylesheet.h"

namespace {

const char* const kStylesheet = R"x(<xsl:stylesheet version="2.0"
    xmlns:xsl="http://www.w3.org/1999/XSL/Transform" xmlns:xs="http://www.w3.org/2001/XMLSchema"
    exclude-result-prefixes="xs">
  <xsl:param name="salt" as="xs:string" select="'0'"/>
  <xsl:decimal-format name="eu" decimal-separator="," grouping-separator="."/>
  <xsl:key name="by-kind" match="item" use="@kind"/>
  <xsl:template match="/">
    <r v="{doc('data.xml')/d/@v}" t="{normalize-space(unparsed-text('data.txt'))}">
      <xsl:for-each select="//item">
        <xsl:sort select="@label" lang="de"/>
        <xsl:variable name="p" select="position()"/>
        <xsl:element name="e{$salt}-{@kind}" namespace="urn:run:{$salt}">
          <xsl:attribute name="a{$salt}-{$p mod 7}" select="upper-case(@label)"/>
          <xsl:attribute name="q" select="local-name-from-QName(QName(concat('urn:q', $salt), concat('q', $salt, '-', @kind, '-', $p mod 5)))"/>
          <m><xsl:value-of select="matches(@code, '^[A-Z]{2}[0-9]+$'), matches(@code, concat('^', @kind, '[0-9]*$'), 'i')"/></m>
          <t><xsl:value-of select="string-join(tokenize(@code, '[0-9]'), '|')"/></t>
          <x><xsl:value-of select="replace(@label, concat('(', substring(@label, 1, 1), ')(.)'), '$2$1'), replace(@code, '[0-9]', '#')"/></x>
          <xsl:analyze-string select="@code" regex="{concat('[', $salt, @kind, ']+')}" flags="i">
            <xsl:matching-substring><g><xsl:value-of select="."/></g></xsl:matching-substring>
            <xsl:non-matching-substring><n><xsl:value-of select="string-length(.)"/></n></xsl:non-matching-substring>
          </xsl:analyze-string>
          <f><xsl:value-of select="format-number(@amount, '#.##0,00', 'eu'), format-number(@amount * $p div 1000, '#,##0.0##'), format-number($p div 7, '0.0%')"/></f>
          <d><xsl:value-of select="format-date(xs:date(@date), '[D1o] [MNn] [Y0001], [FNn]', 'en', (), ()), format-dateTime(xs:dateTime(concat(@date, 'T10:15:00Z')), '[H01]:[m01] [Z]')"/></d>
          <s><xsl:value-of select="compare(@label, 'm'), normalize-unicode(@label, 'NFD') = @label, translate(@label, 'aeiou', 'AEIOU'), substring-before(@code, '1'), contains(@label, 'ä')"/></s>
          <k><xsl:value-of select="count(key('by-kind', @kind)), name(), local-name(..)"/></k>
        </xsl:element>
      </xsl:for-each>
      <xsl:for-each select="distinct-values(//item/@kind)">
        <xsl:sort select="." collation="http://www.w3.org/2013/collation/UCA?lang=sv;strength=primary"/>
        <u><xsl:value-of select="."/></u>
      </xsl:for-each>
    </r>
  </xsl:template>
</xsl:stylesheet>)x";

std::string source_document() {
  const char* const labels[] = {"Äpfel", "apfel",  "Zebra",  "öl",     "Ohm",
                                "mango", "Müller", "muller", "ßtraße", "éclair"};
  const char* const kinds[] = {"ab", "cd", "Ab", "ef", "gh", "åk"};
  std::string s = "<items>";
  for (int i = 0; i < 120; ++i) {
    s += "<item kind=\"" + std::string(kinds[i % 6]) + "\" label=\"" + labels[i % 10] +
         std::to_string(i % 13) + "\" code=\"" + (i % 3 ? "AB" : "ab") +
         std::to_string(i * 37 % 1000) + "\" amount=\"" + std::to_string(i * 1234.5 + 0.25) +
         "\" date=\"20" + std::to_string(10 + i % 15) + "-0" + std::to_string(1 + i % 9) + "-1" +
         std::to_string(i % 10) + "\"/>";
  }
  return s + "</items>";
}

std::string run(const xslt::Stylesheet& sheet, const xml::DocumentPtr& source, int salt) {
  xslt::TransformOptions options;
  options.parameters.push_back(
      {xml::name_pool().name("", "salt"),
       xpath::Sequence(xpath::AtomicValue::make_string(std::to_string(salt)))});
  common::Result<xml::DocumentPtr> out = sheet.transform(source, options);
  if (!out) return "!" + out.error().code + " " + out.error().message;
  return xml::serialize((*out)->root());
}

TEST(ConcurrentTransform, ThreadsSharingOneStylesheetAndSourceGetTheResultsOfLoneRuns) {
  ASSERT_TRUE(xml::initialize_xml_library().ok());
  // Beside the fixtures that doc() and unparsed-text() read, on every thread.
  common::Result<xml::DocumentPtr> sheet_doc = xml::parse_string(
      kStylesheet, xml::file_uri_for_path(std::string(EICK_FIXTURES_DIR) + "/concurrent.xsl"));
  ASSERT_TRUE(sheet_doc) << sheet_doc.error().message;
  common::Result<xslt::Stylesheet> sheet = xslt::Stylesheet::compile(*sheet_doc);
  ASSERT_TRUE(sheet) << sheet.error().code << " " << sheet.error().message;
  common::Result<xml::DocumentPtr> source = xml::parse_string(source_document(), "file:///in.xml");
  ASSERT_TRUE(source) << source.error().message;

  // Salts 1 and up are first seen by the threads; salt 0 has run once before them, so
  // its names and patterns are only looked up.
  const std::string warm = run(*sheet, *source, 0);
  ASSERT_EQ(warm.rfind("<r v=\"42\" t=\"", 0), 0u) << warm.substr(0, 200);
  constexpr int kThreads = 8, kRuns = 3;
  // Threads share salts, so some intern the same new names at the same time.
  auto salt_of = [](int thread, int run) {
    return run == 0 ? 0 : 1 + (thread + run * kThreads) % 6;
  };
  std::vector<std::vector<std::string>> results(kThreads, std::vector<std::string>(kRuns));
  {
    common::ConcurrentUse shared;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int r = 0; r < kRuns; ++r) results[t][r] = run(*sheet, *source, salt_of(t, r));
      });
    }
    for (std::thread& t : threads) t.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int r = 0; r < kRuns; ++r) {
      EXPECT_EQ(results[t][r], run(*sheet, *source, salt_of(t, r)))
          << "thread " << t << ", run " << r;
    }
  }
}

}  // namespace
