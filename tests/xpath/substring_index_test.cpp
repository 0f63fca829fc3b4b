#include "xpath/functions/substring_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xpath::functions {
namespace {

// Every substring of up to six bytes at every position, each with its last byte
// changed, and needles longer than the text.
std::vector<std::string> needles_of(const std::string& text) {
  std::vector<std::string> out = {"", text, text + "x", "x" + text};
  for (size_t i = 0; i < text.size(); ++i) {
    for (size_t n = 1; n <= 6 && i + n <= text.size(); ++n) {
      std::string part = text.substr(i, n);
      out.push_back(part);
      part.back() = static_cast<char>(part.back() + 1);
      out.push_back(part);
    }
  }
  return out;
}

std::string code_list() {
  std::string list = " ";
  for (int i = 0; i < 600; ++i) list += std::to_string(i * 7) + (i % 3 ? "A " : " ");
  return list;
}

const std::vector<std::string> kTexts = {
    "",
    "a",
    "banana",
    " AE L M E S Z G O K B ",
    std::string(300, 'a') + "b" + std::string(300, 'a'),
    "\xC3\xA4\xC3\xB6 \xE2\x82\xAC \xF0\x90\x80\x80 ab \xFF\x80",  // bytes above 0x7F sort after ASCII
    code_list(),
};

TEST(SubstringIndex, AgreesWithAScan) {
  for (const std::string& text : kTexts) {
    SubstringIndex index(text);
    for (const std::string& part : needles_of(text))
      EXPECT_EQ(index.contains(part), text.find(part) != std::string::npos) << "'" << part << "' in '" << text << "'";
  }
}

// The same value searched again and again moves from scans to its index; answers stay.
TEST(SubstringIndex, RepeatedSearchesOfOneValueAgreeWithAScan) {
  for (const std::string& text : kTexts) {
    const AtomicValue haystack = AtomicValue::make_string(text);
    const AtomicValue equal_copy = AtomicValue::make_string(text);
    const std::vector<std::string> parts = {" 7A ", " 14 ", " 4193A ", " 4200 ", "aab", "ab", "b", "", " S "};
    for (int round = 0; round < 20; ++round) {
      for (const std::string& part : parts) {
        bool expected = text.find(part) != std::string::npos;
        EXPECT_EQ(contains_substring(haystack, part), expected) << round << " '" << part << "'";
        EXPECT_EQ(contains_substring(equal_copy, part), expected) << round << " '" << part << "'";
      }
    }
  }
}

}  // namespace
}  // namespace xpath::functions
