// XML name characters (XML 1.0 fifth edition), for NCName checks and the regex
// escapes \i and \c.
#pragma once

#include <cstddef>
#include <string_view>

namespace xpath::functions {

bool is_name_start_char(char32_t c);
bool is_name_char(char32_t c);
// The one NCName check (names of constructed nodes, casts, QName functions, the
// lexer): malformed UTF-8 is never a name character.
bool is_ncname(std::string_view s);
// The length in bytes of the longest NCName that s starts with (0: none).
size_t ncname_prefix_length(std::string_view s);
// The same sets as regex character class bodies ("\x{3A}\x{41}-\x{5A}..."), colon
// included as in XML names.
std::string_view name_start_char_class();
std::string_view name_char_class();

}  // namespace xpath::functions
