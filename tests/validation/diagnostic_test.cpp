// The one-line form of a failure: which parts show, and how a location is named.
#include <gtest/gtest.h>

#include "validation/diagnostic.h"

namespace {

// Builds an error with a fixed code, so that the rows differ only in location and message. An
// empty module or a zero line or column stands for a part that is not known.
common::Error error_at(std::string module, uint32_t line, uint32_t column, std::string message = "went wrong") {
  common::Error e = common::make_error("XTDE0000", std::move(message));
  e.location = {std::move(module), line, column};
  return e;
}

// The default file is used only when the module is empty. A file URL prints as a decoded path,
// "%20" becoming a space, while an http URL stays whole. Each line-break character inside a
// message becomes one space, so "\r\n" leaves two.
TEST(Diagnostic, NamesWhatIsKnown) {
  const struct {
    common::Error error;
    const char* default_file;
    const char* expected;
  } cases[] = {
      {error_at("file:///tmp/a%20b.xsl", 12, 7), "sheet.xsl", "/tmp/a b.xsl:12:7: XTDE0000: went wrong"},
      {error_at("file:///tmp/a.xsl", 12, 0), "sheet.xsl", "/tmp/a.xsl:12: XTDE0000: went wrong"},
      {error_at("file:///tmp/a.xsl", 0, 0), "sheet.xsl", "/tmp/a.xsl: XTDE0000: went wrong"},
      {error_at("", 0, 0), "sheet.xsl", "sheet.xsl: XTDE0000: went wrong"},
      {error_at("", 3, 0), "sheet.xsl", "sheet.xsl:3: XTDE0000: went wrong"},
      {error_at("", 0, 0), "", "XTDE0000: went wrong"},
      {error_at("http://example.org/m.xsl", 4, 0), "sheet.xsl", "http://example.org/m.xsl:4: XTDE0000: went wrong"},
      // Parser messages end in a newline; quoted text may span lines.
      {error_at("", 2, 5, "tag mismatch\n"), "in.xml", "in.xml:2:5: XTDE0000: tag mismatch"},
      {error_at("", 0, 0, "first\nsecond\r\nthird"), "in.xml", "in.xml: XTDE0000: first second  third"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(validation::diagnostic_line(c.error, c.default_file), c.expected);
  }
}

}  // namespace
