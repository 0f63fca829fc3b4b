/*
 * Checks the results and error codes of arithmetic() and negate() on typed atomic values. The
 * table tests give operands as text: val() parses them, and run() applies the operator and folds
 * the outcome into one string, either type and value or a bare error code, so a single comparison
 * covers success and failure. The expected strings pin the result type as well as the value. The
 * XPath 1.0 and negation tests call the functions directly, because run() sets no compatibility
 * option and takes two operands.
 */
#include "xpath/arithmetic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xpath/casting.h"

namespace xpath {
namespace {

using T = AtomicType;
using Op = ArithmeticOp;

// A text that does not parse marks the test failed without stopping it, since gtest's ASSERT
// macros cannot be used in a function that returns a value. The default AtomicValue lets the row
// carry on, so a second failure in that row may only follow from the bad operand.
AtomicValue val(const char* text, T type) {
  auto v = parse_lexical(text, type);
  EXPECT_TRUE(v.ok()) << text;
  return v ? *v : AtomicValue();
}

// "xs:type value" of the result, or the error code.
std::string run(const AtomicValue& a, Op op, const AtomicValue& b, int implicit_tz = 0) {
  ArithmeticOptions options;
  options.implicit_timezone_minutes = implicit_tz;
  auto r = arithmetic(op, a, b, options);
  // A success has a space after the type name, so an expected string without a space stands for an
  // error.
  if (!r) return r.error().code;
  return std::string(type_local_name(r->type())) + " " + r->to_string();
}

TEST(Arithmetic, NumericPromotionAndErrors) {
  struct Case { const char* a; T ta; Op op; const char* b; T tb; const char* expected; };
  const T U = T::UntypedAtomic;
  // Integer division gives a decimal, while idiv cuts toward zero: 12.5 idiv 0.3 is 41.66..., so
  // 41. The result of mod takes the sign of the left operand: 5.5 mod -2 is 1.5. Dividing by zero
  // is an error for integers and decimals but gives INF or NaN once an operand is a double, except
  // that idiv fails there too. Untyped operands are cast to double, so bad text is a cast error
  // (FORG0001), where a string operand is a type error (XPTY0004).
  const std::vector<Case> cases = {
      {"2", T::Integer, Op::Add, "3", T::Short, "integer 5"},
      {"10", T::Integer, Op::Divide, "4", T::Integer, "decimal 2.5"},
      {"2", T::Integer, Op::Divide, "3", T::Integer, "decimal 0.666666666666666667"},
      {"1.5", T::Decimal, Op::Multiply, "2", T::Integer, "decimal 3"},
      {"1", T::Integer, Op::Add, "0.5", T::Double, "double 1.5"},
      {"1", T::Float, Op::Divide, "3", T::Integer, "float 0.33333334"},
      {"1", T::Float, Op::Add, "1", T::Double, "double 2"},
      {"0.1", U, Op::Add, "0.2", U, "double 0.30000000000000004"},
      {"523.20", U, Op::Add, "523.2", T::Decimal, "double 1046.4"},
      {"abc", U, Op::Add, "1", T::Integer, "FORG0001"},
      {"5", T::Integer, Op::IntegerDivide, "-2", T::Integer, "integer -2"},
      {"7", T::Integer, Op::IntegerDivide, "2.5", T::Double, "integer 2"},
      {"12.5", T::Decimal, Op::IntegerDivide, "0.3", T::Decimal, "integer 41"},
      {"1", T::Integer, Op::IntegerDivide, "0", T::Integer, "FOAR0001"},
      {"1", T::Double, Op::IntegerDivide, "0", T::Double, "FOAR0001"},
      {"INF", T::Double, Op::IntegerDivide, "2", T::Integer, "FOAR0002"},
      {"1", T::Integer, Op::Divide, "0", T::Integer, "FOAR0001"},
      {"1", T::Decimal, Op::Modulo, "0", T::Decimal, "FOAR0001"},
      {"1", T::Integer, Op::Divide, "0", T::Double, "double INF"},
      {"-1", T::Integer, Op::Divide, "0", T::Double, "double -INF"},
      {"0", T::Integer, Op::Divide, "0", T::Double, "double NaN"},
      {"-5", T::Integer, Op::Modulo, "2", T::Integer, "integer -1"},
      {"5.5", T::Decimal, Op::Modulo, "-2", T::Integer, "decimal 1.5"},
      {"-5.5", T::Double, Op::Modulo, "2", T::Integer, "double -1.5"},
      {"9223372036854775807", T::Integer, Op::Add, "1", T::Integer, "integer 9223372036854775808"},
      {"1", T::String, Op::Add, "1", T::Integer, "XPTY0004"},
      {"true", T::Boolean, Op::Add, "1", T::Integer, "XPTY0004"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run(val(c.a, c.ta), c.op, val(c.b, c.tb)), c.expected) << c.a << " op " << c.b;
}

TEST(Arithmetic, XPath1ModeConvertsEveryOperandToNumber) {
  ArithmeticOptions options;
  options.xpath1_compatible = true;
  // The string becomes NaN and the boolean 1, so the sum is NaN. Without the option a string or
  // boolean operand gives XPTY0004, as the table above shows.
  auto r = arithmetic(Op::Add, val("abc", T::String), val("true", T::Boolean), options);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->to_string(), "NaN");
  r = arithmetic(Op::Multiply, val("2", T::String), val("true", T::Boolean), options);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->to_string(), "2");
  // Integers and decimals become doubles too: no decimal division, no FOAR0001.
  r = arithmetic(Op::Divide, val("1", T::Integer), val("3", T::Integer), options);
  ASSERT_TRUE(r.ok());
  // The type is checked apart from the digits, because a decimal quotient would also begin with
  // 0.3333.
  EXPECT_EQ(r->type(), T::Double);
  EXPECT_EQ(r->to_string(), "0.3333333333333333");
  r = arithmetic(Op::Modulo, val("7", T::Integer), val("0", T::Decimal), options);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->to_string(), "NaN");
}

// Adding months keeps the day where it can and otherwise falls back to the last day of the month:
// 2023-01-31 plus 13 months lands in February 2024 and gives the 29th. Times wrap at midnight, so
// 23:30 plus 45 minutes is 00:15. A date moved by hours keeps only the day it lands on: one hour
// before 2024-01-01Z is 2023-12-31Z.
TEST(Arithmetic, DurationsDatesAndTimes) {
  struct Case { const char* a; T ta; Op op; const char* b; T tb; const char* expected; };
  const T YM = T::YearMonthDuration, DT = T::DayTimeDuration;
  // Scaled months round to the nearest whole month, with ties going up: 12 / 2.5 = 4.8 gives 5,
  // and -1 * 2.5 = -2.5 gives -2. Scaled seconds are cut toward zero after nine decimals, so -2 /
  // 3 gives -0.666666666. The last rows leave the value range: 3e9 months do not fit in 32 bits,
  // and a duration of 10^14 days is still readable but twice that is not. Overflow is FODT0001
  // when the result is a date and FODT0002 when it is a duration.
  const std::vector<Case> cases = {
      {"P1Y", YM, Op::Add, "P3M", YM, "yearMonthDuration P1Y3M"},
      {"PT20H", DT, Op::Add, "PT5H", DT, "dayTimeDuration P1DT1H"},
      {"P1Y", YM, Op::Add, "P1D", DT, "XPTY0004"},
      {"P1Y", YM, Op::Multiply, "1.5", T::Decimal, "yearMonthDuration P1Y6M"},
      {"-P1M", YM, Op::Multiply, "2.5", T::Decimal, "yearMonthDuration -P2M"},
      {"P1Y", YM, Op::Divide, "2.5", T::Double, "yearMonthDuration P5M"},
      {"P1Y", YM, Op::Divide, "P7M", YM, "decimal 1.71428571428571428571"},
      {"PT1H", DT, Op::Divide, "PT7M", DT, "decimal 8.57142857142857142857"},
      {"PT1S", DT, Op::Multiply, "0.7", T::Double, "dayTimeDuration PT0.7S"},
      {"PT3S", DT, Op::Divide, "0.7", T::Double, "dayTimeDuration PT4.285714285S"},
      {"-PT2S", DT, Op::Divide, "3", T::Integer, "dayTimeDuration -PT0.666666666S"},
      {"PT3S", DT, Op::Divide, "3", T::Integer, "dayTimeDuration PT0.999999999S"},  // via the reciprocal
      {"P10D", DT, Op::Divide, "0.3", T::Decimal, "dayTimeDuration P33DT8H"},
      {"PT1S", DT, Op::Multiply, "NaN", T::Double, "FOCA0005"},
      {"PT1S", DT, Op::Divide, "0", T::Double, "FODT0002"},
      {"3", T::Integer, Op::Multiply, "P1D", DT, "dayTimeDuration P3D"},
      {"3", T::Integer, Op::Divide, "P1D", DT, "XPTY0004"},
      {"2024-01-31", T::Date, Op::Subtract, "2024-01-01", T::Date, "dayTimeDuration P30D"},
      {"2024-02-29T12:00:00", T::DateTime, Op::Subtract, "2023-02-28T00:00:00Z", T::DateTime,
       "dayTimeDuration P366DT12H"},
      {"2024-01-31T10:00:00", T::DateTime, Op::Add, "P1M", YM, "dateTime 2024-02-29T10:00:00"},
      {"2024-03-31", T::Date, Op::Subtract, "P1M", YM, "date 2024-02-29"},
      {"2023-01-31", T::Date, Op::Add, "P13M", YM, "date 2024-02-29"},
      {"2024-01-01Z", T::Date, Op::Add, "-PT1H", DT, "date 2023-12-31Z"},
      {"2024-12-31T23:59:59.5", T::DateTime, Op::Add, "PT0.5S", DT, "dateTime 2025-01-01T00:00:00"},
      {"P1D", DT, Op::Add, "2024-02-28+05:00", T::Date, "date 2024-02-29+05:00"},
      {"23:30:00", T::Time, Op::Add, "PT45M", DT, "time 00:15:00"},
      {"00:10:00+01:00", T::Time, Op::Subtract, "PT20M", DT, "time 23:50:00+01:00"},
      {"10:00:00", T::Time, Op::Subtract, "09:15:30.5", T::Time, "dayTimeDuration PT44M29.5S"},
      {"0001-01-01", T::Date, Op::Subtract, "P1D", DT, "date 0000-12-31"},
      {"2024-01-01", T::Date, Op::Add, "P1Y", T::Duration, "XPTY0004"},
      {"2024-01-01", T::Date, Op::Add, "2024-01-01", T::Date, "XPTY0004"},
      {"2024-01-01", T::Date, Op::Add, "P100000000000000D", DT, "FODT0001"},
      {"P100000000000000D", DT, Op::Add, "P100000000000000D", DT, "FODT0002"},
      {"P1M", YM, Op::Multiply, "3e9", T::Double, "FODT0002"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(run(val(c.a, c.ta), c.op, val(c.b, c.tb)), c.expected) << c.a << " op " << c.b;
  // A value without a timezone is in the implicit one when subtracted from one with it.
  EXPECT_EQ(run(val("2024-01-01T12:00:00", T::DateTime), Op::Subtract, val("2024-01-01T12:00:00Z", T::DateTime), 60),
            "dayTimeDuration -PT1H");
}

TEST(Arithmetic, Negate) {
  // The result has to leave the operand's type, since an unsigned byte cannot hold -5.
  EXPECT_EQ(negate(val("5", T::UnsignedByte))->to_string(), "-5");
  EXPECT_EQ(negate(val("5", T::UnsignedByte))->type(), T::Integer);
  // Negation flips the sign bit. Computing 0 - x instead would give +0 here and lose the sign.
  EXPECT_EQ(negate(val("0", T::Double))->to_string(), "-0");
  EXPECT_EQ(negate(val("2", T::UntypedAtomic))->type(), T::Double);
  EXPECT_EQ(negate(val("P1D", T::DayTimeDuration)).error().code, "XPTY0004");
}

}  // namespace
}  // namespace xpath
