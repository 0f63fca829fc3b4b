// Whitespace collapsing of XML text, for printing a node's text on one line.
#pragma once

#include <string>
#include <string_view>

namespace common {

// True for the four XML whitespace characters (space, tab, CR, LF). Other spaces such
// as U+00A0 are ordinary characters here.
constexpr bool is_xml_whitespace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Trims XML whitespace at both ends and turns every inner run of it into one space.
std::string normalize_space(std::string_view text);

}  // namespace common
