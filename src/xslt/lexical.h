// Whitespace handling and lexical checks of attribute values and text in stylesheets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/whitespace.h"

namespace xslt {

// Returns a view, so the text behind s must outlive the result.
inline std::string_view trim_whitespace(std::string_view s) { return common::trim_xml_whitespace(s); }

// Asked of every text node of a stylesheet, most of them indentation, several times
// each: one test per byte against a mask of the four whitespace characters.
inline bool whitespace_only(std::string_view s) {
  constexpr uint64_t kMask = (uint64_t{1} << ' ') | (uint64_t{1} << '\t') | (uint64_t{1} << '\n') | (uint64_t{1} << '\r');
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c > ' ' || !((kMask >> c) & 1)) return false;
  }
  return true;
}

// The whitespace-separated tokens of a list-valued attribute.
inline std::vector<std::string_view> whitespace_tokens(std::string_view s) {
  // The tokens are views into s and share its lifetime.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && common::is_xml_whitespace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !common::is_xml_whitespace(s[i])) ++i;
    // Trailing whitespace ends the loop with an empty run, which is no token.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// The xs:language lexical form: [a-zA-Z]{1,8}(-[a-zA-Z0-9]{1,8})*.
inline bool is_language_tag(std::string_view s) {
  size_t i = 0;
  bool first = true;
  while (true) {
    size_t start = i;
    // Reading up to nine characters lets the check below tell a run of eight from one that is too
    // long. "en-US" passes as two runs; "en-" fails because its last run is empty.
    while (i < s.size() && i - start < 9 &&
           ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z') ||
            (!first && s[i] >= '0' && s[i] <= '9'))) {
      ++i;
    }
    if (i == start || i - start > 8) return false;
    if (i == s.size()) return true;
    if (s[i] != '-') return false;
    ++i;
    first = false;
  }
}

}  // namespace xslt
