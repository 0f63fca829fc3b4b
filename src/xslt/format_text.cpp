/*
 * Converts between UTF-8 and code points and finds the Unicode decimal digit family of a
 * character, relying on the XPath UTF-8 helpers and on ICU.
 */
#include "xslt/format_text.h"

#include <unicode/uchar.h>

#include "xpath/functions/utf8.h"

namespace xslt::format_text {

std::u32string decode(std::string_view utf8) { return xpath::functions::to_u32string(utf8); }

void append(std::string& out, char32_t c) { xpath::functions::append_codepoint(out, c); }

void append(std::string& out, std::u32string_view text) {
  for (char32_t c : text) append(out, c);
}

std::string encode(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  append(out, text);
  return out;
}

char32_t digit_family_zero(char32_t c) {
  if (c > 0x10FFFF || u_charType(static_cast<UChar32>(c)) != U_DECIMAL_DIGIT_NUMBER) return 0;
  const int32_t value = u_charDigitValue(static_cast<UChar32>(c));
  if (value < 0 || value > 9) return 0;
  // U+0665 has digit value 5, so its family's zero is U+0660.
  return c - static_cast<char32_t>(value);
}

int digit_in_family(char32_t c, char32_t zero) {
  if (c < zero || c > zero + 9) return -1;
  // Being in range is not enough: c must also belong to a family that starts at zero.
  return digit_family_zero(c) == zero ? static_cast<int>(c - zero) : -1;
}

}  // namespace xslt::format_text
