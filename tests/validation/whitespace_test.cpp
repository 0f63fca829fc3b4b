/*
 * Checks that normalize_space trims the ends and turns each inner run of space, tab, carriage
 * return and line feed into one space, leaving other Unicode spaces alone.
 */
#include <gtest/gtest.h>

#include "common/whitespace.h"

namespace {

TEST(NormalizeSpace, CollapsesOnlyXmlWhitespace) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {"a", "a"},
      {"  a  b  ", "a b"},
      {"a\r\n\tb\n\nc", "a b c"},
      {"\u00A0a\u00A0 \u00A0", "\u00A0a\u00A0 \u00A0"},  // no-break spaces are kept
      {"\u2003x\u3000", "\u2003x\u3000"},
  };
  for (const auto& c : cases) EXPECT_EQ(common::normalize_space(c.in), c.out) << '"' << c.in << '"';
}

}  // namespace
