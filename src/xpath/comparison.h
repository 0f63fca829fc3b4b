// Comparing atomic values: value comparisons (eq, lt ...), the atomic part of general
// comparisons, and the equality used by distinct-values, grouping and deep-equal.
#pragma once

#include <cstdint>
#include <string>

#include "common/result.h"
#include "xpath/atomic_value.h"

namespace xpath {

enum class CompareOp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

struct CompareOptions {
  int implicit_timezone_minutes = 0;
  // Collation for strings: only the Unicode codepoint collation is built in.
  bool xpath1_compatible = false;
};

// Value comparison of two atomic values (untypedAtomic compared as xs:string).
// XPTY0004 when the types are not comparable with op.
common::Result<bool> value_compare(const AtomicValue& a, CompareOp op, const AtomicValue& b,
                                   const CompareOptions& options);
// General comparison of one pair of atomized items: applies the untypedAtomic rules
// (cast to the other operand's type, or to xs:double when it is numeric; both untyped
// compare as strings) and, in 1.0 mode, the XPath 1.0 conversions.
common::Result<bool> general_compare(const AtomicValue& a, CompareOp op, const AtomicValue& b,
                                     const CompareOptions& options);
// Three-way order for sorting and min/max: <0, 0, >0. XPTY0004 / FORG0006 if not comparable.
common::Result<int> compare_for_order(const AtomicValue& a, const AtomicValue& b,
                                      const CompareOptions& options);
// eq semantics where NaN equals NaN and incomparable values are simply unequal
// (distinct-values, index-of, deep-equal, grouping keys).
bool values_equal(const AtomicValue& a, const AtomicValue& b, const CompareOptions& options);
// A key such that values_equal(a, b) implies equal keys (for hashing).
std::string equality_key(const AtomicValue& v, const CompareOptions& options);

}  // namespace xpath
