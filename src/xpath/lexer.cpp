/*
 * Splits an expression into tokens in one left-to-right pass over its bytes. tokenize() runs a
 * Lexer whose loop skips whitespace and comments, then lets next() choose a reader by the
 * character at the cursor; the reader moves the cursor just past its token, and the first error
 * ends the run. Token texts are views into the expression, except string values that had to be
 * rebuilt. The token vector's memory circulates per thread: run() takes the spare buffer and
 * recycle_tokens() gives one back.
 */
#include "xpath/lexer.h"

#include "xpath/functions/name_chars.h"

namespace xpath {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Name characters by byte, so that the common all-ASCII name is measured without
// decoding: 1 = may start a name, 2 = may only continue one, 3 = a non-ASCII byte (the
// name is measured by decoding). The colon is left out (NCNames).
struct AsciiNameTable {
  static constexpr uint8_t kStart = 1, kContinue = 2, kNonAscii = 3;
  uint8_t kind[256] = {};
  constexpr AsciiNameTable() {
    for (int c = 'A'; c <= 'Z'; ++c) kind[c] = kStart;
    for (int c = 'a'; c <= 'z'; ++c) kind[c] = kStart;
    kind[static_cast<int>('_')] = kStart;
    for (int c = '0'; c <= '9'; ++c) kind[c] = kContinue;
    kind[static_cast<int>('-')] = kContinue;
    kind[static_cast<int>('.')] = kContinue;
    for (int c = 0x80; c < 0x100; ++c) kind[c] = kNonAscii;
  }
};
constexpr AsciiNameTable kAsciiName;

// The characters that are a symbol on their own, by byte: one lookup per symbol token.
struct OneCharSymbols {
  bool is[256] = {};
  constexpr OneCharSymbols() {
    for (char c : std::string_view("()[]{},;=<>+-*/|@$.?:")) is[static_cast<unsigned char>(c)] = true;
  }
};
constexpr OneCharSymbols kOneCharSymbols;

// The offset counts bytes, and callers pass where the offending token or comment began, not where
// reading stopped.
common::Error syntax_error(std::string_view text, size_t at, std::string what) {
  return common::make_error("XPST0003", what + " at offset " + std::to_string(at) + " in '" +
                                            std::string(text) + "'");
}

thread_local std::vector<Token> spare_tokens;

// Good for a single run(), which moves the token list out and leaves the cursor where reading
// ended.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {}

  common::Result<TokenList> run() {
    std::vector<Token>& out = list_.tokens;
    out.swap(spare_tokens);  // empty while in use, so a nested tokenize() gets its own
    // A recycled buffer still holds the tokens of an earlier expression; clearing drops them but
    // keeps the capacity.
    out.clear();
    // Tokens average a few characters; one allocation covers most expressions.
    out.reserve(s_.size() / 4 + 2);
    while (true) {
      TRY(skip_space_and_comments());
      if (i_ >= s_.size()) break;
      TRY_ASSIGN(Token t, next());
      out.push_back(t);
    }
    out.push_back(Token{std::string_view(), static_cast<uint32_t>(s_.size()), 0, TokenType::End});
    // list_ is a member, so without the move it would be copied, and views of rebuilt strings
    // would still point into the original's nodes. Moving hands over the nodes themselves.
    return std::move(list_);
  }

 private:
  common::Status skip_space_and_comments() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i_;
      } else if (c == '(' && i_ + 1 < s_.size() && s_[i_ + 1] == ':') {
        size_t start = i_;
        // Comments nest. The first pass of the loop sees the opening "(:" again and raises this to
        // 1, so "(: a (: b :) c :)" goes 1, 2, 1, 0. Both characters of a delimiter are consumed
        // together, so "(:)" does not close itself.
        int nesting = 0;
        while (true) {
          if (i_ + 1 >= s_.size()) return syntax_error(s_, start, "unterminated comment");
          if (s_[i_] == '(' && s_[i_ + 1] == ':') {
            ++nesting;
            i_ += 2;
          } else if (s_[i_] == ':' && s_[i_ + 1] == ')') {
            i_ += 2;
            if (--nesting == 0) break;
          } else {
            ++i_;
          }
        }
      } else {
        break;
      }
    }
    return common::Status::success();
  }

  // Returns the end of the name starting at from, or from itself when none starts there. A from at
  // or past the end of the text is allowed, so callers need no bounds check.
  size_t ncname_end(size_t from) const {
    const size_t n = s_.size();
    if (from >= n) return from;
    uint8_t first = kAsciiName.kind[static_cast<unsigned char>(s_[from])];
    if (first == AsciiNameTable::kNonAscii) return from + functions::ncname_prefix_length(s_.substr(from));
    if (first != AsciiNameTable::kStart) return from;
    size_t i = from + 1;
    for (; i < n; ++i) {
      uint8_t kind = kAsciiName.kind[static_cast<unsigned char>(s_[i])];
      if (kind == 0) break;
      // Measured again from the start of the name, not from this byte, as the decoder has to see
      // the whole name.
      if (kind == AsciiNameTable::kNonAscii) return from + functions::ncname_prefix_length(s_.substr(from));
    }
    return i;
  }
  bool name_starts_at(size_t at) const { return ncname_end(at) > at; }

  Token make(TokenType type, std::string_view text, size_t start) {
    return Token{text, static_cast<uint32_t>(start), 0, type};
  }
  Token symbol(std::string_view text, size_t start) {
    return Token{text, static_cast<uint32_t>(start), symbol_code(text), TokenType::Symbol};
  }

  // Needs i_ inside the text, which run() checks. The order of the tests matters: ".5" must be
  // tried as a number before "." as a symbol, and "Q{" before plain names, since Q alone starts a
  // name.
  common::Result<Token> next() {
    size_t start = i_;
    char c = s_[i_];
    if (is_digit(c) || (c == '.' && i_ + 1 < s_.size() && is_digit(s_[i_ + 1]))) return number();
    if (c == '"' || c == '\'') return string_literal();
    if (c == 'Q' && i_ + 1 < s_.size() && s_[i_ + 1] == '{') {
      // An EQName, Q{uri}local, or the wildcard Q{uri}*: the text keeps the braces.
      size_t close = s_.find_first_of("{}", i_ + 2);
      if (close == std::string_view::npos || s_[close] == '{') return syntax_error(s_, start, "malformed EQName");
      if (close + 1 < s_.size() && s_[close + 1] == '*') {
        i_ = close + 2;
        return make(TokenType::PrefixWildcard, s_.substr(start, close + 1 - start), start);
      }
      size_t local_end = ncname_end(close + 1);
      if (local_end == close + 1) return syntax_error(s_, start, "EQName without a local name");
      i_ = local_end;
      return make(TokenType::Name, s_.substr(start, local_end - start), start);
    }
    if (size_t end = ncname_end(i_); end > i_) {
      // prefix:local or prefix:* with no space around the colon
      if (end + 1 < s_.size() && s_[end] == ':' && s_[end + 1] != ':') {
        if (s_[end + 1] == '*') {
          i_ = end + 2;
          return make(TokenType::PrefixWildcard, s_.substr(start, end - start), start);
        }
        // When no name follows the colon, only the part before it is taken, and the colon becomes
        // a symbol token of its own. "child::x" never gets here: its double colon is left for the
        // symbol code below.
        size_t local_end = ncname_end(end + 1);
        if (local_end > end + 1) {
          i_ = local_end;
          return make(TokenType::Name, s_.substr(start, local_end - start), start);
        }
      }
      i_ = end;
      return make(TokenType::Name, s_.substr(start, end - start), start);
    }
    if (c == '*' && i_ + 1 < s_.size() && s_[i_ + 1] == ':') {
      size_t local_end = ncname_end(i_ + 2);
      if (local_end > i_ + 2) {
        i_ = local_end;
        return make(TokenType::LocalWildcard, s_.substr(start + 2, local_end - start - 2), start);
      }
    }
    // Two-character symbols: "!=", "<=", ">=", "<<", ">>", "//", "::", "..".
    if (i_ + 1 < s_.size()) {
      char d = s_[i_ + 1];
      bool pair = false;
      // Pairs are tried before single characters, otherwise "<=" would come out as "<" and "=". A
      // lone "!" is in neither set and ends in the error below.
      switch (c) {
        case '!': pair = d == '='; break;
        case '<': pair = d == '=' || d == '<'; break;
        case '>': pair = d == '=' || d == '>'; break;
        case '/': case ':': case '.': pair = d == c; break;
        default: break;
      }
      if (pair) {
        i_ += 2;
        return symbol(s_.substr(start, 2), start);
      }
    }
    if (kOneCharSymbols.is[static_cast<unsigned char>(c)]) {
      ++i_;
      return symbol(s_.substr(start, 1), start);
    }
    return syntax_error(s_, start, std::string("unexpected character '") + c + "'");
  }

  common::Result<Token> number() {
    size_t start = i_;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    // The type is raised as parts are found: "12" stays an integer, "12." and ".5" are decimals,
    // "1.5e-3" is a double.
    TokenType type = TokenType::IntegerLiteral;
    if (i_ < s_.size() && s_[i_] == '.') {
      type = TokenType::DecimalLiteral;
      ++i_;
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      // Looks ahead with j so that i_ moves only once a digit is found after the exponent sign;
      // "12e" and "12e+" are errors.
      size_t j = i_ + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
      if (j >= s_.size() || !is_digit(s_[j])) return syntax_error(s_, start, "malformed number");
      while (j < s_.size() && is_digit(s_[j])) ++j;
      i_ = j;
      type = TokenType::DoubleLiteral;
    }
    // "12abc" is not a number followed by a name
    if (name_starts_at(i_))
      return syntax_error(s_, start, "name directly after a number");
    return make(type, s_.substr(start, i_ - start), start);
  }

  common::Result<Token> string_literal() {
    size_t start = i_;
    char quote = s_[i_++];
    size_t close = s_.find(quote, i_);
    if (close == std::string_view::npos) return syntax_error(s_, start, "unterminated string literal");
    // No second quote follows, so the value is a plain slice of the expression and nothing is
    // copied; '' gives an empty one.
    if (close + 1 >= s_.size() || s_[close + 1] != quote) {
      std::string_view value = s_.substr(i_, close - i_);
      i_ = close + 1;
      return make(TokenType::StringLiteral, value, start);
    }
    // Doubled quotes: the value differs from the source text.
    std::string& value = list_.unescaped.emplace_front();
    while (true) {
      // Reachable although a quote was found above: in 'a'' the last two quotes form an escaped
      // one, and nothing closes the literal.
      if (i_ >= s_.size()) return syntax_error(s_, start, "unterminated string literal");
      char c = s_[i_++];
      if (c == quote) {
        if (i_ < s_.size() && s_[i_] == quote) {
          value += quote;
          ++i_;
          continue;
        }
        break;
      }
      value += c;
    }
    return make(TokenType::StringLiteral, value, start);
  }

  std::string_view s_;
  size_t i_ = 0;
  TokenList list_;
};

}  // namespace

common::Result<TokenList> tokenize(std::string_view text) { return Lexer(text).run(); }

void recycle_tokens(TokenList& list) {
  // Keeps the larger of the two buffers. After the swap the list holds the former spare, so its
  // tokens must no longer be read.
  if (list.tokens.capacity() > spare_tokens.capacity()) spare_tokens.swap(list.tokens);
}

}  // namespace xpath
