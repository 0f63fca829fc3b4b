/*
 * Checks how numbers are written as text and how values are read and cast between the atomic
 * types. The formatting test calls the number writers directly. The cast table goes through
 * cast(), which first reads the text as a source type and then casts that value, so a row can
 * start from untyped text or from a typed value. Double literals are compared with the C library's
 * strtod, and QNames have their own test because reading them needs a prefix resolver.
 */
#include "xpath/casting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace xpath {
namespace {

using T = AtomicType;

TEST(DoubleFormatting, CanonicalForms) {
  struct Case { double in; const char* out; };
  // Plain notation covers magnitudes from 0.000001 up to, but not including, one million:
  // 999999.9999 stays plain, while 1e6 becomes 1.0E6 and 1.2e-7 becomes 1.2E-7. A whole number has
  // no fraction in plain form, but the mantissa before an E keeps at least one decimal, hence 1
  // but 1.0E21.
  const std::vector<Case> cases = {
      {1046.4000000000014, "1046.4000000000015"}, {0.1 + 0.2, "0.30000000000000004"},
      {0.1, "0.1"}, {1, "1"}, {-0.0, "-0"}, {0, "0"}, {123456.7, "123456.7"},
      {999999.9999, "999999.9999"}, {1e6, "1.0E6"}, {1e-6, "0.000001"}, {1.2e-7, "1.2E-7"},
      {12345678901234567890.0, "1.2345678901234567E19"}, {-1.5e-7, "-1.5E-7"}, {1e21, "1.0E21"},
      {INFINITY, "INF"}, {-INFINITY, "-INF"}, {NAN, "NaN"},
      // Large values: a decimal exactly on the half-ulp boundary is refused, ties go to
      // the lower candidate, and a boundary at a power of ten gives a leading zero.
      {8.24155723412e18, "8.241557234119999E18"}, {913325263006061.8, "9.133252630060617E14"},
      {1e23, "0.9999999999999999E23"}, {9.999999999999999e24, "9.999999999999999E24"},
  };
  for (const Case& c : cases) EXPECT_EQ(double_to_string(c.in), c.out) << c.out;
  EXPECT_EQ(float_to_string(0.1f), "0.1");
  // The nearest float is 123456792, and eight digits are enough to tell it from its neighbours.
  EXPECT_EQ(float_to_string(123456789.0f), "1.2345679E8");
  EXPECT_EQ(float_to_string(3.4028235e38f), "3.4028235E38");
  // The float holds 53282.9375 exactly, midway between the eight-digit candidates 53282.937 and
  // 53282.938, and the lower one wins.
  EXPECT_EQ(float_to_string(53282.9375f), "53282.937");
  // Floats of this size are 32 apart. The shorter 4.51122E8 is 451122000, exactly 16 away and so
  // on the boundary, and is refused. Of the next longer candidates 451121980 is closer than
  // 451121990.
  EXPECT_EQ(float_to_string(451121984.0f), "4.5112198E8");
}

// Casts `text` (first read as `source`) to `target`; the canonical result or the error code.
std::string cast(const char* text, T source, T target) {
  // A failure to read the source text gets a prefix, so a row that expects FORG0001 from the cast
  // cannot pass because its own input was malformed.
  auto from = parse_lexical(text, source);
  if (!from) return "source " + from.error().code;
  auto r = cast_atomic(*from, target);
  return r ? r->to_string() : r.error().code;
}

TEST(Casting, Table) {
  struct Case { const char* text; T source; T target; const char* expected; };
  const T U = T::UntypedAtomic;
  // The same characters can fare differently by source type. Untyped P1Y is not a valid
  // dayTimeDuration, but a yearMonthDuration of P1Y casts to PT0S because the months are dropped.
  // Untyped 1.0 is no integer, yet the double -3.9 is cut to -3. The duration limits follow from
  // the counts behind them: 178956970 years are 2147483640 months and fit in 32 bits, one year
  // more does not; 106751991167301 days are 9223372036854806400 seconds, just above the signed
  // 64-bit maximum. The first overflow reports FORG0001, the second FODT0002.
  const std::vector<Case> cases = {
      // From untyped text, with whitespace collapsed where the type says so.
      {" 1e3 ", U, T::Double, "1000"}, {"-0", U, T::Double, "-0"}, {".5E-10", U, T::Double, "5.0E-11"},
      {"+INF", U, T::Double, "INF"}, {"1e400", U, T::Double, "INF"}, {"inf", U, T::Double, "FORG0001"},
      {"1.", U, T::Double, "1"}, {"e5", U, T::Double, "FORG0001"}, {"1e", U, T::Double, "FORG0001"},
      {" 1 ", U, T::Boolean, "true"}, {"yes", U, T::Boolean, "FORG0001"},
      {"2147483647", U, T::Int, "2147483647"}, {"2147483648", U, T::Int, "FORG0001"},
      {"-1", U, T::NonNegativeInteger, "FORG0001"}, {"0", U, T::PositiveInteger, "FORG0001"},
      {"256", U, T::UnsignedByte, "FORG0001"}, {"1.0", U, T::Integer, "FORG0001"},
      {"  a   b  ", U, T::Token, "a b"}, {"a\tb", U, T::NormalizedString, "a b"},
      {"en-US", U, T::Language, "en-US"}, {"abcdefghi-x", U, T::Language, "FORG0001"}, {"en-", U, T::Language, "FORG0001"},
      {"a:b", U, T::NCName, "FORG0001"}, {"a:b", U, T::Name, "a:b"}, {"1a", U, T::Name, "FORG0001"},
      {"1a", U, T::NMTOKEN, "1a"}, {"a b", U, T::NMTOKEN, "FORG0001"},
      {"-P1DT2H", U, T::Duration, "-P1DT2H"}, {"PT36H", U, T::DayTimeDuration, "P1DT12H"},
      {"P25M", U, T::YearMonthDuration, "P2Y1M"}, {"PT0S", U, T::Duration, "PT0S"},
      {"P", U, T::Duration, "FORG0001"}, {"PT", U, T::Duration, "FORG0001"},
      {"P1Y", U, T::DayTimeDuration, "FORG0001"}, {"P1D", U, T::YearMonthDuration, "FORG0001"},
      {"P1M2Y", U, T::Duration, "FORG0001"}, {"P1.5D", U, T::Duration, "FORG0001"},
      {"PT1.50S", U, T::Duration, "PT1.5S"}, {"P178956970Y", U, T::YearMonthDuration, "P178956970Y"},
      {"P178956971Y", U, T::YearMonthDuration, "FORG0001"}, {"P106751991167301D", U, T::DayTimeDuration, "FODT0002"},
      {"2147483648-01-01", U, T::Date, "FODT0001"},
      {"2024-02-29Z", U, T::Date, "2024-02-29Z"}, {"2023-02-29", U, T::Date, "FORG0001"},
      {"2000-01-01T24:00:00", U, T::DateTime, "2000-01-02T00:00:00"},
      {"24:00:00", U, T::Time, "00:00:00"}, {"24:00:01", U, T::Time, "FORG0001"},
      {"23:59:59.9990-05:00", U, T::Time, "23:59:59.999-05:00"}, {"12:00:00+14:01", U, T::Time, "FORG0001"},
      {"--02-29", U, T::GMonthDay, "--02-29"}, {"---31", U, T::GDay, "---31"}, {"2024", U, T::GYear, "2024"},
      {"24-01-01", U, T::Date, "FORG0001"}, {"-0044-03-15", U, T::Date, "-0044-03-15"},
      {"0aFF", U, T::HexBinary, "0AFF"}, {"0aF", U, T::HexBinary, "FORG0001"},
      {"AQID", U, T::Base64Binary, "AQID"}, {"AQI=", U, T::Base64Binary, "AQI="},
      {"AQJ=", U, T::Base64Binary, "FORG0001"}, {"AQ=D", U, T::Base64Binary, "FORG0001"},
      // Between value spaces.
      {"-3.9e0", T::Double, T::Integer, "-3"}, {"1e-7", T::Double, T::Decimal,
       "0.0000000999999999999999954748111825886258685613938723690807819366455078125"},
      {"INF", T::Double, T::Decimal, "FOCA0002"}, {"NaN", T::Double, T::Integer, "FOCA0002"},
      {"1e40", T::Double, T::Float, "INF"}, {"0.1", T::Decimal, T::Double, "0.1"},
      {"300", T::Integer, T::Byte, "FORG0001"}, {"NaN", T::Double, T::Boolean, "false"},
      {"true", T::Boolean, T::Decimal, "1"}, {"0.0", T::Decimal, T::Boolean, "false"},
      {"2024-01-31T23:00:00+01:00", T::DateTime, T::Date, "2024-01-31+01:00"},
      {"2024-01-31", T::Date, T::GYearMonth, "2024-01"}, {"2024-01-31+02:00", T::Date, T::DateTime,
       "2024-01-31T00:00:00+02:00"}, {"2024-01-31", T::Date, T::Time, "XPTY0004"},
      {"12:00:00", T::Time, T::Date, "XPTY0004"}, {"P1Y2M3D", T::Duration, T::YearMonthDuration, "P1Y2M"},
      {"P1D", T::DayTimeDuration, T::Duration, "P1D"}, {"P1Y", T::YearMonthDuration, T::DayTimeDuration, "PT0S"},
      {"AQID", T::Base64Binary, T::HexBinary, "010203"}, {"1", T::Integer, T::AnyURI, "XPTY0004"},
      {"1", T::Integer, T::Date, "XPTY0004"}, {"2024", T::GYear, T::Date, "XPTY0004"},
      {"5", T::Integer, T::Token, "5"}, {"P1D", T::Duration, T::Boolean, "XPTY0004"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cast(c.text, c.source, c.target), c.expected)
        << c.text << " as xs:" << type_local_name(c.source) << " -> xs:" << type_local_name(c.target);
}

// Every double literal reads to the same bits strtod gives, at the rounding boundaries
// and through overflow and underflow.
TEST(Casting, DoubleLiteralsReadAsStrtodReadsThem) {
  // Several of these sit on or beside a rounding tie. 9007199254740993 is 2^53 + 1, midway between
  // two doubles, and goes to the even one, 9007199254740992. The two long literals starting with
  // 1.000 are 1 + 2^-53 and a value just below it, and both read as 1. The pair near 2.47e-324
  // lies on either side of half the smallest double, so one becomes zero and the other does not. A
  // reader that drops trailing digits can miss such cases.
  for (const char* text :
       {"0", "-0", "+0.0", "-0.0e5", "1", "+1.5", "-2.", ".5", "100.00", "1046.40", "0.1", "0.3",
        "9007199254740993", "9007199254740992.5", "2.2250738585072011e-308",
        "2.2250738585072014E-308", "4.9e-324", "2.4703282292062327e-324", "2.4703282292062328e-324",
        "1e-400", "-1e-400", "1.7976931348623157e308", "1.7976931348623158e308", "1.8e308",
        "-1e400", "123456789012345678901234567890e-10", "0.000000000000000000000000000001e30",
        "1.00000000000000011102230246251565404236316680908203125",
        "1.00000000000000011102230246251565404236316680908203124", "+1E+2", "7E-1"}) {
    auto v = parse_lexical(text, T::Double);
    ASSERT_TRUE(v.ok()) << text;
    double expected = std::strtod(text, nullptr);
    // The sign is compared on its own because -0 == 0 is true, so the check below would accept a
    // lost sign for -0 or -1e-400.
    EXPECT_EQ(std::signbit(v->dbl()), std::signbit(expected)) << text;
    EXPECT_EQ(v->dbl(), expected) << text;
  }
  // strtod cannot serve as the reference here: it takes 0x10, inf and +NaN, and reads the leading
  // 1 of 1e or 1_0. The XML Schema form has to match the whole text, and INF may carry a sign but
  // NaN may not.
  for (const char* bad : {"+", "-.", "1e", "1e+", "++1", "1.5.", "0x10", "inf", "+NaN", "1_0"})
    EXPECT_FALSE(parse_lexical(bad, T::Double).ok()) << bad;
}

TEST(Casting, QNamesNeedTheResolver) {
  // An empty prefix is looked up like the others and yields the default namespace. Returning
  // nullopt means the prefix is unbound, which becomes FONS0004 below.
  PrefixResolver resolver = [](std::string_view prefix) -> std::optional<std::string> {
    if (prefix == "cbc") return std::string("urn:cbc");
    if (prefix.empty()) return std::string("urn:default");
    return std::nullopt;
  };
  auto q = parse_lexical(" cbc:ID ", T::QName, &resolver);
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->to_string(), "cbc:ID");
  // The QName holds its namespace as an id in the name pool, so the text has to be fetched from
  // there.
  EXPECT_EQ(xml::name_pool().str(q->qname().ns_uri), "urn:cbc");
  auto unprefixed = parse_lexical("ID", T::QName, &resolver);
  ASSERT_TRUE(unprefixed.ok());
  EXPECT_EQ(xml::name_pool().str(unprefixed->qname().ns_uri), "urn:default");
  EXPECT_EQ(parse_lexical("x:ID", T::QName, &resolver).error().code, "FONS0004");
  // The resolver has an answer for a name without a prefix, so this failure comes from the name
  // itself, which may not start with a digit.
  EXPECT_EQ(parse_lexical("1x", T::QName, &resolver).error().code, "FORG0001");
  // Neither call passes a resolver. An integer fails by its type, and NOTATION is refused as a
  // target with a code of its own.
  EXPECT_EQ(cast_atomic(AtomicValue::make_integer(1), T::QName).error().code, "XPTY0004");
  EXPECT_EQ(cast_atomic(AtomicValue::make_untyped("a"), T::NOTATION).error().code, "XPST0080");
}

}  // namespace
}  // namespace xpath
