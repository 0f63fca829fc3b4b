#include "xpath/regex.h"

#include <unicode/regex.h>
#include <unicode/uniset.h>
#include <unicode/utext.h>

#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "common/concurrent_use.h"
#include "xpath/functions/name_chars.h"
#include "xpath/functions/utf8.h"

namespace xpath {

namespace {

using common::Error;
using common::make_error;

Error bad_regex(std::string_view why) {
  return make_error("FORX0002", "invalid regular expression: " + std::string(why));
}

// The form reads the same inside and outside a set, so it serves atoms and class members alike.
// The longest code point gives \x{10FFFF}, which fits the buffer with its terminator.
std::string icu_literal(char32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(c));
  return buf;
}

bool is_xml_space(char32_t c) { return c == 0x20 || c == 0x9 || c == 0xA || c == 0xD; }

// "[members]", or "[^members]" for the complement.
std::string bracket_set(std::string_view members, bool complement) {
  return (complement ? "[^" : "[") + std::string(members) + "]";
}

// The general categories \p accepts. The list is closed: a name outside it, such as "Cs", is
// rejected by parse_property even where ICU would know it.
constexpr std::string_view kCategories[] = {"L",  "Lu", "Ll", "Lt", "Lm", "Lo", "M",  "Mn", "Mc",
                                            "Me", "N",  "Nd", "Nl", "No", "P",  "Pc", "Pd", "Ps",
                                            "Pe", "Pi", "Pf", "Po", "Z",  "Zs", "Zl", "Zp", "S",
                                            "Sm", "Sc", "Sk", "So", "C",  "Cc", "Cf", "Co", "Cn"};

// Recursive-descent translation of the XPath regex grammar into ICU syntax. Every
// literal is written as \x{...}, so nothing the source means literally can take on an
// ICU meaning, and each XPath class escape is spelled out as the set it denotes.
class Translator {
 public:
  // Works on code points rather than bytes, so a character outside ASCII is one element for
  // quantifiers and ranges. With the q flag the x flag has no effect and whitespace stays part of
  // the literal text.
  Translator(std::string_view pattern, const RegexFlags& flags) : flags_(flags) {
    std::vector<char32_t> cps = functions::to_codepoints(pattern);
    if (flags.ignore_whitespace && !flags.literal) {
      // Whitespace goes, except inside character class expressions.
      int depth = 0;
      for (size_t i = 0; i < cps.size(); ++i) {
        char32_t c = cps[i];
        if (c == '\\') {
          // Whitespace between a backslash and what it escapes goes too ("\ s" is \s).
          in_.push_back(c);
          while (depth == 0 && i + 1 < cps.size() && is_xml_space(cps[i + 1])) ++i;
          // The escaped character is copied without being looked at, so "\[" does not count as
          // opening a class: "\[ a" still loses its space and becomes "\[a".
          if (i + 1 < cps.size()) in_.push_back(cps[++i]);
          continue;
        }
        // A depth and not a flag, because subtraction nests classes: in "[a-z-[b c]]" the space
        // sits at depth 2 and is kept.
        if (c == '[') ++depth;
        if (c == ']' && depth > 0) --depth;
        if (depth == 0 && is_xml_space(c)) continue;
        in_.push_back(c);
      }
    } else {
      in_ = std::move(cps);
    }
  }

  // Good for one call per Translator, since the output is moved out. In literal mode no character
  // is parsed, but each still goes through atom_literal, so the i flag works together with q.
  common::Result<std::string> run() {
    if (flags_.literal) {
      for (char32_t c : in_) out_ += atom_literal(c);
      return std::move(out_);
    }
    TRY(parse_regexp(0));
    // parse_regexp comes back without an error only at the end of the input or at a ')'.
    // Characters left over here therefore start with a ')' that no group opened.
    if (pos_ < in_.size()) return bad_regex("unmatched ')'");
    return std::move(out_);
  }

 private:
  static constexpr int kMaxNesting = 200;

  // Case-blind matching goes character by character: as a one-character set a literal
  // keeps ICU from folding "ß" to "ss".
  std::string atom_literal(char32_t c) const {
    return flags_.case_insensitive ? "[" + icu_literal(c) + "]" : icu_literal(c);
  }

  bool at_end() const { return pos_ >= in_.size(); }
  // Gives 0 past the end, so callers may compare with a given character without testing at_end
  // first.
  char32_t peek(size_t ahead = 0) const {
    return pos_ + ahead < in_.size() ? in_[pos_ + ahead] : 0;
  }

  // Parses alternatives up to a ')' or the end and leaves the ')' to the caller. The depth grows
  // by one per open group; its limit bounds the recursion, and with it the stack a pattern can
  // use.
  common::Status parse_regexp(int depth) {
    if (depth > kMaxNesting) return bad_regex("groups nested too deeply");
    TRY(parse_branch(depth));
    while (!at_end() && peek() == '|') {
      ++pos_;
      out_ += '|';
      TRY(parse_branch(depth));
    }
    return common::Status::success();
  }

  // May parse nothing at all: an empty branch is valid, as in "a|" or "()".
  common::Status parse_branch(int depth) {
    while (!at_end() && peek() != '|' && peek() != ')') TRY(parse_piece(depth));
    return common::Status::success();
  }

  // One atom with at most one quantifier. A second quantifier is left in the input and fails as
  // the next atom, so "a++" is an error here and does not reach ICU, which would read it as
  // possessive.
  common::Status parse_piece(int depth) {
    TRY(parse_atom(depth));
    if (at_end()) return common::Status::success();
    char32_t c = peek();
    if (c == '?' || c == '*' || c == '+') {
      ++pos_;
      out_ += static_cast<char>(c);
    } else if (c == '{') {
      ++pos_;
      TRY(parse_quantity());
    } else {
      return common::Status::success();
    }
    // A '?' straight after a quantifier makes it reluctant, as in "a+?" or "a{2,3}?".
    if (peek() == '?') {
      ++pos_;
      out_ += '?';
    }
    return common::Status::success();
  }

  common::Result<uint64_t> parse_number() {
    if (at_end() || peek() < '0' || peek() > '9')
      return bad_regex("expected a digit in a quantifier");
    uint64_t n = 0;
    while (!at_end() && peek() >= '0' && peek() <= '9') {
      n = n * 10 + (peek() - '0');
      // Tested after each digit, so n is at most INT32_MAX before it is multiplied by ten and
      // cannot overflow its 64 bits, however many digits follow.
      if (n > INT32_MAX) return bad_regex("quantifier too large");
      ++pos_;
    }
    return n;
  }

  // Reads what follows the '{'. Accepts "{2}", "{2,}" and "{2,3}"; "{,3}" fails because the
  // minimum is required. Numbers are written anew, so "{02}" comes out as "{2}".
  common::Status parse_quantity() {
    TRY_ASSIGN(uint64_t min, parse_number());
    std::string q = "{" + std::to_string(min);
    if (peek() == ',') {
      ++pos_;
      q += ',';
      if (peek() != '}') {
        TRY_ASSIGN(uint64_t max, parse_number());
        if (max < min) return bad_regex("quantifier {n,m} with m < n");
        q += std::to_string(max);
      }
    }
    if (peek() != '}') return bad_regex("unterminated quantifier");
    ++pos_;
    out_ += q + "}";
    return common::Status::success();
  }

  common::Status parse_atom(int depth) {
    // Needs a character at pos_, which parse_branch has checked. It has also ruled out '|' and
    // ')', which is why the switch has no case for them.
    char32_t c = in_[pos_++];
    switch (c) {
      case '(': {
        int group = 0;
        if (peek() == '?') {
          if (peek(1) != ':') return bad_regex("'(?' other than '(?:'");
          pos_ += 2;
          out_ += "(?:";
        } else {
          // Groups are numbered by their opening parenthesis, as ICU does, so the numbers can go
          // into the output unchanged. The entry in closed_ stays false until the matching ')' is
          // read.
          group = ++group_count_;
          closed_.resize(group + 1, false);
          out_ += '(';
        }
        TRY(parse_regexp(depth + 1));
        if (at_end() || peek() != ')') return bad_regex("missing ')'");
        ++pos_;
        out_ += ')';
        // Set only after the body has been parsed, so "(a\1)" is rejected while "(a)\1" is
        // accepted. A "(?:" group has number 0 here and marks nothing.
        if (group) closed_[group] = true;
        return common::Status::success();
      }
      case '[': {
        TRY_ASSIGN(std::string set, parse_class_expr(depth));
        // The class carries its own case variants, so ICU must not add more: \p{Lu}
        // in a class still means upper-case letters only.
        out_ += flags_.case_insensitive ? "(?-i:" + set + ")" : set;
        return common::Status::success();
      }
      case '.':
        // Both forms are spelled out as sets, so the s flag takes effect here and needs no ICU
        // flag. Without it the dot excludes the carriage return as well as the newline.
        out_ += flags_.dot_all ? "[\\x{0}-\\x{10FFFF}]" : "[^\\x{A}\\x{D}]";
        return common::Status::success();
      case '^':
        // In multi-line mode a line starts after every newline but a final one.
        out_ += flags_.multi_line ? "(?:\\A|^(?!\\z))" : "(?:^)";
        return common::Status::success();
      case '$':
        // Without the m flag a plain $ in ICU would also match before a final line end; \z matches
        // at the very end only.
        out_ +=
            flags_.multi_line ? "(?:$)" : "(?:\\z)";  // grouped: an anchor may take a quantifier
        return common::Status::success();
      case '\\':
        return parse_escape_atom();
      case '?':
      case '*':
      case '+':
      case '{':
        return bad_regex("quantifier without anything to repeat");
      case ']':
        return bad_regex("unexpected ']'");
      default:
        out_ += atom_literal(c);
        return common::Status::success();
    }
  }

  common::Status parse_escape_atom() {
    if (at_end()) return bad_regex("'\\' at the end");
    char32_t d = peek();
    if (d >= '1' && d <= '9') {
      ++pos_;
      int n = static_cast<int>(d - '0');
      // Takes further digits only while the number still names a group opened so far. With one
      // group, "\12" is \1 followed by a literal 2. That 2 is written as \x{32}, so ICU cannot
      // join it to the reference.
      while (!at_end() && peek() >= '0' && peek() <= '9' &&
             n * 10 + static_cast<int>(peek() - '0') <= group_count_) {
        n = n * 10 + static_cast<int>(peek() - '0');
        ++pos_;
      }
      if (n > group_count_ || !closed_[n])
        return bad_regex("back-reference to a group not yet closed");
      out_ += "\\" + std::to_string(n);
      return common::Status::success();
    }
    TRY_ASSIGN(Escape e, parse_escape());
    if (e.is_char) {
      out_ += atom_literal(e.ch);
    } else if (flags_.case_insensitive) {
      // Case-blind matching compares characters, not classes: \p{Lu} keeps rejecting "m".
      out_ += "(?-i:" + e.set + ")";
    } else {
      out_ += e.set;
    }
    return common::Status::success();
  }

  // The result of one escape: either a character, which may take case variants or be a range end,
  // or a complete ICU set expression that can stand alone or be nested in a class.
  struct Escape {
    bool is_char = false;
    char32_t ch = 0;
    std::string set;  // when not a single character
  };

  // After a '\' (at pos_): a single-character escape or a class escape.
  common::Result<Escape> parse_escape() {
    if (at_end()) return bad_regex("'\\' at the end");
    char32_t d = in_[pos_++];
    Escape e;
    switch (d) {
      case 'n':
        e.is_char = true;
        e.ch = '\n';
        return e;
      case 'r':
        e.is_char = true;
        e.ch = '\r';
        return e;
      case 't':
        e.is_char = true;
        e.ch = '\t';
        return e;
      case '\\':
      case '|':
      case '.':
      case '?':
      case '*':
      case '+':
      case '(':
      case ')':
      case '{':
      case '}':
      case '-':
      case '[':
      case ']':
      case '^':
      case '$':
        e.is_char = true;
        e.ch = d;
        return e;
      // Class escapes: the upper-case letter stands for the complement.
      case 's':
      case 'S':
        e.set = bracket_set("\\x{9}\\x{A}\\x{D}\\x{20}", d == 'S');
        return e;
      case 'i':
      case 'I':
        e.set = bracket_set(functions::name_start_char_class(), d == 'I');
        return e;
      case 'c':
      case 'C':
        e.set = bracket_set(functions::name_char_class(), d == 'C');
        return e;
      case 'd':
      case 'D':
        // The decimal digits of every script, not just 0 to 9.
        e.set = d == 'd' ? "\\p{gc=Nd}" : "\\P{gc=Nd}";
        return e;
      case 'w':
      case 'W':
        e.set = bracket_set("\\p{gc=P}\\p{gc=Z}\\p{gc=C}", d == 'w');  // \w: all but these
        return e;
      case 'p':
      case 'P': {
        TRY_ASSIGN(std::string prop, parse_property());
        e.set = (d == 'p' ? "\\p{" : "\\P{") + prop + "}";
        return e;
      }
      default:
        return bad_regex("unknown escape");
    }
  }

  // "{L}" or "{IsBasicLatin}" after \p or \P: the ICU property expression.
  common::Result<std::string> parse_property() {
    if (peek() != '{') return bad_regex("expected '{' after \\p");
    ++pos_;
    std::string name;
    while (!at_end() && peek() != '}') {
      char32_t c = in_[pos_++];
      bool ok =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return bad_regex("bad character in a property name");
      name += static_cast<char>(c);
    }
    if (at_end()) return bad_regex("unterminated property name");
    ++pos_;
    // "IsBasicLatin" becomes "Block=BasicLatin". Block names are not checked here; one that ICU
    // does not know makes the compilation in Regex::get fail.
    if (name.size() > 2 && name.compare(0, 2, "Is") == 0) return "Block=" + name.substr(2);
    for (std::string_view cat : kCategories)
      if (name == cat) return "gc=" + name;
    return bad_regex("unknown category " + name);
  }

  // After '[': a character class expression, as one ICU set.
  common::Result<std::string> parse_class_expr(int depth) {
    // The depth continues from the enclosing groups, so groups and nested subtractions share one
    // limit.
    if (depth > kMaxNesting) return bad_regex("character classes nested too deeply");
    bool negated = false;
    if (peek() == '^') {
      negated = true;
      ++pos_;
    }
    icu::UnicodeSet literals;  // characters and ranges, which take case variants
    std::string escapes;       // class escapes, which do not
    bool first = true;
    for (;;) {
      if (at_end()) return bad_regex("missing ']'");
      char32_t c = peek();
      if (c == ']') {
        if (first) return bad_regex("empty character class");
        ++pos_;
        break;
      }
      // A '-' directly before '[' starts a subtraction, which must be the last thing in the class.
      // "[a-z-[aeiou]]" gives "[[\x{61}-\x{7A}]--[\x{61}\x{65}\x{69}\x{6F}\x{75}]]". A '^' goes
      // inside the left operand, so negation is applied before the subtraction.
      if (c == '-' && peek(1) == '[') {
        if (first) return bad_regex("subtraction from nothing");
        pos_ += 2;
        TRY_ASSIGN(std::string subtrahend, parse_class_expr(depth + 1));
        if (peek() != ']') return bad_regex("expected ']' after a class subtraction");
        ++pos_;
        return "[[" + std::string(negated ? "^" : "") + set_body(literals, escapes) + "]--" +
               subtrahend + "]";
      }
      if (c == '[') return bad_regex("unescaped '[' in a character class");
      char32_t low;
      if (c == '\\') {
        ++pos_;
        TRY_ASSIGN(Escape e, parse_escape());
        if (!e.is_char) {
          // The escape's set is nested whole, which ICU takes as a union: "[a\d]" becomes
          // "[\x{61}\p{gc=Nd}]".
          escapes += e.set;
          first = false;
          continue;
        }
        low = e.ch;
      } else {
        ++pos_;
        low = c;
      }
      // The '-' makes a range only if a range end follows. Before ']' it is a literal hyphen, as
      // in "[a-]"; before '[' it is left for the subtraction branch on the next round. The size
      // test guarantees that there is a character to read as the end.
      if (peek() == '-' && peek(1) != ']' && peek(1) != '[' && pos_ + 1 < in_.size()) {
        ++pos_;
        char32_t high;
        if (peek() == '\\') {
          ++pos_;
          TRY_ASSIGN(Escape e, parse_escape());
          if (!e.is_char) return bad_regex("class escape as a range end");
          high = e.ch;
        } else {
          high = in_[pos_++];
        }
        if (high < low) return bad_regex("range out of order");
        literals.add(static_cast<UChar32>(low), static_cast<UChar32>(high));
      } else {
        literals.add(static_cast<UChar32>(low));
      }
      first = false;
    }
    return "[" + std::string(negated ? "^" : "") + set_body(literals, escapes) + "]";
  }

  // The members of a class: with the i flag its characters and ranges stand for their
  // case variants too (before any negation or subtraction), its escapes for themselves.
  std::string set_body(icu::UnicodeSet& literals, const std::string& escapes) const {
    if (flags_.case_insensitive) {
      // Adds the case variants: "[k]" becomes k, K and the Kelvin sign U+212A. The closure can
      // also add strings of several characters, such as "ss" for "ß", which a one-character class
      // must not match, so they are removed next.
      literals.closeOver(USET_CASE_INSENSITIVE);
      literals.removeAllStrings();
    }
    std::string out;
    // The set yields its ranges sorted and merged, so the output order can differ from the
    // pattern: "[cab]" comes out as the single range \x{61}-\x{63}.
    for (int32_t i = 0; i < literals.getRangeCount(); ++i) {
      UChar32 lo = literals.getRangeStart(i), hi = literals.getRangeEnd(i);
      out += icu_literal(static_cast<char32_t>(lo));
      if (hi != lo) out += "-" + icu_literal(static_cast<char32_t>(hi));
    }
    return out + escapes;
  }

  RegexFlags flags_;
  std::vector<char32_t> in_;
  size_t pos_ = 0;
  std::string out_;
  int group_count_ = 0;
  // Indexed by group number; entry 0 is a filler, as groups count from 1.
  std::vector<bool> closed_{false};
};

// An ICU UText over a UTF-8 string, closed on scope exit.
class Utf8Text {
 public:
  // ICU reads the bytes in place, so the string must outlive this object and any matching done
  // through it.
  explicit Utf8Text(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    text_ = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
  }
  ~Utf8Text() { utext_close(text_); }
  Utf8Text(const Utf8Text&) = delete;
  Utf8Text& operator=(const Utf8Text&) = delete;
  UText* get() const { return text_; }

 private:
  UText* text_ = nullptr;
};

// Running out of the backtracking stack or the step budget: a resource failure of ours,
// not a property of the expression.
Error match_failure(UErrorCode status) {
  return make_error("EICK0001",
                    std::string("regular expression evaluation failed: ") + u_errorName(status));
}

// Seconds of matching: enough for any sane use, a bound on catastrophic
// backtracking over untrusted text. ICU counts engine steps, so the limit is
// deterministic.
constexpr int32_t kMatchStepLimit = 30000;

}  // namespace

// Order and repetition do not matter, and the empty string leaves the defaults. An unknown letter
// fails the whole string.
common::Result<RegexFlags> parse_regex_flags(std::string_view flags) {
  RegexFlags f;
  for (char c : flags) {
    switch (c) {
      case 's':
        f.dot_all = true;
        break;
      case 'm':
        f.multi_line = true;
        break;
      case 'i':
        f.case_insensitive = true;
        break;
      case 'x':
        f.ignore_whitespace = true;
        break;
      case 'q':
        f.literal = true;
        break;
      default:
        return make_error("FORX0001", "invalid regular expression flags: " + std::string(flags));
    }
  }
  return f;
}

// Only rewrites the pattern. Success does not yet mean that ICU accepts the result; Regex::get
// finds that out.
common::Result<std::string> translate_regex(std::string_view pattern, const RegexFlags& flags) {
  return Translator(pattern, flags).run();
}

namespace {

using Matchers = std::vector<std::unique_ptr<icu::RegexMatcher>>;

// While threads share the engine, each keeps the regexes it asked for lately, with spare
// matchers of its own: threads using one regex at once then neither wait for a lock nor
// write to memory that other threads use (not even a shared reference count).
struct ThreadRegex {
  std::shared_ptr<const Regex> regex;
  Matchers spares;  // destroyed before the regex they were made from
};

struct ThreadRegexes {
  static constexpr size_t kMaxRegexes = 256;
  std::unordered_map<std::string, std::shared_ptr<ThreadRegex>> by_key;
  std::unordered_map<const Regex*, std::shared_ptr<ThreadRegex>> by_regex;
};

ThreadRegexes& thread_regexes() {
  thread_local ThreadRegexes regexes;
  return regexes;
}

}  // namespace

// A matcher borrowed for one operation and given back after, so nested uses of one
// regex (xsl:analyze-string bodies) and threads using it at once each get their own.
// Spares come from this thread's own copy of the regex while threads share the engine,
// from the regex otherwise.
struct Regex::MatcherLease {
  static constexpr size_t kMaxSpares = 4;

  const Regex& regex;
  std::shared_ptr<ThreadRegex> mine;  // kept for the lease, should the thread's copies go
  std::unique_ptr<icu::RegexMatcher> matcher;
  UErrorCode status = U_ZERO_ERROR;

  MatcherLease(const Regex& r, UText* text) : regex(r) {
    if (common::concurrent_use()) {
      ThreadRegexes& regexes = thread_regexes();
      if (auto it = regexes.by_regex.find(&r); it != regexes.by_regex.end()) mine = it->second;
    }
    Matchers& spares = mine ? mine->spares : regex.spare_matchers_;
    {
      std::unique_lock<std::mutex> lock(regex.spares_mutex_, std::defer_lock);
      if (!mine && common::concurrent_use()) lock.lock();
      if (!spares.empty()) {
        matcher = std::move(spares.back());
        spares.pop_back();
      }
    }
    if (matcher) {
      matcher->reset(text);
    } else {
      matcher.reset(regex.pattern_->matcher(status));
      if (matcher) {
        matcher->setTimeLimit(kMatchStepLimit, status);
        matcher->reset(text);
      }
    }
  }
  ~MatcherLease() {
    if (!matcher) return;
    Matchers& spares = mine ? mine->spares : regex.spare_matchers_;
    std::unique_lock<std::mutex> lock(regex.spares_mutex_, std::defer_lock);
    if (!mine && common::concurrent_use()) lock.lock();
    if (spares.size() < kMaxSpares) spares.push_back(std::move(matcher));
  }
};

Regex::~Regex() = default;

common::Result<std::shared_ptr<const Regex>> Regex::get(std::string_view pattern,
                                                        std::string_view flags) {
  std::string key;
  key.reserve(flags.size() + 1 + pattern.size());
  key.append(flags).push_back('\0');
  key.append(pattern);
  if (!common::concurrent_use()) return shared(std::move(key), pattern, flags);
  ThreadRegexes& regexes = thread_regexes();
  auto it = regexes.by_key.find(key);
  if (it == regexes.by_key.end()) {
    TRY_ASSIGN(std::shared_ptr<const Regex> regex, shared(key, pattern, flags));
    if (regexes.by_key.size() >= ThreadRegexes::kMaxRegexes) {
      regexes.by_key.clear();
      regexes.by_regex.clear();
    }
    auto copy = std::make_shared<ThreadRegex>();
    copy->regex = std::move(regex);
    regexes.by_regex[copy->regex.get()] = copy;
    it = regexes.by_key.emplace(std::move(key), std::move(copy)).first;
  }
  // Counted by this thread's copy, not by the regex that every thread holds.
  return std::shared_ptr<const Regex>(it->second, it->second->regex.get());
}

common::Result<std::shared_ptr<const Regex>> Regex::shared(std::string key, std::string_view pattern,
                                                           std::string_view flags) {
  static std::unordered_map<std::string, std::shared_ptr<const Regex>> cache;
  static std::mutex cache_mutex;  // taken only while threads share the engine
  // Held while a missing regex is compiled too: threads asking for one pattern at once
  // compile it once.
  common::LockWhileShared lock(cache_mutex);
  if (auto it = cache.find(key); it != cache.end()) return it->second;

  TRY_ASSIGN(RegexFlags f, parse_regex_flags(flags));
  TRY_ASSIGN(std::string translated, translate_regex(pattern, f));
  uint32_t icu_flags = 0;
  if (f.case_insensitive) icu_flags |= UREGEX_CASE_INSENSITIVE;
  if (f.multi_line) icu_flags |= UREGEX_MULTILINE | UREGEX_UNIX_LINES;
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse_error;
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(translated), icu_flags, parse_error, status));
  if (U_FAILURE(status) || !compiled)
    return bad_regex(std::string(pattern) + " (" + u_errorName(status) + ")");

  std::shared_ptr<Regex> regex(new Regex());
  regex->pattern_ = std::move(compiled);
  regex->literal_ = f.literal;
  {
    Utf8Text empty("");
    MatcherLease lease(*regex, empty.get());
    if (!lease.matcher) return match_failure(lease.status);
    regex->group_count_ = lease.matcher->groupCount();
    regex->matches_empty_ = lease.matcher->find(0, lease.status) && U_SUCCESS(lease.status);
  }
  if (cache.size() > 2000) cache.clear();  // patterns computed at run time stay bounded
  cache.emplace(std::move(key), regex);
  return std::shared_ptr<const Regex>(regex);
}

common::Result<bool> Regex::search(std::string_view text) const {
  Utf8Text utext(text);
  MatcherLease lease(*this, utext.get());
  if (!lease.matcher) return match_failure(lease.status);
  bool found = lease.matcher->find(lease.status);
  if (U_FAILURE(lease.status)) return match_failure(lease.status);
  return found;
}

// Returns the matches from left to right without overlap. On failure those already found are
// dropped and only the error is returned.
common::Result<std::vector<RegexMatch>> Regex::find_all(std::string_view text) const {
  Utf8Text utext(text);
  MatcherLease lease(*this, utext.get());
  if (!lease.matcher) return match_failure(lease.status);
  std::vector<RegexMatch> matches;
  icu::RegexMatcher& m = *lease.matcher;
  UErrorCode& status = lease.status;
  while (m.find(status)) {
    RegexMatch match;
    match.groups.resize(group_count_ + 1);
    for (int g = 0; g <= group_count_; ++g) {
      // Offsets are in bytes of the UTF-8 input, since the matcher runs on a UTF-8 UText, so they
      // can cut the string directly. A group that took no part has -1: with "(a)|b" on "b", group
      // 0 is 0 to 1 and group 1 begins at -1.
      match.groups[g].begin = m.start64(g, status);
      match.groups[g].end = m.end64(g, status);
    }
    if (U_FAILURE(status)) break;
    matches.push_back(std::move(match));
  }
  if (U_FAILURE(status)) return match_failure(status);
  return matches;
}

namespace {

// A replacement string, parsed once: literal text and group references in turn.
struct ReplacementPart {
  std::string literal;
  int group = -1;  // >= 0: the text of this group
};

// Only "\\" and "\$" are valid escapes. "$0" stands for the whole match. Neighbouring literal
// characters are gathered into one part, which is pushed when a reference or the end is reached.
common::Result<std::vector<ReplacementPart>> parse_replacement(std::string_view r,
                                                               int group_count) {
  std::vector<ReplacementPart> parts;
  std::string literal;
  for (size_t i = 0; i < r.size(); ++i) {
    char c = r[i];
    if (c == '\\') {
      if (i + 1 < r.size() && (r[i + 1] == '\\' || r[i + 1] == '$')) {
        literal += r[++i];
        continue;
      }
      return make_error("FORX0004", "invalid '\\' in a replacement string");
    }
    if (c != '$') {
      literal += c;
      continue;
    }
    size_t start = i + 1, end = start;
    while (end < r.size() && r[end] >= '0' && r[end] <= '9') ++end;
    if (end == start)
      return make_error("FORX0004", "'$' not followed by a digit in a replacement string");
    // The longest digit prefix naming a group; digits beyond it are literal text, and
    // a single digit above the group count names an empty group.
    size_t digits = end - start;
    // The number formed by the first n digits, capped so that a long run of digits cannot overflow
    // the int.
    auto value = [&](size_t n) {
      int v = 0;
      for (size_t k = 0; k < n; ++k) v = std::min(v * 10 + (r[start + k] - '0'), 1000000);
      return v;
    };
    while (digits > 1 && value(digits) > group_count) --digits;
    // With one group, "$12" is cut back to "$1" and the 2 is read again as literal text, because i
    // ends on the last digit used. "$3" keeps its digit but adds no part, so it inserts nothing.
    int group = value(digits);
    if (!literal.empty()) parts.push_back({std::move(literal), -1});
    literal.clear();
    if (group <= group_count) parts.push_back({"", group});
    i = start + digits - 1;
  }
  if (!literal.empty()) parts.push_back({std::move(literal), -1});
  return parts;
}

}  // namespace

// The replacement is parsed before the search, so an invalid one is an error even when the input
// has no match.
common::Result<std::string> regex_replace(const Regex& regex, std::string_view input,
                                          std::string_view replacement) {
  if (regex.matches_empty_string())
    return make_error("FORX0003", "the regular expression matches a zero-length string");
  std::vector<ReplacementPart> parts;
  if (regex.literal()) {
    // With the q flag '$' and '\' in the replacement are ordinary characters.
    parts.push_back({std::string(replacement), -1});
  } else {
    TRY_ASSIGN(parts, parse_replacement(replacement, regex.group_count()));
  }
  TRY_ASSIGN(std::vector<RegexMatch> matches, regex.find_all(input));
  if (matches.empty()) return std::string(input);
  std::string out;
  out.reserve(input.size());
  int64_t pos = 0;
  for (const RegexMatch& m : matches) {
    // Copies the text between the previous match and this one. Replacing "-" by "+" in "a-b"
    // appends "a", then "+", moves pos to 2, and leaves "b" for the append after the loop.
    out.append(input.substr(pos, m.groups[0].begin - pos));
    for (const ReplacementPart& part : parts) {
      if (part.group < 0) {
        out += part.literal;
      } else if (const RegexMatch::Span& g = m.groups[part.group]; g.begin >= 0) {
        out.append(input.substr(g.begin, g.end - g.begin));
      }
    }
    pos = m.groups[0].end;
  }
  out.append(input.substr(pos));
  return out;
}

// A list of n matches gives n + 1 tokens, empty ones included: "," on ",a," gives "", "a" and "".
common::Result<std::vector<std::string>> regex_tokenize(const Regex& regex,
                                                        std::string_view input) {
  if (regex.matches_empty_string())
    return make_error("FORX0003", "the regular expression matches a zero-length string");
  std::vector<std::string> tokens;
  // Empty input gives no tokens, where the code below would give one empty string. The zero-length
  // check comes first, so such a pattern is an error on empty input too.
  if (input.empty()) return tokens;
  TRY_ASSIGN(std::vector<RegexMatch> matches, regex.find_all(input));
  int64_t pos = 0;
  for (const RegexMatch& m : matches) {
    tokens.emplace_back(input.substr(pos, m.groups[0].begin - pos));
    pos = m.groups[0].end;
  }
  tokens.emplace_back(input.substr(pos));
  return tokens;
}

}  // namespace xpath
