/*
 * Converts text and typed values to the built-in atomic types and writes binary floating-point
 * numbers in canonical form. Text goes through parse_lexical, which deals with whitespace and
 * picks a parser for the target; typed values go through cast_atomic, which hands string sources
 * to that same parser and converts other sources between value spaces. Failures come back as a
 * Result holding an XPath error code, or as nullopt from the number helpers. The order of tests in
 * both dispatchers matters, since later branches rely on earlier ones having taken certain types
 * out.
 */
#include "xpath/casting.h"

#include "common/whitespace.h"
#include "xpath/functions/name_chars.h"
#include "xpath/functions/utf8.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <type_traits>
#include <vector>

#include <gmpxx.h>

namespace xpath {

namespace {

using common::make_error;
using common::Result;
using common::is_xml_whitespace;
using common::normalize_space;
using common::trim_xml_whitespace;

// At most the first 100 bytes of the text are quoted, so a huge value does not end up whole in the
// message.
common::Error invalid(std::string_view text, AtomicType t) {
  return make_error("FORG0001", "invalid value for xs:" + std::string(type_local_name(t)) + ": \"" +
                                    std::string(text.substr(0, 100)) + "\"");
}

// Depends on the pair of types alone, whatever the value, unlike FORG0001 above.
common::Error not_castable(AtomicType from, AtomicType to) {
  return make_error("XPTY0004", "cannot cast xs:" + std::string(type_local_name(from)) + " to xs:" +
                                    std::string(type_local_name(to)));
}

// ---- Shortest round-trip formatting of binary floating point -------------------------

// Decimal digits and exponent of the shortest representation: value = 0.DIGITS * 10^point.
struct ShortestDigits {
  std::string digits;
  // May be negative or exceed the number of digits: 12.5 is "125" with point 2, 0.05 is "5" with
  // point -1, and 1500 is "15" with point 4.
  int point = 0;
  bool negative = false;
  // Written as 0.DIGITS E point: the reference processor's form when the upper bound of
  // the value's interval is exactly a power of ten ("0.9999999999999999E23").
  bool leading_zero = false;
};

// Without a precision, to_chars yields the fewest digits that read back as the same F. The value
// must be finite, because the code expects an exponent after an 'e'.
template <class F>
ShortestDigits shortest_digits(F value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  ShortestDigits out;
  if (!s.empty() && s[0] == '-') {
    out.negative = true;
    s.remove_prefix(1);
  }
  size_t e = s.find('e');
  std::string_view mantissa = s.substr(0, e);
  int exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
  for (char c : mantissa)
    if (c != '.') out.digits += c;
  while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
  // Scientific form has one digit before the point and this struct has none, so the exponent goes
  // up by one: 1.25e+01 becomes 0.125 * 10^2.
  out.point = exponent + 1;
  return out;
}

// Exact at any size. The exponent is unsigned, so callers clamp negative powers to zero first.
mpz_class pow10(unsigned long n) {
  mpz_class r;
  mpz_ui_pow_ui(r.get_mpz_t(), 10, n);
  return r;
}

// Shortest digits of a value of at least one as the reference processor picks them: a candidate must lie strictly inside the half-ulp
// interval around the value (a decimal exactly on the boundary is refused even where
// round-half-even reading would give the value back), and of two candidates equally
// close the lower wins. Elsewhere this agrees with the usual shortest form.
template <class F>
ShortestDigits reference_digits_above_one(F value) {
  constexpr int kPrecision = std::numeric_limits<F>::digits;  // 53 or 24
  constexpr int kMaxDigits = std::numeric_limits<F>::max_digits10;
  ShortestDigits out;
  out.negative = value < 0;
  int exponent = 0;
  F fraction = std::frexp(std::fabs(value), &exponent);
  // frexp gives a fraction in [0.5, 1), so scaling by 2^kPrecision makes f an integer of exactly
  // kPrecision bits and nothing is rounded. For 1.5f the fraction is 0.75, f is 12582912 and e is
  // 1 - 24 = -23.
  mpz_class f(static_cast<double>(std::ldexp(fraction, kPrecision)));
  int e = exponent - kPrecision;  // |value| = f * 2^e
  // Everything times 2^t, so that quarter ulps are integers.
  int t = std::max(0, 2 - e);
  // The choice of t makes e + t at least 2, which keeps both shifts non-negative. For 1.5f, t is
  // 25, so an ulp is 4 units here, half of it 2 and a quarter 1.
  mpz_class v = f;
  v <<= static_cast<mp_bitcnt_t>(e + t);
  mpz_class half_up = 1;
  half_up <<= static_cast<mp_bitcnt_t>(e + t - 1);
  // At a power of two the neighbour below is half as far away as the one above, so the lower side
  // of the interval shrinks to a quarter ulp.
  bool power_of_two = f == (mpz_class(1) << (kPrecision - 1));
  mpz_class half_down = power_of_two ? mpz_class(half_up / 2) : half_up;
  // k becomes the number of decimal digits before the point. This is why the value must be at
  // least one: a zero integer part would not tell where the leading digit stands.
  mpz_class integer_part = v >> static_cast<mp_bitcnt_t>(t);
  int k = static_cast<int>(mpz_sizeinbase(integer_part.get_mpz_t(), 10));
  // mpz_sizeinbase may report one digit too many for base 10.
  if (integer_part < pow10(static_cast<unsigned long>(k - 1))) --k;
  // Starts with one significant digit and adds one at a time, so the first candidate that fits is
  // the shortest. q is the power of ten of the last digit; a negative q moves to the other side as
  // w, which keeps everything in integers. For 1.5f, n = 1 offers 1 and 2, both far outside the
  // interval; n = 2 gives q = -1, w = 10 and the exact candidate 15.
  for (int n = 1; n <= kMaxDigits; ++n) {
    int q = k - n;
    mpz_class w = pow10(static_cast<unsigned long>(std::max(0, -q)));
    mpz_class unit = pow10(static_cast<unsigned long>(std::max(0, q)));
    unit <<= static_cast<mp_bitcnt_t>(t);
    mpz_class target = v * w;
    mpz_class low_candidate = target / unit;
    mpz_class below = target - low_candidate * unit;
    mpz_class above = unit - below;
    // below and above carry the factor w from target, so the half widths need it too.
    bool low_ok = below < half_down * w;
    bool high_ok = above < half_up * w;
    if (!low_ok && !high_ok) continue;
    mpz_class chosen = (low_ok && (!high_ok || below <= above)) ? low_candidate : mpz_class(low_candidate + 1);
    // The double nearest 1E23 is 99999999999999991611392, and half an ulp (8388608) more is
    // exactly 10^23. That candidate lies on the boundary and is refused, so sixteen nines are
    // chosen with point 16 + 7 = 23, and this flag selects the leading-zero form.
    out.leading_zero = v + half_up == (pow10(static_cast<unsigned long>(k)) << static_cast<mp_bitcnt_t>(t));
    out.digits = chosen.get_str();
    // The length comes from the chosen number and not from n, because adding one can carry: 9
    // turned into 10 has two digits. It has to be read before the trailing zeros are dropped.
    out.point = static_cast<int>(out.digits.size()) + q;
    while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
    return out;
  }
  // Fallback for when no candidate of up to max_digits10 digits lies inside the interval.
  return shortest_digits(value);
}

// Uses plain decimal notation for magnitudes from 0.000001 up to, but not including, 1000000, and
// exponent notation outside that range.
template <class F>
std::string format_floating(F value) {
  // The special values leave first because the digit routines need a finite, non-zero number. The
  // sign of zero is read with signbit, since -0 < 0 is false.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  // Below these magnitudes no decimal of the shortest length can sit on an interval
  // boundary or halfway between two candidates, and the usual shortest form is the same.
  F reference_from = std::is_same_v<F, float> ? F(1) : F(1e6);
  ShortestDigits d =
      std::fabs(value) >= reference_from ? reference_digits_above_one(value) : shortest_digits(value);
  std::string out = d.negative ? "-" : "";
  F magnitude = std::fabs(value);
  if (magnitude >= F(1e-6) && magnitude < F(1e6)) {
    // The point falls before the digits ("5" with point -1 gives 0.05), after them ("15" with
    // point 4 gives 1500) or between them ("125" with point 2 gives 12.5).
    if (d.point <= 0) {
      out += "0.";
      out.append(static_cast<size_t>(-d.point), '0');
      out += d.digits;
    } else if (static_cast<size_t>(d.point) >= d.digits.size()) {
      out += d.digits;
      out.append(static_cast<size_t>(d.point) - d.digits.size(), '0');
    } else {
      out += d.digits.substr(0, static_cast<size_t>(d.point));
      out += '.';
      out += d.digits.substr(static_cast<size_t>(d.point));
    }
    return out;
  }
  if (d.leading_zero) {
    out += "0.";
    out += d.digits;
    out += 'E';
    out += std::to_string(d.point);
    return out;
  }
  // Goes back to one digit before the point, hence point - 1. A lone digit gets a ".0": one
  // million has digits "1" and point 7 and is written 1.0E6.
  out += d.digits[0];
  out += '.';
  out += d.digits.size() > 1 ? d.digits.substr(1) : "0";
  out += 'E';
  out += std::to_string(d.point - 1);
  return out;
}

// ---- Numbers ------------------------------------------------------------------------

// xs:double / xs:float lexical space, without the special values.
bool valid_floating_literal(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // The count covers both sides of the point, so "1." and ".5" pass while "." and "e5" fail.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Expects trimmed text. The literal check comes before the library parsers because strtod also
// reads forms xs:double lacks, such as hexadecimal, and stops quietly at trailing characters. It
// refuses empty text as well, so s[0] below exists.
std::optional<double> parse_double_text(std::string_view s) {
  if (s == "INF" || s == "+INF") return HUGE_VAL;
  if (s == "-INF") return -HUGE_VAL;
  if (s == "NaN") return std::nan("");
  if (!valid_floating_literal(s)) return std::nullopt;
  // from_chars rounds correctly, as strtod does, without copying the text; it has no
  // leading "+" and leaves overflow and underflow to strtod, which maps them to infinity
  // and to zero or a subnormal.
  std::string_view digits = s[0] == '+' ? s.substr(1) : s;
  double d;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  if (ec == std::errc() && end == digits.data() + digits.size()) return d;
  std::string copy(s);
  return std::strtod(copy.c_str(), nullptr);
}

// Reads straight into a float, because going through a double would round twice and could end on a
// neighbouring float.
std::optional<float> parse_float_text(std::string_view s) {
  if (s == "INF" || s == "+INF") return HUGE_VALF;
  if (s == "-INF") return -HUGE_VALF;
  if (s == "NaN") return std::nanf("");
  if (!valid_floating_literal(s)) return std::nullopt;
  std::string copy(s);
  return std::strtof(copy.c_str(), nullptr);
}

// Both bounds are inclusive. They are kept as text because the largest xs:unsignedLong does not
// fit an int64_t.
struct IntegerRange {
  const char* min;  // nullptr: unbounded
  const char* max;
};

IntegerRange integer_range(AtomicType t) {
  switch (t) {
    case AtomicType::NonPositiveInteger: return {nullptr, "0"};
    case AtomicType::NegativeInteger: return {nullptr, "-1"};
    case AtomicType::Long: return {"-9223372036854775808", "9223372036854775807"};
    case AtomicType::Int: return {"-2147483648", "2147483647"};
    case AtomicType::Short: return {"-32768", "32767"};
    case AtomicType::Byte: return {"-128", "127"};
    case AtomicType::NonNegativeInteger: return {"0", nullptr};
    case AtomicType::UnsignedLong: return {"0", "18446744073709551615"};
    case AtomicType::UnsignedInt: return {"0", "4294967295"};
    case AtomicType::UnsignedShort: return {"0", "65535"};
    case AtomicType::UnsignedByte: return {"0", "255"};
    case AtomicType::PositiveInteger: return {"1", nullptr};
    default: return {nullptr, nullptr};
  }
}

// Compares as Decimal, so integers beyond 64 bits are judged correctly, and xs:integer itself has
// no bounds to fail. The parsed bounds are dereferenced unchecked, so the table must hold valid
// integer literals.
bool in_integer_range(const Decimal& v, AtomicType t) {
  IntegerRange r = integer_range(t);
  if (r.min && compare(v, *Decimal::parse_integer(r.min)) < 0) return false;
  if (r.max && compare(v, *Decimal::parse_integer(r.max)) > 0) return false;
  return true;
}

// Expects v to be integral already. text_for_error serves the message alone, which lets casts
// report the source value and not the truncated number.
Result<AtomicValue> make_integer_checked(Decimal v, AtomicType t, std::string_view text_for_error) {
  if (!in_integer_range(v, t)) return invalid(text_for_error, t);
  return AtomicValue::make_integer(std::move(v), t);
}

// ---- Names and other string-derived types --------------------------------------------

// Name (colons allowed); NMTOKEN when start_rule is false. Malformed UTF-8 decodes to
// U+FFFD, which is a name character, so it is refused separately.
bool valid_name(std::string_view s, bool start_rule = true) {
  std::vector<char32_t> cps = functions::to_codepoints(s);
  if (cps.empty()) return false;
  if (start_rule && !functions::is_name_start_char(cps[0])) return false;
  for (char32_t c : cps)
    if (!functions::is_name_char(c) || c == 0xFFFD) return false;
  return true;
}

// Accepts parts of one to eight characters joined by hyphens, the first of letters, later ones of
// letters or digits. "en-US" passes with two parts of two; "en-" fails on its empty last part, and
// empty text fails the same way.
bool valid_language(std::string_view s) {
  size_t i = 0;
  bool first = true;
  while (true) {
    size_t n = 0;
    // Counting up to nine is what reveals a part that is too long. The casts are needed because
    // isalpha and isdigit are undefined for negative char values.
    while (i < s.size() && n < 9 &&
           (std::isalpha(static_cast<unsigned char>(s[i])) || (!first && std::isdigit(static_cast<unsigned char>(s[i]))))) {
      ++i;
      ++n;
    }
    if (n == 0 || n > 8) return false;
    first = false;
    if (i == s.size()) return true;
    if (s[i] != '-') return false;
    ++i;
  }
}

Result<AtomicValue> parse_string_derived(std::string_view text, AtomicType target) {
  std::string value;
  // xs:normalizedString turns tabs and line ends into spaces but keeps their number, and has no
  // further rule to fail. The other types are collapsed first and then checked.
  if (target == AtomicType::NormalizedString) {
    value.assign(text);
    for (char& c : value)
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return AtomicValue::make_string(std::move(value), target);
  }
  value = normalize_space(text);
  bool ok = true;
  switch (target) {
    case AtomicType::Token: break;
    case AtomicType::Language: ok = valid_language(value); break;
    case AtomicType::NMTOKEN: ok = valid_name(value, false); break;
    case AtomicType::Name: ok = valid_name(value); break;
    default: ok = functions::is_ncname(value); break;  // NCName, ID, IDREF, ENTITY
  }
  if (!ok) return invalid(text, target);
  return AtomicValue::make_string(std::move(value), target);
}

// ---- Dates, times and durations --------------------------------------------------------

class Lexer {
 public:
  // Keeps a view, so the text must outlive the lexer. Some methods have already moved the cursor
  // when they return false, so after a failure the whole parse is given up and not resumed.
  explicit Lexer(std::string_view s) : s_(s) {}
  bool done() const { return i_ == s_.size(); }
  bool peek(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool eat(char c) {
    if (!peek(c)) return false;
    ++i_;
    return true;
  }
  // Exactly n digits.
  bool digits(int n, int& out) {
    // The cursor moves after all n digits are checked, so a failure changes neither the position
    // nor out.
    if (i_ + static_cast<size_t>(n) > s_.size()) return false;
    int v = 0;
    for (int k = 0; k < n; ++k) {
      char c = s_[i_ + static_cast<size_t>(k)];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i_ += static_cast<size_t>(n);
    out = v;
    return true;
  }
  // A year: optional '-', four to twelve digits, no leading zero beyond four. Larger years
  // would overflow the minute counts of the timeline.
  bool year(int64_t& out) {
    bool negative = eat('-');
    size_t start = i_;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    size_t n = i_ - start;
    // Up to 18 digits fit an int64; a larger year than the supported range is FODT0001 below.
    if (n < 4 || n > 18 || (n > 4 && s_[start] == '0')) return false;
    int64_t v = 0;
    for (size_t k = start; k < i_; ++k) v = v * 10 + (s_[k] - '0');
    out = negative ? -v : v;
    return true;
  }
  // ss or ss.fff
  bool seconds(Decimal& out) {
    size_t start = i_;
    int whole = 0;
    // Two digits are required, so "5.2" fails, and a point needs a digit after it. The limit of 60
    // is left to parse_datetime.
    if (!digits(2, whole)) return false;
    if (eat('.')) {
      size_t frac = i_;
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
      if (i_ == frac) return false;
    }
    auto d = Decimal::parse_decimal(s_.substr(start, i_ - start));
    if (!d) return false;
    out = *d;
    return true;
  }
  // The end of the text counts as success and leaves out untouched, which stands for no timezone.
  // "-05:30" gives -(5 * 60 + 30) = -330.
  bool timezone(std::optional<int16_t>& out) {
    if (done()) return true;
    if (eat('Z')) {
      out = 0;
      return true;
    }
    int sign = eat('+') ? 1 : eat('-') ? -1 : 0;
    int h = 0, m = 0;
    if (!sign || !digits(2, h) || !eat(':') || !digits(2, m)) return false;
    // Testing the total and not the hour alone admits 14:00 and refuses 14:01.
    if (m > 59 || h * 60 + m > 14 * 60) return false;
    out = static_cast<int16_t>(sign * (h * 60 + m));
    return true;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// Adds one day to a date (for 24:00:00).
void next_day(DateTimeParts& p) {
  // 1999-12-31 goes through every step: the day and then the month return to 1, and the year
  // becomes 2000.
  if (p.day < days_in_month(p.year, p.month)) {
    ++p.day;
    return;
  }
  p.day = 1;
  if (p.month < 12) {
    ++p.month;
    return;
  }
  p.month = 1;
  ++p.year;
}

// Reads the fields of the target in lexical order first and checks their ranges afterwards. The
// text must be trimmed, since characters left over fail the parse.
Result<AtomicValue> parse_datetime(std::string_view text, AtomicType target) {
  Lexer lx(text);
  DateTimeParts p;
  // The defaults are valid values, so the shared range checks below also pass for targets that
  // lack a field: xs:time is tested with month 1 and day 1.
  int month = 1, day = 1, hour = 0, minute = 0;
  bool has_date = target == AtomicType::DateTime || target == AtomicType::Date;
  bool has_time = target == AtomicType::DateTime || target == AtomicType::Time;
  bool ok = true;
  if (has_date) {
    ok = lx.year(p.year) && lx.eat('-') && lx.digits(2, month) && lx.eat('-') && lx.digits(2, day);
    if (ok && target == AtomicType::DateTime) ok = lx.eat('T');
  } else if (target == AtomicType::GYearMonth) {
    ok = lx.year(p.year) && lx.eat('-') && lx.digits(2, month);
  } else if (target == AtomicType::GYear) {
    ok = lx.year(p.year);
  } else if (target == AtomicType::GMonthDay) {
    ok = lx.eat('-') && lx.eat('-') && lx.digits(2, month) && lx.eat('-') && lx.digits(2, day);
  } else if (target == AtomicType::GDay) {
    ok = lx.eat('-') && lx.eat('-') && lx.eat('-') && lx.digits(2, day);
  } else if (target == AtomicType::GMonth) {
    ok = lx.eat('-') && lx.eat('-') && lx.digits(2, month);
  }
  if (ok && has_time) ok = lx.digits(2, hour) && lx.eat(':') && lx.digits(2, minute) && lx.eat(':') && lx.seconds(p.second);
  // done() catches text after a complete timezone, as in "12:00:00Zx".
  if (ok) ok = lx.timezone(p.timezone_minutes) && lx.done();
  // The month must be known to be valid before days_in_month is asked about it.
  if (!ok || month < 1 || month > 12) return invalid(text, target);
  if (p.year > kMaxYear || p.year < -kMaxYear) return make_error("FODT0001", "year out of range: " + std::string(text));
  // gMonthDay and gDay allow the 29th of February and the 31st of any month.
  int64_t year_for_days = (target == AtomicType::GMonthDay || target == AtomicType::GDay) ? 2000 : p.year;
  // 2000 is a leap year, so --02-29 passes and --02-30 does not.
  int max_day = target == AtomicType::GDay ? 31 : days_in_month(year_for_days, month);
  if (day < 1 || day > max_day) return invalid(text, target);
  bool end_of_day = false;
  if (has_time) {
    if (hour == 24) {
      if (minute != 0 || p.second.sign() != 0) return invalid(text, target);
      hour = 0;
      end_of_day = true;
    }
    if (hour > 23 || minute > 59 || compare(p.second, Decimal(60)) >= 0) return invalid(text, target);
  }
  p.month = static_cast<uint8_t>(month);
  p.day = static_cast<uint8_t>(day);
  p.hour = static_cast<uint8_t>(hour);
  p.minute = static_cast<uint8_t>(minute);
  // Runs after the fields are stored, because next_day works on p. 1999-12-31T24:00:00 becomes
  // 2000-01-01T00:00:00, while an xs:time of 24:00:00 has no date to move and is just midnight.
  if (end_of_day && target == AtomicType::DateTime) next_day(p);
  return AtomicValue::make_datetime(p, target);
}

// Folds number and designator pairs into months and seconds. The sign is taken off first, so the
// sums and upper limits deal with magnitudes, and it is put back on both parts at the end.
Result<AtomicValue> parse_duration(std::string_view text, AtomicType target) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] != 'P') return invalid(text, target);
  s.remove_prefix(1);
  Decimal years, months, days, hours, minutes, seconds;
  bool in_time = false, any_time = false;
  bool seen[6] = {false, false, false, false, false, false};
  // Slots 0 to 2 are date fields and 3 to 5 time fields. M occurs in both halves, at 1 for months
  // and at 4 for minutes.
  const char* order = "YMDHMS";
  int next = 0;  // index into order of the next allowed designator
  while (!s.empty()) {
    if (s[0] == 'T') {
      if (in_time) return invalid(text, target);
      in_time = true;
      // Bars date fields after the T. A T with nothing behind it, as in "P1DT", is refused just
      // below.
      next = 3;
      s.remove_prefix(1);
      if (s.empty()) return invalid(text, target);
      continue;
    }
    size_t n = 0;
    while (n < s.size() && ((s[n] >= '0' && s[n] <= '9') || s[n] == '.')) ++n;
    // Catches a designator without a number as well as a number without a designator.
    if (n == 0 || n == s.size()) return invalid(text, target);
    char designator = s[n];
    std::string_view number = s.substr(0, n);
    s.remove_prefix(n + 1);
    int slot = -1;
    // Starting at next enforces the order and refuses repeats, and the in_time test picks the
    // right M. In "P1Y2MT3M" the first M is found at 1, T moves next to 3, and the second M is
    // found at 4.
    for (int k = next; k < 6; ++k) {
      if (order[k] == designator && (k >= 3) == in_time) {
        slot = k;
        break;
      }
    }
    if (slot < 0) return invalid(text, target);
    next = slot + 1;
    std::optional<Decimal> v = slot == 5 ? Decimal::parse_decimal(number) : Decimal::parse_integer(number);
    // A point at either end, as in ".5S" or "5.S", is refused whatever the number parser makes of
    // it.
    if (!v || number.front() == '.' || number.back() == '.') return invalid(text, target);
    Decimal* fields[] = {&years, &months, &days, &hours, &minutes, &seconds};
    *fields[slot] = *v;
    seen[slot] = true;
    if (in_time) any_time = true;
  }
  bool has_ym = seen[0] || seen[1];
  bool has_dt = seen[2] || seen[3] || seen[4] || seen[5];
  // A bare "P" leaves the loop with no field seen and is refused here.
  if ((!has_ym && !has_dt) || (in_time && !any_time)) return invalid(text, target);
  // What counts is which fields were written, not their values: "P1Y0D" is no
  // xs:yearMonthDuration.
  if (target == AtomicType::YearMonthDuration && has_dt) return invalid(text, target);
  if (target == AtomicType::DayTimeDuration && has_ym) return invalid(text, target);
  // "P1Y2M" gives 1 * 12 + 2 = 14. The limit is tested while the sum is still a Decimal, before it
  // is narrowed to int64_t.
  Decimal total_months = years * Decimal(12) + months;
  if (compare(total_months, Decimal(kMaxDurationMonths)) > 0) return invalid(text, target);
  DurationParts p;
  p.months = total_months.to_int64();
  // "P1DT2H" gives 86400 + 7200 = 93600.
  p.seconds = days * Decimal(86400) + hours * Decimal(3600) + minutes * Decimal(60) + seconds;
  if (!duration_seconds_in_range(p.seconds)) return make_error("FODT0002", "duration too long: " + std::string(text));
  if (negative) {
    p.months = -p.months;
    p.seconds = -p.seconds;
  }
  return AtomicValue::make_duration(p, target);
}

// ---- Binary -----------------------------------------------------------------------------

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<AtomicValue> parse_hex(std::string_view text) {
  std::string_view s = trim_xml_whitespace(text);
  // An even length guarantees that s[i + 1] exists in the loop. Empty text passes and gives an
  // empty binary value.
  if (s.size() % 2) return invalid(text, AtomicType::HexBinary);
  std::string bytes;
  bytes.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = hex_value(s[i]), lo = hex_value(s[i + 1]);
    if (hi < 0 || lo < 0) return invalid(text, AtomicType::HexBinary);
    bytes += static_cast<char>(hi * 16 + lo);
  }
  return AtomicValue::make_binary(std::move(bytes), AtomicType::HexBinary);
}

// '=' gives -1 like other characters outside the alphabet, which is how parse_base64 refuses
// padding in the middle or a third '='.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Result<AtomicValue> parse_base64(std::string_view text) {
  std::string chars;
  // Whitespace may stand anywhere in the text, so it is removed before the length is tested.
  for (char c : text)
    if (!is_xml_whitespace(c)) chars += c;
  if (chars.size() % 4) return invalid(text, AtomicType::Base64Binary);
  size_t padding = 0;
  while (padding < 2 && padding < chars.size() && chars[chars.size() - 1 - padding] == '=') ++padding;
  std::string bytes;
  // acc gathers six bits per character and gives off a byte once eight are waiting. "QUI=" has the
  // values 16, 20 and 8: after two of them acc is 16 * 64 + 20 = 1044, and 1044 >> 4 is 65; the
  // third completes byte 66 and leaves two bits over. Bits shifted out at the top of acc have
  // already been written.
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i + padding < chars.size(); ++i) {
    int v = base64_value(chars[i]);
    if (v < 0) return invalid(text, AtomicType::Base64Binary);
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // The bits left over after the last byte must be zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return invalid(text, AtomicType::Base64Binary);
  return AtomicValue::make_binary(std::move(bytes), AtomicType::Base64Binary);
}

// ---- QName --------------------------------------------------------------------------------

Result<AtomicValue> parse_qname(std::string_view text, AtomicType target, const PrefixResolver* resolver) {
  // prefix and local are views into s, so s must stay unchanged until both are interned.
  std::string s = normalize_space(text);
  size_t colon = s.find(':');
  std::string_view prefix, local = s;
  if (colon != std::string::npos) {
    prefix = std::string_view(s).substr(0, colon);
    local = std::string_view(s).substr(colon + 1);
  }
  // Testing for the colon, and not for an empty prefix, makes ":b" fail where it would otherwise
  // pass as an unprefixed name. With two colons the second ends up in local, which an NCName does
  // not allow.
  if ((colon != std::string::npos && !functions::is_ncname(prefix)) || !functions::is_ncname(local))
    return invalid(text, target);
  std::optional<std::string> uri;
  // An unprefixed name is looked up too, with an empty prefix, so the resolver decides on a
  // default namespace. Without an answer such a name gets ns_uri 0, while a prefixed one fails.
  if (resolver && *resolver) uri = (*resolver)(prefix);
  if (!prefix.empty() && !uri) return make_error("FONS0004", "no namespace bound to prefix " + std::string(prefix));
  QNameParts q;
  xml::NamePool& pool = xml::name_pool();
  q.ns_uri = uri ? pool.intern(*uri) : 0;
  q.prefix = pool.intern(prefix);
  q.local = pool.intern(local);
  return AtomicValue::make_qname(q, target);
}

// ---- Casts between value spaces ------------------------------------------------------------

Result<AtomicValue> cast_to_numeric(const AtomicValue& v, AtomicType target) {
  // With the primitive type, xs:integer and its subtypes count as Decimal here, while target keeps
  // its exact type for the range check.
  AtomicType from = primitive_type(v.type());
  if (from == AtomicType::Boolean) {
    int b = v.boolean() ? 1 : 0;
    if (target == AtomicType::Double) return AtomicValue::make_double(b);
    if (target == AtomicType::Float) return AtomicValue::make_float(static_cast<float>(b));
    if (target == AtomicType::Decimal) return AtomicValue::make_decimal(Decimal(b));
    // The range applies to booleans too: false becomes 0, which does not fit xs:positiveInteger.
    return make_integer_checked(Decimal(b), target, v.to_string());
  }
  if (!is_numeric(from)) return not_castable(v.type(), target);
  if (target == AtomicType::Double) return AtomicValue::make_double(v.to_double());
  if (target == AtomicType::Float) {
    if (from == AtomicType::Double) return AtomicValue::make_float(static_cast<float>(v.dbl()));
    if (from == AtomicType::Float) return AtomicValue::make_float(v.flt());
    // Goes through text so that the decimal is rounded once, straight to float, and not to double
    // first.
    std::string s = v.decimal().to_string();
    return AtomicValue::make_float(std::strtof(s.c_str(), nullptr));
  }
  // Decimal or an integer type.
  Decimal d;
  if (from == AtomicType::Double || from == AtomicType::Float) {
    double x = v.to_double();
    // The decimal types have no NaN or infinity, so these are refused before the conversion.
    if (std::isnan(x) || std::isinf(x))
      return make_error("FOCA0002", "cannot convert " + v.to_string() + " to xs:" + std::string(type_local_name(target)));
    d = target == AtomicType::Decimal ? Decimal::from_double(x) : integer_from_double(x);
  } else {
    d = v.decimal();
  }
  if (target == AtomicType::Decimal) return AtomicValue::make_decimal(std::move(d));
  // Rounds toward zero before the range is checked: -2.7 becomes -2, and 255.9 fits
  // xs:unsignedByte as 255. Doubles were truncated above, so this step matters for decimals.
  if (!d.is_integer()) d = d.sign() < 0 ? d.ceiling() : d.floor();
  return make_integer_checked(std::move(d), target, v.to_string());
}

Result<AtomicValue> cast_datetime(const AtomicValue& v, AtomicType target) {
  AtomicType from = v.type();
  // An xs:dateTime can become another type of the family and an xs:date can too, except xs:time;
  // other sources are refused.
  if (from != AtomicType::DateTime && !(from == AtomicType::Date && target != AtomicType::Time))
    return not_castable(from, target);
  DateTimeParts p = v.datetime();
  // Starting from the defaults keeps dropped fields from lingering: 2024-03-15T10:20:00 as
  // xs:gMonthDay has month 3 and day 15, with year 0 and midnight. The timezone is carried over.
  DateTimeParts out;
  out.timezone_minutes = p.timezone_minutes;
  bool keep_year = target == AtomicType::DateTime || target == AtomicType::Date ||
                   target == AtomicType::GYearMonth || target == AtomicType::GYear;
  bool keep_month = target != AtomicType::GYear && target != AtomicType::GDay && target != AtomicType::Time;
  bool keep_day = target == AtomicType::DateTime || target == AtomicType::Date ||
                  target == AtomicType::GMonthDay || target == AtomicType::GDay;
  if (keep_year) out.year = p.year;
  if (keep_month) out.month = p.month;
  if (keep_day) out.day = p.day;
  if (target == AtomicType::DateTime || target == AtomicType::Time) {
    out.hour = p.hour;
    out.minute = p.minute;
    out.second = p.second;
  }
  return AtomicValue::make_datetime(out, target);
}

Result<AtomicValue> cast_duration(const AtomicValue& v, AtomicType target) {
  if (primitive_type(v.type()) != AtomicType::Duration) return not_castable(v.type(), target);
  DurationParts p = v.duration();
  // Narrowing drops the other part without an error: P1Y2M3D becomes P1Y2M or P3D, and a
  // yearMonthDuration cast to dayTimeDuration ends up as zero.
  if (target == AtomicType::YearMonthDuration) p.seconds = Decimal();
  if (target == AtomicType::DayTimeDuration) p.months = 0;
  return AtomicValue::make_duration(p, target);
}

}  // namespace

Decimal integer_from_double(double finite_value) {
  double t = std::trunc(finite_value);
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (t >= -kTwoTo63 && t <= kTwoTo63) {
    // 2^63 passes the range test but is one more than int64_t can hold, and converting it would be
    // undefined, so it is caught first.
    if (t == kTwoTo63) return Decimal(INT64_MAX);
    return Decimal(static_cast<int64_t>(t));
  }
  // Larger integers are built from the shortest round-trip digits followed by zeros, not from the
  // exact binary expansion.
  return shortest_decimal(t);
}

template <class F>
Decimal shortest_decimal_of(F value) {
  // Zero and non-finite values both give decimal zero; shortest_digits cannot take the latter.
  if (value == 0 || !std::isfinite(value)) return Decimal();
  ShortestDigits d = shortest_digits(value);
  mpz_class mantissa(d.digits, 10);
  if (d.negative) mantissa = -mantissa;
  // 0.DIGITS * 10^point equals DIGITS * 10^(point - count), so the scale is count - point. 12.5
  // gives 125 with scale 3 - 2 = 1, and 1e20 gives 1 with scale 1 - 21 = -20.
  return Decimal::from_mpz(std::move(mantissa), static_cast<int32_t>(d.digits.size()) - d.point);
}

Decimal shortest_decimal(double finite_value) { return shortest_decimal_of(finite_value); }
// The separate overload matters: 0.1f gives 0.1, whereas widened to double first it would show the
// longer digits of that double.
Decimal shortest_decimal(float finite_value) { return shortest_decimal_of(finite_value); }

std::string double_to_string(double d) { return format_floating(d); }
std::string float_to_string(float f) { return format_floating(f); }

Result<AtomicValue> parse_lexical(std::string_view text, AtomicType target, const PrefixResolver* resolver) {
  // Takes out the targets with their own whitespace handling before the common trim further down.
  // It must come before the is_string_type test, which would claim xs:string as well, although
  // that type keeps its text unchanged.
  switch (target) {
    case AtomicType::String:
    case AtomicType::UntypedAtomic:
      return AtomicValue::make_string(std::string(text), target);
    case AtomicType::AnyURI:
      return AtomicValue::make_string(normalize_space(text), target);
    case AtomicType::AnyAtomic:
    case AtomicType::NOTATION:
      return make_error("XPST0080", "cannot cast to an abstract type");
    case AtomicType::QName:
      return parse_qname(text, target, resolver);
    case AtomicType::HexBinary:
      return parse_hex(text);
    case AtomicType::Base64Binary:
      return parse_base64(text);
    default:
      break;
  }
  if (is_string_type(target)) return parse_string_derived(text, target);
  std::string_view s = trim_xml_whitespace(text);
  if (target == AtomicType::Boolean) {
    if (s == "true" || s == "1") return AtomicValue::make_boolean(true);
    if (s == "false" || s == "0") return AtomicValue::make_boolean(false);
    return invalid(text, target);
  }
  if (target == AtomicType::Double) {
    auto d = parse_double_text(s);
    if (!d) return invalid(text, target);
    return AtomicValue::make_double(*d);
  }
  if (target == AtomicType::Float) {
    auto f = parse_float_text(s);
    if (!f) return invalid(text, target);
    return AtomicValue::make_float(*f);
  }
  if (target == AtomicType::Decimal) {
    auto d = Decimal::parse_decimal(s);
    if (!d) return invalid(text, target);
    return AtomicValue::make_decimal(std::move(*d));
  }
  if (is_integer_type(target)) {
    auto d = Decimal::parse_integer(s);
    if (!d) return invalid(text, target);
    return make_integer_checked(std::move(*d), target, text);
  }
  if (primitive_type(target) == AtomicType::Duration) return parse_duration(s, target);
  if (is_datetime_family(target)) return parse_datetime(s, target);
  return invalid(text, target);
}

// Accepts the same text as a cast to xs:double, INF and NaN included, but reports failure as
// nullopt without building an error.
std::optional<double> double_from_lexical(std::string_view text) {
  return parse_double_text(trim_xml_whitespace(text));
}

std::optional<Decimal> decimal_from_lexical(std::string_view text) {
  return Decimal::parse_decimal(trim_xml_whitespace(text));
}

Result<AtomicValue> cast_atomic(const AtomicValue& value, AtomicType target, const PrefixResolver* resolver) {
  AtomicType from = value.type();
  // Stands before the test for equal types, so even a value already of type xs:NOTATION is
  // refused.
  if (target == AtomicType::AnyAtomic || target == AtomicType::NOTATION)
    return make_error("XPST0080", "cannot cast to an abstract type");
  if (from == target) return value;
  const bool string_like = from == AtomicType::UntypedAtomic || from == AtomicType::AnyURI || is_string_type(from);
  // The characters stay as they are: the value shares them rather than copying.
  if (string_like && (target == AtomicType::String || target == AtomicType::UntypedAtomic))
    return value.retyped(target);
  if (from == AtomicType::UntypedAtomic || is_string_type(from)) {
    // Only string-like sources are parsed; a QName cannot be made from an anyURI.
    return parse_lexical(value.str(), target, resolver);
  }
  if (target == AtomicType::String || target == AtomicType::UntypedAtomic)
    return AtomicValue::make_string(value.to_string(), target);
  // Sources that are not strings go by way of their canonical text, which must then satisfy the
  // subtype: the integer 12 makes a valid xs:NMTOKEN but no xs:NCName, which cannot begin with a
  // digit.
  if (is_string_type(target)) return parse_string_derived(value.to_string(), target);
  AtomicType target_primitive = primitive_type(target);
  // Switching on the primitive type brings the integer types under Decimal; the helpers still
  // receive the exact target.
  switch (target_primitive) {
    case AtomicType::Boolean:
      if (from == AtomicType::Double || from == AtomicType::Float) {
        double d = value.to_double();
        // NaN compares unequal to 0, so it needs its own test to come out false.
        return AtomicValue::make_boolean(d != 0 && !std::isnan(d));
      }
      if (is_numeric(from)) return AtomicValue::make_boolean(value.decimal().sign() != 0);
      return not_castable(from, target);
    case AtomicType::Decimal:
    case AtomicType::Double:
    case AtomicType::Float:
      return cast_to_numeric(value, target);
    case AtomicType::Duration:
      return cast_duration(value, target);
    case AtomicType::HexBinary:
    case AtomicType::Base64Binary:
      // Both types hold plain bytes, so a cast between them changes the type and keeps the
      // content.
      if (from != AtomicType::HexBinary && from != AtomicType::Base64Binary) return not_castable(from, target);
      return AtomicValue::make_binary(value.binary(), target);
    // Strings and untypedAtomic were parsed above and equal types returned, so no source that
    // could become an xs:anyURI is left. The same holds for xs:QName below.
    case AtomicType::AnyURI:
      return not_castable(from, target);
    case AtomicType::QName:
      return not_castable(from, target);
    default:
      if (is_datetime_family(target_primitive)) return cast_datetime(value, target);
      return not_castable(from, target);
  }
}

// Runs the full cast and discards its result, so the answer cannot disagree with cast_atomic, at
// the same cost.
bool castable_atomic(const AtomicValue& value, AtomicType target, const PrefixResolver* resolver) {
  return cast_atomic(value, target, resolver).ok();
}

}  // namespace xpath
