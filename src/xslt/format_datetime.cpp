/*
 * Renders a date, time or dateTime through a picture string, copying literal text and replacing
 * each bracketed marker with one formatted component. format_date_time checks the value's type,
 * emits any calendar or language notice, then scans the picture and hands each marker, stripped of
 * whitespace, to format_marker. That function splits off presentation and width and sends time
 * zones and fractional seconds to their own formatters; numeric components are read as an integer,
 * then named in English or passed to format_integer. Failures travel back as error results, so one
 * bad marker yields an error and no partial text.
 */
#include "xslt/format_datetime.h"

#include <unicode/uchar.h>

#include <array>
#include <cstdint>
#include <limits>

#include "xslt/format_calendar.h"
#include "xslt/format_integer.h"
#include "xslt/format_text.h"

namespace xslt {
namespace {

using xpath::AtomicType;
using xpath::DateTimeParts;
using xpath::Decimal;

// Means no upper limit in a WidthRange; as an ordinary int it compares with lengths without a
// special case.
constexpr int kUnbounded = std::numeric_limits<int>::max();

common::Error bad_picture(std::string_view why) {
  return common::make_error("XTDE1340", "date/time picture: " + std::string(why));
}

// The parts of the value a picture can ask for.
struct Moment {
  // Held by reference, so a Moment must not outlive the parts it was built from.
  const DateTimeParts& parts;
  bool has_date;
  bool has_time;
};

struct WidthRange {
  int min = 1;
  int max = kUnbounded;
};

// ",min-max" where either side may be "*"; min and max are at least 1 and max >= min.
common::Result<WidthRange> parse_width(std::u32string_view text) {
  auto parse_bound = [](std::u32string_view s, int unset) -> std::optional<int> {
    if (s == U"*") return unset;
    // At most six digits are read, so value stays within int; the largest is 999999.
    if (s.empty() || s.size() > 6) return std::nullopt;
    int value = 0;
    for (char32_t c : s) {
      if (c < U'0' || c > U'9') return std::nullopt;
      value = value * 10 + static_cast<int>(c - U'0');
    }
    if (value < 1) return std::nullopt;
    return value;
  };
  WidthRange width;
  const size_t dash = text.find(U'-');
  // Without a dash, substr takes the whole text: "3" means at least 3 with no maximum, while "*-3"
  // means 1 to 3.
  const auto min = parse_bound(text.substr(0, dash), 1);
  if (!min) return bad_picture("invalid width modifier");
  width.min = *min;
  if (dash != std::u32string_view::npos) {
    const auto max = parse_bound(text.substr(dash + 1), kUnbounded);
    if (!max) return bad_picture("invalid width modifier");
    if (*max < width.min) return bad_picture("maximum width below minimum width");
    width.max = *max;
  }
  return width;
}

std::string month_name(int month, const WidthRange& width) {
  if (month < 1 || month > 12) return std::to_string(month);
  static constexpr std::array<std::string_view, 12> kMonths = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  std::string name(kMonths[static_cast<size_t>(month - 1)]);
  // Names are not cut below three letters, so a maximum of 1 still gives "Sep". A minimum of 5
  // pads "May" with two trailing spaces.
  const size_t max = static_cast<size_t>(std::max(width.max, 3));
  if (name.size() > max) name.resize(max);
  if (name.size() < static_cast<size_t>(width.min)) name.resize(static_cast<size_t>(width.min), ' ');
  return name;
}

// Uses the full name if it fits, otherwise the abbreviation, cut further if needed: with a maximum
// of 4, Thursday becomes "Thurs" and then "Thur". A maximum of 1 is treated as 2.
std::string day_name(int weekday, const WidthRange& width) {
  static constexpr std::array<std::string_view, 7> kDays = {
      "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
  static constexpr std::array<std::string_view, 7> kAbbreviations = {
      "Mon", "Tues", "Weds", "Thurs", "Fri", "Sat", "Sun"};
  // Shortest prefixes that still tell the days apart.
  static constexpr std::array<size_t, 7> kUniquePrefix = {1, 2, 1, 2, 1, 2, 2};
  if (weekday < 1 || weekday > 7) return std::to_string(weekday);
  const auto index = static_cast<size_t>(weekday - 1);
  const size_t max = static_cast<size_t>(std::max(width.max, 2));
  std::string name(kDays[index]);
  if (name.size() > max) {
    name = kAbbreviations[index];
    if (name.size() > max) name.resize(max);
  }
  if (name.size() < static_cast<size_t>(width.min)) name.resize(static_cast<size_t>(width.min), ' ');
  // The name has two letters by now, so this can only shorten it: Monday gives "M" but Tuesday
  // stays "Tu". A minimum of 2 skips this step and keeps "Mo".
  if (width.min == 1 && max == 2) name.resize(kUniquePrefix[index]);
  return name;
}

// The maximum width picks the form: 1 gives "A", 2 or 3 "Am", more "A.M.". Noon, minute 720,
// already counts as afternoon.
std::string half_day_name(int minutes_since_midnight, const WidthRange& width) {
  const bool morning = minutes_since_midnight < 12 * 60;
  if (width.max == 1) return morning ? "A" : "P";
  if (width.max <= 3) return morning ? "Am" : "Pm";
  return morning ? "A.M." : "P.M.";
}

// Only an exact "N" or "n" changes the case; "Nn" leaves the names as their tables spell them.
// Handling ASCII letters is enough for the English names passed in.
std::string in_case(std::string s, std::u32string_view primary) {
  const bool upper = primary == U"N";
  const bool lower = primary == U"n";
  for (char& c : s) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool is_digit_char(char32_t c) { return format_text::digit_family_zero(c) != 0; }

// A presentation made only of digits and '#' signs, such as "01" or "#1".
struct DigitPattern {
  // The other fields may be relied on only when this is true; after a foreign character they hold
  // just what was read before it.
  bool matches = false;
  int mandatory = 0;  // digits
  int total = 0;      // digits and '#'
  std::u32string digits_only;
};

// "#01" gives mandatory 2, total 3 and digits_only "01". An empty presentation does not match.
DigitPattern digit_pattern(std::u32string_view primary) {
  DigitPattern pattern;
  if (primary.empty()) return pattern;
  for (char32_t c : primary) {
    if (c == U'#') {
      ++pattern.total;
    } else if (is_digit_char(c)) {
      ++pattern.total;
      ++pattern.mandatory;
      pattern.digits_only += c;
    } else {
      return pattern;
    }
  }
  pattern.matches = true;
  return pattern;
}

// microseconds must be 0..999999, because the padding below subtracts the length from 6. Surplus
// digits are cut, not rounded, and trailing zeros are dropped down to the minimum: 250000 gives
// "25" for pattern "1" and "250" for "001".
std::string fractional_seconds(int64_t microseconds, const DigitPattern& pattern,
                               std::optional<WidthRange> width) {
  int min = std::max(pattern.matches ? pattern.mandatory : 1, 1);
  // A single digit sets no upper limit, so "1" shows 123456 in full, while "01" cuts it to "12".
  int max = pattern.matches && pattern.total > 1 ? pattern.total : kUnbounded;
  if (width) {
    // An explicit width replaces the pattern's maximum, but mandatory digits still win: "001" with
    // width 1-2 has its minimum kept at 3 and its maximum raised to 3.
    min = std::max(width->min, min);
    max = std::max(width->max, min);
  }
  std::string digits = std::to_string(microseconds);
  // Leading zeros carry place value after the point: 5000 microseconds must read "005000".
  digits.insert(0, 6 - digits.size(), '0');
  if (static_cast<int>(digits.size()) > max) digits.resize(static_cast<size_t>(max));
  while (static_cast<int>(digits.size()) > min && digits.back() == '0') digits.pop_back();
  // The steps above leave at least the minimum unless it exceeds six digits, so this pads only for
  // such wide requests.
  if (static_cast<int>(digits.size()) < min) digits.resize(static_cast<size_t>(min), '0');
  // The pattern's first digit selects the digit family, and each ASCII digit is then shifted by
  // that family's zero.
  const char32_t zero =
      pattern.digits_only.empty() ? U'0' : format_text::digit_family_zero(pattern.digits_only[0]);
  if (zero == U'0') return digits;
  std::u32string mapped;
  for (char c : digits) mapped += zero + static_cast<char32_t>(c - '0');
  return format_text::encode(mapped);
}

// n must be 0..99, which the minutes of an offset satisfy as a remainder of 60.
std::string two_digits(int n) {
  return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

std::string padded(int n, size_t width) {
  std::string s = std::to_string(n);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

// Offsets as "+01:00"-style text; the presentation's digits choose the hour width and
// whether minutes always appear.
std::string numeric_offset(int offset, std::u32string_view primary) {
  // The sign is taken before the split into hours, because -30 minutes has zero hours and would
  // lose it there; with "01:01" it prints "-00:30".
  const char sign = offset < 0 ? '-' : '+';
  const int magnitude = offset < 0 ? -offset : offset;
  const int hours = magnitude / 60;
  const int minutes = magnitude % 60;
  size_t hour_digits = 0;
  while (hour_digits < primary.size() && is_digit_char(primary[hour_digits])) ++hour_digits;
  std::string out(1, sign);
  if (hour_digits < primary.size()) {  // explicit separator, e.g. "01:01" or "0.00"
    out += padded(hours, hour_digits);
    format_text::append(out, primary[hour_digits]);
    out += two_digits(minutes);
  } else if (hour_digits <= 2) {
    // One or two digits show minutes only when there are some: with "1", 300 gives "+5" and 330
    // gives "+5:30".
    out += padded(hours, hour_digits);
    if (minutes != 0) out += ":" + two_digits(minutes);
  } else {
    // Longer runs hold hours and minutes together, the last two digits being the minutes: 330
    // gives "+0530" for "0001" and "+530" for "001".
    out += padded(hours, std::min<size_t>(hour_digits - 2, 2)) + two_digits(minutes);
  }
  return out;
}

// Accepts a presentation that starts with a digit and has at most one separator, which may not be
// a letter or '#'. format_timezone uses "01:01" in place of anything refused here.
bool is_offset_pattern(std::u32string_view primary) {
  if (primary.empty() || !is_digit_char(primary[0])) return false;
  int separators = 0;
  for (char32_t c : primary) {
    if (is_digit_char(c)) continue;
    if (u_isalnum(static_cast<UChar32>(c)) || c == U'#' || ++separators > 1) return false;
  }
  return true;
}

std::string format_timezone(char32_t component, std::u32string_view modifiers,
                            const std::optional<int16_t>& timezone) {
  // The width after the last comma plays no part in zone output; with no comma the whole text is
  // the presentation.
  std::u32string_view primary = modifiers.substr(0, modifiers.rfind(U','));
  const bool zulu = !primary.empty() && primary.back() == U't';
  if (zulu) primary.remove_suffix(1);
  // The trailing 't' must be gone by now, so that "Zt" still compares equal to "Z".
  if (!timezone) return primary == U"Z" ? "J" : "";
  const int offset = *timezone;
  if (primary == U"Z") {
    // Letters cover only whole hours from -12 to +12: -300 minutes picks index 5 of kWest, 'R'. An
    // offset of 330 falls through to "+05:30".
    if (offset % 60 == 0 && offset >= -12 * 60 && offset <= 12 * 60) {
      static constexpr std::string_view kEast = "ZABCDEFGHIKLM";  // no "J": local time
      static constexpr std::string_view kWest = "ZNOPQRSTUVWXY";
      const int hours = offset / 60;
      return std::string(1, hours >= 0 ? kEast[static_cast<size_t>(hours)]
                                       : kWest[static_cast<size_t>(-hours)]);
    }
    primary = U"01:01";
  }
  if (zulu && offset == 0) return "Z";
  std::string out = component == U'z' ? "GMT" : "";
  out += numeric_offset(offset, is_offset_pattern(primary) ? primary : U"01:01");
  return out;
}

int64_t microseconds_of(const Decimal& second) {
  // Subtracting the floor leaves a fraction from 0 up to but excluding 1, so the result is
  // 0..999999 as fractional_seconds requires; digits past the sixth are dropped.
  const Decimal fraction = second - second.floor();
  return (fraction * Decimal(1000000)).floor().to_int64();
}

// [f]: digit patterns give the digits after the point; roman numerals number the
// microseconds; anything else shows the significant digits.
common::Result<std::string> format_fraction(int64_t microseconds, std::u32string_view primary,
                                            const DigitPattern& pattern,
                                            const std::optional<WidthRange>& explicit_width) {
  // "1#" passes and "#1" is refused. A pattern of '#' signs alone skips this branch and ends up
  // showing the significant digits.
  if (pattern.matches && pattern.mandatory > 0) {
    // Optional digits may only follow the mandatory ones.
    const size_t first_digit = primary.find_first_not_of(U'#');
    if (first_digit != std::u32string::npos && first_digit > 0) {
      return bad_picture("'#' before the digits of fractional seconds");
    }
    return fractional_seconds(microseconds, pattern, explicit_width);
  }
  if (primary == U"i" || primary == U"I") {
    std::string roman = format_integer(Decimal(microseconds), format_text::encode(std::u32string(primary)));
    const size_t min = explicit_width ? static_cast<size_t>(explicit_width->min) : 1;
    if (roman.size() < min) roman.append(min - roman.size(), ' ');
    return roman;
  }
  // Other presentations show the significant digits, whatever the width.
  return fractional_seconds(microseconds, DigitPattern{}, std::nullopt);
}

// The number a component shows. Weekdays and weeks of negative years follow the
// proleptic calendar with the lexical year taken as is (-0001 directly precedes 0000),
// as the reference processor counts.
int64_t component_value(char32_t component, const DateTimeParts& p) {
  switch (component) {
    // The year loses its sign here, and the era is a separate component. Negating INT64_MIN would
    // overflow, so it becomes INT64_MAX.
    case U'Y': return p.year >= 0 ? p.year : p.year == INT64_MIN ? INT64_MAX : -p.year;
    case U'M': return p.month;
    case U'D': return p.day;
    case U'd': return calendar::day_of_year(p.year, p.month, p.day);
    case U'W': return calendar::week_of_year(p.year, p.month, p.day);
    case U'w': return calendar::week_of_month(p.year, p.month, p.day);
    case U'F': return calendar::day_of_week(p.year, p.month, p.day);
    case U'H': return p.hour;
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    case U'h': return p.hour % 12 == 0 ? 12 : p.hour % 12;
    // Minutes since midnight, as half_day_name expects; a roman presentation prints this number
    // itself, 785 for 13:05.
    case U'P': return p.hour * 60 + p.minute;
    case U'm': return p.minute;
    case U's': return p.second.floor().to_int64();
    // format_marker returns for Z, z, C, E and f before it asks for a value, so none of them
    // relies on this 0.
    default: return 0;
  }
}

// One [marker] with the whitespace already removed.
common::Result<std::string> format_marker(std::u32string_view marker, const Moment& moment) {
  if (marker.empty()) return bad_picture("empty component");
  const char32_t component = marker[0];
  static constexpr std::u32string_view kComponents = U"YMDdWwFHhmsfZzPCE";
  if (kComponents.find(component) == std::u32string_view::npos) {
    return bad_picture("unknown component");
  }
  static constexpr std::u32string_view kDateComponents = U"YMDdWwFE";
  static constexpr std::u32string_view kTimeComponents = U"HhPmsf";
  // Zones and the calendar are in neither list and so work for dates, times and dateTimes alike,
  // while the era needs a date.
  if ((!moment.has_date && kDateComponents.find(component) != std::u32string_view::npos) ||
      (!moment.has_time && kTimeComponents.find(component) != std::u32string_view::npos)) {
    return common::make_error("XTDE1350", "the value has no such date/time component");
  }

  std::u32string modifiers(marker.substr(1));
  const DateTimeParts& p = moment.parts;
  if (component == U'Z' || component == U'z') return format_timezone(component, modifiers, p.timezone_minutes);
  if (component == U'C') return std::string("Gregorian");
  // Year 0 counts as BC, since only years above 0 are AD.
  if (component == U'E') return std::string(p.year > 0 ? "AD" : "BC");

  // The default goes in front before the split, so "M,2-2" is handled like "M1,2-2". Minutes and
  // seconds default to two digits, giving "05" for 5.
  if (modifiers.empty() || modifiers[0] == U',') {
    switch (component) {
      case U'F': modifiers.insert(0, U"Nn"); break;
      case U'P': modifiers.insert(0, U"n"); break;
      case U'm': case U's': modifiers.insert(0, U"01"); break;
      default: modifiers.insert(0, U"1"); break;
    }
  }
  // Splitting at the last comma leaves earlier ones in the presentation: "9,999,*" becomes "9,999"
  // and "*".
  const size_t comma = modifiers.rfind(U',');
  std::optional<WidthRange> explicit_width;
  if (comma != std::u32string::npos) {
    TRY_ASSIGN(explicit_width, parse_width(std::u32string_view(modifiers).substr(comma + 1)));
  }
  std::u32string primary = modifiers.substr(0, comma);
  bool ordinal = false;
  if (!primary.empty() && (primary.back() == U't' || primary.back() == U'o')) {
    // Only 'o' matters later; either letter must be removed so that digit_pattern sees "1" rather
    // than "1o".
    ordinal = primary.back() == U'o';
    primary.pop_back();
  }

  const DigitPattern pattern = digit_pattern(primary);
  if (pattern.matches && pattern.mandatory == 0 && component != U'f' && component != U'P') {
    return bad_picture("a digit pattern needs at least one digit");
  }
  if (component == U'f') {
    return format_fraction(microseconds_of(p.second), primary, pattern, explicit_width);
  }

  WidthRange width;
  // "0001" gives the range 4 to 4 and "#01" gives 2 to 3; a single digit leaves the range open, so
  // "1" does not shorten a year. An explicit width then replaces both limits.
  if (pattern.matches && pattern.total > 1) {
    width.min = pattern.mandatory;
    width.max = pattern.total;
  }
  if (explicit_width) width = *explicit_width;

  int64_t value = component_value(component, p);

  if (component == U'P' && primary != U"i" && primary != U"I") {
    // Anything but roman numerals names the half of the day; a run of two or more
    // digits caps the name's width unless the width modifier allows more.
    if (pattern.matches) {
      // Limits taken from the pattern are discarded and only explicit ones kept. "01" then sets a
      // maximum of 2 and gives "Am", while "#1" is not a pure digit run and sets none.
      width = explicit_width.value_or(WidthRange{});
      if (pattern.mandatory == pattern.total && pattern.total > 1) {
        width.max = std::max(pattern.total, explicit_width ? explicit_width->max : 0);
      }
    }
    if (primary != U"N" && primary != U"Nn") primary = U"n";
    if (width.max == kUnbounded) width.max = 4;
  } else if (component == U'Y' && width.max < 18) {
    // Keeps the lowest width.max digits: "01" turns 2024 into 2024 % 100 = 24. The bound of 18
    // keeps modulus within int64_t, and the year is already non-negative, so no sign appears.
    int64_t modulus = 1;
    for (int i = 0; i < width.max; ++i) modulus *= 10;
    value %= modulus;
  }

  if (!primary.empty() && (primary[0] == U'N' || primary[0] == U'n')) {
    switch (component) {
      case U'M': return in_case(month_name(static_cast<int>(value), width), primary);
      case U'F': return in_case(day_name(static_cast<int>(value), width), primary);
      case U'P': return in_case(half_day_name(static_cast<int>(value), width), primary);
      default: return std::string();  // no names for numbers such as years
    }
  }

  IntegerFormatOptions options;
  if (ordinal) options.ordinal = "yes";
  // The '#' signs have already been counted into the width, so only the digits go on to
  // format_integer.
  const std::u32string token = pattern.matches ? pattern.digits_only : primary;
  std::string out = token.empty() ? std::to_string(value)
                                  : format_integer(Decimal(value), format_text::encode(token), options);
  // The length is counted in code points, because a digit outside ASCII takes several bytes in the
  // output string.
  const size_t length = format_text::decode(out).size();
  if (length < static_cast<size_t>(width.min)) {
    const size_t missing = static_cast<size_t>(width.min) - length;
    // Numbers in digits grow leading zeros; letters and words trailing spaces.
    if (!token.empty() && !is_digit_char(token[0])) {
      out.append(missing, ' ');
    } else {
      out.insert(0, missing, '0');
    }
  }
  return out;
}

// Names the calendar stands for; an unknown name is an error, a known one we do not
// implement falls back to the Gregorian calendar.
common::Result<bool> calendar_supported(std::string_view calendar) {
  // The Q{uri}name form needs a closing brace and a non-empty URI. Like prefixed names, it is
  // accepted but unsupported: false makes the caller add a notice instead of failing.
  if (calendar.substr(0, 2) == "Q{") {
    const size_t close = calendar.find('}');
    if (close == std::string_view::npos || close == 2) return bad_picture("invalid calendar name");
    return false;
  }
  if (calendar.find(':') != std::string_view::npos) return false;
  if (calendar == "AD" || calendar == "ISO") return true;
  static constexpr std::string_view kKnown[] = {
      "AH", "AME", "AM", "AP", "AS", "BE", "CB", "CE", "CL", "CS", "EE", "FE", "JE", "KE",
      "KY", "ME", "MS", "NS", "OS", "RS", "SE", "SH", "SS", "TE", "VE", "VS"};
  for (std::string_view known : kKnown) {
    if (calendar == known) return false;
  }
  return bad_picture("unknown calendar");
}

}  // namespace

common::Result<std::string> format_date_time(const xpath::AtomicValue& value,
                                             std::string_view picture,
                                             std::optional<std::string_view> language,
                                             std::optional<std::string_view> calendar,
                                             std::optional<std::string_view> place) {
  const bool is_date = value.is(AtomicType::Date);
  const bool is_time = value.is(AtomicType::Time);
  if (!is_date && !is_time && !value.is(AtomicType::DateTime)) {
    return common::make_error("XPTY0004", "a date, time or dateTime is required");
  }
  // A date lacks the time part and a time lacks the date part, so a dateTime gets both flags.
  const Moment moment{value.datetime(), !is_time, !is_date};

  std::string out;
  // An empty calendar name is treated like an absent one and skips validation.
  if (calendar && !calendar->empty()) {
    TRY_ASSIGN(const bool supported, calendar_supported(*calendar));
    if (!supported) out += "[Calendar: AD]";
  }
  // Names come out in English whatever was asked for, so a request other than "en" is marked in
  // the output, after any calendar notice.
  if (language && !language->empty() && *language != "en") out += "[Language: en]";

  const std::u32string pic = format_text::decode(picture);
  size_t i = 0;
  while (i < pic.size()) {
    const char32_t c = pic[i];
    if (c == U']') {
      if (i + 1 >= pic.size() || pic[i + 1] != U']') return bad_picture("']' must be written ']]'");
      out += ']';
      i += 2;
    } else if (c != U'[') {
      format_text::append(out, c);
      ++i;
    } else if (i + 1 < pic.size() && pic[i + 1] == U'[') {
      out += '[';
      i += 2;
    } else {
      // The first ']' ends the marker, so brackets cannot be escaped inside one.
      const size_t close = pic.find(U']', i + 1);
      if (close == std::u32string::npos) return bad_picture("'[' without matching ']'");
      std::u32string marker;
      for (size_t k = i + 1; k < close; ++k) {
        const char32_t c_in = pic[k];
        const bool whitespace = c_in == U' ' || c_in == U'\t' || c_in == U'\n' || c_in == U'\r';
        // "[ D 01 ]" therefore means "[D01]", and a marker holding only whitespace becomes empty,
        // which format_marker rejects.
        if (!whitespace) marker += c_in;
      }
      TRY_ASSIGN(const std::string formatted, format_marker(marker, moment));
      out += formatted;
      i = close + 1;
    }
  }
  return out;
}

}  // namespace xslt
