// xs:decimal and xs:integer values: exact, of arbitrary precision, as an integer
// mantissa scaled by a power of ten. Integers are decimals of scale 0.
#pragma once

#include <gmpxx.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xpath {

class Decimal {
 public:
  Decimal() = default;
  explicit Decimal(int64_t v);
  static Decimal from_mpz(mpz_class mantissa, int32_t scale = 0);
  // The same for a mantissa that fits a machine word, without GMP arithmetic.
  static Decimal from_small(int64_t mantissa, int64_t scale = 0);
  // Lexical forms of xs:decimal / xs:integer ("-12.50", "+3", ".5"); nullopt if invalid.
  static std::optional<Decimal> parse_decimal(std::string_view s);
  static std::optional<Decimal> parse_integer(std::string_view s);
  // Exact conversion of a finite double (FOCA0002 for NaN/INF is the caller's job).
  static Decimal from_double(double d);

  const mpz_class& mantissa() const { return m_; }
  int32_t scale() const { return scale_; }  // number of fractional digits, >= 0
  bool is_integer() const;                  // no fractional part
  int sign() const;
  bool fits_int64() const;
  int64_t to_int64() const;  // truncates; check fits_int64() first
  double to_double() const;
  // Canonical xs:decimal string: no trailing fractional zeros, no "." for integers.
  std::string to_string() const;

  Decimal operator-() const;
  friend Decimal operator+(const Decimal& a, const Decimal& b);
  friend Decimal operator-(const Decimal& a, const Decimal& b);
  friend Decimal operator*(const Decimal& a, const Decimal& b);
  // Division as the reference processor does it: max(18, scales) fractional digits.
  // Caller checks for a zero divisor (FOAR0001).
  static Decimal divide(const Decimal& a, const Decimal& b);
  // The same, knowing whether each operand is of an integer type: the reference
  // processor's result scale is max(18, 18 + scale(a) - scale(b)), where a value has the
  // scale of its shortest form (negative for trailing zeros before the point), except an
  // integer divided by a decimal or the reverse (scale 0) and an integer divided by an
  // integer when both are non-negative and the divisor fits 31 bits (both scale 0).
  static Decimal divide(const Decimal& a, const Decimal& b, bool a_is_integer, bool b_is_integer);
  // Quotient rounded (half down) to a fixed number of fractional digits.
  static Decimal divide_to_scale(const Decimal& a, const Decimal& b, int32_t scale);
  static Decimal integer_divide(const Decimal& a, const Decimal& b);  // truncating
  static Decimal modulo(const Decimal& a, const Decimal& b);          // sign of dividend
  friend int compare(const Decimal& a, const Decimal& b);
  friend bool operator==(const Decimal& a, const Decimal& b) { return compare(a, b) == 0; }
  friend bool operator<(const Decimal& a, const Decimal& b) { return compare(a, b) < 0; }

  Decimal floor() const;
  Decimal ceiling() const;
  Decimal round(int precision = 0) const;              // half towards +infinity
  Decimal round_half_to_even(int precision = 0) const;
  Decimal abs() const;
  // Drops fractional digits beyond `digits`, towards zero.
  Decimal truncate(int32_t digits) const;

 private:
  void normalize();  // strip trailing zeros of the fraction
  mpz_class m_ = 0;
  int32_t scale_ = 0;
};

}  // namespace xpath
