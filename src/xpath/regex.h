// XPath regular expressions (the XML Schema dialect with ^ $ anchors, back-references,
// reluctant quantifiers, non-capturing groups and the flags s m i x, plus q as the
// reference processor accepts it), translated to ICU and compiled once per
// (pattern, flags). Used by fn:matches, fn:replace, fn:tokenize and xsl:analyze-string.
// Offsets are byte offsets into the UTF-8 subject.
#pragma once

#include <unicode/uversion.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

U_NAMESPACE_BEGIN
class RegexPattern;
class RegexMatcher;
U_NAMESPACE_END

namespace xpath {

struct RegexFlags {
  bool dot_all = false;            // s
  bool multi_line = false;         // m
  bool case_insensitive = false;   // i
  bool ignore_whitespace = false;  // x
  bool literal = false;            // q: the pattern and the replacement are plain text
};

// FORX0001 for an unknown flag letter.
common::Result<RegexFlags> parse_regex_flags(std::string_view flags);
// The equivalent ICU pattern; FORX0002 when the expression is not a valid XPath regex.
common::Result<std::string> translate_regex(std::string_view pattern, const RegexFlags& flags);

struct RegexMatch {
  // groups[0] is the whole match, groups[n] the n-th parenthesised group; an unmatched
  // group has begin = end = -1.
  struct Span {
    int64_t begin = -1, end = -1;
  };
  std::vector<Span> groups;
};

class Regex {
 public:
  // The compiled form of (pattern, flags), from a process-wide cache. A compiled regex
  // may be used by several threads at once.
  static common::Result<std::shared_ptr<const Regex>> get(std::string_view pattern,
                                                          std::string_view flags);
  ~Regex();

  int group_count() const { return group_count_; }
  bool literal() const { return literal_; }
  // Whether the expression matches the zero-length string (FORX0003 for replace,
  // tokenize and xsl:analyze-string).
  bool matches_empty_string() const { return matches_empty_; }

  // Some substring of text matches.
  common::Result<bool> search(std::string_view text) const;
  // Every non-overlapping match, left to right.
  common::Result<std::vector<RegexMatch>> find_all(std::string_view text) const;

 private:
  Regex() = default;
  // The process-wide cache, by flags and pattern.
  static common::Result<std::shared_ptr<const Regex>> shared(std::string key, std::string_view pattern,
                                                             std::string_view flags);
  struct MatcherLease;
  // ICU's compiled pattern may be shared between threads; a matcher may not, so each
  // operation borrows one of its own.
  std::unique_ptr<icu::RegexPattern> pattern_;
  // Spares for use on one thread; threads sharing the engine keep their own (regex.cpp).
  mutable std::mutex spares_mutex_;  // taken only while threads share the engine
  mutable std::vector<std::unique_ptr<icu::RegexMatcher>> spare_matchers_;
  int group_count_ = 0;
  bool matches_empty_ = false;
  bool literal_ = false;
};

// fn:replace: FORX0003 when the regex matches "", FORX0004 for a bad replacement.
common::Result<std::string> regex_replace(const Regex& regex, std::string_view input,
                                          std::string_view replacement);
// fn:tokenize: FORX0003 when the regex matches "".
common::Result<std::vector<std::string>> regex_tokenize(const Regex& regex, std::string_view input);

}  // namespace xpath
