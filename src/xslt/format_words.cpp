/*
 * Spells a non-negative integer as an English phrase by recursion: take the largest scale that
 * fits, spell how many of it there are, then spell the rest. The ordinal form makes the same walk
 * but gives the ordinal ending to the last word alone, leaving the counts in front to the cardinal
 * form. Both build the phrase in title case, and the wanted letter case is applied to the finished
 * string.
 */
#include "xslt/format_words.h"

#include <cctype>

namespace xslt {
namespace {

constexpr const char* kUnits[] = {
    "Zero", "One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Ten",
    "Eleven", "Twelve", "Thirteen", "Fourteen", "Fifteen", "Sixteen", "Seventeen",
    "Eighteen", "Nineteen"};
constexpr const char* kTens[] = {"", "Ten", "Twenty", "Thirty", "Forty",
                                 "Fifty", "Sixty", "Seventy", "Eighty", "Ninety"};
constexpr const char* kOrdinalUnits[] = {
    "Zeroth", "First", "Second", "Third", "Fourth", "Fifth", "Sixth", "Seventh", "Eighth",
    "Ninth", "Tenth", "Eleventh", "Twelfth", "Thirteenth", "Fourteenth", "Fifteenth",
    "Sixteenth", "Seventeenth", "Eighteenth", "Nineteenth"};
constexpr const char* kOrdinalTens[] = {"", "Tenth", "Twentieth", "Thirtieth", "Fortieth",
                                        "Fiftieth", "Sixtieth", "Seventieth", "Eightieth",
                                        "Ninetieth"};

struct Scale {
  // Entries must stay sorted from largest to smallest, since the loops take the first one that
  // fits.
  int64_t size;
  const char* name;
};
// Billions repeat ("one billion billion") rather than naming larger scales.
constexpr Scale kScales[] = {{1000000000, " Billion"}, {1000000, " Million"},
                             {1000, " Thousand"}, {100, " Hundred"}};

// Title-case words; callers change the case of the whole phrase afterwards.
std::string cardinal(int64_t n) {
  for (const Scale& scale : kScales) {
    if (n < scale.size) continue;
    const int64_t rest = n % scale.size;
    std::string out = cardinal(n / scale.size) + scale.name;
    // 1121 gives "One Thousand", then a rest of 121, which is not below 100 and so follows a plain
    // space: "One Thousand One Hundred and Twenty One".
    if (rest != 0) out += (rest < 100 ? " and " : " ") + cardinal(rest);
    return out;
  }
  if (n < 20) return kUnits[n];
  const int64_t units = n % 10;
  return std::string(kTens[n / 10]) + (units == 0 ? "" : std::string(" ") + kUnits[units]);
}

std::string ordinal(int64_t n) {
  for (const Scale& scale : kScales) {
    if (n < scale.size) continue;
    const int64_t rest = n % scale.size;
    std::string out = cardinal(n / scale.size) + scale.name;
    // With no rest the scale name itself takes the ending: 100 becomes "One Hundredth".
    if (rest == 0) return out + "th";
    return out + (rest < 100 ? " and " : " ") + ordinal(rest);
  }
  if (n < 20) return kOrdinalUnits[n];
  const int64_t units = n % 10;
  if (units == 0) return kOrdinalTens[n / 10];
  // 42 gives "Forty-Second"; 40 has left above as "Fortieth".
  return std::string(kTens[n / 10]) + "-" + kOrdinalUnits[units];
}

std::string in_case(std::string words, WordCase word_case) {
  if (word_case == WordCase::Title) return words;
  for (char& c : words) {
    // The cast to unsigned char is required, as toupper and tolower are undefined for negative
    // char values.
    c = static_cast<char>(word_case == WordCase::Upper ? std::toupper(static_cast<unsigned char>(c))
                                                       : std::tolower(static_cast<unsigned char>(c)));
  }
  return words;
}

}  // namespace

std::string english_words(int64_t n, WordCase word_case) {
  return in_case(cardinal(n), word_case);
}

std::string english_ordinal_words(int64_t n, WordCase word_case) {
  return in_case(ordinal(n), word_case);
}

}  // namespace xslt
