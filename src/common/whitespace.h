// Whitespace collapsing of XML text: fn:normalize-space, the token types' values, and a
// node's text printed on one line.
#pragma once

#include <string>
#include <string_view>

namespace common {

// True for the four XML whitespace characters (space, tab, CR, LF). Other spaces such
// as U+00A0 are ordinary characters here.
constexpr bool is_xml_whitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Drops XML whitespace at both ends.
constexpr std::string_view trim_xml_whitespace(std::string_view text) {
  while (!text.empty() && is_xml_whitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_xml_whitespace(text.back())) text.remove_suffix(1);
  return text;
}

// Trims XML whitespace at both ends and turns every inner run of it into one space.
std::string normalize_space(std::string_view text);
// Whether normalize_space leaves text as it is: XML whitespace only as single spaces
// between other characters.
bool is_space_normalized(std::string_view text);

}  // namespace common
