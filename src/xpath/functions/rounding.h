// Rounding of numeric values as fn:floor, fn:ceiling, fn:round and
// fn:round-half-to-even define it, for each numeric type.
#pragma once

#include <cstdint>

#include "xpath/atomic_value.h"

namespace xpath::functions {

// fn:round on a double: halves go towards positive infinity (round(-2.5) = -2).
double xpath_round(double x);

enum class Rounding { Floor, Ceiling, HalfUp, HalfToEven };

// The rounded value, of the argument's type (integer subtypes give xs:integer).
// precision: digits kept after the decimal point (negative: before it).
AtomicValue round_numeric(const AtomicValue& v, Rounding mode, int64_t precision = 0);
AtomicValue abs_numeric(const AtomicValue& v);

}  // namespace xpath::functions
