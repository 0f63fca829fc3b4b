/*
 * Checks the ways of comparing atomic values: the strict value_compare, general_compare with its
 * conversions of untyped operands and its XPath 1.0 mode, and the equality, key and ordering
 * functions used for grouping and sorting. The two tables parse their operands with val() and turn
 * the outcome into true, false or an error code. The remaining tests call the functions directly,
 * mainly to pin where they part from value_compare, above all on NaN, and where equality keys must
 * agree with it, as on timezones.
 */
#include "xpath/comparison.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "xpath/casting.h"

namespace xpath {
namespace {

using T = AtomicType;

// The unnamed namespace keeps this helper local, so another test source linked into the same
// program can define its own val().
AtomicValue val(const char* text, T type) {
  auto v = parse_lexical(text, type);
  EXPECT_TRUE(v.ok()) << text;
  return v ? *v : AtomicValue();
}

// "true", "false" or the error code.
std::string outcome(const common::Result<bool>& r) { return r ? (*r ? "true" : "false") : r.error().code; }

TEST(ValueCompare, Table) {
  struct Case { const char* a; T ta; CompareOp op; const char* b; T tb; const char* expected; };
  // Numbers are compared in a common type: decimal 0.1 converted to double equals the double 0.1,
  // but float 0.1 keeps its coarser rounding when widened and does not. Some types have equality
  // without order: gYear and plain duration answer eq but give XPTY0004 for lt. Durations of
  // different subtypes may be equal, even when both are zero, but only two of the same subtype can
  // be ordered. Times are compared after applying their timezones, so 12:00:00-01:00 is 13:00 UTC
  // and comes after 12:00:00Z.
  const std::vector<Case> cases = {
      {"1", T::Integer, CompareOp::Eq, "1.0", T::Decimal, "true"},
      {"0.1", T::Decimal, CompareOp::Eq, "0.1", T::Double, "true"},
      {"0.1", T::Float, CompareOp::Eq, "0.1", T::Double, "false"},
      {"NaN", T::Double, CompareOp::Ne, "NaN", T::Double, "true"},
      {"NaN", T::Double, CompareOp::Ge, "1", T::Integer, "false"},
      {"-INF", T::Double, CompareOp::Lt, "-99999999999999999999", T::Integer, "true"},
      {"abc", T::String, CompareOp::Lt, "abd", T::String, "true"},
      {"Z", T::String, CompareOp::Lt, "a", T::String, "true"},           // codepoints, not a collation
      {"\xC3\xA9", T::String, CompareOp::Gt, "z", T::String, "true"},    // U+00E9 after z
      {"abc", T::UntypedAtomic, CompareOp::Eq, "abc", T::String, "true"},
      {"http://x", T::AnyURI, CompareOp::Eq, "http://x", T::String, "true"},
      {"1", T::String, CompareOp::Eq, "1", T::Integer, "XPTY0004"},
      {"false", T::Boolean, CompareOp::Lt, "true", T::Boolean, "true"},
      {"2024-01-01T00:00:00Z", T::DateTime, CompareOp::Eq, "2024-01-01T01:00:00+01:00", T::DateTime, "true"},
      {"12:00:00-01:00", T::Time, CompareOp::Gt, "12:00:00Z", T::Time, "true"},
      {"2024-01-01", T::Date, CompareOp::Lt, "2024-01-01T00:00:00", T::DateTime, "XPTY0004"},
      {"2024", T::GYear, CompareOp::Eq, "2024Z", T::GYear, "true"},
      {"2024", T::GYear, CompareOp::Lt, "2025", T::GYear, "XPTY0004"},
      {"P1Y", T::Duration, CompareOp::Eq, "P12M", T::YearMonthDuration, "true"},
      {"P1D", T::Duration, CompareOp::Eq, "PT24H", T::DayTimeDuration, "true"},
      {"P0M", T::YearMonthDuration, CompareOp::Eq, "PT0S", T::DayTimeDuration, "true"},
      {"P1M", T::YearMonthDuration, CompareOp::Lt, "P1Y", T::YearMonthDuration, "true"},
      {"P1M", T::YearMonthDuration, CompareOp::Lt, "P1D", T::DayTimeDuration, "XPTY0004"},
      {"P1M", T::Duration, CompareOp::Lt, "P2M", T::Duration, "XPTY0004"},
      {"0A", T::HexBinary, CompareOp::Eq, "0a", T::HexBinary, "true"},
      {"0A", T::HexBinary, CompareOp::Lt, "0B", T::HexBinary, "true"},
      {"0A", T::HexBinary, CompareOp::Eq, "Cg==", T::Base64Binary, "XPTY0004"},
  };
  CompareOptions options;
  for (const Case& c : cases)
    EXPECT_EQ(outcome(value_compare(val(c.a, c.ta), c.op, val(c.b, c.tb), options)), c.expected)
        << c.a << " vs " << c.b;
}

TEST(ValueCompare, ImplicitTimezoneAppliesToValuesWithoutOne) {
  CompareOptions plus_two;
  // With an offset of two hours the local 12:00 is 10:00 UTC and equals the other value. With the
  // default options it counts as 12:00 UTC and does not.
  plus_two.implicit_timezone_minutes = 120;
  AtomicValue local = val("2024-01-01T12:00:00", T::DateTime);
  AtomicValue utc = val("2024-01-01T10:00:00Z", T::DateTime);
  EXPECT_EQ(outcome(value_compare(local, CompareOp::Eq, utc, plus_two)), "true");
  EXPECT_EQ(outcome(value_compare(local, CompareOp::Eq, utc, CompareOptions{})), "false");
  // Keys have to apply the same timezone as eq, or grouping would separate values that compare
  // equal.
  EXPECT_EQ(equality_key(local, plus_two), equality_key(utc, plus_two));
}

TEST(GeneralCompare, UntypedOperandsTakeTheOtherType) {
  struct Case { const char* a; T ta; CompareOp op; const char* b; T tb; bool xpath1; const char* expected; };
  const T U = T::UntypedAtomic;
  // The other operand decides what an untyped one becomes. Against a number 10 is above 9, but
  // against a string or another untyped value the characters count and 10 sorts before 9. A failed
  // cast is an error, while under 1.0 rules abc turns into NaN and the test is just false. The 1.0
  // mode also splits its operators for two strings: eq compares characters, so 10 and 10.0 differ,
  // while lt converts both to numbers. Against a boolean, a non-empty string such as abc counts as
  // true.
  const std::vector<Case> cases = {
      {"10", U, CompareOp::Gt, "9", T::Integer, false, "true"},        // as numbers
      {"10", U, CompareOp::Gt, "9", U, false, "false"},                // both untyped: as strings
      {"10", U, CompareOp::Gt, "9", T::String, false, "false"},
      {" 1046.40 ", U, CompareOp::Eq, "1046.4", T::Decimal, false, "true"},
      {"abc", U, CompareOp::Eq, "1", T::Integer, false, "FORG0001"},
      {"P1D", U, CompareOp::Eq, "PT24H", T::DayTimeDuration, false, "true"},
      {"2024-01-01", U, CompareOp::Lt, "2024-01-02", T::Date, false, "true"},
      {"x", U, CompareOp::Eq, "2024-01-02", T::Date, false, "FORG0001"},
      {"a", U, CompareOp::Eq, "a", T::QName, false, "XPTY0117"},
      // Against strings the untyped characters count as they are, by codepoints.
      {" a", U, CompareOp::Eq, "a", T::String, false, "false"},
      {"b", U, CompareOp::Gt, "a", T::String, false, "true"},
      {"ab", U, CompareOp::Lt, "b", T::Token, false, "true"},
      {"\xC3\xA9", U, CompareOp::Gt, "z", U, false, "true"},
      {" a ", U, CompareOp::Eq, "a", T::AnyURI, false, "true"},  // the cast to anyURI collapses
      // XPath 1.0 rules: numbers win, booleans convert the other side, no cast errors.
      {"abc", U, CompareOp::Eq, "1", T::Integer, true, "false"},
      {"10", U, CompareOp::Gt, "9", U, true, "true"},
      {"10", T::String, CompareOp::Eq, "10.0", T::String, true, "false"},
      {"10", T::String, CompareOp::Lt, "9", T::String, true, "false"},  // order: as numbers
      {"10", U, CompareOp::Ne, "10", T::String, true, "false"},
      {"abc", T::String, CompareOp::Eq, "true", T::Boolean, true, "true"},
      {"0", T::Integer, CompareOp::Eq, "false", T::Boolean, true, "true"},
  };
  for (const Case& c : cases) {
    // Built anew for each row, so the 1.0 switch of one row cannot carry over to the next.
    CompareOptions options;
    options.xpath1_compatible = c.xpath1;
    // The suffix tells apart rows that differ only in mode, such as abc against 1, which is an
    // error in one and false in the other.
    EXPECT_EQ(outcome(general_compare(val(c.a, c.ta), c.op, val(c.b, c.tb), options)), c.expected)
        << c.a << " vs " << c.b << (c.xpath1 ? " (1.0)" : "");
  }
}

TEST(Equality, NaNAndKeysForGrouping) {
  CompareOptions options;
  AtomicValue nan = AtomicValue::make_double(NAN);
  // Grouping needs NaN to equal itself, or repeated NaNs would never fall into one group.
  // value_compare answers the opposite, with NaN ne NaN being true.
  EXPECT_TRUE(values_equal(nan, nan, options));
  // Types that cannot be compared count as unequal here, where value_compare gives XPTY0004.
  EXPECT_FALSE(values_equal(val("1", T::String), val("1", T::Integer), options));
  EXPECT_TRUE(values_equal(val("abc", T::UntypedAtomic), val("abc", T::String), options));
  // Equal numbers of different types share a key.
  const std::vector<AtomicValue> ones = {val("1", T::Integer), val("1.0", T::Decimal), val("1", T::Double),
                                         val("1", T::Float), val("1", T::UnsignedByte)};
  // Whatever the numeric type, the key depends on the value alone, so a lookup by key finds an
  // integer 1 when asked for a double 1.
  for (const AtomicValue& v : ones) EXPECT_EQ(equality_key(v, options), equality_key(ones[0], options));
  EXPECT_EQ(equality_key(val("0.1", T::Decimal), options), equality_key(val("0.1", T::Double), options));
  // Negative zero equals zero, so its sign must not reach the key.
  EXPECT_EQ(equality_key(val("-0", T::Double), options), equality_key(val("0", T::Integer), options));
  EXPECT_NE(equality_key(val("1", T::String), options), equality_key(val("1", T::Integer), options));
  // These two types are not comparable with eq, so their keys must stay apart whatever bytes they
  // hold.
  EXPECT_NE(equality_key(val("0A", T::HexBinary), options), equality_key(val("Cg==", T::Base64Binary), options));
}

TEST(CompareForOrder, SortsNaNFirstAndRefusesMixedTypes) {
  CompareOptions options;
  AtomicValue nan = AtomicValue::make_double(NAN);
  // The result is a sign: negative, zero or positive for before, same and after. NaN goes below
  // even -INF, which gives it a fixed place in a sort although lt and gt are both false for it.
  EXPECT_LT(*compare_for_order(nan, val("-INF", T::Double), options), 0);
  // Two NaNs must tie, because a sort needs an order in which no value comes before itself.
  EXPECT_EQ(*compare_for_order(nan, nan, options), 0);
  EXPECT_GT(*compare_for_order(val("b", T::UntypedAtomic), val("a", T::String), options), 0);
  // There is no order between numbers and strings, so the caller gets an error to handle instead
  // of an arbitrary sign.
  EXPECT_EQ(compare_for_order(val("1", T::Integer), val("a", T::String), options).error().code, "XPTY0004");
}

}  // namespace
}  // namespace xpath
