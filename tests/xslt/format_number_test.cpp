// format-number(): pictures, rounding and the reference processor's quirks, as tables of
// (value, picture, expected) taken from the reference processor.
#include "xslt/format_number.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "expected_outcome.h"

namespace {

using xpath::AtomicValue;
using xpath::Decimal;

// kind: 'D' xs:decimal, 'I' xs:integer, 'X' xs:double, 'F' xs:float.
AtomicValue number(char kind, const std::string& text) {
  // The kind picks the value's type, and the type can change the digits: 2.675 to two places gives
  // 2.68 as a double but 2.67 as a float. Decimal and integer texts must be valid, since the parse
  // results are dereferenced at once. A letter other than I, X or F makes a decimal.
  switch (kind) {
    case 'I': return AtomicValue::make_integer(*Decimal::parse_integer(text));
    case 'X':
      if (text == "INF") return AtomicValue::make_double(std::numeric_limits<double>::infinity());
      if (text == "-INF") return AtomicValue::make_double(-std::numeric_limits<double>::infinity());
      // stod reads 'NaN' and keeps the sign of '-0', so those rows need no branch of their own.
      return AtomicValue::make_double(std::stod(text));
    case 'F': return AtomicValue::make_float(std::stof(text));
    default: return AtomicValue::make_decimal(*Decimal::parse_decimal(text));
  }
}

struct Case {
  char kind;
  const char* value;
  const char* picture;
  const char* expected;  // "!CODE" for an error
};

// Shared by the table loop and the single calls below. The trace lasts until check returns, so
// each failure names its own value and picture.
void check(const Case& c, const xslt::DecimalFormat& format) {
  SCOPED_TRACE(std::string(c.value) + " with '" + c.picture + "'");
  expect_outcome(xslt::format_number(number(c.kind, c.value), c.picture, format), c.expected);
}

// Ties go to the even digit: 0.125 gives 0.12, 0.135 gives 0.14, 2.5 gives 2 and 3.5 gives 4. The
// double 2.675 is treated as the decimal tie it prints as and becomes 2.68, although its binary
// value lies just below. The float 2.675 is rounded from its binary value, hence 2.67, and the
// float 0.1 shows the digits 0.100000001490.
TEST(FormatNumber, MatchesReferenceProcessor) {
  // Percent multiplies by 100 before rounding: -0.04 with '0%' is -4%. A second subpicture
  // replaces the minus sign and brings its own digits, so -1234567.891 with '##0.00;(#)' is
  // (1234568), without decimals. Evenly spaced separators repeat to the left, while uneven ones
  // stay where the picture has them, as in 12,34,567. The mantissa is not scaled again after
  // rounding, which is why 9.99 with '0.0e0' gives 10.0e0 and not 1.0e1.
  static const Case kCases[] = {
    {'D', "1234.5", "#,##0.00", "1,234.50"},
    {'D', "1234567.891", "#,##0.00", "1,234,567.89"},
    {'D', "-1234567.891", "#,##0.00", "-1,234,567.89"},
    {'D', "0", "#", "0"},
    {'D', "0", "0", "0"},
    {'D', "0", "#.#", ".0"},
    {'D', "12", "#.#", "12.0"},
    {'D', "0.5", ".#", ".5"},
    {'D', "0.5", "00.###", "00.5"},
    {'D', "12", "0,000", "0,012"},
    {'D', "1234567", "#,##,##0", "12,34,567"},
    {'D', "1234567", "#,###,##0", "1,234,567"},
    {'D', "-1234567.891", "##0.00;(#)", "(1234568)"},
    {'D', "-0.04", "##0.00;(#)", "(0)"},
    {'D', "0.125", "0.00", "0.12"},
    {'D', "0.135", "0.00", "0.14"},
    {'D', "2.5", "0", "2"},
    {'D', "3.5", "0", "4"},
    {'D', "-2.5", "0", "-2"},
    {'D', "-0.001", "0.00", "-0.00"},
    {'D', "0.5", "%0", "%50"},
    {'D', "-0.04", "0%", "-4%"},
    {'D', "0.0125", "0.0‰", "12.5‰"},
    {'D', "12", "a0b", "a12b"},
    {'D', "-12", "a0b", "-a12b"},
    {'D', "12", "0.00 each", "12.00 each"},
    {'D', "12", "0ex", "12ex"},
    {'D', "12", "0.0e", "12.0"},
    {'D', "0.5", "0.0e0", "5.0e-1"},
    {'D', "1234567.891", "0.0e0", "1.2e6"},
    {'D', "-0.04", "0e0", "-4e-2"},
    {'D', "0", "#e0", "0.0e1"},
    {'D', "12", "#e0", "0.1e2"},
    {'D', "1234567.891", "0.00e00", "1.23e06"},
    {'D', "9.99", "0.0e0", "10.0e0"},
    {'D', "0.5", "0.0,0", "0.5,0"},
    {'D', "1234567.891234", "#,##0.0#,#,#", "1,234,567.,8,912"},
    {'D', "1234567.891", "#,##0.###,#", "1,234,567.8,91"},
    {'D', "123456789012345678901234567890.5", "#,##0", "123,456,789,012,345,678,901,234,567,890"},
    {'X', "2.675", "0.00", "2.68"},
    {'X', "0.125", "0.00", "0.12"},
    {'X', "1e23", "0", "100000000000000000000000"},
    {'X', "1e300", "0.0e0", "1.0e300"},
    {'X', "0.30000000000000004", "0.00000000000000000", "0.30000000000000004"},
    {'X', "0.3333333333333333", "0.000000000000000000000", "0.333333333333333300000"},
    {'X', "-0", "0", "-0"},
    {'X', "-0.001", "0.00", "-0.00"},
    {'X', "1e-10", "0.0e0", "1.0e-10"},
    {'X', "NaN", "a0b", "NaN"},
    {'X', "INF", "a0b", "aInfinityb"},
    {'X', "-INF", "a0b", "-aInfinityb"},
    {'X', "-INF", "a0b;c0d", "cInfinityd"},
    {'X', "0.5", "0%", "50%"},
    {'X', "123456789.125", "#,##0.00", "123,456,789.12"},
    // Large integral doubles keep the digits Java prints, not the shortest ones.
    {'X', "1.373428634809579e18", "#,##0", "1,373,428,634,809,579,010"},
    {'X', "5.299064834871378e16", "0", "52990648348713776"},
    {'F', "0.1", "0.000000000000", "0.100000001490"},
    {'F', "2.675", "0.00", "2.67"},
    {'F', "0.5", "0%", "50%"},
    {'I', "123456789012345678", "#,###", "123,456,789,012,345,678"},
    {'I', "0", "#.#", ".0"},
    {'I', "-7", "000", "-007"},
    // Separators and exponent markers in unusual places.
    {'D', "1234567", ", ##", " 1,23,45,67"},
    {'D', "0.045", ",%000 ", "%004 "},
    {'I', "42", "-,-#‰", "--4,2,0,0,0‰"},
    {'D', "1", ",a,#0", "!XTDE1310"},
    {'D', "99.995", "##,#.00", "10,0.00"},
    {'D', "0", "-‰00,0", "-‰00,0"},
    {'D', "-0.5", "0e%e", "!XTDE1310"},
    {'D', "-0.5", "#ee", "-0e"},
    {'D', "-0.5", "#e0e", "-0.5e0e"},
    {'D', "99.995", ".e0", "!XTDE1310"},
    {'X', "12.5", ".00e0e%", ".12e4e%"},
    {'D', "1234", "0.00e0%", "!XTDE1310"},
    // Invalid pictures.
    {'D', "1", "", "!XTDE1310"},
    {'D', "1", "#;#;#", "!XTDE1310"},
    {'D', "1", ";#", "!XTDE1310"},
    {'D', "1", "#;", "!XTDE1310"},
    {'D', "1", "0#", "!XTDE1310"},
    {'D', "1", "#.#0", "!XTDE1310"},
    {'D', "1", "#,", "!XTDE1310"},
    {'D', "1", "#,.0", "!XTDE1310"},
    {'D', "1", "#.,0", "!XTDE1310"},
    {'D', "1", "#,,#", "!XTDE1310"},
    {'D', "1", "0%%", "!XTDE1310"},
    {'D', "1", "0%‰", "!XTDE1310"},
    {'D', "1", "0%0", "!XTDE1310"},
    {'D', "1", "abc", "!XTDE1310"},
    {'D', "1", "#.##.#", "!XTDE1310"},
    {'D', "1", "0ee0", "!XTDE1310"},
    {'D', "1", "0e#", "!XTDE1310"},
    {'D', "1", "0.0e0%", "!XTDE1310"},
    {'D', "1", "0e0,", "!XTDE1310"},
    {'D', "1", "0e.0", "!XTDE1310"},
  };
  for (const Case& c : kCases) check(c, xslt::DecimalFormat{});
}

// The picture must be written with the format's own characters, and the output uses them too: with
// comma and dot swapped, '#.##0,00' turns 1234567.891 into 1.234.567,89. Properties that a format
// does not set keep their defaults.
TEST(FormatNumber, HonoursDecimalFormatProperties) {
  xslt::DecimalFormat european;
  european.decimal_separator = U',';
  european.grouping_separator = U'.';
  check({'D', "1234567.891", "#.##0,00", "1.234.567,89"}, european);

  xslt::DecimalFormat arabic;
  // Setting the zero moves the whole digit family: the other nine digits are the code points after
  // it, so 1 prints as U+0661.
  arabic.zero_digit = U'\u0660';
  check({'D', "1234.5", "#,##\u0660.\u0660\u0660", "\u0661,\u0662\u0663\u0664.\u0665\u0660"}, arabic);
  // Digits of another family are not digits for this format.
  check({'D', "1", "00", "!XTDE1310"}, arabic);

  // Here x takes the place of '#' and '|' splits the subpictures, so -12 with 'x0|(x0)' uses the
  // second one and prints (12). The minus sign U+2212 stands before numbers and infinity, but the
  // sign of an exponent remains the ASCII hyphen, as 1.2E-3 shows.
  xslt::DecimalFormat odd;
  odd.minus_sign = U'\u2212';
  odd.infinity = "\u221E";
  odd.nan = "nan";
  odd.percent = U'P';
  odd.digit = U'x';
  odd.pattern_separator = U'|';
  odd.exponent_separator = U'E';
  check({'D', "-5", "0", "\u22125"}, odd);
  check({'X', "-INF", "0", "\u2212\u221E"}, odd);
  check({'X', "NaN", "0", "nan"}, odd);
  check({'D', "0.5", "0P", "50P"}, odd);
  check({'D', "-12", "x0|(x0)", "(12)"}, odd);
  check({'D', "1234", "0.0E0", "1.2E3"}, odd);
  check({'D', "0.001234", "0.0E0", "1.2E-3"}, odd);
}

// The string '12' would parse as a number, but it is not converted: XPTY0004 reports the wrong
// type.
TEST(FormatNumber, RejectsNonNumericValues) {
  auto result = xslt::format_number(AtomicValue::make_string("12"), "0");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, "XPTY0004");
}

}  // namespace
