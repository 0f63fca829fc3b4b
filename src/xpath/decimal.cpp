#include "xpath/decimal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace xpath {

namespace {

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

Aligned align(const Decimal& a, const Decimal& b) {
  if (a.scale() == b.scale()) return {a.mantissa(), b.mantissa(), a.scale()};
  if (a.scale() < b.scale())
    return {a.mantissa() * power_of_ten(b.scale() - a.scale()), b.mantissa(), b.scale()};
  return {a.mantissa(), b.mantissa() * power_of_ten(a.scale() - b.scale()), a.scale()};
}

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
  if (n > 1 && abs_m < power_of_ten(static_cast<uint32_t>(n - 1))) --n;
  return n;
}

}  // namespace

Decimal::Decimal(int64_t v) : m_(static_cast<long>(v)), scale_(0) {}

Decimal Decimal::from_mpz(mpz_class mantissa, int32_t scale) {
  Decimal d;
  if (scale < 0) {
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

std::optional<Decimal> Decimal::parse_integer(std::string_view s) {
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
  return from_mpz(m * five, static_cast<int32_t>(k));
}

bool Decimal::is_integer() const { return scale_ == 0; }

int Decimal::sign() const { return sgn(m_); }

bool Decimal::fits_int64() const {
  if (scale_ == 0) return mpz_fits_slong_p(m_.get_mpz_t()) != 0;
  mpz_class t = m_ / power_of_ten(scale_);
  return mpz_fits_slong_p(t.get_mpz_t()) != 0;
}

int64_t Decimal::to_int64() const {
  if (scale_ == 0) return m_.get_si();
  mpz_class t = m_ / power_of_ten(scale_);  // truncates towards zero
  return t.get_si();
}

double Decimal::to_double() const {
  if (scale_ == 0 && mpz_fits_slong_p(m_.get_mpz_t()) && ::abs(m_) <= mpz_class(1L << 53))
    return static_cast<double>(m_.get_si());
  // strtod rounds correctly; the canonical form is always a valid C literal.
  std::string s = to_string();
  return std::strtod(s.c_str(), nullptr);
}

std::string Decimal::to_string() const {
  std::string digits = mpz_class(::abs(m_)).get_str(10);
  std::string out;
  out.reserve(digits.size() + static_cast<size_t>(scale_) + 3);
  if (m_ < 0) out += '-';
  size_t scale = static_cast<size_t>(scale_);
  if (scale == 0) return out + digits;
  if (digits.size() <= scale) {
    out += "0.";
    out.append(scale - digits.size(), '0');
    out += digits;
    return out;
  }
  out.append(digits, 0, digits.size() - scale);
  out += '.';
  out.append(digits, digits.size() - scale, scale);
  return out;
}

Decimal Decimal::operator-() const {
  Decimal r = *this;
  r.m_ = -r.m_;
  return r;
}

Decimal operator+(const Decimal& a, const Decimal& b) {
  Aligned x = align(a, b);
  return Decimal::from_mpz(x.a + x.b, x.scale);
}

Decimal operator-(const Decimal& a, const Decimal& b) {
  Aligned x = align(a, b);
  return Decimal::from_mpz(x.a - x.b, x.scale);
}

Decimal operator*(const Decimal& a, const Decimal& b) {
  return Decimal::from_mpz(a.m_ * b.m_, a.scale_ + b.scale_);
}

Decimal Decimal::divide(const Decimal& a, const Decimal& b) {
  return divide(a, b, a.is_integer(), b.is_integer());
}

namespace {

// Scale of the shortest form of d: negative for trailing zeros before the point.
int64_t shortest_scale(const Decimal& d) {
  if (d.scale() > 0 || d.sign() == 0) return d.scale();
  mpz_class stripped;
  mp_bitcnt_t zeros = mpz_remove(stripped.get_mpz_t(), d.mantissa().get_mpz_t(), mpz_class(10).get_mpz_t());
  return -static_cast<int64_t>(zeros);
}

}  // namespace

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

Decimal Decimal::divide_to_scale(const Decimal& a, const Decimal& b, int32_t scale) {
  if (b.m_ == 0) return Decimal();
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
  Aligned x = align(a, b);
  mpz_class q;
  mpz_tdiv_q(q.get_mpz_t(), x.a.get_mpz_t(), x.b.get_mpz_t());
  return from_mpz(std::move(q), 0);
}

Decimal Decimal::modulo(const Decimal& a, const Decimal& b) {
  if (b.m_ == 0) return Decimal();
  Aligned x = align(a, b);
  mpz_class r;
  mpz_tdiv_r(r.get_mpz_t(), x.a.get_mpz_t(), x.b.get_mpz_t());
  return from_mpz(std::move(r), x.scale);
}

int compare(const Decimal& a, const Decimal& b) {
  if (a.scale_ == b.scale_) return cmp(a.m_, b.m_) < 0 ? -1 : (cmp(a.m_, b.m_) > 0 ? 1 : 0);
  int sa = a.sign(), sb = b.sign();
  if (sa != sb) return sa < sb ? -1 : 1;
  Aligned x = align(a, b);
  int c = cmp(x.a, x.b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

Decimal Decimal::floor() const {
  if (scale_ == 0) return *this;
  mpz_class q;
  mpz_fdiv_q(q.get_mpz_t(), m_.get_mpz_t(), power_of_ten(scale_).get_mpz_t());
  return from_mpz(std::move(q), 0);
}

Decimal Decimal::ceiling() const {
  if (scale_ == 0) return *this;
  mpz_class q;
  mpz_cdiv_q(q.get_mpz_t(), m_.get_mpz_t(), power_of_ten(scale_).get_mpz_t());
  return from_mpz(std::move(q), 0);
}

namespace {

// Rounding at `precision` fractional digits (negative: tens, hundreds...). Returns false
// when the value already has no digits beyond the precision.
enum class HalfRule { TowardsPositive, ToEven };

Decimal round_at(const Decimal& v, int precision, HalfRule rule) {
  if (precision >= v.scale()) return v;
  int64_t drop = static_cast<int64_t>(v.scale()) - precision;  // digits to remove, > 0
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
  if (!mpz_divisible_ui_p(m_.get_mpz_t(), 10)) return;
  // mpz_remove strips every factor of ten at once; more than the scale are put back.
  mpz_class stripped;
  int64_t zeros = static_cast<int64_t>(mpz_remove(stripped.get_mpz_t(), m_.get_mpz_t(), mpz_class(10).get_mpz_t()));
  if (zeros > scale_) stripped *= power_of_ten(static_cast<uint32_t>(zeros - scale_));
  scale_ -= static_cast<int32_t>(std::min<int64_t>(zeros, scale_));
  m_ = std::move(stripped);
}

}  // namespace xpath
