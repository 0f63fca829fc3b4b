/*
 * Converts between UTF-8 and codepoints with ICU's macros, putting U+FFFD where a value can't be
 * decoded or encoded. Counting and indexing do not decode: they look only for bytes that are not
 * continuation bytes (10xxxxxx), which agrees with decoding on well-formed text.
 */
#include "xpath/functions/utf8.h"

#include <unicode/utf8.h>

namespace xpath::functions {

namespace {

template <class Codepoints>
Codepoints decode(std::string_view s) {
  Codepoints out;
  // Each codepoint takes at least one byte, so the byte count is an upper bound.
  out.reserve(s.size());
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

}  // namespace

std::vector<char32_t> to_codepoints(std::string_view s) { return decode<std::vector<char32_t>>(s); }

std::u32string to_u32string(std::string_view s) { return decode<std::u32string>(s); }

void append_codepoint(std::string& out, char32_t c) {
  uint8_t buf[4];
  int32_t len = 0;
  UBool error = false;
  U8_APPEND(buf, len, 4, static_cast<UChar32>(c), error);
  if (error) {
    // Recurses once at most, since U+FFFD itself can be encoded.
    append_codepoint(out, U'\uFFFD');
    return;
  }
  out.append(reinterpret_cast<const char*>(buf), len);
}

std::string from_codepoints(const std::vector<char32_t>& cps) {
  std::string out;
  out.reserve(cps.size());
  for (char32_t c : cps) append_codepoint(out, c);
  return out;
}

size_t codepoint_count(std::string_view s) {
  size_t count = 0;
  for (char c : s) count += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return count;
}

size_t byte_offset_of_codepoint(std::string_view s, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<uint8_t>(s[i]) & 0xC0) != 0x80) {
      // For "éa" and n = 1, byte 0 raises seen to 1, byte 1 is a continuation, and 2 is returned.
      if (seen == n) return i;
      ++seen;
    }
  }
  return s.size();
}

}  // namespace xpath::functions
