// xsl:number output: one non-negative integer rendered through one format token, and a
// whole format string (tokens between separators) applied to a list of integers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xpath/decimal.h"

namespace xslt {

struct IntegerFormatOptions {
  std::string grouping_separator;  // UTF-8; empty = no grouping (decimal digits only)
  int grouping_size = 0;           // digits per group; <= 0 = no grouping
  std::string_view language;       // ignored: every language gets English, as in the reference
  std::string_view ordinal;        // xsl:number ordinal="...": non-empty gives 1st, first...
};

// Renders n (a non-negative integer) through one alphanumeric format token: "1", "01",
// "a", "A", "i", "I", "w", "W", "Ww" (other spellings of w give title case), digits of any
// Unicode decimal digit family (the token's length is the minimum width), Greek and
// Cyrillic letters, circled numbers. Another letter starts a sequence of the letters
// that follow it ("x": x, y, z, xx...); anything else renders as "1" does. Numbers a
// token cannot show (0 in letters, roman numerals above 9999, integers beyond 64 bits)
// fall back to decimal digits.
std::string format_integer(const xpath::Decimal& n, std::string_view token,
                           const IntegerFormatOptions& options = {});

// Splits format into leading prefix, alternating format tokens and separators, and a
// trailing suffix, then formats numbers with them: the last token and separator are
// reused for extra numbers; an empty number list gives prefix + suffix.
std::string format_number_list(const std::vector<xpath::Decimal>& numbers,
                               std::string_view format,
                               const IntegerFormatOptions& options = {});

}  // namespace xslt
