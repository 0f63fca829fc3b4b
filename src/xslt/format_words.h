// Numbers as English words, as xsl:number's "w", "W" and "Ww" tokens render them:
// "one hundred and twenty one", ordinals "one hundred and twenty-first".
#pragma once

#include <cstdint>
#include <string>

namespace xslt {

enum class WordCase { Lower, Upper, Title };  // "w", "W", "Ww" ("and" stays lower in titles)

std::string english_words(int64_t n, WordCase word_case);          // n >= 0
std::string english_ordinal_words(int64_t n, WordCase word_case);  // n >= 0

}  // namespace xslt
