// Analysis of format-number pictures: sub-pictures split into prefix, digit signs,
// separators and suffix, with the reference processor's rules for what is valid.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "xslt/format_number.h"

namespace xslt {

// One half of a format-number picture (the positive or the negative sub-picture),
// analysed.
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

struct Picture {
  SubPicture positive;
  std::optional<SubPicture> negative;
};

// XTDE1310 when the picture is not valid for the decimal format.
common::Result<Picture> parse_picture(std::string_view picture, const DecimalFormat& df);

}  // namespace xslt
