#include "xslt/format_picture.h"

#include "xslt/format_text.h"

namespace xslt {
namespace {

common::Error bad_picture(std::string_view why) {
  return common::make_error("XTDE1310", "format-number picture: " + std::string(why));
}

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

}  // namespace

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

}  // namespace xslt
