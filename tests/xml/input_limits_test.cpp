// Input on which libxml2 takes super-linear time is refused early: many attributes on
// one element (written, declared as defaults, or inside an entity), many namespaces in
// scope, and encodings that would hide markup from the scan that counts attributes.
// The sizes are such that the unbounded parse would take minutes, so a regression
// shows as a test timeout.
#include <string>

#include <gtest/gtest.h>

#include "xml/loader.h"
#include "xml/markup_scan.h"

namespace {

std::string attributes(int count, const std::string& prefix = "a") {
  std::string s;
  s.reserve(static_cast<size_t>(count) * 12);
  for (int i = 0; i < count; ++i) s += " " + prefix + std::to_string(i) + "='v'";
  return s;
}

std::string utf16le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

void expect_limit(const common::Result<xml::DocumentPtr>& result, const std::string& what) {
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "FODC0002");
  EXPECT_NE(result.error().message.find(what), std::string::npos) << result.error().message;
  EXPECT_GT(result.error().location.line, 0u);
}

TEST(InputLimits, ManyAttributesOnOneElementFailFast) {
  const std::string million = "<r" + attributes(1000000) + "/>";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"written", million},
      {"on a nested element, after other lines", "<r>\n<s>\n<t" + attributes(200000) + "/></s></r>"},
      {"namespace declarations", "<r" + attributes(200000, "xmlns:p") + "/>"},
      {"UTF-16", utf16le("<r" + attributes(200000) + "/>")},
      {"in an internal entity", "<!DOCTYPE r [<!ENTITY e \"<x" + attributes(200000) + "/>\">]><r>&e;</r>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_limit(xml::parse_string(c.text, ""), "attributes");
  }
  auto located = xml::parse_string("<r>\n<s>\n<t" + attributes(2000) + "/></s></r>", "");
  ASSERT_FALSE(located);
  EXPECT_EQ(located.error().location.line, 3u);

  // Declared defaults are added to each start tag: bounded the same way.
  std::string declarations;
  for (int i = 0; i < 200000; ++i) declarations += "<!ATTLIST r d" + std::to_string(i) + " CDATA 'x'>";
  expect_limit(xml::parse_string("<!DOCTYPE r [" + declarations + "]><r/>", ""), "attributes");
}

TEST(InputLimits, NamespacesInScopeAreBounded) {
  std::string open, close;
  for (int level = 0; level < 200; ++level) {
    open += "<e" + attributes(10, "xmlns:l" + std::to_string(level) + "p") + ">";
    close += "</e>";
  }
  expect_limit(xml::parse_string(open + close, ""), "namespace");
}

// What looks like attributes but is not is not counted: '=' in text, values, comments,
// CDATA, processing instructions and the internal subset.
TEST(InputLimits, OnlyRealAttributesCount) {
  const std::string many_equals(5000, '=');
  const std::string ok_cases[] = {
      "<r" + attributes(1000) + "/>",
      "<r a='" + many_equals + "' b=\"" + many_equals + "\">" + many_equals + "</r>",
      "<r><!-- <x " + many_equals + "> --><![CDATA[<x " + many_equals + ">]]><?pi <x " + many_equals + "> ?></r>",
      "<!DOCTYPE r [<!-- <x " + many_equals + "> --><!ENTITY e '" + many_equals + "'>]><r a='&e;'>&e;</r>",
      "<r a=\"'>\" " + attributes(999) + "/>",  // a quote of the other kind inside a value
      utf16le("<r" + attributes(1000) + "/>"),
  };
  for (const std::string& text : ok_cases) {
    SCOPED_TRACE(text.substr(0, 60));
    auto result = xml::parse_string(text, "");
    EXPECT_TRUE(result) << result.error().message;
  }
}

// The scan sees a file in blocks as libxml2 asks for them: a tag, value, comment or
// declaration cut anywhere gives the verdict and error position of one whole pass.
TEST(InputLimits, TheScanDoesNotDependOnWhereBlocksEnd) {
  const std::string mixed = "<?xml version='1.0'?>\n<!DOCTYPE r [<!ENTITY e 'a=b'><!-- x='y' -->]>\n<r b=\"'>\" c='=\">'>" +
                            std::string("t=u<!-- <x a='1'> --><![CDATA[<x a='1'>]]><?pi a='1'?></s>\n<t");
  const std::string documents[] = {
      mixed + attributes(1000) + "/></r>",
      mixed + attributes(1001) + "/></r>",
      mixed + "\n" + attributes(500) + "\n" + attributes(501) + "/></r>",
  };
  auto scan = [](const std::string& text, size_t block) {
    xml::detail::MarkupScanner scanner;
    for (size_t at = 0; at < text.size(); at += block) {
      common::Status status = scanner.scan(text.data() + at, std::min(block, text.size() - at));
      if (!status) return status;
    }
    return common::Status::success();
  };
  for (const std::string& text : documents) {
    common::Status whole = scan(text, text.size());
    for (size_t block : {size_t{1}, size_t{4}, size_t{15}, size_t{16}, size_t{17}, size_t{100}}) {
      SCOPED_TRACE(block);
      common::Status cut = scan(text, block);
      ASSERT_EQ(bool(cut), bool(whole));
      if (!whole) {
        EXPECT_EQ(cut.error().location.line, whole.error().location.line);
        EXPECT_EQ(cut.error().location.column, whole.error().location.column);
      }
    }
  }
  EXPECT_TRUE(scan(documents[0], documents[0].size()));
  common::Status over = scan(documents[1], documents[1].size());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().location.line, 4u);
}

TEST(InputLimits, EncodingsThatHideMarkupAreRefused) {
  const std::string refused[] = {
      "<?xml version='1.0' encoding='UTF-7'?><r/>",
      "<?xml version='1.0' encoding='ISO-2022-JP'?><r/>",
      "<?xml version='1.0' encoding='Shift_JIS'?><r/>",
      "<?xml version='1.0' encoding='IBM037'?><r/>",
      std::string("\x4C\x6F\xA7\x94\x93\x40\xA5\x85", 8),  // "<?xml ve" in EBCDIC
      std::string("\0\0\0<\0\0\0r\0\0\0/\0\0\0>", 16),      // UCS-4
      utf16le("<?xml version='1.0' encoding='UTF-16BE'?><r/>"),
      utf16le("<?xml version='1.0' encoding='ISO-8859-1'?><r/>"),
  };
  for (const std::string& text : refused) {
    SCOPED_TRACE(text);
    auto result = xml::parse_string(text, "");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, "XML-32");  // libxml2's number for an unsupported encoding
  }
  const std::string accepted[] = {
      "<?xml version='1.0' encoding='us-ascii'?><r/>",
      "<?xml version='1.0' encoding='windows-1250'?><r/>",
      "<?xml version='1.0' encoding='ISO-8859-2'?><r/>",
      "<?xml version='1.0' encoding='KOI8-R'?><r/>",
      utf16le("<?xml version='1.0' encoding='UTF-16'?><r/>"),
      utf16le("<?xml version='1.0' encoding='utf-16le'?><r/>"),
      "<?xml version='1.0'?><?other encoding='UTF-7'?><r/>",  // not the declaration
  };
  for (const std::string& text : accepted) {
    SCOPED_TRACE(text);
    auto result = xml::parse_string(text, "");
    EXPECT_TRUE(result) << result.error().message;
  }
}

}  // namespace
