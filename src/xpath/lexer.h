// Tokens of the expression language. The lexer does not know whether a name is an
// operator ("div", "and") or a name test: the parser decides from its position.
#pragma once

#include <cstdint>
#include <forward_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace xpath {

enum class TokenType : uint8_t {
  Name,             // NCName, prefix:local or Q{uri}local
  PrefixWildcard,   // prefix:* or Q{uri}*  (text = prefix, or Q{uri})
  LocalWildcard,    // *:local   (text = local)
  IntegerLiteral,
  DecimalLiteral,
  DoubleLiteral,
  StringLiteral,    // text = the value, doubled quotes undone
  Symbol,           // operators and punctuation: text is the symbol ("(", "//", "!=", "::")
  End,
};

// Token texts point into the expression, so it must outlive its tokens; the exception is
// a string literal with doubled quotes, whose undone value lives in TokenList::unescaped.
struct Token {
  std::string_view text;
  uint32_t offset;   // byte offset in the expression, for messages
  uint16_t symbol = 0;  // Symbol tokens: symbol_code(text), so the parser tests one number
  TokenType type;
};

// A symbol's one or two characters as one number.
constexpr uint16_t symbol_code(std::string_view s) {
  return s.empty() ? 0
                   : static_cast<uint16_t>(static_cast<unsigned char>(s[0]) |
                                           (s.size() > 1 ? static_cast<unsigned char>(s[1]) << 8 : 0));
}

struct TokenList {
  std::vector<Token> tokens;  // ends with an End token
  std::forward_list<std::string> unescaped;  // a list: growing it never moves a value
};

// XPST0003 for an unterminated string or comment, or a character that starts no token.
common::Result<TokenList> tokenize(std::string_view text);
// Hands a list's token buffer back for the next tokenize() on this thread: a stylesheet
// compiles thousands of expressions one after another, and one buffer serves them all.
void recycle_tokens(TokenList& list);

}  // namespace xpath
