/*
 * Decides which characters and strings are XML names. Single characters are looked up in two range
 * tables, while strings are decoded from UTF-8 one character at a time until one does not fit. The
 * regex class bodies spell out the same sets as the tables, so a change to one must be made in the
 * other.
 */
#include "xpath/functions/name_chars.h"

#include <optional>

namespace xpath::functions {

namespace {
struct Range {
  char32_t lo, hi;
};
constexpr Range kStartRanges[] = {
    {':', ':'},       {'A', 'Z'},       {'_', '_'},       {'a', 'z'},
    {0xC0, 0xD6},     {0xD8, 0xF6},     {0xF8, 0x2FF},    {0x370, 0x37D},
    {0x37F, 0x1FFF},  {0x200C, 0x200D}, {0x2070, 0x218F}, {0x2C00, 0x2FEF},
    {0x3001, 0xD7FF}, {0xF900, 0xFDCF}, {0xFDF0, 0xFFFD}, {0x10000, 0xEFFFF},
};
// Characters allowed inside a name but not as its first character.
constexpr Range kExtraNameRanges[] = {
    {'-', '-'}, {'.', '.'}, {'0', '9'}, {0xB7, 0xB7}, {0x300, 0x36F}, {0x203F, 0x2040},
};
template <size_t N>
bool in(const Range (&ranges)[N], char32_t c) {
  for (const Range& r : ranges)
    if (c >= r.lo && c <= r.hi) return true;
  return false;
}
}  // namespace

bool is_name_start_char(char32_t c) { return in(kStartRanges, c); }
bool is_name_char(char32_t c) { return in(kStartRanges, c) || in(kExtraNameRanges, c); }

namespace {

// Decodes the UTF-8 character at s[i], advancing i; nullopt for a malformed or
// overlong sequence, so a broken byte is never taken for a name character.
std::optional<char32_t> decode_strict(std::string_view s, size_t& i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  // The leading bits give the length: 110 means 2 bytes, 1110 means 3 and 11110 means 4. A stray
  // continuation byte gets 0 and is refused.
  size_t len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return std::nullopt;
  // The mask keeps the payload bits of the first byte. For C3 A9 it is 0x1F, leaving 3, and adding
  // the six bits 0x29 gives 0xE9.
  char32_t cp = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    unsigned char c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
  }
  // Indexed by length, the least value that needs that many bytes. C0 80 decodes to 0, below 0x80,
  // so it is refused as overlong; i has not moved at that point.
  static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kSmallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += len;
  return cp;
}

}  // namespace

size_t ncname_prefix_length(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t at = i;
    std::optional<char32_t> c = decode_strict(s, i);
    // The colon is in the start table, so it needs its own test here. Returning at leaves out the
    // offending character: "ab:c" gives 2 and "1a" gives 0.
    if (!c || *c == ':' || !(at == 0 ? is_name_start_char(*c) : is_name_char(*c))) return at;
  }
  return i;
}

// Without the emptiness test "" would pass, as its prefix length 0 equals its size.
bool is_ncname(std::string_view s) { return !s.empty() && ncname_prefix_length(s) == s.size(); }

std::string_view name_start_char_class() {
  return "\\x{3A}\\x{41}-\\x{5A}\\x{5F}\\x{61}-\\x{7A}\\x{C0}-\\x{D6}\\x{D8}-\\x{F6}"
         "\\x{F8}-\\x{2FF}\\x{370}-\\x{37D}\\x{37F}-\\x{1FFF}\\x{200C}-\\x{200D}"
         "\\x{2070}-\\x{218F}\\x{2C00}-\\x{2FEF}\\x{3001}-\\x{D7FF}\\x{F900}-\\x{FDCF}"
         "\\x{FDF0}-\\x{FFFD}\\x{10000}-\\x{EFFFF}";
}

std::string_view name_char_class() {
  return "\\x{3A}\\x{41}-\\x{5A}\\x{5F}\\x{61}-\\x{7A}\\x{C0}-\\x{D6}\\x{D8}-\\x{F6}"
         "\\x{F8}-\\x{2FF}\\x{370}-\\x{37D}\\x{37F}-\\x{1FFF}\\x{200C}-\\x{200D}"
         "\\x{2070}-\\x{218F}\\x{2C00}-\\x{2FEF}\\x{3001}-\\x{D7FF}\\x{F900}-\\x{FDCF}"
         "\\x{FDF0}-\\x{FFFD}\\x{10000}-\\x{EFFFF}\\x{2D}\\x{2E}\\x{30}-\\x{39}\\x{B7}"
         "\\x{300}-\\x{36F}\\x{203F}-\\x{2040}";
}

}  // namespace xpath::functions
