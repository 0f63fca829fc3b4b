/*
 * Rounds numeric values and takes their absolute value, keeping double, float, integer and decimal
 * results apart. round_numeric sends doubles and floats through round_double and the rest through
 * round_decimal, then wraps what comes back in the matching type. xpath_round is the half-up step
 * for doubles and can also be called by itself. The precision has an effect only with HalfToEven.
 */
#include "xpath/functions/rounding.h"

#include <cmath>

#include "xpath/casting.h"

namespace xpath::functions {

namespace {

// Bounds the precision before it is narrowed: casting a huge int64_t straight to int could change
// its value or even its sign.
int clamp_precision(int64_t p) {
  return static_cast<int>(std::max<int64_t>(-1000, std::min<int64_t>(1000, p)));
}

double round_double(double x, Rounding mode, int64_t precision) {
  if (std::isnan(x) || std::isinf(x) || x == 0) return x;
  if (precision != 0 && mode == Rounding::HalfToEven) {
    if (precision > 400) return x;
    // Rounds the decimal the double reads as: 2.675e0 gives 2.68.
    return shortest_decimal(x).round_half_to_even(clamp_precision(precision)).to_double();
  }
  switch (mode) {
    case Rounding::Floor:
      return std::floor(x);
    case Rounding::Ceiling:
      return std::ceil(x);
    case Rounding::HalfUp:
      return xpath_round(x);
    case Rounding::HalfToEven:
      // In the default floating-point environment ties go to the even neighbour: 2.5 gives 2 and
      // 3.5 gives 4.
      return std::nearbyint(x);
  }
  return x;
}

Decimal round_decimal(const Decimal& d, Rounding mode, int64_t precision) {
  switch (mode) {
    case Rounding::Floor:
      return d.floor();
    case Rounding::Ceiling:
      return d.ceiling();
    case Rounding::HalfUp:
      return d.round(0);
    case Rounding::HalfToEven:
      // With no digits beyond the requested precision there is nothing to round.
      if (precision >= d.scale()) return d;
      return d.round_half_to_even(clamp_precision(precision));
  }
  return d;
}

}  // namespace

double xpath_round(double x) {
  if (std::isnan(x) || std::isinf(x) || x == 0) return x;
  // The steps below would lose the sign: for -0.3 the floor is -1, the difference 0.7, and -1 + 1
  // is positive zero.
  if (x < 0 && x >= -0.5) return -0.0;
  double r = std::floor(x);
  return x - r >= 0.5 ? r + 1 : r;  // x - floor(x) is exact, unlike x + 0.5
}

AtomicValue round_numeric(const AtomicValue& v, Rounding mode, int64_t precision) {
  if (v.is(AtomicType::Double))
    return AtomicValue::make_double(round_double(v.dbl(), mode, precision));
  // A float rounds as the double it widens to (2.675f is 2.6749999523...).
  if (v.is(AtomicType::Float))
    return AtomicValue::make_float(static_cast<float>(round_double(v.flt(), mode, precision)));
  Decimal rounded = round_decimal(v.decimal(), mode, precision);
  if (is_integer_type(v.type())) return AtomicValue::make_integer(std::move(rounded));
  return AtomicValue::make_decimal(std::move(rounded));
}

AtomicValue abs_numeric(const AtomicValue& v) {
  if (v.is(AtomicType::Double)) return AtomicValue::make_double(std::fabs(v.dbl()));
  if (v.is(AtomicType::Float)) return AtomicValue::make_float(std::fabs(v.flt()));
  if (is_integer_type(v.type())) return AtomicValue::make_integer(v.decimal().abs());
  return AtomicValue::make_decimal(v.decimal().abs());
}

}  // namespace xpath::functions
