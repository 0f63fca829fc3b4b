// fn:contains against a haystack searched again and again: the stylesheets test code
// membership as contains(' AED AFN ... ', concat(' ', $code, ' ')) on every invoice line,
// with lists of several KB. An index of such a string answers each search with a binary
// search instead of a scan.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "xpath/atomic_value.h"

namespace xpath::functions {

// Every position of a text (of up to 16 MB) keyed by the four bytes starting there,
// sorted: a search finds the positions whose key starts like the part and compares the
// rest of the part at each. The text must outlive the index.
class SubstringIndex {
 public:
  explicit SubstringIndex(std::string_view text);
  bool contains(std::string_view part) const;

 private:
  std::string_view text_;
  std::vector<uint64_t> entries_;  // key << 24 | position, ascending
};

// Whether part occurs in the string value haystack (bytewise: with UTF-8 a byte match
// is a codepoint match). A long haystack seen repeatedly (the same shared characters,
// as a literal's are on every evaluation) is indexed once per thread and kept alive by
// the index.
bool contains_substring(const AtomicValue& haystack, std::string_view part);

}  // namespace xpath::functions
