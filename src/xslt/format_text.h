// Code-point helpers shared by the formatting functions: pictures and results are
// UTF-8 strings, but their markers and digit families are Unicode characters.
#pragma once

#include <string>
#include <string_view>

namespace xslt::format_text {

// Malformed UTF-8 sequences decode as U+FFFD.
std::u32string decode(std::string_view utf8);
void append(std::string& out, char32_t c);
void append(std::string& out, std::u32string_view text);
std::string encode(std::u32string_view text);

// The zero of the Unicode decimal digit family c belongs to; 0 if c is not a decimal
// digit (general category Nd).
char32_t digit_family_zero(char32_t c);
// The value 0..9 of c within the family whose zero is zero; -1 if c is not in it.
int digit_in_family(char32_t c, char32_t zero);

}  // namespace xslt::format_text
