// Casting between atomic types (the XPath 2.0 casting table) and parsing lexical forms.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "xpath/atomic_value.h"

namespace xpath {

// Resolves a prefix to a namespace URI for casts to xs:QName ("" = default namespace,
// which for QName casts is the default element namespace). nullopt: undeclared.
using PrefixResolver = std::function<std::optional<std::string>(std::string_view prefix)>;

// cast as: FORG0001 (invalid lexical form / value), XPTY0004 (cast not allowed),
// FOCA0002 / FODT0001 / FODT0002 for values out of range. resolver is needed only for
// targets QName/NOTATION.
common::Result<AtomicValue> cast_atomic(const AtomicValue& value, AtomicType target,
                                        const PrefixResolver* resolver = nullptr);
bool castable_atomic(const AtomicValue& value, AtomicType target,
                     const PrefixResolver* resolver = nullptr);
// A lexical form of the target type (whitespace handled as the type's facet says).
common::Result<AtomicValue> parse_lexical(std::string_view text, AtomicType target,
                                          const PrefixResolver* resolver = nullptr);

// The xs:double an untypedAtomic or string value casts to, for readers of untyped text
// that need no value object; nullopt where the cast fails (FORG0001).
std::optional<double> double_from_lexical(std::string_view text);
// The same for the xs:decimal they cast to.
std::optional<Decimal> decimal_from_lexical(std::string_view text);

// The integer part of a finite double as the reference processor converts it: exact
// within the 64-bit range (saturating at its ends), beyond it the digits of the shortest
// form that reads back as the double.
Decimal integer_from_double(double finite_value);

// The decimal a finite xs:double / xs:float prints as: its shortest round-trip digits.
Decimal shortest_decimal(double finite_value);
Decimal shortest_decimal(float finite_value);

// XPath 2.0 canonical string of an xs:double / xs:float ("1.0E6", "0.001", "NaN", "-INF").
std::string double_to_string(double d);
std::string float_to_string(float f);

}  // namespace xpath
