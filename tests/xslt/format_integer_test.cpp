// xsl:number formatting: single tokens and whole format strings, as tables taken from
// the reference processor.
#include "xslt/format_integer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using xpath::Decimal;

// Checks number formatting in two layers: a single token such as 'a' or 'Ww' applied to one
// integer, and a whole format string applied to a list of integers. Single values mostly start as
// text and become a Decimal here, so rows can go past 64 bits, as 99999999999999999999 does. That
// text must be a valid integer, because the parse result is dereferenced at once. The list test
// builds its Decimals from int64_t and sets fresh options for each row, while the ordinal test
// shares one set.
Decimal integer(const char* text) { return *Decimal::parse_integer(text); }

struct TokenCase {
  const char* token;
  const char* value;
  const char* expected;
};

// Letters count without a zero: z is 26, aa is 27, zz is 26 * 26 + 26 = 702, and 703 starts aaa.
// The sequence begins at the token itself, so 'x' runs x, y, z, xx, xy and 5 gives xy. Zero has no
// letter or Roman form and comes out as 0. Roman numerals reach 9999, and 10000 turns decimal.
TEST(FormatInteger, TokensMatchReferenceProcessor) {
  static const TokenCase kCases[] = {
      {"1", "0", "0"},
      {"1", "1234567", "1234567"},
      {"01", "7", "07"},
      {"001", "1234", "1234"},
      {"1a", "5", "05"},
      {"١", "2024", "٢٠٢٤"},
      {"٠١", "7", "٠٧"},
      {"a", "1", "a"},
      {"a", "26", "z"},
      {"a", "27", "aa"},
      {"a", "702", "zz"},
      {"a", "703", "aaa"},
      {"A", "52", "AZ"},
      {"a", "0", "0"},
      {"i", "1999", "mcmxcix"},
      {"I", "3999", "MMMCMXCIX"},
      {"I", "9999", "MMMMMMMMMCMXCIX"},
      {"i", "10000", "10000"},
      {"i", "0", "0"},
      {"w", "0", "zero"},
      {"w", "21", "twenty one"},
      {"w", "101", "one hundred and one"},
      {"w", "1021", "one thousand and twenty one"},
      {"w", "1100", "one thousand one hundred"},
      {"w", "1234567", "one million two hundred and thirty four thousand five hundred and sixty seven"},
      {"w", "123456789012", "one hundred and twenty three billion four hundred and fifty six million seven hundred and eighty nine thousand and twelve"},
      {"W", "99", "NINETY NINE"},
      {"Ww", "121", "One Hundred and Twenty One"},
      {"wW", "21", "Twenty One"},
      {"x", "5", "xy"},
      {"b", "26", "bb"},
      {"α", "26", "αα"},
      {"Α", "19", "Σ"},
      {"а", "33", "аг"},
      {"а", "18", "с"},  // the reference's sequence repeats "с" in place of "т"
      {"А", "19", "У"},
      {"①", "20", "⑳"},
      {"①", "21", "㉑"},
      {"Ⅰ", "5", "5"},
      {"a", "99999999999999999999", "99999999999999999999"},
      {"w", "99999999999999999999", "99999999999999999999"},
      {"1", "99999999999999999999", "99999999999999999999"},
  };
  for (const TokenCase& c : kCases) {
    SCOPED_TRACE(std::string(c.value) + " as '" + c.token + "'");
    EXPECT_EQ(xslt::format_integer(integer(c.value), c.token), c.expected);
  }
}

// The suffix follows the last two digits: 11, 12 and 13 take th, 21 takes st, 112 takes th again.
// In words, ordinals join tens and units with a hyphen, twenty-first, while the cardinal is twenty
// one. The letter and Roman tokens ignore the option.
TEST(FormatInteger, OrdinalsMatchReferenceProcessor) {
  static const TokenCase kCases[] = {
      {"1", "1", "1st"},
      {"1", "2", "2nd"},
      {"1", "3", "3rd"},
      {"1", "4", "4th"},
      {"1", "11", "11th"},
      {"1", "12", "12th"},
      {"1", "13", "13th"},
      {"1", "21", "21st"},
      {"1", "112", "112th"},
      {"1", "1001", "1001st"},
      {"01", "2", "02nd"},
      {"w", "0", "zeroth"},
      {"w", "1", "first"},
      {"w", "12", "twelfth"},
      {"w", "20", "twentieth"},
      {"w", "21", "twenty-first"},
      {"w", "100", "one hundredth"},
      {"w", "101", "one hundred and first"},
      {"w", "1000", "one thousandth"},
      {"w", "1001", "one thousand and first"},
      {"w", "1000000", "one millionth"},
      {"w", "1000000000", "one billionth"},
      {"Ww", "122", "One Hundred and Twenty-Second"},
      {"W", "43", "FORTY-THIRD"},
      {"a", "3", "c"},
      {"i", "4", "iv"},
  };
  xslt::IntegerFormatOptions options;
  options.ordinal = "yes";
  for (const TokenCase& c : kCases) {
    SCOPED_TRACE(std::string(c.value) + " as '" + c.token + "'");
    EXPECT_EQ(xslt::format_integer(integer(c.value), c.token, options), c.expected);
  }
}

// A grouping size of 0 or an empty separator turns grouping off, and an empty ordinal asks for
// cardinals.
struct ListCase {
  std::vector<int64_t> numbers;
  const char* format;
  const char* grouping_separator;
  int grouping_size;
  const char* ordinal;
  const char* expected;
};

// Numbers take tokens in turn, and the last token and its separator repeat: 1 to 5 with '1.a.i'
// gives 1.b.iii, then iv and v. A format without a token serves as both prefix and suffix around
// decimals joined by dots, so '#-' turns 1 and 2 into '#-1.2#-'. Padding comes before grouping: 12
// with '0001' and size 1 gives 0,0,1,2. Grouping skips letters and also the plain digits that a
// Roman token falls back to.
TEST(FormatNumberList, MatchesReferenceProcessor) {
  const ListCase kCases[] = {
      {{}, "1", "", 0, "", ""},
      {{1,2,3}, "1", "", 0, "", "1.2.3"},
      {{}, "1.", "", 0, "", "."},
      {{5}, "(1)", "", 0, "", "(5)"},
      {{1,2,3,4,5}, "1.a.i", "", 0, "", "1.b.iii.iv.v"},
      {{1,2,3,4,5}, "[1-a]", "", 0, "", "[1-b-c-d-e]"},
      {{1,2}, "#1#2#", "", 0, "", "#1#2#"},
      {{1,2,3}, "#1#2#", "", 0, "", "#1#2#3#"},
      {{5}, "#-", "", 0, "", "#-5#-"},
      {{1,2}, "#-", "", 0, "", "#-1.2#-"},
      {{1,2}, " ", "", 0, "", " 1.2 "},
      {{5}, "", "", 0, "", "5"},
      {{1,2}, "1,", "", 0, "", "1.2,"},
      {{5,6}, "01/01", "", 0, "", "05/06"},
      {{3,2,1}, "Ww.w", "", 0, "", "Three.two.one"},
      {{1234567,12,123456789}, "1", ",", 3, "", "1,234,567.12.123,456,789"},
      {{1234567}, "1", ".", 2, "", "1.23.45.67"},
      {{1234567}, "1", ",", 0, "", "1234567"},
      {{1234567}, "1", "", 3, "", "1234567"},
      {{1234567}, "1", "", 0, "", "1234567"},
      {{12}, "0001", ",", 1, "", "0,0,1,2"},
      {{1234567}, "١", "  ", 3, "", "١  ٢٣٤  ٥٦٧"},
      {{1234567}, "i", ",", 3, "", "1234567"},
      {{1234567}, "a", ",", 3, "", "brfgi"},
      {{1,22}, "1.w", "", 0, "yes", "1st.twenty-second"},
  };
  for (const ListCase& c : kCases) {
    SCOPED_TRACE(std::string("format '") + c.format + "'");
    std::vector<Decimal> numbers;
    for (int64_t n : c.numbers) numbers.emplace_back(n);
    xslt::IntegerFormatOptions options;
    options.grouping_separator = c.grouping_separator;
    options.grouping_size = c.grouping_size;
    options.ordinal = c.ordinal;
    EXPECT_EQ(xslt::format_number_list(numbers, c.format, options), c.expected);
  }
}

TEST(FormatInteger, SingleLetterSequenceStaysBounded) {
  // "z" has no following letter, so its sequence is z, zz, zzz...; a huge number must
  // not produce a huge string.
  EXPECT_EQ(xslt::format_integer(Decimal(3), "z"), "zzz");
  // The int64_t makes the shift 64 bits wide; shifting a 32-bit int by 40 would be undefined. Two
  // to the power 40 is the expected 1099511627776.
  EXPECT_EQ(xslt::format_integer(Decimal(int64_t{1} << 40), "z"), "1099511627776");
}

}  // namespace
