// format-date(), format-time() and format-dateTime(): components, modifiers, widths and
// errors, as tables of (value, picture, expected) taken from the reference processor.
#include "xslt/format_datetime.h"

#include <gtest/gtest.h>

#include <string>

#include "expected_outcome.h"
#include "xpath/casting.h"

namespace {

using xpath::AtomicType;
using xpath::AtomicValue;

// Runs date and time formatting over rows of a typed value, a picture and the outcome wanted. Each
// row's text is first parsed into a typed value, the formatter gets that value, and expect_outcome
// compares either the text or the error code. A text that does not parse is reported without
// ending the test, and a default-constructed value goes on in its place, so later rows still run.
// Two further tests call the formatter directly: one varies language and calendar, the other
// passes a value of the wrong type.
AtomicValue parse(AtomicType type, const char* lexical) {
  auto value = xpath::parse_lexical(lexical, type);
  EXPECT_TRUE(value.ok()) << lexical;
  return value.ok() ? value.value() : AtomicValue();
}

// Rows fill these fields by position, so their order must match the table. The type decides which
// components a picture may ask for: '[H]' gives 14 for the time 14:07:09.5 but fails with XTDE1350
// for an xs:date.
struct Case {
  AtomicType type;
  const char* value;
  const char* picture;
  const char* expected;  // "!CODE" for an error
};

// The week rows follow Monday weeks that belong to the year or month holding their Thursday.
// 2021-01-03 is a Sunday whose week has its Thursday on 31 December, the fifth in that month, so
// '[W]' is 53 and '[w]' is 5. 2024-03-05 gives '[w]' 1 because the week of 1 March has its
// Thursday on 29 February.
TEST(FormatDateTime, MatchesReferenceProcessor) {
  // Fractions are cut, not rounded: .1234567891 shows 123456 with '[f]', where rounding would end
  // in 7. A lone minimum width does not shorten: '[Y,2]' keeps 2024, while the maximum in
  // '[Y,2-2]' cuts it to 24. '[MNn,10]' fills March up to ten columns, hence the run of spaces in
  // that expected text. A missing timezone prints nothing for '[Z]' but J for '[ZZ]'. XTDE1350
  // marks a component the type lacks, XTDE1340 a malformed picture, such as '[M,3-2]' with its
  // minimum above its maximum.
  static const Case kCases[] = {
      {AtomicType::DateTime, "2024-03-05T14:07:09.1234+01:00", "[Y0001]-[M01]-[D01]T[H01]:[m01]:[s01].[f001][Z]", "2024-03-05T14:07:09.123+01:00"},
      {AtomicType::DateTime, "2023-12-31T23:59:59.5", "[Y0001]-[M01]-[D01]T[H01]:[m01]:[s01].[f001][Z]", "2023-12-31T23:59:59.500"},
      {AtomicType::DateTime, "2024-03-05T14:07:09.1234+01:00", "[FNn], [D1o] [MNn] [Y]", "Tuesday, 5th March 2024"},
      {AtomicType::DateTime, "2021-01-03T01:02:03", "[FNn], [D1o] [MNn] [Y]", "Sunday, 3rd January 2021"},
      {AtomicType::DateTime, "-0044-03-15T00:00:00Z", "[Y] [E]", "44 BC"},
      {AtomicType::DateTime, "2024-03-05T14:07:09Z", "[Y] [E] [C]", "2024 AD Gregorian"},
      {AtomicType::DateTime, "2024-03-05T14:07:09Z", "[[[Y]]] x]]y", "[2024] x]y"},
      {AtomicType::DateTime, "2024-03-05T14:07:09Z", "[ Y ]/[Y ,  2]/[ M01 ]", "2024/2024/03"},
      {AtomicType::DateTime, "2024-03-05T14:07:09Z", "[Y01] [Y001] [Y,2] [Y,2-2] [Y,*-2] [Y0,2] [Y#1] [Y#01] [Y0001,2-2] [Y01,4]", "24 024 2024 24 24 2024 24 24 0024 2024"},
      {AtomicType::DateTime, "0001-01-01T12:00:00-05:30", "[Y01] [Y,2] [Y,3-4] [Y0,2]", "01 01 001 01"},
      {AtomicType::DateTime, "2024-03-05T14:07:09Z", "[YI] [Yi] [Yw] [YWw] [Y1o] [YNn]", "MMXXIV mmxxiv two thousand and twenty four Two Thousand and Twenty Four 2024th "},
      {AtomicType::DateTime, "2024-03-05T14:07:09Z", "[M] [MN] [Mn] [MNn,3-3] [Mn,3] [MN,2-2] [MNn,*-3] [MNn,10] [MI] [Ma] [M1o] [Mw] [MA]", "3 MARCH march Mar march MAR Mar March      III c 3rd three C"},
      {AtomicType::DateTime, "2024-11-05T14:07:09Z", "[MNn,5-5] [MNn,2-10]", "Novem November"},
      {AtomicType::DateTime, "2024-03-15T14:07:09Z", "[D] [D01] [D1o] [Dwo] [DWwo] [D,2] [Dw] [Dt] [Dc] [Dwc]", "15 15 15th fifteenth Fifteenth 15 fifteen 15 q Fifteen"},
      {AtomicType::DateTime, "2024-03-05T14:07:09Z", "[d] [d001] [d1o] [W] [W01] [w]", "65 065 65th 10 10 1"},
      {AtomicType::DateTime, "2023-12-31T14:07:09Z", "[d] [W] [w]", "365 52 4"},
      {AtomicType::DateTime, "2021-01-03T14:07:09Z", "[d] [W] [w]", "3 53 5"},
      {AtomicType::DateTime, "2024-02-29T14:07:09Z", "[d] [W] [w]", "60 9 5"},
      {AtomicType::DateTime, "2024-01-01T10:00:00Z", "[F] [F1] [F01] [Fo] [Fn,3-3] [FN,2-2] [FNn,3-5] [FN,1-2] [FNn,10] [F1o]", "Monday 1 01 1 mon MO Mon M Monday     1st"},
      {AtomicType::DateTime, "2024-01-02T10:00:00Z", "[F] [F1] [Fn,3-3] [FN,2-2] [FNn,3-5] [FN,1-2] [FNn,*-4]", "Tuesday 2 tue TU Tues TU Tues"},
      {AtomicType::DateTime, "2024-01-04T10:00:00Z", "[F] [Fn,3-3] [FN,2-2] [FNn,3-5] [FN,1-2]", "Thursday thu TH Thurs TH"},
      {AtomicType::DateTime, "2024-01-06T10:00:00Z", "[F] [Fn,3-3] [FN,2-2] [FNn,3-5] [FN,1-2]", "Saturday sat SA Sat SA"},
      {AtomicType::DateTime, "2024-03-05T00:07:09Z", "[H] [H01] [h] [h01] [P] [PN] [PNn] [P,2-2] [P,1-1] [P,4] [Hw]", "0 00 12 12 a.m. A.M. A.M. am a a.m. zero"},
      {AtomicType::DateTime, "2024-03-05T12:00:00Z", "[H] [h] [P] [PN,*-2] [P,3-3]", "12 12 p.m. PM pm"},
      {AtomicType::DateTime, "2024-03-05T23:59:09Z", "[h] [P] [m] [m1] [s] [s1] [s,1-1] [s,3]", "11 p.m. 59 59 09 9 09 009"},
      {AtomicType::DateTime, "2024-03-05T23:59:09.1234567891Z", "[f] [f1] [f01] [f001] [f0001] [f,2-2] [f,3-5] [f1,3] [f9] [f001,*-2] [f#] [f01t]", "123456 123456 12 123 1234 12 12345 123456 123456 123 123456 12"},
      {AtomicType::DateTime, "2024-03-05T23:59:09.5Z", "[f] [f01] [f,3-5] [f1,3] [f001,*-2]", "5 50 500 500 500"},
      {AtomicType::DateTime, "2024-03-05T23:59:09", "[f] [f01] [Z]|[z]|[ZZ]", "0 00 ||J"},
      {AtomicType::DateTime, "2024-03-05T23:59:09+01:00", "[Z] [Z01:01] [Z0101] [Z01] [Z1] [Z0] [z] [z01:01] [z1] [ZZ] [Z,6] [ZI] [Z0:00] [Z01.01] [Z001]", "+01:00 +01:00 +0100 +01 +1 +1 GMT+01:00 GMT+01:00 GMT+1 A +01:00 +01:00 +1:00 +01.00 +100"},
      {AtomicType::DateTime, "2024-03-05T23:59:09-05:30", "[Z] [Z0101] [Z01] [Z1] [z1] [ZZ] [Z001] [Z0:00]", "-05:30 -0530 -05:30 -5:30 GMT-5:30 -05:30 -530 -5:30"},
      {AtomicType::DateTime, "2024-03-05T23:59:09-10:00", "[ZZ] [Z01t] [z]", "W -10 GMT-10:00"},
      {AtomicType::DateTime, "2024-03-05T23:59:09+14:00", "[ZZ] [Z0t]", "+14:00 +14"},
      {AtomicType::DateTime, "2024-03-05T23:59:09Z", "[Z] [Z01:01t] [Z0t] [z01t] [ZZ] [z]", "+00:00 Z Z Z Z GMT+00:00"},
      // Presentations that do not fit the component.
      {AtomicType::DateTime, "2024-03-05T14:07:09.1234+01:00", "[PI] [PA] [PWw] [P01] [P001] [P#1] [P#1,1-1] [P0001,2-3]", "DCCCXLVII p.m. p.m. pm pm p.m. p p.m."},
      {AtomicType::DateTime, "2024-03-05T14:07:09.1234+01:00", "[fI] [fA,3] [fn,1-3] [f#,2-*] [fo,3]", "123400 1234 1234 1234 1234"},
      {AtomicType::DateTime, "1999-12-31T00:00:00Z", "[Hi,2-*]|[FI,3-5]|[Hco,1]|[Yo]|[Hto]", "0 |V  |0th|1999|0th"},
      {AtomicType::DateTime, "2024-03-05T14:07:09.1234+01:00", "[f#1]", "!XTDE1340"},
      {AtomicType::Date, "2024-03-05", "[D] [MNn] [Y] [F] [W] [w] [E] [C] [Z]", "5 March 2024 Tuesday 10 1 AD Gregorian "},
      {AtomicType::Date, "-0044-03-15", "[FNn] [d] [W] [w]", "Thursday 75 11 3"},
      {AtomicType::Date, "-0001-12-31", "[FNn] [d] [W] [w]", "Friday 365 52 5"},
      {AtomicType::Date, "2024-03-05+02:00", "[Z] [z] [ZZ]", "+02:00 GMT+02:00 B"},
      {AtomicType::Time, "14:07:09.5", "[H]:[m]:[s].[f] [P] [h] [C] [Z]", "14:07:09.5 p.m. 2 Gregorian "},
      {AtomicType::Time, "00:00:00Z", "[H] [P] [h] [Z]", "0 a.m. 12 +00:00"},
      {AtomicType::Date, "2024-03-05", "[H]", "!XTDE1350"},
      {AtomicType::Date, "2024-03-05", "[m]", "!XTDE1350"},
      {AtomicType::Date, "2024-03-05", "[f]", "!XTDE1350"},
      {AtomicType::Date, "2024-03-05", "[P]", "!XTDE1350"},
      {AtomicType::Time, "14:07:09", "[Y]", "!XTDE1350"},
      {AtomicType::Time, "14:07:09", "[D]", "!XTDE1350"},
      {AtomicType::Time, "14:07:09", "[F]", "!XTDE1350"},
      {AtomicType::Time, "14:07:09", "[E]", "!XTDE1350"},
      {AtomicType::Time, "14:07:09", "[w]", "!XTDE1350"},
      {AtomicType::Date, "2024-03-05", "[Y", "!XTDE1340"},
      {AtomicType::Date, "2024-03-05", "[Y]]", "!XTDE1340"},
      {AtomicType::Date, "2024-03-05", "]", "!XTDE1340"},
      {AtomicType::Date, "2024-03-05", "[]", "!XTDE1340"},
      {AtomicType::Date, "2024-03-05", "[X]", "!XTDE1340"},
      {AtomicType::Date, "2024-03-05", "[y]", "!XTDE1340"},
      {AtomicType::Date, "2024-03-05", "[Y##]", "!XTDE1340"},
      {AtomicType::Date, "2024-03-05", "[M#]", "!XTDE1340"},
      {AtomicType::Date, "2024-03-05", "[M,3-2]", "!XTDE1340"},
      {AtomicType::Date, "2024-03-05", "[M,0]", "!XTDE1340"},
      {AtomicType::Date, "2024-03-05", "[M,2-]", "!XTDE1340"},
      {AtomicType::Date, "2024-03-05", "[M,-2]", "!XTDE1340"},
      {AtomicType::Date, "2024-03-05", "[MN,x]", "!XTDE1340"},
      {AtomicType::Date, "2024-03-05", "[MNn,0-3]", "!XTDE1340"},
  };
  // The rows hold only literals, so the conversion to typed values happens here, one row at a
  // time. An ASSERT inside expect_outcome returns from that helper alone, and the loop goes on to
  // the next row after a failure.
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.value) + " with '" + c.picture + "'");
    expect_outcome(xslt::format_date_time(parse(c.type, c.value), c.picture), c.expected);
  }
}

// An unsupported language or calendar is not an error: the text is formatted as for 'en' and 'AD',
// with a bracketed note in front. 'en-GB' counts as unsupported here and gets the note too. When
// both fall back, the calendar note comes before the language note.
TEST(FormatDateTime, UnsupportedLanguageAndCalendarFallBackWithPrefix) {
  const AtomicValue date = parse(AtomicType::Date, "2024-03-05");
  const char* picture = "[D] [MNn]";
  struct Arguments {
    std::optional<std::string_view> language;
    std::optional<std::string_view> calendar;
    const char* expected;
  };
  const Arguments kCases[] = {
      {std::nullopt, std::nullopt, "5 March"},
      {"en", std::nullopt, "5 March"},
      {"en-GB", std::nullopt, "[Language: en]5 March"},
      {"", "", "5 March"},  // empty strings stand for absent arguments
      {"de", std::nullopt, "[Language: en]5 March"},
      {std::nullopt, "AD", "5 March"},
      {std::nullopt, "ISO", "5 March"},
      {std::nullopt, "OS", "[Calendar: AD]5 March"},
      {std::nullopt, "Q{http://example.com/cal}lunar", "[Calendar: AD]5 March"},
      {"de", "OS", "[Calendar: AD][Language: en]5 March"},
  };
  // Unlike in the table test above, these ASSERTs stand in the test body, so the first row that
  // fails to format ends the whole test. value() is read only after ok() has been confirmed.
  for (const Arguments& a : kCases) {
    SCOPED_TRACE(a.expected);
    auto result = xslt::format_date_time(date, picture, a.language, a.calendar, "Europe/Paris");
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result.value(), a.expected);
  }
  // A calendar without a namespace that is not a known name gives XTDE1340, whether written bare
  // or as 'Q{}lunar', and so does a name whose brace is not closed. A name with a non-empty
  // namespace falls back with a note instead, as in the rows above.
  for (std::string_view calendar : {"XYZ", "Q{}lunar", "Q{lunar"}) {
    auto result = xslt::format_date_time(date, picture, std::nullopt, calendar);
    ASSERT_FALSE(result.ok()) << calendar;
    EXPECT_EQ(result.error().code, "XTDE1340");
  }
}

// The string looks like a date, yet it is not cast: the type of the value decides, and a string
// gives XPTY0004 even with a valid picture.
TEST(FormatDateTime, RejectsOtherTypes) {
  auto result = xslt::format_date_time(AtomicValue::make_string("2024-03-05"), "[Y]");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, "XPTY0004");
}

}  // namespace
