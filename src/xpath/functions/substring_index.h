// fn:contains against a haystack searched again and again: the stylesheets test code
// membership as contains(' AED AFN ... ', concat(' ', $code, ' ')) on every invoice line,
// with lists of several KB. A suffix array of such a string answers each search with a
// binary search instead of a scan.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "xpath/atomic_value.h"

namespace xpath::functions {

// The sorted suffixes of a text (bytewise, unsigned); the text must outlive the index.
class SuffixIndex {
 public:
  explicit SuffixIndex(std::string_view text);
  bool contains(std::string_view part) const;

 private:
  std::string_view text_;
  std::vector<uint32_t> suffixes_;  // start offsets, in suffix order
};

// Whether part occurs in the string value haystack (bytewise: with UTF-8 a byte match
// is a codepoint match). A long haystack seen repeatedly (the same shared characters,
// as a literal's are on every evaluation) is indexed once per thread and kept alive by
// the index.
bool contains_substring(const AtomicValue& haystack, std::string_view part);

}  // namespace xpath::functions
