// Arithmetic on atomic values: numerics with type promotion, durations, dates and times.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "xpath/atomic_value.h"

namespace xpath {

enum class ArithmeticOp : uint8_t { Add, Subtract, Multiply, Divide, IntegerDivide, Modulo };

struct ArithmeticOptions {
  int implicit_timezone_minutes = 0;
  bool xpath1_compatible = false;
};

// Operands are already atomized single values; untypedAtomic is cast to xs:double here.
// XPTY0004 for unsupported type pairs, FOAR0001 division by zero, FOAR0002 overflow,
// FODT0002 and friends for date/duration overflow.
common::Result<AtomicValue> arithmetic(ArithmeticOp op, const AtomicValue& a,
                                       const AtomicValue& b, const ArithmeticOptions& options);
common::Result<AtomicValue> negate(const AtomicValue& a);  // unary minus (untyped -> double)

}  // namespace xpath
