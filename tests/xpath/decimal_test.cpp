#include "xpath/decimal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xpath {
namespace {

Decimal dec(const char* s) {
  auto d = Decimal::parse_decimal(s);
  EXPECT_TRUE(d.has_value()) << s;
  return d ? *d : Decimal();
}

TEST(Decimal, LexicalFormsAndCanonicalStrings) {
  struct Case { const char* in; const char* out; };
  const std::vector<Case> cases = {
      {"-12.50", "-12.5"}, {"+3", "3"}, {".5", "0.5"}, {"5.", "5"}, {"000.000", "0"},
      {"-0", "0"}, {"-0.0010", "-0.001"}, {"123456789012345678901234567890.1", "123456789012345678901234567890.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(dec(c.in).to_string(), c.out) << c.in;
  for (const char* bad : {"", ".", "+", "1e3", "1.2.3", "+-1", " 1", "1 ", "0x1", "1,5"})
    EXPECT_FALSE(Decimal::parse_decimal(bad).has_value()) << bad;
  EXPECT_FALSE(Decimal::parse_integer("1.0").has_value());
  EXPECT_EQ(Decimal::parse_integer("-007")->to_string(), "-7");
}

TEST(Decimal, InvoiceSumsAreExact) {
  // Ten lines of 0.10 and the usual price * quantity products carry no binary error.
  Decimal total;
  for (int i = 0; i < 10; ++i) total = total + dec("0.10");
  EXPECT_EQ(total.to_string(), "1");
  EXPECT_EQ((dec("19.99") * Decimal(3) + dec("986.43")).to_string(), "1046.4");
  EXPECT_EQ((dec("1046.40") * dec("0.19")).to_string(), "198.816");
  EXPECT_EQ((dec("0.3") - dec("0.1") - dec("0.2")).to_string(), "0");
  EXPECT_LT(compare(dec("-0.01"), dec("0")), 0);
  EXPECT_EQ(compare(dec("2.50"), dec("2.5")), 0);
}

TEST(Decimal, DivisionMatchesReferenceScale) {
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
  for (const Case& c : cases)
    EXPECT_EQ(Decimal::divide(dec(c.a), dec(c.b), c.a_int, c.b_int).to_string(),
              Decimal::parse_decimal(c.quotient)->to_string())
        << c.a << " div " << c.b;
  EXPECT_EQ(Decimal::integer_divide(dec("-7.5"), dec("2")).to_string(), "-3");
  EXPECT_EQ(Decimal::modulo(dec("-7.5"), dec("2")).to_string(), "-1.5");
  EXPECT_EQ(Decimal::modulo(dec("7"), dec("-3")).to_string(), "1");
}

TEST(Decimal, Rounding) {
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
  EXPECT_EQ(dec("1.5").round(-2000000000).to_string(), "0");
  EXPECT_EQ(dec("-1.5").floor().to_string(), "-2");
  EXPECT_EQ(dec("-1.5").ceiling().to_string(), "-1");
  EXPECT_EQ(dec("7").floor().to_string(), "7");
}

TEST(Decimal, DoubleConversions) {
  EXPECT_EQ(Decimal::from_double(0.1).to_string(), "0.1000000000000000055511151231257827021181583404541015625");
  EXPECT_EQ(Decimal::from_double(-1e20).to_string(), "-100000000000000000000");
  EXPECT_EQ(dec("1046.40").to_double(), 1046.4);
  EXPECT_EQ(dec("0.1").to_double(), 0.1);
  EXPECT_TRUE(dec("9223372036854775807").fits_int64());
  EXPECT_FALSE(dec("9223372036854775808").fits_int64());
  EXPECT_EQ(dec("-12.9").to_int64(), -12);
}

}  // namespace
}  // namespace xpath
