/*
 * Formats a numeric value through a picture. The picture is analysed first, so a bad one is an
 * error even for NaN; the sign then selects the sub-picture, the value is multiplied for percent
 * or per-mille, and its magnitude becomes a Decimal. render turns that Decimal into digits,
 * separators and exponent, which go between the sub-picture's prefix and suffix. Rounding to the
 * picture's digits happens once, in render, after all scaling.
 */
#include "xslt/format_number.h"

#include <cmath>
#include <string>

#include "xslt/format_double.h"
#include "xslt/format_picture.h"
#include "xslt/format_text.h"

namespace xslt {
namespace {

using xpath::AtomicType;
using xpath::AtomicValue;
using xpath::Decimal;

// Position of the leading digit of a non-zero decimal relative to the decimal point:
// 2 for 12.5, 0 for 0.5, -1 for 0.05.
int64_t leading_digit_position(const Decimal& d) {
  const std::string m = d.mantissa().get_str();
  // A minus sign is not counted as a digit. Trailing zeros in the mantissa cancel against the
  // scale: 12.50 held as 1250 with scale 2 still gives 2.
  const size_t length = m.size() - (m[0] == '-');
  return static_cast<int64_t>(length) - d.scale();
}

Decimal scale_by_power_of_ten(const Decimal& d, int64_t power) {
  mpz_class factor;
  mpz_ui_pow_ui(factor.get_mpz_t(), 10, static_cast<unsigned long>(power < 0 ? -power : power));
  if (power >= 0) return Decimal::from_mpz(d.mantissa() * factor, d.scale());
  // Dividing by 10^k only adds k fractional digits.
  return Decimal::from_mpz(d.mantissa(), d.scale() + static_cast<int32_t>(-power));
}

// The magnitude of a number, ready for rounding, and whether it is negative.
struct Magnitude {
  Decimal value;
  bool negative = false;
  bool from_floating = false;  // zero of a double or float: no integer digit of its own
};

// Renders the rounded magnitude as ASCII digits with an optional '.', then maps it onto
// the picture's characters. Grouping positions follow the reference processor, which
// places fractional separators relative to the ungrouped integer part.
std::u32string render(const SubPicture& sp, const Magnitude& magnitude, const DecimalFormat& df) {
  Decimal value = magnitude.value;
  int64_t exponent = 0;
  if (sp.min_exponent > 0) {
    const int64_t before = value.sign() == 0 ? (magnitude.from_floating ? 0 : 1)
                                             : leading_digit_position(value);
    // 1234.5 under "0.0e0" has before = 4 and min_integer = 1, so exponent = 3 and the value
    // becomes 1.2345. Zero has no leading digit: under the same picture a decimal zero gets
    // exponent 0, a double zero -1.
    exponent = before - sp.min_integer;
    value = scale_by_power_of_ten(value, -exponent);
  }
  const Decimal rounded = value.round_half_to_even(sp.max_fraction);
  const std::string mantissa = rounded.mantissa().get_str();  // non-negative
  const size_t scale = static_cast<size_t>(rounded.scale());
  std::string integer_digits;
  std::string fraction_digits;
  // Mantissa 1234 with scale 2 splits into "12" and "34"; mantissa 5 with scale 2 has no integer
  // digits and becomes "0" and "05".
  if (mantissa.size() > scale) {
    integer_digits = mantissa.substr(0, mantissa.size() - scale);
    fraction_digits = mantissa.substr(mantissa.size() - scale);
  } else {
    integer_digits = "0";
    fraction_digits = std::string(scale - mantissa.size(), '0') + mantissa;
  }
  while (!fraction_digits.empty() && fraction_digits.back() == '0' &&
         static_cast<int>(fraction_digits.size()) > sp.min_fraction) {
    fraction_digits.pop_back();
  }
  if (static_cast<int>(fraction_digits.size()) < sp.min_fraction) {
    fraction_digits.append(static_cast<size_t>(sp.min_fraction) - fraction_digits.size(), '0');
  }
  // With an exponent, a picture with '#' integer signs keeps a "0" integer part.
  const bool keep_zero = sp.min_exponent > 0 && sp.max_integer > 0;
  // "#.00" drops the lone 0 and shows 0.5 as .50, while "000" pads 7 to 007.
  if (sp.min_integer == 0 && integer_digits == "0" && !keep_zero) {
    integer_digits.clear();
  } else if (static_cast<int>(integer_digits.size()) < sp.min_integer) {
    integer_digits.insert(0, static_cast<size_t>(sp.min_integer) - integer_digits.size(), '0');
  }

  auto digit = [&](char c) { return df.zero_digit + static_cast<char32_t>(c - '0'); };
  std::u32string out;
  out.reserve(integer_digits.size() * 2 + fraction_digits.size() * 2 + 8);
  for (char c : integer_digits) out += digit(c);
  const size_t point = out.size();
  if (!fraction_digits.empty()) {
    out += df.decimal_separator;
    for (char c : fraction_digits) out += digit(c);
  }

  if (!sp.integer_groups.empty()) {
    if (sp.integer_groups_regular) {
      const auto step = static_cast<size_t>(sp.integer_groups[0]);
      // Inserting from the right leaves the positions still to come unchanged: 1234567 with step 3
      // takes a separator at 4, then at 1. The at > step test prevents one at the front.
      for (size_t at = point; at > step; at -= step) out.insert(at - step, 1, df.grouping_separator);
    } else {
      for (int group : sp.integer_groups) {
        // Irregular positions are used once and do not repeat: "#,##,##0" has groups 3 and 5, so
        // 1234567 becomes 12,34,567.
        if (static_cast<size_t>(group) < point) {
          out.insert(point - static_cast<size_t>(group), 1, df.grouping_separator);
        }
      }
    }
  }
  for (size_t i = 0; i < sp.fraction_groups.size(); ++i) {
    // The 1 skips the decimal separator, and i the fraction separators already inserted. Stopping
    // at the end of the text keeps a shortened fraction from ending in a separator.
    const size_t at = point + 1 + static_cast<size_t>(sp.fraction_groups[i]) + i;
    if (at >= out.size()) break;
    out.insert(at, 1, df.grouping_separator);
  }

  if (sp.min_exponent > 0) {
    out += df.exponent_separator;
    if (exponent < 0) out += U'-';  // the reference writes exponents with an ASCII minus
    std::string e = std::to_string(exponent < 0 ? -exponent : exponent);
    if (static_cast<int>(e.size()) < sp.min_exponent) {
      e.insert(0, static_cast<size_t>(sp.min_exponent) - e.size(), '0');
    }
    for (char c : e) out += digit(c);
  }
  return out;
}

}  // namespace

common::Result<std::string> format_number(const AtomicValue& number, std::string_view picture,
                                          const DecimalFormat& format) {
  if (!number.is_numeric()) {
    return common::make_error("XPTY0004", "format-number() requires a numeric value");
  }
  TRY_ASSIGN(const Picture pic, parse_picture(picture, format));

  const bool is_double = number.is(AtomicType::Double);
  const bool is_float = number.is(AtomicType::Float);
  const double floating = is_double ? number.dbl() : is_float ? static_cast<double>(number.flt()) : 0;
  if ((is_double || is_float) && std::isnan(floating)) return format.nan;

  Magnitude magnitude;
  if (is_double || is_float) {
    // signbit, unlike a comparison with 0, counts -0.0 as negative, so it prints as -0 under "0".
    magnitude.negative = std::signbit(floating);
  } else {
    magnitude.negative = number.decimal().sign() < 0;
  }
  const SubPicture& sp = magnitude.negative && pic.negative ? *pic.negative : pic.positive;
  std::string result;
  // A negative sub-picture brings its own marking: -5 under "0;(0)" is (5). Without one, the minus
  // sign goes before the prefix.
  if (magnitude.negative && !pic.negative) format_text::append(result, format.minus_sign);
  format_text::append(result, sp.prefix);

  const int multiplier = sp.percent ? 100 : sp.per_mille ? 1000 : 1;
  if (is_double || is_float) {
    double scaled;
    if (is_float) {
      // A float is multiplied as a float, so the product is rounded, and may overflow, at that
      // type's limits before it is widened.
      scaled = static_cast<double>(number.flt() * static_cast<float>(multiplier));
    } else {
      scaled = floating * multiplier;
    }
    // Tested after multiplying because a finite value can overflow there, as 1e307 does with
    // percent, and decimal_of_double needs a finite argument.
    if (std::isinf(scaled)) {
      result += format.infinity;
      format_text::append(result, sp.suffix);
      return result;
    }
    magnitude.value = decimal_of_double(std::fabs(scaled));
    magnitude.from_floating = true;
  } else {
    magnitude.value = number.decimal().abs();
    if (multiplier != 1) magnitude.value = magnitude.value * Decimal(multiplier);
  }
  format_text::append(result, render(sp, magnitude, format));
  format_text::append(result, sp.suffix);
  return result;
}

}  // namespace xslt
