// format-number(): renders an xs:double, xs:float, xs:decimal or xs:integer through a
// decimal-format picture string, exactly as the reference processor does.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "xpath/atomic_value.h"

namespace xslt {

// The properties of an xsl:decimal-format declaration (defaults are those of the unnamed
// format). Single characters are Unicode code points; infinity and NaN are strings.
struct DecimalFormat {
  char32_t decimal_separator = U'.';
  char32_t grouping_separator = U',';
  std::string infinity = "Infinity";
  char32_t minus_sign = U'-';
  std::string nan = "NaN";
  char32_t percent = U'%';
  char32_t per_mille = U'\u2030';
  char32_t zero_digit = U'0';  // must be the zero of a Unicode decimal digit family
  char32_t digit = U'#';
  char32_t pattern_separator = U';';
  char32_t exponent_separator = U'e';  // pictures such as "0.0e0" show an exponent
};

// XTDE1310 when the picture is not a valid picture for the format; XPTY0004 when the
// value is not numeric (callers cast untyped values to xs:double first; an empty
// sequence is NaN). Decimals are rounded half-to-even from their exact value, doubles and
// floats from the decimal digits Java prints for them.
common::Result<std::string> format_number(const xpath::AtomicValue& number,
                                          std::string_view picture,
                                          const DecimalFormat& format = {});

}  // namespace xslt
