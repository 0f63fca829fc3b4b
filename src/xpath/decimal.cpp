/*
 * Does exact decimal arithmetic on values held as an integer mantissa and a count of fractional
 * digits. Parsing, conversion and arithmetic first try a path on 64-bit and 128-bit integers and
 * turn to GMP when small_value or the scale limits refuse. Results are built by from_small and
 * from_mpz, which strip trailing fractional zeros, so a number has one representation: 1.50 is
 * mantissa 15 at scale 1. is_integer and to_string lean on that form, so code that sets m_ or
 * scale_ directly has to restore it. Division picks a result scale first and then rounds to it in
 * divide_to_scale.
 */
#include "xpath/decimal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace xpath {

namespace {

// Most amounts fit a machine word: those take paths of plain integer arithmetic, with
// 128-bit intermediates where a product or an alignment could overflow. Anything larger
// goes through GMP as before, so results never depend on which path ran.
static_assert(GMP_LIMB_BITS == 64 && GMP_NAIL_BITS == 0, "one limb must hold an int64_t");

using Wide = __int128;

// kPow10[n] is 10^n. 10^18 is the largest power of ten an int64_t holds, so kMaxPow10 is both the
// last index and the limit that callers test or clamp to before indexing.
constexpr int64_t kPow10[19] = {1,
                                10,
                                100,
                                1000,
                                10000,
                                100000,
                                1000000,
                                10000000,
                                100000000,
                                1000000000,
                                10000000000,
                                100000000000,
                                1000000000000,
                                10000000000000,
                                100000000000000,
                                1000000000000000,
                                10000000000000000,
                                100000000000000000,
                                1000000000000000000};
constexpr int kMaxPow10 = 18;

// The mantissa as a machine integer, when it fits (GMP's own test is not inline).
bool small_value(const mpz_class& m, int64_t* out) {
  // GMP keeps the sign in _mp_size and the number of limbs in its magnitude: size 0 is zero, and 1
  // or -1 means one limb whose magnitude is in _mp_d[0].
  const __mpz_struct* z = m.get_mpz_t();
  int size = z->_mp_size;
  if (size == 0) {
    *out = 0;
    return true;
  }
  if (size != 1 && size != -1) return false;
  uint64_t limb = z->_mp_d[0];
  if (size == 1) {
    if (limb > static_cast<uint64_t>(INT64_MAX)) return false;
    *out = static_cast<int64_t>(limb);
    return true;
  }
  // The negative side reaches one further than the positive one: magnitude 2^63 is accepted and
  // becomes INT64_MIN.
  if (limb > static_cast<uint64_t>(INT64_MAX) + 1) return false;
  *out = static_cast<int64_t>(0 - limb);  // two's complement, INT64_MIN included
  return true;
}

bool fits_word(Wide v) { return v >= INT64_MIN && v <= INT64_MAX; }

mpz_class mpz_from_wide(Wide v) {
  bool negative = v < 0;
  // Negating in the unsigned type also works for the most negative value, for which -v would
  // overflow.
  unsigned __int128 u = negative ? 0 - static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  mpz_class r(static_cast<unsigned long>(u >> 64));
  // The high word goes in first and is shifted up to make room for the low one: 2^64 + 5 starts as
  // 1, becomes 2^64 and then gets 5 added.
  r <<= 64;
  r += static_cast<unsigned long>(u);
  if (negative) r = -r;
  return r;
}

// Both mantissas as machine integers at the larger scale; false when either is large or
// the scales are too far apart.
bool align_small(const Decimal& a, const Decimal& b, Wide* x, Wide* y, int32_t* scale) {
  int64_t u, v;
  if (!small_value(a.mantissa(), &u) || !small_value(b.mantissa(), &v)) return false;
  // At most one side is multiplied, by up to 10^18, so both results stay below 2^123 and callers
  // can add or subtract them in 128 bits. For 1.5 and 0.25 (15 at scale 1, 25 at scale 2) diff is
  // -1, x becomes 150 and the common scale is 2.
  int64_t diff = static_cast<int64_t>(a.scale()) - b.scale();
  if (diff > kMaxPow10 || diff < -kMaxPow10) return false;
  *x = u;
  *y = v;
  if (diff < 0) *x *= kPow10[-diff];
  if (diff > 0) *y *= kPow10[diff];
  *scale = std::max(a.scale(), b.scale());
  return true;
}

enum class Scan { Ok, Invalid, TooLong };

// [+-]digits[.digits] with at most 18 significant digits, read into a machine integer.
// TooLong leaves the text to the general parser, which also validates it again.
Scan scan_small(std::string_view s, bool allow_point, int64_t* mantissa, int64_t* scale) {
  size_t i = 0;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    i = 1;
  }
  uint64_t v = 0;
  int significant = 0;
  int64_t fraction = 0;
  bool any_digit = false, point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      any_digit = true;
      if (point) ++fraction;
      // A zero after the point has already been counted in fraction, so "0.0012" ends with v = 12,
      // two significant digits and fraction = 4.
      if (v == 0 && c == '0') continue;  // leading zeros carry no digit
      // Eighteen digits stay below 10^18, so v fits an int64_t with either sign. The nineteenth
      // ends the scan before the rest of the text has been looked at.
      if (++significant > kMaxPow10) return Scan::TooLong;
      v = v * 10 + static_cast<uint64_t>(c - '0');
    } else if (c == '.' && allow_point && !point) {
      point = true;
    } else {
      return Scan::Invalid;
    }
  }
  // Catches empty text, a lone sign and a lone point. "5." and ".5" pass, as a digit on one side
  // is enough.
  if (!any_digit) return Scan::Invalid;
  if (fraction > INT32_MAX) return Scan::TooLong;
  *mantissa = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  *scale = fraction;
  return Scan::Ok;
}

// The canonical form from the digits of |mantissa|.
std::string format_canonical(bool negative, std::string_view digits, size_t scale) {
  std::string out;
  out.reserve(digits.size() + scale + 3);
  if (negative) out += '-';
  if (scale == 0) {
    out.append(digits);
    return out;
  }
  // No digit is left for the integer part, so zeros fill the gap after the point: "5" at scale 3
  // gives "0.005". With more digits than the scale the point is put between them: "1205" at scale
  // 2 gives "12.05".
  if (digits.size() <= scale) {
    out += "0.";
    out.append(scale - digits.size(), '0');
    out.append(digits);
    return out;
  }
  out.append(digits.substr(0, digits.size() - scale));
  out += '.';
  out.append(digits.substr(digits.size() - scale));
  return out;
}

mpz_class power_of_ten(uint32_t exponent) {
  mpz_class r;
  mpz_ui_pow_ui(r.get_mpz_t(), 10, exponent);
  return r;
}

// Mantissas of a and b brought to the same scale.
struct Aligned {
  mpz_class a;
  mpz_class b;
  int32_t scale;
};

// The GMP counterpart of align_small, without its limits. The side with the smaller scale is
// multiplied up, so no digit is lost.
Aligned align(const Decimal& a, const Decimal& b) {
  if (a.scale() == b.scale()) return {a.mantissa(), b.mantissa(), a.scale()};
  if (a.scale() < b.scale())
    return {a.mantissa() * power_of_ten(b.scale() - a.scale()), b.mantissa(), b.scale()};
  return {a.mantissa(), b.mantissa() * power_of_ten(a.scale() - b.scale()), a.scale()};
}

// When scan_small gives up on a long number, the characters after that point are first checked
// here, before GMP sees them. Empty text gives false, so parse_decimal tests for an empty part
// itself (".5" has no integer part).
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Number of decimal digits of |m| (0 has one).
size_t digit_count(const mpz_class& m) {
  if (m == 0) return 1;
  // mpz_sizeinbase may overestimate by one.
  size_t n = mpz_sizeinbase(m.get_mpz_t(), 10);
  mpz_class abs_m = abs(m);
  // An n-digit number is at least 10^(n-1). If the estimate for 99 is 3, then 99 < 100 shows it to
  // be one too high.
  if (n > 1 && abs_m < power_of_ten(static_cast<uint32_t>(n - 1))) --n;
  return n;
}

}  // namespace

Decimal::Decimal(int64_t v) : m_(static_cast<long>(v)), scale_(0) {}

// Strips zeros while the scale is above 0: 1250 at scale 2 becomes 125 at scale 1, and 300 at
// scale 1 becomes 30 at scale 0, which keeps the zero of the integer part.
Decimal Decimal::from_small(int64_t mantissa, int64_t scale) {
  if (scale < 0) return from_mpz(mpz_class(static_cast<long>(mantissa)), static_cast<int32_t>(scale));
  if (mantissa == 0) return Decimal();
  while (scale > 0 && mantissa % 10 == 0) {
    mantissa /= 10;
    --scale;
  }
  Decimal d(mantissa);
  d.scale_ = static_cast<int32_t>(scale);
  return d;
}

// A negative scale is multiplied out: 13 at scale -2 becomes 1300 at scale 0. from_small sends
// negative scales here and gets back only scales of 0 or more, so the two cannot call each other
// in a loop.
Decimal Decimal::from_mpz(mpz_class mantissa, int32_t scale) {
  int64_t v;
  if (scale >= 0 && small_value(mantissa, &v)) return from_small(v, scale);
  Decimal d;
  if (scale < 0) {
    // Widened before the negation, because -INT32_MIN does not fit an int32_t.
    d.m_ = mantissa * power_of_ten(static_cast<uint32_t>(-static_cast<int64_t>(scale)));
    d.scale_ = 0;
  } else {
    d.m_ = std::move(mantissa);
    d.scale_ = scale;
  }
  d.normalize();
  return d;
}

std::optional<Decimal> Decimal::parse_decimal(std::string_view s) {
  int64_t small_mantissa, small_scale;
  switch (scan_small(s, true, &small_mantissa, &small_scale)) {
    case Scan::Ok: return from_small(small_mantissa, small_scale);
    case Scan::Invalid: return std::nullopt;
    case Scan::TooLong: break;
  }
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::string_view int_part = s;
  std::string_view frac_part;
  size_t dot = s.find('.');
  if (dot != std::string_view::npos) {
    int_part = s.substr(0, dot);
    frac_part = s.substr(dot + 1);
  }
  if (int_part.empty() && frac_part.empty()) return std::nullopt;
  if (!int_part.empty() && !all_digits(int_part)) return std::nullopt;
  // A second point ends up in frac_part, where all_digits rejects it.
  if (!frac_part.empty() && !all_digits(frac_part)) return std::nullopt;
  if (frac_part.size() > INT32_MAX) return std::nullopt;
  std::string digits;
  digits.reserve(int_part.size() + frac_part.size());
  digits.append(int_part);
  digits.append(frac_part);
  mpz_class m(digits, 10);  // validated above; leading zeros are fine for GMP
  if (negative) m = -m;
  return from_mpz(std::move(m), static_cast<int32_t>(frac_part.size()));
}

// With the point disallowed, the mantissa from scan_small is the whole value. "5." is invalid here
// although parse_decimal accepts it.
std::optional<Decimal> Decimal::parse_integer(std::string_view s) {
  int64_t small_mantissa, small_scale;
  switch (scan_small(s, false, &small_mantissa, &small_scale)) {
    case Scan::Ok: return Decimal(small_mantissa);
    case Scan::Invalid: return std::nullopt;
    case Scan::TooLong: break;
  }
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (!all_digits(s)) return std::nullopt;
  mpz_class m(std::string(s), 10);
  if (negative) m = -m;
  return from_mpz(std::move(m), 0);
}

Decimal Decimal::from_double(double d) {
  // Zero of either sign, infinities and NaN give 0; frexp leaves the exponent unspecified for the
  // last two.
  if (d == 0 || !std::isfinite(d)) return Decimal();
  int exponent = 0;
  double fraction = std::frexp(d, &exponent);  // d = fraction * 2^exponent, |fraction| in [0.5, 1)
  // 53 bits of mantissa as an exact integer.
  double scaled = std::ldexp(fraction, 53);
  exponent -= 53;
  mpz_class m(scaled);
  if (exponent >= 0) {
    m <<= exponent;
    return from_mpz(std::move(m), 0);
  }
  // m / 2^k == m * 5^k / 10^k
  uint32_t k = static_cast<uint32_t>(-exponent);
  mpz_class five;
  mpz_ui_pow_ui(five.get_mpz_t(), 5, k);
  // No rounding has happened up to here. For 0.75 the mantissa is 0.75 * 2^53 * 5^53 at scale 53,
  // which from_mpz reduces to 75 at scale 2.
  return from_mpz(m * five, static_cast<int32_t>(k));
}

// Holds because the factories strip zeros: 2.5 + 0.5 is 30 at scale 1 and is stored as 3 at scale
// 0.
bool Decimal::is_integer() const { return scale_ == 0; }

int Decimal::sign() const { return sgn(m_); }

bool Decimal::fits_int64() const {
  int64_t v;
  if (small_value(m_, &v)) return true;  // truncating a fraction only shrinks it
  // An integer that small_value refused is outside the int64_t range. A value with a fraction may
  // still have an integer part that fits, so that part is cut out and tested.
  if (scale_ == 0) return false;
  mpz_class t = m_ / power_of_ten(scale_);
  return mpz_fits_slong_p(t.get_mpz_t()) != 0;
}

int64_t Decimal::to_int64() const {
  int64_t v;
  if (small_value(m_, &v)) {
    if (scale_ == 0) return v;
    // The mantissa is below 10^19 in magnitude, so dividing by 10^19 or more gives 0, and kPow10
    // has no entry for such scales.
    return scale_ > kMaxPow10 ? 0 : v / kPow10[scale_];  // truncates towards zero
  }
  if (scale_ == 0) return m_.get_si();
  mpz_class t = m_ / power_of_ten(scale_);  // truncates towards zero
  return t.get_si();
}

double Decimal::to_double() const {
  // Exact mantissa and exact power of ten: one division rounds correctly, as strtod would.
  static constexpr double kExactPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                           1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  int64_t v;
  constexpr int64_t kExactInteger = int64_t{1} << 53;
  // Integers up to 2^53 and powers of ten up to 10^22 are exact as doubles, so 1.25 as 125 / 100
  // is rounded just once. Beyond either limit two roundings could add up.
  if (small_value(m_, &v) && v <= kExactInteger && v >= -kExactInteger && scale_ <= 22) {
    double d = static_cast<double>(v);
    return scale_ == 0 ? d : d / kExactPow10[scale_];
  }
  // strtod rounds correctly; the canonical form is always a valid C literal.
  std::string s = to_string();
  return std::strtod(s.c_str(), nullptr);
}

std::string Decimal::to_string() const {
  int64_t v;
  if (small_value(m_, &v)) {
    char buf[24];
    // Unsigned negation turns INT64_MIN into 2^63, which has 19 digits and fits the buffer.
    uint64_t magnitude = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    char* end = std::to_chars(buf, buf + sizeof buf, magnitude).ptr;
    return format_canonical(v < 0, std::string_view(buf, static_cast<size_t>(end - buf)),
                            static_cast<size_t>(scale_));
  }
  // The member abs() hides GMP's function inside the class, hence the leading colons.
  std::string digits = mpz_class(::abs(m_)).get_str(10);
  return format_canonical(m_ < 0, digits, static_cast<size_t>(scale_));
}

Decimal Decimal::operator-() const {
  Decimal r = *this;
  r.m_ = -r.m_;
  return r;
}

Decimal operator+(const Decimal& a, const Decimal& b) {
  Wide u, v;
  int32_t scale;
  if (align_small(a, b, &u, &v, &scale)) {
    Wide sum = u + v;
    if (fits_word(sum)) return Decimal::from_small(static_cast<int64_t>(sum), scale);
    return Decimal::from_mpz(mpz_from_wide(sum), scale);
  }
  Aligned x = align(a, b);
  return Decimal::from_mpz(x.a + x.b, x.scale);
}

Decimal operator-(const Decimal& a, const Decimal& b) {
  Wide u, v;
  int32_t scale;
  if (align_small(a, b, &u, &v, &scale)) {
    Wide difference = u - v;
    if (fits_word(difference)) return Decimal::from_small(static_cast<int64_t>(difference), scale);
    return Decimal::from_mpz(mpz_from_wide(difference), scale);
  }
  Aligned x = align(a, b);
  return Decimal::from_mpz(x.a - x.b, x.scale);
}

Decimal operator*(const Decimal& a, const Decimal& b) {
  int64_t u, v;
  if (small_value(a.m_, &u) && small_value(b.m_, &v)) {
    Wide product = static_cast<Wide>(u) * v;  // |product| <= 2^126
    // Mantissas multiply and scales add, with no aligning: 0.5 * 0.2 is 10 at scale 2, which
    // from_small reduces to 1 at scale 1.
    int64_t scale = static_cast<int64_t>(a.scale_) + b.scale_;
    if (scale <= INT32_MAX) {
      if (fits_word(product)) return Decimal::from_small(static_cast<int64_t>(product), scale);
      return Decimal::from_mpz(mpz_from_wide(product), static_cast<int32_t>(scale));
    }
  }
  return Decimal::from_mpz(a.m_ * b.m_, a.scale_ + b.scale_);
}

Decimal Decimal::divide(const Decimal& a, const Decimal& b) {
  return divide(a, b, a.is_integer(), b.is_integer());
}

namespace {

// Scale of the shortest form of d: negative for trailing zeros before the point.
int64_t shortest_scale(const Decimal& d) {
  // Stored fractions have no trailing zeros, so a scale above 0 is already the shortest. Returning
  // early for zero also keeps the loop below from dividing 0 by ten forever. An integer such as
  // 1200 gives -2.
  if (d.scale() > 0 || d.sign() == 0) return d.scale();
  int64_t v;
  if (small_value(d.mantissa(), &v)) {
    int64_t zeros = 0;
    while (v % 10 == 0) {
      v /= 10;
      ++zeros;
    }
    return -zeros;
  }
  mpz_class stripped;
  mp_bitcnt_t zeros = mpz_remove(stripped.get_mpz_t(), d.mantissa().get_mpz_t(), mpz_class(10).get_mpz_t());
  return -static_cast<int64_t>(zeros);
}

}  // namespace

// The scale grows with the dividend's digits and shrinks with the divisor's, but not below 18.
// 1.25 / 0.5 asks for 18 + 2 - 1 = 19 digits. -7 / 3000 has a negative dividend, so the divisor
// counts as scale -3 and the result gets 21 digits, while 7 / 3000 gets 18.
Decimal Decimal::divide(const Decimal& a, const Decimal& b, bool a_is_integer, bool b_is_integer) {
  if (b.m_ == 0) return Decimal();
  int64_t scale_a = shortest_scale(a), scale_b = shortest_scale(b);
  if (a_is_integer && b_is_integer) {
    bool small = a.sign() >= 0 && b.sign() > 0 && mpz_fits_sint_p(b.m_.get_mpz_t());
    if (small) scale_a = scale_b = 0;
  } else {
    if (a_is_integer) scale_a = 0;
    if (b_is_integer) scale_b = 0;
  }
  int64_t wanted = 18 + scale_a - scale_b;
  int32_t scale = static_cast<int32_t>(std::clamp<int64_t>(wanted, 18, INT32_MAX / 2));
  return divide_to_scale(a, b, scale);
}

// Scales the dividend so that an integer division leaves the quotient at the wanted scale. 2 / 3
// at scale 18 is 2 * 10^18 / 3 = 666666666666666666 with remainder 2; twice 2 is above 3, so the
// last digit goes up to 7.
Decimal Decimal::divide_to_scale(const Decimal& a, const Decimal& b, int32_t scale) {
  if (b.m_ == 0) return Decimal();
  int64_t u, v;
  int64_t num_power = static_cast<int64_t>(b.scale_) + scale;
  if (small_value(a.m_, &u) && small_value(b.m_, &v) && a.scale_ <= kMaxPow10 && num_power >= 0 &&
      num_power <= 2 * kMaxPow10) {
    // The same quotient and rounding as below, in 128 bits when nothing overflows.
    Wide num = u;
    bool overflow = false;
    // The exponent can reach 36, so the power is applied in factors of at most 10^18. After an
    // overflow num is not used again: the GMP code starts afresh from a and b.
    for (int64_t left = num_power; left > 0 && !overflow; left -= kMaxPow10)
      overflow = __builtin_mul_overflow(num, static_cast<Wide>(kPow10[std::min<int64_t>(left, kMaxPow10)]), &num);
    if (!overflow) {
      Wide den = static_cast<Wide>(v) * kPow10[a.scale_];  // |den| < 2^123
      Wide q = num / den, r = num % den;
      Wide twice = (r < 0 ? -r : r) * 2;
      // Exactly half keeps the truncated quotient: 1 / 2 at scale 0 has twice equal to 2, not
      // above it, and stays 0. The sign comes from num and den because q may be 0.
      if (twice > (den < 0 ? -den : den)) q += ((num < 0) != (den < 0)) ? -1 : 1;
      if (fits_word(q)) return from_small(static_cast<int64_t>(q), scale);
      return from_mpz(mpz_from_wide(q), scale);
    }
  }
  // a/b * 10^scale = a.m * 10^(b.scale + scale) / (b.m * 10^a.scale)
  mpz_class num = a.m_ * power_of_ten(static_cast<uint32_t>(b.scale_ + scale));
  mpz_class den = b.m_ * power_of_ten(static_cast<uint32_t>(a.scale_));
  mpz_class q, r;
  mpz_tdiv_qr(q.get_mpz_t(), r.get_mpz_t(), num.get_mpz_t(), den.get_mpz_t());
  // Round half down: only a remainder strictly above half moves away from zero.
  mpz_class twice = ::abs(r) * 2;
  if (twice > ::abs(den)) q += (sgn(num) * sgn(den) < 0) ? -1 : 1;
  return from_mpz(std::move(q), scale);
}

Decimal Decimal::integer_divide(const Decimal& a, const Decimal& b) {
  if (b.m_ == 0) return Decimal();
  Wide u, v;
  int32_t scale;
  // The common scale cancels out, so the quotient has scale 0: 7.5 by 2 is 75 / 20 = 3.
  if (align_small(a, b, &u, &v, &scale)) return from_mpz(mpz_from_wide(u / v), 0);
  Aligned x = align(a, b);
  mpz_class q;
  mpz_tdiv_q(q.get_mpz_t(), x.a.get_mpz_t(), x.b.get_mpz_t());
  return from_mpz(std::move(q), 0);
}

Decimal Decimal::modulo(const Decimal& a, const Decimal& b) {
  if (b.m_ == 0) return Decimal();
  Wide u, v;
  int32_t scale;
  if (align_small(a, b, &u, &v, &scale)) {
    // The remainder takes the sign of the dividend, as mpz_tdiv_r does: -7.5 by 2 is -75 % 20 =
    // -15 at scale 1, which is -1.5.
    Wide r = u % v;  // below the aligned divisor, which may exceed a word
    if (fits_word(r)) return from_small(static_cast<int64_t>(r), scale);
    return from_mpz(mpz_from_wide(r), scale);
  }
  Aligned x = align(a, b);
  mpz_class r;
  mpz_tdiv_r(r.get_mpz_t(), x.a.get_mpz_t(), x.b.get_mpz_t());
  return from_mpz(std::move(r), x.scale);
}

int compare(const Decimal& a, const Decimal& b) {
  if (a.scale_ == b.scale_) return cmp(a.m_, b.m_) < 0 ? -1 : (cmp(a.m_, b.m_) > 0 ? 1 : 0);
  int sa = a.sign(), sb = b.sign();
  // Differing signs settle the order without aligning, which can need a very large power of ten
  // when the scales are far apart.
  if (sa != sb) return sa < sb ? -1 : 1;
  Wide u, v;
  int32_t scale;
  if (align_small(a, b, &u, &v, &scale)) return (u > v) - (u < v);
  Aligned x = align(a, b);
  int c = cmp(x.a, x.b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

Decimal Decimal::floor() const {
  if (scale_ == 0) return *this;
  int64_t v;
  if (small_value(m_, &v) && scale_ <= kMaxPow10) {
    int64_t q = v / kPow10[scale_];
    // Division truncates towards zero, so a negative value with a remainder is still one too high:
    // -2.1 gives -2 and then -3. ceiling() does the reverse for positive values.
    if (v % kPow10[scale_] != 0 && v < 0) --q;
    return Decimal(q);
  }
  mpz_class q;
  mpz_fdiv_q(q.get_mpz_t(), m_.get_mpz_t(), power_of_ten(scale_).get_mpz_t());
  return from_mpz(std::move(q), 0);
}

Decimal Decimal::ceiling() const {
  if (scale_ == 0) return *this;
  int64_t v;
  if (small_value(m_, &v) && scale_ <= kMaxPow10) {
    int64_t q = v / kPow10[scale_];
    if (v % kPow10[scale_] != 0 && v > 0) ++q;
    return Decimal(q);
  }
  mpz_class q;
  mpz_cdiv_q(q.get_mpz_t(), m_.get_mpz_t(), power_of_ten(scale_).get_mpz_t());
  return from_mpz(std::move(q), 0);
}

namespace {

// Rounding at `precision` fractional digits (negative: tens, hundreds...). Returns false
// when the value already has no digits beyond the precision.
enum class HalfRule { TowardsPositive, ToEven };

// Floor division leaves 0 <= r < unit for both signs, so one comparison with half decides. At
// precision 0, -12.5 is -125 with unit 10, giving q = -13 and r = 5; both rules move to -12, as
// -13 is odd. -11.5 gives q = -12, which ToEven keeps and TowardsPositive moves to -11. A value
// whose scale does not exceed the precision comes back unchanged.
Decimal round_at(const Decimal& v, int precision, HalfRule rule) {
  if (precision >= v.scale()) return v;
  int64_t drop = static_cast<int64_t>(v.scale()) - precision;  // digits to remove, > 0
  int64_t small;
  if (drop <= kMaxPow10 && small_value(v.mantissa(), &small)) {
    // Floor division as below; a value far below the unit rounds to zero here too.
    int64_t unit = kPow10[drop];
    int64_t q = small / unit, r = small % unit;
    if (r < 0) {
      r += unit;
      --q;
    }
    int64_t twice = r * 2;  // < 2 * 10^18
    if (twice > unit || (twice == unit && (rule == HalfRule::TowardsPositive || (q & 1) != 0))) ++q;
    // A negative precision becomes a negative scale. 1250 at precision -2 has q = 12 and r = 50:
    // TowardsPositive gives 13, hence 1300, and ToEven keeps 12, hence 1200.
    return Decimal::from_small(q, precision);
  }
  // Removing more digits than the value has leaves zero (|v| < 10^-precision / 10).
  if (drop > static_cast<int64_t>(digit_count(v.mantissa())) + 1) return Decimal();
  mpz_class unit = power_of_ten(static_cast<uint32_t>(drop));
  mpz_class q, r;
  mpz_fdiv_qr(q.get_mpz_t(), r.get_mpz_t(), v.mantissa().get_mpz_t(), unit.get_mpz_t());
  // v = (q + r/unit) * 10^-precision with 0 <= r < unit.
  int half = cmp(r * 2, unit);
  if (half > 0 || (half == 0 && (rule == HalfRule::TowardsPositive || mpz_odd_p(q.get_mpz_t()))))
    q += 1;
  return Decimal::from_mpz(std::move(q), precision);
}

}  // namespace

Decimal Decimal::round(int precision) const { return round_at(*this, precision, HalfRule::TowardsPositive); }

Decimal Decimal::round_half_to_even(int precision) const {
  return round_at(*this, precision, HalfRule::ToEven);
}

Decimal Decimal::abs() const {
  Decimal r = *this;
  if (r.m_ < 0) r.m_ = -r.m_;
  return r;
}

Decimal Decimal::truncate(int32_t digits) const {
  if (scale_ <= digits) return *this;
  int64_t v;
  int64_t drop = static_cast<int64_t>(scale_) - digits;
  // Negative digits need the result multiplied back up, which from_mpz does in the general case
  // below.
  if (digits >= 0 && drop <= kMaxPow10 && small_value(m_, &v)) return from_small(v / kPow10[drop], digits);
  mpz_class q;
  mpz_tdiv_q(q.get_mpz_t(), m_.get_mpz_t(), power_of_ten(static_cast<uint32_t>(scale_ - digits)).get_mpz_t());
  return from_mpz(std::move(q), digits);
}

void Decimal::normalize() {
  if (scale_ == 0) return;
  if (m_ == 0) {
    scale_ = 0;
    return;
  }
  int64_t v;
  if (small_value(m_, &v)) {
    *this = from_small(v, scale_);
    return;
  }
  if (!mpz_divisible_ui_p(m_.get_mpz_t(), 10)) return;
  // mpz_remove strips every factor of ten at once; more than the scale are put back.
  mpz_class stripped;
  int64_t zeros = static_cast<int64_t>(mpz_remove(stripped.get_mpz_t(), m_.get_mpz_t(), mpz_class(10).get_mpz_t()));
  // With three trailing zeros at scale 2, one zero is put back and the scale drops to 0, so the
  // value stays the same.
  if (zeros > scale_) stripped *= power_of_ten(static_cast<uint32_t>(zeros - scale_));
  scale_ -= static_cast<int32_t>(std::min<int64_t>(zeros, scale_));
  m_ = std::move(stripped);
}

}  // namespace xpath
