// XPath regular expressions: translation of the XML Schema dialect, flags, and the
// replace / tokenize rules. Expected values are those of the reference processor.
#include "xpath/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using xpath::Regex;

// "true" / "false", or the error code.
std::string match(std::string_view input, std::string_view pattern, std::string_view flags = "") {
  auto regex = Regex::get(pattern, flags);
  if (!regex.ok()) return regex.error().code;
  auto found = (*regex)->search(input);
  if (!found.ok()) return found.error().code;
  return *found ? "true" : "false";
}

std::string replace(std::string_view input, std::string_view pattern, std::string_view replacement,
                    std::string_view flags = "") {
  auto regex = Regex::get(pattern, flags);
  if (!regex.ok()) return regex.error().code;
  auto out = xpath::regex_replace(**regex, input, replacement);
  return out.ok() ? *out : out.error().code;
}

std::string tokenize(std::string_view input, std::string_view pattern,
                     std::string_view flags = "") {
  auto regex = Regex::get(pattern, flags);
  if (!regex.ok()) return regex.error().code;
  auto tokens = xpath::regex_tokenize(**regex, input);
  if (!tokens.ok()) return tokens.error().code;
  std::string out;
  for (const std::string& t : *tokens) out += "[" + t + "]";
  return out;
}

struct MatchCase {
  const char* input;
  const char* pattern;
  const char* flags;
  const char* expected;
};

TEST(RegexTest, TranslatesTheSchemaDialect) {
  const MatchCase cases[] = {
      // Anchors: without m, $ is the very end of the input.
      {"abc\n", "abc$", "", "false"},
      {"abc\n", "abc$", "m", "true"},
      {"a\nb", "^b$", "", "false"},
      {"a\nb", "^b$", "m", "true"},
      // Dot: everything but \n and \r unless s; other line ends are ordinary.
      {"a\nb", "a.b", "", "false"},
      {"a\nb", "a.b", "s", "true"},
      {"\r", ".", "", "false"},
      {"\xE2\x80\xA8", ".", "", "true"},
      {"\xF0\x90\x80\x80", "^.$", "", "true"},
      // Class subtraction, negation, escapes and hyphens.
      {"d", "[a-z-[aeiou]]", "", "true"},
      {"e", "[a-z-[aeiou]]", "", "false"},
      {"E", "[a-z-[aeiou]]", "i", "false"},
      {"x", "[^a-z-[xyz]]", "", "false"},
      {"1", "[^a-z-[xyz]]", "", "true"},
      {"-", "[a\\-z]", "", "true"},
      {"-", "[-a]", "", "true"},
      {"-", "[a-]", "", "true"},
      {"^", "[\\^]", "", "true"},
      {"$", "\\$", "", "true"},
      {"a|b", "a\\|b", "", "true"},
      // Class escapes mean the XML sets, not ICU's.
      {"\xC2\xA0", "\\s", "", "false"},
      {"\xC2\xA0", "\\S", "", "true"},
      {"\xD9\xA3", "\\d", "", "true"},
      {"a1", "^\\w+$", "", "true"},
      {"a_", "^\\w+$", "", "false"},
      {"_x", "^\\i\\c*$", "", "true"},
      {"-x", "^\\i\\c*$", "", "false"},
      {"\xE0\xB8\x81", "^\\i$", "", "true"},
      {"\xC3\x84", "\\p{Lu}", "", "true"},
      {"\xC3\x84", "\\p{IsLatin-1Supplement}", "", "true"},
      {"\xCE\xB1", "\\p{IsGreek}", "", "true"},
      {"a", "\\P{IsBasicLatin}", "", "false"},
      // Back-references take a second digit only when that group exists.
      {"abab", "^(ab)\\1$", "", "true"},
      {"aA", "^(a)\\1$", "i", "true"},
      {"abcdefghijkk", "^(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)\\11$", "", "true"},
      {"abcdefghija1", "^(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)\\11$", "", "true"},
      // x drops whitespace outside classes only.
      {"abc", "a b c", "x", "true"},
      {" ", "[a b]", "x", "true"},
      {"ABC", "abc", "i", "true"},
      {"ss", "^\xC3\x9F$", "i", "false"},
      {"\xC3\x9F", "^ss$", "i", "false"},
      {"aaa", "^a{2,3}$", "", "true"},
      {"a", "a{2,3}", "", "false"},
      {"a}", "a}", "", "true"},
      // A line ends before every newline, but no line starts after a final one.
      {"abcd\ndefg\n", "^$", "m", "false"},
      {"", "^$", "m", "true"},
      // Anchors may be quantified.
      {"alpha", "alp$?ha", "", "true"},
      // Case-blind matching leaves categories alone.
      {"m", "\\p{Lu}", "i", "false"},
      {"m", "\\P{Lu}", "i", "true"},
      {"A", "[\\p{Ll}]", "i", "false"},
      {"b", "^[A-Z-[IO]]$", "i", "true"},
      {"i", "^[A-Z-[IO]]$", "i", "false"},
      {"q", "^[^Q]$", "i", "false"},
      {"\xE2\x84\xAA", "^[a-z]$", "i", "true"},
      {"hello world", "hello\\ sworld", "x", "true"},
      // Non-capturing groups and the q flag, as the reference processor accepts them.
      {"abab", "^(?:ab)(b)?\\1?", "", "true"},
      {"x[y-z]", "^x[y-z]$", "q", "false"},
      {"a^x[Y-z]", "X[y-Z]", "qi", "true"},
      {"abc", "", "", "true"},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(match(c.input, c.pattern, c.flags), c.expected) << c.pattern << " on " << c.input;
}

TEST(RegexTest, RejectsInvalidExpressionsAndFlags) {
  for (const char* pattern :
       {"(", ")", "[a", "a]", "[]", "a**", "*a", "a{3,2}", "a{,2}", "\\k", "\\1(a)", "(a\\1)",
        "(?a)", "\\p{Cs}", "\\p{Foo}", "\\p{IsNoSuchBlock}", "[\\1]", "[a-[b]"})
    EXPECT_EQ(match("a", pattern), "FORX0002") << pattern;
  EXPECT_EQ(match("a", "a", "z"), "FORX0001");
}

TEST(RegexTest, ReplaceExpandsGroupReferences) {
  EXPECT_EQ(replace("abracadabra", "a.*a", "*"), "*");
  EXPECT_EQ(replace("abracadabra", "a.*?a", "*"), "*c*bra");
  EXPECT_EQ(replace("abracadabra", "a(.)", "a$1$1"), "abbraccaddabbra");
  EXPECT_EQ(replace("darted", "^(.*?)d(.*)$", "$1c$2"), "carted");
  EXPECT_EQ(replace("AAAA", "A+?", "b"), "bbbb");
  EXPECT_EQ(replace("aXbXc", "x", "-", "i"), "a-b-c");
  // $N beyond the groups: a single digit is an empty group, more digits shrink.
  EXPECT_EQ(replace("abc", "(b)", "$2"), "ac");
  EXPECT_EQ(replace("abc", "(b)", "$12"), "ab2c");
  EXPECT_EQ(replace("abc", "b", "$0$0"), "abbc");
  EXPECT_EQ(replace("abc", "(b)(c)?", "[$2]"), "a[c]");
  EXPECT_EQ(replace("abc", "(b)", "\\$1\\\\"), "a$1\\c");
  EXPECT_EQ(replace("h\xC3\xA9llo", "\xC3\xA9", "e"), "hello");
  for (const char* bad : {"\\x", "$", "$a", "\\"})
    EXPECT_EQ(replace("abc", "(b)", bad), "FORX0004") << bad;
  EXPECT_EQ(replace("abracadabra", ".*?", "$1"), "FORX0003");
  EXPECT_EQ(replace("a.b", ".", "$1\\", "q"), "a$1\\b");
}

TEST(RegexTest, TokenizeKeepsEmptyTokensBetweenSeparators) {
  EXPECT_EQ(tokenize("The cat sat", "\\s+"), "[The][cat][sat]");
  EXPECT_EQ(tokenize("1,15,,24,50,", ","), "[1][15][][24][50][]");
  EXPECT_EQ(tokenize("abc", "b"), "[a][c]");
  EXPECT_EQ(tokenize("nothing", "z"), "[nothing]");
  EXPECT_EQ(tokenize("", "a"), "");
  EXPECT_EQ(tokenize("abba", ".?"), "FORX0003");
}

TEST(RegexTest, MatchesGiveByteOffsetsAndGroups) {
  auto regex = Regex::get("(\xC3\xA9)(x)?", "");
  ASSERT_TRUE(regex.ok());
  EXPECT_EQ((*regex)->group_count(), 2);
  EXPECT_FALSE((*regex)->matches_empty_string());
  auto matches = (*regex)->find_all(
      "a\xC3\xA9"
      "b\xC3\xA9x");
  ASSERT_TRUE(matches.ok());
  ASSERT_EQ(matches->size(), 2u);
  EXPECT_EQ((*matches)[0].groups[0].begin, 1);
  EXPECT_EQ((*matches)[0].groups[0].end, 3);
  EXPECT_EQ((*matches)[0].groups[2].begin, -1);
  EXPECT_EQ((*matches)[1].groups[2].begin, 6);
  EXPECT_EQ((*matches)[1].groups[0].end, 7);
  // Compiled once: the same pattern and flags give the same object.
  EXPECT_EQ(Regex::get("(\xC3\xA9)(x)?", "")->get(), regex->get());
}

}  // namespace
