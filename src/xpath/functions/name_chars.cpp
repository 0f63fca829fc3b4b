#include "xpath/functions/name_chars.h"

#include "xpath/functions/utf8.h"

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

bool is_ncname(std::string_view s) {
  std::vector<char32_t> cps = to_codepoints(s);
  if (cps.empty() || cps[0] == ':' || !is_name_start_char(cps[0])) return false;
  for (char32_t c : cps)
    if (c == ':' || !is_name_char(c)) return false;
  return true;
}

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
