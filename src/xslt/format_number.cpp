#include "xslt/format_number.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <iterator>
#include <cmath>
#include <optional>
#include <vector>

#include "xslt/format_text.h"

namespace xslt {
namespace {

using xpath::AtomicType;
using xpath::AtomicValue;
using xpath::Decimal;

common::Error bad_picture(std::string_view why) {
  return common::make_error("XTDE1310", "format-number picture: " + std::string(why));
}

// One half of a picture (the positive or the negative sub-picture), analysed.
struct SubPicture {
  std::u32string prefix;
  std::u32string suffix;
  int min_integer = 0;
  int max_integer = 0;
  int min_fraction = 0;
  int max_fraction = 0;
  int min_exponent = 0;  // > 0 when the picture has an exponent
  bool percent = false;
  bool per_mille = false;
  // Integer-part separators as digit counts left of the decimal point, ascending;
  // "regular" ones repeat every integer_groups[0] digits.
  std::vector<int> integer_groups;
  bool integer_groups_regular = false;
  // Fractional-part separators as digit counts right of the decimal point, ascending.
  std::vector<int> fraction_groups;
};

// Where the analyser is within a sub-picture; markers may only move it forward.
enum class Phase {
  Prefix,            // passive characters before the first active one
  IntegerDigits,     // '#' signs of the integer part
  IntegerZeros,      // mandatory digits of the integer part
  FractionZeros,     // mandatory digits after the decimal separator
  FractionDigits,    // '#' signs after the mandatory fraction digits
  ExponentMarker,    // just after a possible exponent separator
  ExponentDigits,    // the exponent's mandatory digits
  Suffix,            // passive characters after the last active one
};

common::Result<SubPicture> analyse(std::u32string_view pic, const DecimalFormat& df) {
  auto is_zero_family = [&](char32_t c) {
    return format_text::digit_in_family(c, df.zero_digit) >= 0;
  };
  bool has_digit = false;
  for (char32_t c : pic) has_digit = has_digit || c == df.digit || is_zero_family(c);
  if (!has_digit) return bad_picture("sub-picture contains no digit or zero-digit sign");

  SubPicture sp;
  Phase phase = Phase::Prefix;
  std::vector<int> integer_marks;  // max_integer at each integer-part separator

  for (char32_t c : pic) {
    const bool grouping = c == df.grouping_separator;

    if (c == df.percent || c == df.per_mille) {
      if (sp.percent || sp.per_mille) {
        return bad_picture("more than one percent or per-mille character");
      }
      sp.percent = c == df.percent;
      sp.per_mille = c == df.per_mille;
      switch (phase) {
        case Phase::Prefix: sp.prefix += c; break;
        case Phase::ExponentMarker:
        case Phase::ExponentDigits:
          return bad_picture("exponent separator together with percent or per-mille");
        default:
          phase = Phase::Suffix;
          sp.suffix += c;
      }
    } else if (c == df.digit) {
      switch (phase) {
        case Phase::Prefix:
        case Phase::IntegerDigits:
          phase = Phase::IntegerDigits;
          ++sp.max_integer;
          break;
        case Phase::IntegerZeros:
          return bad_picture("digit sign after a zero-digit sign in the integer part");
        case Phase::FractionZeros:
        case Phase::FractionDigits:
          phase = Phase::FractionDigits;
          ++sp.max_fraction;
          break;
        case Phase::ExponentMarker:
        case Phase::ExponentDigits:
          return bad_picture("digit sign in the exponent");
        case Phase::Suffix:
          return bad_picture("digit sign after a passive character");
      }
    } else if (is_zero_family(c)) {
      switch (phase) {
        case Phase::Prefix:
        case Phase::IntegerDigits:
        case Phase::IntegerZeros:
          phase = Phase::IntegerZeros;
          ++sp.min_integer;
          ++sp.max_integer;
          break;
        case Phase::FractionZeros:
          ++sp.min_fraction;
          ++sp.max_fraction;
          break;
        case Phase::FractionDigits:
          return bad_picture("zero-digit sign after a digit sign in the fractional part");
        case Phase::ExponentMarker:
        case Phase::ExponentDigits:
          phase = Phase::ExponentDigits;
          ++sp.min_exponent;
          break;
        case Phase::Suffix:
          return bad_picture("zero-digit sign after a passive character");
      }
    } else if (c == df.decimal_separator) {
      switch (phase) {
        case Phase::Prefix:
        case Phase::IntegerDigits:
        case Phase::IntegerZeros:
          if (!integer_marks.empty() && integer_marks.back() == sp.max_integer) {
            return bad_picture("grouping separator at the end of the integer part");
          }
          phase = Phase::FractionZeros;
          break;
        default:
          return bad_picture("misplaced decimal separator");
      }
    } else if (grouping) {
      switch (phase) {
        case Phase::Prefix:  // counts as a separator, yet the prefix may go on
        case Phase::IntegerDigits:
        case Phase::IntegerZeros:
          // Separators with no digit sign between them, even with passive characters
          // in between, are adjacent.
          if (!integer_marks.empty() && integer_marks.back() == sp.max_integer) {
            return bad_picture("adjacent grouping separators");
          }
          integer_marks.push_back(sp.max_integer);
          break;
        case Phase::FractionZeros:
        case Phase::FractionDigits:
          if (sp.max_fraction == 0) {
            return bad_picture("grouping separator adjacent to the decimal separator");
          }
          if (!sp.fraction_groups.empty() && sp.fraction_groups.back() == sp.max_fraction) {
            return bad_picture("adjacent grouping separators");
          }
          sp.fraction_groups.push_back(sp.max_fraction);
          break;
        default:
          return bad_picture("misplaced grouping separator");
      }
    } else if (c == df.exponent_separator && phase != Phase::Prefix && phase != Phase::Suffix) {
      if (phase == Phase::ExponentMarker || phase == Phase::ExponentDigits) {
        // A second separator ends the number: it is passive, and the first one is
        // dropped if no exponent digit came between them (the reference's reading).
        phase = Phase::Suffix;
        sp.suffix += c;
      } else if (sp.max_integer + sp.max_fraction == 0) {
        return bad_picture("exponent separator without a mantissa digit");
      } else {
        phase = Phase::ExponentMarker;
      }
    } else {  // passive character
      switch (phase) {
        case Phase::Prefix: sp.prefix += c; break;
        case Phase::ExponentMarker:
          // Not followed by a digit: the separator was an ordinary character.
          sp.suffix += df.exponent_separator;
          [[fallthrough]];
        default:
          phase = Phase::Suffix;
          sp.suffix += c;
      }
    }
  }
  // A trailing exponent separator without digits is dropped, as the reference does.

  if (!integer_marks.empty()) {
    for (auto it = integer_marks.rbegin(); it != integer_marks.rend(); ++it) {
      sp.integer_groups.push_back(sp.max_integer - *it);
    }
    if (sp.integer_groups[0] == 0) {
      return bad_picture("grouping separator at the end of the integer part");
    }
    // Regular: separators every N digits, and no more than N digit signs left of the
    // leftmost one.
    const int step = sp.integer_groups[0];
    sp.integer_groups_regular = sp.max_integer - sp.integer_groups.back() <= step;
    for (size_t i = 1; i < sp.integer_groups.size(); ++i) {
      if (sp.integer_groups[i] != static_cast<int>(i + 1) * step) sp.integer_groups_regular = false;
    }
  }
  if (sp.min_integer == 0 && sp.max_fraction == 0) {
    if (sp.min_exponent > 0) {
      sp.min_fraction = sp.max_fraction = 1;
    } else {
      sp.min_integer = 1;
    }
  }
  if (sp.min_integer == 0 && sp.min_fraction == 0) sp.min_fraction = 1;
  return sp;
}

struct Picture {
  SubPicture positive;
  std::optional<SubPicture> negative;
};

common::Result<Picture> parse_picture(std::string_view picture, const DecimalFormat& df) {
  const std::u32string pic = format_text::decode(picture);
  if (pic.empty()) return bad_picture("picture is zero-length");
  size_t separator = std::u32string::npos;
  for (size_t i = 0; i < pic.size(); ++i) {
    if (pic[i] != df.pattern_separator) continue;
    if (i == 0) return bad_picture("first sub-picture is zero-length");
    if (separator != std::u32string::npos) return bad_picture("more than one pattern separator");
    separator = i;
  }
  Picture result;
  std::u32string_view view(pic);
  TRY_ASSIGN(result.positive, analyse(view.substr(0, separator), df));
  if (separator != std::u32string::npos) {
    TRY_ASSIGN(result.negative, analyse(view.substr(separator + 1), df));
  }
  return result;
}

Decimal times_power_of_ten(const mpz_class& mantissa, int power) {
  mpz_class factor;
  mpz_ui_pow_ui(factor.get_mpz_t(), 10, static_cast<unsigned long>(power));
  return Decimal::from_mpz(mantissa * factor, 0);
}

// The reference processor turns a double into a decimal through Java's Double.toString.
// That prints integral values below 2^63 from their exact value, rounding away only the
// low digits a large power of two makes insignificant, so it may give more digits than
// the shortest form. nullopt for all other values.
std::optional<Decimal> java_integral_decimal(double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  const int biased_exponent = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased_exponent == 0) return std::nullopt;
  const int exponent = biased_exponent - 1023;
  const uint64_t significand = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
  const int fraction_bits = 53 - std::countr_zero(significand);
  if (exponent > 62 || exponent < -21 || fraction_bits - exponent - 1 > 0) return std::nullopt;
  uint64_t value = exponent >= 52 ? significand << (exponent - 52) : significand >> (52 - exponent);
  static constexpr int kInsignificantDigits[] = {
      0,  0,  0,  0,  1,  1,  1,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  5,  5,  5,  6,  6,
      6,  6,  7,  7,  7,  8,  8,  8,  9,  9,  9,  9,  10, 10, 10, 11, 11, 11, 12, 12, 12, 12,
      13, 13, 13, 14, 14, 14, 15, 15, 15, 15, 16, 16, 16, 17, 17, 17, 18, 18, 18, 19};
  const int power_of_two = exponent - 54;
  const int dropped = power_of_two > 1 && power_of_two < static_cast<int>(std::size(kInsignificantDigits))
                          ? kInsignificantDigits[power_of_two]
                          : 0;
  if (dropped > 0) {
    uint64_t scale = 1;
    for (int i = 0; i < dropped; ++i) scale *= 10;
    const uint64_t residue = value % scale;
    value = value / scale + (residue >= scale / 2 ? 1 : 0);
  }
  return times_power_of_ten(mpz_class(std::to_string(value), 10), dropped);
}

// Other doubles go through their shortest round-tripping decimal form, as Java's
// conversion yields for them.
Decimal shortest_decimal(double d) {
  if (auto integral = java_integral_decimal(d)) return *integral;
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  // d.ddd x 10^exponent == digits x 10^(exponent - (digits - 1))
  const int shift = exponent - static_cast<int>(digits.size() - 1);
  mpz_class mantissa(digits, 10);
  if (shift >= 0) return times_power_of_ten(mantissa, shift);
  return Decimal::from_mpz(mantissa, -shift);
}

// Number of digits before the decimal point of a non-zero decimal (negative for
// values below 0.1).
int64_t leading_digit_position(const Decimal& d) {
  const std::string m = d.mantissa().get_str();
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
    exponent = before - sp.min_integer;
    value = scale_by_power_of_ten(value, -exponent);
  }
  const Decimal rounded = value.round_half_to_even(sp.max_fraction);
  const std::string mantissa = rounded.mantissa().get_str();  // non-negative
  const size_t scale = static_cast<size_t>(rounded.scale());
  std::string integer_digits;
  std::string fraction_digits;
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
      for (size_t at = point; at > step; at -= step) out.insert(at - step, 1, df.grouping_separator);
    } else {
      for (int group : sp.integer_groups) {
        if (static_cast<size_t>(group) < point) {
          out.insert(point - static_cast<size_t>(group), 1, df.grouping_separator);
        }
      }
    }
  }
  for (size_t i = 0; i < sp.fraction_groups.size(); ++i) {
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
    magnitude.negative = std::signbit(floating);
  } else {
    magnitude.negative = number.decimal().sign() < 0;
  }
  const SubPicture& sp = magnitude.negative && pic.negative ? *pic.negative : pic.positive;
  std::string result;
  if (magnitude.negative && !pic.negative) format_text::append(result, format.minus_sign);
  format_text::append(result, sp.prefix);

  const int multiplier = sp.percent ? 100 : sp.per_mille ? 1000 : 1;
  if (is_double || is_float) {
    double scaled;
    if (is_float) {
      scaled = static_cast<double>(number.flt() * static_cast<float>(multiplier));
    } else {
      scaled = floating * multiplier;
    }
    if (std::isinf(scaled)) {
      result += format.infinity;
      format_text::append(result, sp.suffix);
      return result;
    }
    magnitude.value = shortest_decimal(std::fabs(scaled));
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
