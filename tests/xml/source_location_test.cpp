// Where things are in the source: node lines kept on request, and parse errors located
// at file, line and column with libxml2's error number.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "xml/loader.h"

namespace {

using xml::Node;
using xml::NodeKind;

// Line keeping has to be asked for; the other options stay at their defaults.
xml::LoadOptions with_lines() {
  xml::LoadOptions options;
  options.keep_lines = true;
  return options;
}

// Looks at direct children only and returns the first with this local name, whatever its
// namespace. If there is none, the result is an empty Node.
Node child_element(const Node& parent, std::string_view local) {
  for (Node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.is(NodeKind::Element) && c.local_name() == local) return c;
  }
  return Node();
}

TEST(SourceLines, EveryNodeGetsItsLineWhenAsked) {
  const std::string text =
      "<?xml version='1.0'?>\n"
      "<!DOCTYPE r [<!ENTITY e '<x>in entity</x>'>]>\n"
      "<r a='1'>\n"            // 3
      "  <b\n"                 // 4
      "     c='2'>text</b>\n"  // 5: the element's line is where its tag ends
      "  <!-- note -->\n"      // 6
      "  <?pi data?>\n"        // 7
      "  &e;\n"                // 8
      "</r>\n";
  auto doc = xml::parse_string(text, "mem.xml", with_lines());
  ASSERT_TRUE(doc) << doc.error().message;
  // The root's first child need not be an element, so the loop below steps on to the first one
  // that is.
  Node r = (*doc)->root().first_child();
  while (r && !r.is(NodeKind::Element)) r = r.next_sibling();
  ASSERT_TRUE(r);
  EXPECT_EQ(r.line(), 3u);
  EXPECT_EQ(r.attribute_at(0).line(), 3u);
  Node b = child_element(r, "b");
  EXPECT_EQ(b.line(), 5u);
  EXPECT_EQ(b.attribute_at(0).line(), 5u);
  EXPECT_EQ(b.first_child().line(), 5u);
  // Real lines start at 1, so a value still 0 after the loop means the node was not found.
  uint32_t comment_line = 0, pi_line = 0;
  for (Node c = r.first_child(); c; c = c.next_sibling()) {
    if (c.is(NodeKind::Comment)) comment_line = c.line();
    if (c.is(NodeKind::ProcessingInstruction)) pi_line = c.line();
  }
  EXPECT_EQ(comment_line, 6u);
  EXPECT_EQ(pi_line, 7u);
  EXPECT_EQ(child_element(r, "x").line(), 8u);  // entity content: the line of the reference

  auto plain = xml::parse_string(text, "mem.xml");
  ASSERT_TRUE(plain);
  // Goes through the records by index, so attributes and the document node are covered too. Zero
  // stands for a line that was not kept.
  for (uint32_t i = 0; i < (*plain)->size(); ++i) EXPECT_EQ((*plain)->line(i), 0u);
}

TEST(SourceLines, LinesBeyond65535AreKept) {
  std::string text = "<r>" + std::string(70000, '\n') + "<deep/></r>";
  auto doc = xml::parse_string(text, "", with_lines());
  ASSERT_TRUE(doc) << doc.error().message;
  EXPECT_EQ(child_element((*doc)->root().first_child(), "deep").line(), 70001u);
}

TEST(ParseErrors, CarryLibxmlCodeAndPosition) {
  struct Case {
    const char* text;
    const char* code;
    uint32_t line;
    uint32_t column;
  };
  // Columns count from 1 and mostly point just past what was read. In the mismatch case, two
  // spaces and "<a>x</b>" fill ten columns, giving 11; the repeated attribute ends at column 14,
  // giving 15. The bad byte and the second root are reported where they start.
  const Case cases[] = {
      {"", "XML-4", 1, 1},                                      // empty
      {"<r>\n  <a>x</b>\n</r>", "XML-76", 2, 11},              // tag mismatch
      {"<r>\n<a b='1' b='2'/></r>", "XML-42", 2, 15},          // duplicate attribute
      {"<r>\n\n   <p:x/></r>", "XML-201", 3, 8},              // undeclared prefix
      {"<r>\n&nope;</r>", "XML-26", 2, 7},                      // undeclared entity
      {"<r>\xE9</r>", "XML-9", 1, 4},                           // bad UTF-8
      {"<r/>\n<r/>", "XML-5", 2, 1},                            // two roots
      {"<!DOCTYPE r [<!ENTITY e '<p:a/>'>]>\n<r>\n  &e;</r>", "XML-201", 3, 6},  // in entity text: at the reference
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto result = xml::parse_string(c.text, "file:///in/memory.xml");
    ASSERT_FALSE(result);
    const common::Error& e = result.error();
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.location.module, "file:///in/memory.xml");
    EXPECT_EQ(e.location.line, c.line);
    EXPECT_EQ(e.location.column, c.column);
    EXPECT_FALSE(e.message.empty());
    EXPECT_NE(e.message.rfind("line", 0), 0u) << e.message;  // the location says it
    // libxml2 ends its messages with a newline, which must be gone by the time the error is handed
    // out.
    EXPECT_EQ(e.message.find('\n'), std::string::npos) << e.message;
  }
}

TEST(ParseErrors, FileErrorsNameThePathAsGiven) {
  namespace fs = std::filesystem;
  // mkdtemp fills in the X characters within this string, so dir holds the real name afterwards.
  std::string dir = (fs::temp_directory_path() / "xml_location_XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string path = dir + "/broken.xml";
  std::ofstream(path) << "<r>\n<a>\n</r>\n";
  auto result = xml::load_file(path);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "XML-76");
  // The module is the path as passed, whereas a loaded document carries a file URI.
  EXPECT_EQ(result.error().location.module, path);
  EXPECT_EQ(result.error().location.line, 3u);
  // The loader's own limits are located too.
  std::ofstream(path) << "<!DOCTYPE r [<!ENTITY x SYSTEM 'elsewhere.xml'>]>\n<r>\n\n&x;</r>";
  result = xml::load_file(path);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "FODC0002");
  EXPECT_EQ(result.error().location.module, path);
  EXPECT_EQ(result.error().location.line, 4u);
  fs::remove_all(dir);
}

}  // namespace
