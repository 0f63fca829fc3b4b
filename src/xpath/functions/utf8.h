// Strings are UTF-8; XPath counts and indexes them in codepoints.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xpath::functions {

// Decodes UTF-8 (malformed bytes read as U+FFFD).
std::vector<char32_t> to_codepoints(std::string_view s);
std::u32string to_u32string(std::string_view s);
void append_codepoint(std::string& out, char32_t c);
std::string from_codepoints(const std::vector<char32_t>& cps);
size_t codepoint_count(std::string_view s);
// Byte offset of the codepoint with 0-based index n (s.size() when beyond the end).
size_t byte_offset_of_codepoint(std::string_view s, size_t n);

}  // namespace xpath::functions
