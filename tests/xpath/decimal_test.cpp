/*
 * Checks decimal arithmetic, parsing, rounding and conversion in two ways. Tables of literal cases
 * fix the expected strings, and a cross-check computes the same operations with GMP rationals over
 * pairs of values around the 64-bit limits. In the tables, text goes through dec() and comes back
 * through to_string(), so a failure there may lie in parsing or printing as well as in the
 * operation. The cross-check instead reads mantissa and scale through exact(), which leaves
 * printing out of most of its comparisons.
 */
#include "xpath/decimal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace xpath {
namespace {

// A failed parse is recorded without ending the test, and zero is returned so that the remaining
// cases still run.
Decimal dec(const char* s) {
  auto d = Decimal::parse_decimal(s);
  EXPECT_TRUE(d.has_value()) << s;
  return d ? *d : Decimal();
}

TEST(Decimal, LexicalFormsAndCanonicalStrings) {
  struct Case { const char* in; const char* out; };
  // The canonical form drops trailing zeros and a bare point, adds a leading zero before the point
  // and has no negative zero.
  const std::vector<Case> cases = {
      {"-12.50", "-12.5"}, {"+3", "3"}, {".5", "0.5"}, {"5.", "5"}, {"000.000", "0"},
      {"-0", "0"}, {"-0.0010", "-0.001"}, {"123456789012345678901234567890.1", "123456789012345678901234567890.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(dec(c.in).to_string(), c.out) << c.in;
  // Spaces are not trimmed, and exponents, hex digits and a comma are refused.
  for (const char* bad : {"", ".", "+", "1e3", "1.2.3", "+-1", " 1", "1 ", "0x1", "1,5"})
    EXPECT_FALSE(Decimal::parse_decimal(bad).has_value()) << bad;
  // An integer may not have a point, even when the fraction is zero.
  EXPECT_FALSE(Decimal::parse_integer("1.0").has_value());
  EXPECT_EQ(Decimal::parse_integer("-007")->to_string(), "-7");
}

TEST(Decimal, InvoiceSumsAreExact) {
  // Ten lines of 0.10 and the usual price * quantity products carry no binary error.
  Decimal total;
  for (int i = 0; i < 10; ++i) total = total + dec("0.10");
  EXPECT_EQ(total.to_string(), "1");
  // 59.97 + 986.43 is 1046.40, printed without the trailing zero.
  EXPECT_EQ((dec("19.99") * Decimal(3) + dec("986.43")).to_string(), "1046.4");
  EXPECT_EQ((dec("1046.40") * dec("0.19")).to_string(), "198.816");
  EXPECT_EQ((dec("0.3") - dec("0.1") - dec("0.2")).to_string(), "0");
  EXPECT_LT(compare(dec("-0.01"), dec("0")), 0);
  EXPECT_EQ(compare(dec("2.50"), dec("2.5")), 0);
}

TEST(Decimal, DivisionMatchesReferenceScale) {
  // The flags tell divide whether an operand is an integer, which the value cannot show: 700 and
  // 700.0 are equal. They affect the scale of the quotient, so 1 div 700.0 keeps 20 decimals where
  // 1 div 30 with two integers keeps 18.
  struct Case { const char* a; const char* b; bool a_int; bool b_int; const char* quotient; };
  const std::vector<Case> cases = {
      {"2", "3", true, true, "0.666666666666666667"},
      {"1", "3", true, true, "0.333333333333333333"},
      {"1", "30", true, true, "0.033333333333333333"},
      {"1.5", "7", false, true, "0.2142857142857142857"},
      {"1.25", "7", false, true, "0.17857142857142857143"},
      {"1", "2000000000000000000", true, true, "0.0000000000000000005"},
      {"1", "7000000000", true, true, "0.000000000142857142857142857"},
      {"1", "700", true, false, "0.00142857142857142857"},  // 700.0 written as a decimal
      {"1", "0.0000000000000000000007", true, false, "1428571428571428571428.571428571428571429"},
      {"1046.4", "1.19", false, false, "879.327731092436974790"},
      {"-2", "3", true, true, "-0.666666666666666667"},
  };
  // The expected text is parsed and printed as well, because 879.327731092436974790 ends in a zero
  // that the canonical form drops.
  for (const Case& c : cases)
    EXPECT_EQ(Decimal::divide(dec(c.a), dec(c.b), c.a_int, c.b_int).to_string(),
              Decimal::parse_decimal(c.quotient)->to_string())
        << c.a << " div " << c.b;
  // Integer division truncates toward zero and modulo takes the sign of the dividend: -7.5 = 2 *
  // -3 + -1.5. In the same way 7 = -3 * -2 + 1.
  EXPECT_EQ(Decimal::integer_divide(dec("-7.5"), dec("2")).to_string(), "-3");
  EXPECT_EQ(Decimal::modulo(dec("-7.5"), dec("2")).to_string(), "-1.5");
  EXPECT_EQ(Decimal::modulo(dec("7"), dec("-3")).to_string(), "1");
}

TEST(Decimal, Rounding) {
  // A negative precision rounds to the left of the point: 1250 at -2 is 12.5 hundreds, giving 1300
  // or 1200. Half up means toward positive infinity, so -2.5 becomes -2 and -1.255 becomes -1.25,
  // whereas half to even picks -1.26.
  struct Case { const char* in; int precision; const char* half_up; const char* half_even; };
  const std::vector<Case> cases = {
      {"2.5", 0, "3", "2"},         {"-2.5", 0, "-2", "-2"},     {"3.5", 0, "4", "4"},
      {"1.255", 2, "1.26", "1.26"}, {"-1.255", 2, "-1.25", "-1.26"}, {"1.245", 2, "1.25", "1.24"},
      {"1250", -2, "1300", "1200"}, {"12.3", 5, "12.3", "12.3"},  {"0.0004", 3, "0", "0"},
      {"98765", -9, "0", "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dec(c.in).round(c.precision).to_string(), c.half_up) << c.in << " " << c.precision;
    EXPECT_EQ(dec(c.in).round_half_to_even(c.precision).to_string(), c.half_even) << c.in << " " << c.precision;
  }
  // Extreme precisions answer at once instead of building huge powers of ten.
  EXPECT_EQ(dec("1.5").round(2000000000).to_string(), "1.5");
  // Every digit lies far below the rounding position, so the result is zero.
  EXPECT_EQ(dec("1.5").round(-2000000000).to_string(), "0");
  EXPECT_EQ(dec("-1.5").floor().to_string(), "-2");
  EXPECT_EQ(dec("-1.5").ceiling().to_string(), "-1");
  EXPECT_EQ(dec("7").floor().to_string(), "7");
}

TEST(Decimal, DoubleConversions) {
  // The conversion yields the exact binary value of the double, not the shortest decimal that
  // reads back to it.
  EXPECT_EQ(Decimal::from_double(0.1).to_string(), "0.1000000000000000055511151231257827021181583404541015625");
  EXPECT_EQ(Decimal::from_double(-1e20).to_string(), "-100000000000000000000");
  EXPECT_EQ(dec("1046.40").to_double(), 1046.4);
  EXPECT_EQ(dec("0.1").to_double(), 0.1);
  // 2^63 - 1 is the largest value that fits; the next integer does not.
  EXPECT_TRUE(dec("9223372036854775807").fits_int64());
  EXPECT_FALSE(dec("9223372036854775808").fits_int64());
  // The fraction is cut off toward zero, so -12.9 gives -12, not -13.
  EXPECT_EQ(dec("-12.9").to_int64(), -12);
}

// Values fitting a machine word take integer paths; larger ones go through GMP. The
// cases sit on both sides of each limit (18/19/20 digits, 2^63) and mix the two.
TEST(Decimal, LexicalFormsAtWordLimits) {
  struct Case { const char* in; const char* out; };
  // Zeros that do not count can push the digit count beyond a word although the value is small, so
  // long runs of them stand on both sides of the point here.
  const std::vector<Case> cases = {
      {"123456789012345678", "123456789012345678"},
      {"1234567890123456789", "1234567890123456789"},
      {"12345678901234567890", "12345678901234567890"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9223372036854775808"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"0.123456789012345678", "0.123456789012345678"},
      {"-0.1234567890123456789", "-0.1234567890123456789"},
      {"12345678901234567.80", "12345678901234567.8"},
      {"1234567890123456789.000", "1234567890123456789"},
      {"-0.00", "0"},
      {"+0.000", "0"},
      {"+.5", "0.5"},
      {"5.", "5"},
      {"-5.", "-5"},
      {"000123.4500", "123.45"},
      {"100", "100"},
      {"1000.000", "1000"},
      {"0000000000000000000000000000001.10", "1.1"},
      {"0.000000000000000000000000000001", "0.000000000000000000000000000001"},
      {"-000000000000000000000000000000.000000000000000000000000000000", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(dec(c.in).to_string(), c.out) << c.in;
  // The bad character or second point also comes after more digits than a word holds, so the check
  // must work for long input too.
  for (const char* bad : {"-", "+.", "1..", "..1", "12345678901234567890x", "1234567890123456789.1.2", "--1"})
    EXPECT_FALSE(Decimal::parse_decimal(bad).has_value()) << bad;
  EXPECT_EQ(Decimal::parse_integer("-0")->to_string(), "0");
  EXPECT_EQ(Decimal::parse_integer("00000000000000000000000012")->to_string(), "12");
  EXPECT_EQ(Decimal::parse_integer("-9223372036854775809")->to_string(), "-9223372036854775809");
  EXPECT_FALSE(Decimal::parse_integer("5.").has_value());
  EXPECT_FALSE(Decimal::parse_integer("123456789012345678901.").has_value());
}

// The value is the mantissa over 10^scale, so 12.5 with scale 1 is 125/10. GMP expects rationals
// in lowest terms for comparison, hence the canonicalize, which turns this into 25/2. The cast
// relies on a scale that is not negative.
mpq_class exact(const Decimal& d) {
  mpz_class unit;
  mpz_ui_pow_ui(unit.get_mpz_t(), 10, static_cast<unsigned long>(d.scale()));
  mpq_class q(d.mantissa(), unit);
  q.canonicalize();
  return q;
}

// Rounds toward negative infinity: -2.5 gives -3.
mpz_class floor_of(const mpq_class& q) {
  mpz_class r;
  mpz_fdiv_q(r.get_mpz_t(), q.get_num_mpz_t(), q.get_den_mpz_t());
  return r;
}

// Rounds toward zero: -2.5 gives -2.
mpz_class trunc_of(const mpq_class& q) {
  mpz_class r;
  mpz_tdiv_q(r.get_mpz_t(), q.get_num_mpz_t(), q.get_den_mpz_t());
  return r;
}

// GMP raises to unsigned powers only, so a negative n is built as a fraction: -3 gives 1/1000.
mpq_class power_of_ten(int n) {
  mpz_class p;
  mpz_ui_pow_ui(p.get_mpz_t(), 10, static_cast<unsigned long>(n < 0 ? -n : n));
  return n < 0 ? mpq_class(1, p) : mpq_class(p);
}

// Each operation against exact rational arithmetic, over pairs that cross the word limits.
TEST(Decimal, WordAndBigPathsAgreeWithExactArithmetic) {
  // The list holds both ends of the signed 64-bit range with their outer neighbours, 2^62, whose
  // double no longer fits, and fractions too long for a word.
  const std::vector<const char*> values = {
      "0", "1", "-1", "0.5", "-2.5", "12.345", "0.19", "3", "-7.5", "1046.40",
      "9223372036854775807", "-9223372036854775808", "9223372036854775808", "-9223372036854775809",
      "4611686018427387904", "-4611686018427387904.5", "0.000000000000000001", "1000000000000000000",
      "123456789012345678", "0.123456789012345678901", "99999999999999999999999.99",
      "0.00000000000000000001", "-3037000499.97605", "0.0000000000000000000000000000000007",
  };
  std::vector<Decimal> ds;
  for (const char* v : values) ds.push_back(dec(v));
  for (size_t i = 0; i < ds.size(); ++i) {
    const Decimal& a = ds[i];
    const mpq_class qa = exact(a);
    for (size_t j = 0; j < ds.size(); ++j) {
      const Decimal& b = ds[j];
      const mpq_class qb = exact(b);
      SCOPED_TRACE(std::string(values[i]) + " and " + values[j]);
      EXPECT_EQ(exact(a + b), qa + qb);
      EXPECT_EQ(exact(a - b), qa - qb);
      EXPECT_EQ(exact(a * b), qa * qb);
      // The sign of cmp is all GMP promises, so it is mapped to -1, 0 or 1, and compare must
      // return exactly these.
      EXPECT_EQ(compare(a, b), cmp(qa, qb) < 0 ? -1 : (cmp(qa, qb) > 0 ? 1 : 0));
      // Sums, products and comparisons are checked with zero too, but the quotients below need a
      // nonzero divisor.
      if (b.sign() == 0) continue;
      const mpz_class t = trunc_of(qa / qb);
      EXPECT_EQ(exact(Decimal::integer_divide(a, b)), mpq_class(t));
      EXPECT_EQ(exact(Decimal::modulo(a, b)), qa - qb * t);
      // Half down at 20 digits: only a remainder above one half moves away from zero.
      const mpq_class scaled = qa / qb * power_of_ten(20);
      mpz_class q = trunc_of(scaled);
      mpq_class rest = scaled - q;
      // rest carries the sign of the quotient, so adding sgn(rest) moves away from zero. For 0.5
      // and 3 the scaled quotient is 16666666666666666666 and 2/3, so the last digit becomes 7;
      // for 1 and 3 the rest is 1/3 and nothing changes.
      if (abs(rest) > mpq_class(1, 2)) q += sgn(rest);
      EXPECT_EQ(exact(Decimal::divide_to_scale(a, b, 20)), q * power_of_ten(-20));
    }
    SCOPED_TRACE(values[i]);
    for (int precision : {-20, -3, 0, 1, 2, 17, 19}) {
      // Scaling moves the rounding position to the units, so plain integer rounding gives the
      // expected value, which is scaled back afterwards.
      const mpq_class scaled = qa * power_of_ten(precision);
      const mpz_class low = floor_of(scaled);
      const mpq_class rest = scaled - low;
      // Adding one half and taking the floor sends ties upward: -2.5 gives floor(-2) = -2.
      const mpz_class half_up = floor_of(scaled + mpq_class(1, 2));
      // rest is measured up from the floor, so it lies in [0, 1) for negative values too. -2.5 has
      // floor -3 and rest 1/2; -3 is odd, so the result is -2. -7.5 has the even floor -8 and
      // stays there.
      const mpz_class half_even =
          rest > mpq_class(1, 2) || (rest == mpq_class(1, 2) && mpz_odd_p(low.get_mpz_t())) ? low + 1 : low;
      EXPECT_EQ(exact(a.round(precision)), half_up * power_of_ten(-precision)) << precision;
      EXPECT_EQ(exact(a.round_half_to_even(precision)), half_even * power_of_ten(-precision)) << precision;
      if (precision >= 0)
        EXPECT_EQ(exact(a.truncate(precision)), trunc_of(scaled) * power_of_ten(-precision)) << precision;
    }
    EXPECT_EQ(exact(a.floor()), mpq_class(floor_of(qa)));
    // The ceiling is the negated floor of the negated value: for -2.5 the floor of 2.5 is 2,
    // giving -2.
    EXPECT_EQ(exact(a.ceiling()), mpq_class(-floor_of(-qa)));
    EXPECT_EQ(a.to_double(), std::strtod(values[i], nullptr));
    const mpz_class whole = trunc_of(qa);
    // The limit applies to the whole part, so a fraction does not matter. Using GMP's long
    // functions as the reference presumes a 64-bit long.
    EXPECT_EQ(a.fits_int64(), mpz_fits_slong_p(whole.get_mpz_t()) != 0);
    if (a.fits_int64()) EXPECT_EQ(a.to_int64(), whole.get_si());
    // The canonical string reads back to the same value and has no trailing zeros.
    std::string text = a.to_string();
    EXPECT_EQ(exact(dec(text.c_str())), qa);
    if (text.find('.') != std::string::npos) EXPECT_NE(text.back(), '0');
  }
}

TEST(Decimal, SumsCrossingTwoToTheSixtyThree) {
  Decimal total;
  // Four times 2^62 is 2^64 and the quarters add up to 1, so the total is 18446744073709551617.
  for (int i = 0; i < 4; ++i) total = total + dec("4611686018427387904.25");  // 2^62 + 0.25
  EXPECT_EQ(total.to_string(), "18446744073709551617");
  EXPECT_EQ((total - dec("18446744073709551616.5")).to_string(), "0.5");
  EXPECT_EQ((dec("9223372036854775807") + Decimal(1)).to_string(), "9223372036854775808");
  EXPECT_EQ((dec("-9223372036854775808") - Decimal(1)).to_string(), "-9223372036854775809");
  // Negating the smallest 64-bit integer gives 2^63, which has no place in a signed word.
  EXPECT_EQ((dec("-9223372036854775808") * Decimal(-1)).to_string(), "9223372036854775808");
  EXPECT_EQ((dec("3037000499.97605") * dec("3037000499.97605")).to_string(), "9223372036854777676.0505736025");
  // Leaving the big range again gives back a plain value.
  EXPECT_EQ((dec("9223372036854775808") - dec("9223372036854775807.5")).to_string(), "0.5");
}

}  // namespace
}  // namespace xpath
