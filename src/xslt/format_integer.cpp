/*
 * Renders non-negative integers as text, through one token or through a whole format string
 * applied to a list. For a list the format is first split into tokens and the punctuation around
 * them; each number then goes with its token to the same routine a single number uses. That
 * routine chooses by the token's first character: a decimal digit family, then the sequences it
 * knows, then a run of letters, and finally ASCII digits. Tokens are examined as UTF-32 and
 * results are built as UTF-8.
 */
#include "xslt/format_integer.h"

#include <unicode/uchar.h>

#include <cstdint>

#include "xslt/format_text.h"
#include "xslt/format_words.h"

namespace xslt {
namespace {

constexpr int64_t kLargestRoman = 9999;
// Beyond this a single-letter numbering sequence would only repeat its letter.
constexpr int64_t kLargestUnaryAlphabet = 1000;

// Accepts the letter and number categories, so a circled number such as U+2460, which is no
// decimal digit, still forms a token. The range check precedes the cast because char32_t can hold
// values beyond Unicode.
bool is_alphanumeric(char32_t c) {
  return c <= 0x10FFFF && (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

std::string with_grouping(std::u32string digits, const IntegerFormatOptions& options) {
  std::string out;
  if (options.grouping_separator.empty() || options.grouping_size <= 0) {
    format_text::append(out, digits);
    return out;
  }
  const size_t size = static_cast<size_t>(options.grouping_size);
  for (size_t i = 0; i < digits.size(); ++i) {
    // Groups are counted from the right: with size 3, 1234567 gets separators before i = 1 and i =
    // 4, giving 1,234,567. The i > 0 test keeps a six-digit number from starting with a separator.
    if (i > 0 && (digits.size() - i) % size == 0) out += options.grouping_separator;
    format_text::append(out, digits[i]);
  }
  return out;
}

// Decimal digits of n in the family whose zero is zero, padded to width digits.
std::string decimal_digits(const xpath::Decimal& n, char32_t zero, size_t width,
                           const IntegerFormatOptions& options) {
  // The mantissa is read as the whole number, so n must be an integer held with scale 0 and
  // without a minus sign.
  const std::string ascii = n.mantissa().get_str();
  std::u32string digits;
  if (ascii.size() < width) digits.assign(width - ascii.size(), zero);
  for (char c : ascii) digits += zero + static_cast<char32_t>(c - '0');
  return with_grouping(std::move(digits), options);
}

std::string ordinal_suffix(int64_t n) {
  const int64_t tens = (n % 100) / 10;
  const int64_t units = n % 10;
  // The tens are tested first so that 11, 12 and 13 take "th"; 111 does too, since only the last
  // two digits count.
  if (tens == 1) return "th";
  if (units == 1) return "st";
  if (units == 2) return "nd";
  if (units == 3) return "rd";
  return "th";
}

// Bijective base-k numbering over an alphabet: a, b, ..., z, aa, ab...
std::string alphabetic(int64_t n, std::u32string_view alphabet) {
  const auto range = static_cast<int64_t>(alphabet.size());
  std::u32string letters;
  while (n > 0) {
    // No letter stands for zero, hence n - 1. With 26 letters, 28 gives index 27 % 26 = 1 (b),
    // then n = 27 / 26 = 1 gives a: "ab". For 0 the loop does not run and the result is empty, so
    // callers deal with 0 first.
    letters.insert(letters.begin(), alphabet[static_cast<size_t>((n - 1) % range)]);
    n = (n - 1) / range;
  }
  return format_text::encode(letters);
}

std::string alphabetic(int64_t n, char32_t first, char32_t last) {
  std::u32string alphabet;
  for (char32_t c = first; c <= last; ++c) alphabet += c;
  return alphabetic(n, alphabet);
}

// The reference processor's Cyrillic sequence: it leaves out the letters that never
// start a word, and has "с" where "т" belongs; we copy it as it is.
constexpr std::u32string_view kCyrillicLower = U"абвгдежзиклмнопрссуфхцчшщыэюя";
constexpr std::u32string_view kCyrillicUpper = U"АБВГДЕЖЗИКЛМНОПРССУФХЦЧШЩЫЭЮЯ";

std::string roman(int64_t n, bool upper) {
  // The greedy subtraction needs descending values with the subtractive pairs among them: 1994
  // takes 1000, 900, 90 and 4, giving mcmxciv.
  static constexpr struct { int value; const char* lower; } kNumerals[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"},
      {50, "l"},   {40, "xl"},  {10, "x"},  {9, "ix"},   {5, "v"},   {4, "iv"}, {1, "i"}};
  std::string out;
  for (const auto& numeral : kNumerals) {
    for (; n >= numeral.value; n -= numeral.value) out += numeral.lower;
  }
  if (upper) {
    for (char& c : out) c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Letters after first that continue its run of letters and digits, as the reference
// processor takes them for a numbering sequence it does not know by name.
char32_t end_of_letter_run(char32_t first) {
  char32_t last = first;
  while (u_isalnum(static_cast<UChar32>(last + 1))) ++last;
  return last;
}

std::string code_point(char32_t c) {
  std::string out;
  format_text::append(out, c);
  return out;
}

WordCase word_case_of(std::u32string_view token) {
  if (token == U"W") return WordCase::Upper;
  if (token == U"w") return WordCase::Lower;
  return WordCase::Title;
}

std::string format_token(const xpath::Decimal& n, std::u32string_view token,
                         const IntegerFormatOptions& options) {
  if (n.sign() < 0) return n.to_string();
  const char32_t first = token.empty() ? U'1' : token[0];
  const size_t width = token.empty() ? 1 : token.size();
  const bool small = n.fits_int64();
  // For a number beyond int64_t this 0 is never used: the digit branch works on n itself, and the
  // check after it returns.
  const int64_t value = small ? n.to_int64() : 0;

  if (const char32_t zero = format_text::digit_family_zero(first); zero != 0) {
    std::string out = decimal_digits(n, zero, width, options);
    // Only a token starting with ASCII 0 or 1 gets the English suffix here, not one from another
    // digit family. Reducing modulo 100 makes the number fit a long however large n is.
    if ((first == U'0' || first == U'1') && !options.ordinal.empty()) {
      out += ordinal_suffix(mpz_class(n.mantissa() % 100).get_si());
    }
    return out;
  }
  if (!small) return n.to_string();

  switch (first) {
    case U'a':
    case U'A':
      return value == 0 ? "0" : alphabetic(value, first, first + 25);
    case U'i':
    case U'I':
      if (value == 0 || value > kLargestRoman) return n.to_string();
      return roman(value, first == U'I');
    case U'w':
    case U'W': {
      const WordCase word_case = word_case_of(token);
      return options.ordinal.empty() ? english_words(value, word_case)
                                     : english_ordinal_words(value, word_case);
    }
    case U'\u03B1': case U'\u0391':  // Greek alpha..omega
      return value == 0 ? "0" : alphabetic(value, first, first + 24);
    case U'\u0430':
      return value == 0 ? "0" : alphabetic(value, kCyrillicLower);
    case U'\u0410':
      return value == 0 ? "0" : alphabetic(value, kCyrillicUpper);
    case U'\u2460':  // circled numbers: three Unicode blocks cover 1..50
      if (value >= 1 && value <= 20) return code_point(U'\u2460' + static_cast<char32_t>(value - 1));
      if (value >= 21 && value <= 35) return code_point(U'\u3251' + static_cast<char32_t>(value - 21));
      if (value >= 36 && value <= 50) return code_point(U'\u32B1' + static_cast<char32_t>(value - 36));
      return n.to_string();
    case U'\u2474':  // parenthesized numbers
    case U'\u2488':  // numbers with full stop
      if (value == 0 || value > 20) return n.to_string();
      return code_point(first + static_cast<char32_t>(value - 1));
    default:
      break;
  }
  if (first < 0x1100 && u_isalpha(static_cast<UChar32>(first)) && value > 0) {
    const char32_t last = end_of_letter_run(first);
    // A run of one letter writes that letter n times, so past the limit such a token falls through
    // to digits. With two or more letters the length grows only logarithmically.
    if (last > first || value <= kLargestUnaryAlphabet) return alphabetic(value, first, last);
  }
  // Reached, for example, by 0 with a letter token not handled in the switch. The token's length
  // still sets the width, so "xy" shows 0 as 00.
  std::string out = decimal_digits(n, U'0', width, options);
  if (!options.ordinal.empty()) out += ordinal_suffix(mpz_class(n.mantissa() % 100).get_si());
  return out;
}

// parse_format leaves at least one token, no empty token, and one separator fewer than tokens;
// format_number_list indexes tokens on that basis. "(1.a)" gives prefix "(", tokens "1" and "a",
// separator "." and suffix ")".
struct ParsedFormat {
  std::u32string prefix;
  std::vector<std::u32string> tokens;
  std::vector<std::u32string> separators;  // separators[i] precedes tokens[i + 1]
  std::u32string suffix;
};

ParsedFormat parse_format(std::string_view format) {
  const std::u32string text = format_text::decode(format);
  ParsedFormat parsed;
  size_t i = 0;
  while (i < text.size() && !is_alphanumeric(text[i])) ++i;
  parsed.prefix = text.substr(0, i);
  if (i == text.size()) {
    // No token at all: the punctuation surrounds a default "1".
    parsed.suffix = parsed.prefix;
    parsed.tokens.push_back(U"1");
    return parsed;
  }
  while (i < text.size()) {
    const size_t token_start = i;
    while (i < text.size() && is_alphanumeric(text[i])) ++i;
    parsed.tokens.push_back(text.substr(token_start, i - token_start));
    const size_t separator_start = i;
    while (i < text.size() && !is_alphanumeric(text[i])) ++i;
    std::u32string punctuation = text.substr(separator_start, i - separator_start);
    if (i == text.size()) {
      parsed.suffix = std::move(punctuation);
    } else {
      parsed.separators.push_back(std::move(punctuation));
    }
  }
  return parsed;
}

}  // namespace

std::string format_integer(const xpath::Decimal& n, std::string_view token,
                           const IntegerFormatOptions& options) {
  return format_token(n, format_text::decode(token), options);
}

std::string format_number_list(const std::vector<xpath::Decimal>& numbers,
                               std::string_view format, const IntegerFormatOptions& options) {
  const ParsedFormat parsed = parse_format(format);
  std::string out = format_text::encode(parsed.prefix);
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) {
      if (parsed.separators.empty()) {
        out += '.';
      } else {
        // Separator i - 1 stands before number i, and the last one repeats. With "1-a.i" the list
        // 1, 2, 3, 4 becomes 1-b.iii.iv.
        format_text::append(out, parsed.separators[std::min(i - 1, parsed.separators.size() - 1)]);
      }
    }
    const std::u32string& token = parsed.tokens[std::min(i, parsed.tokens.size() - 1)];
    out += format_token(numbers[i], token, options);
  }
  format_text::append(out, parsed.suffix);
  return out;
}

}  // namespace xslt
