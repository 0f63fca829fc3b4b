#include "xml/markup_scan.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace xml::detail {

namespace {

// Counts the units after "<?", including the closing "?>": 512 are kept and one more fails.
constexpr size_t kMaxDeclarationLength = 512;

// The bytes a start tag's names and spaces are scanned for: '=', quotes and '>'.
struct TagStops {
  bool stop[256] = {};
  constexpr TagStops() {
    stop[static_cast<unsigned char>('=')] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\'')] = true;
    stop[static_cast<unsigned char>('>')] = true;
  }
};
constexpr TagStops kTagStops;

// The searches below take 16 bytes at a time where SSE2 is there (every x86-64). Most
// runs between markup characters are a few bytes to a few tens: inline, a block or two
// costs less than a call to memchr.
#if defined(__SSE2__)
inline int block_mask(__m128i block, char c) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(c)));
}
inline __m128i load_block(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
#endif

// The first c in [p, end), or end.
inline const char* find_byte(const char* p, const char* end, char c) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    if (int bits = block_mask(load_block(p), c)) return p + __builtin_ctz(static_cast<unsigned>(bits));
  }
#endif
  while (p < end && *p != c) ++p;
  return p;
}

// The first byte of kTagStops in [p, end), or end.
inline const char* find_tag_stop(const char* p, const char* end) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    __m128i block = load_block(p);
    int bits = block_mask(block, '=') | block_mask(block, '"') | block_mask(block, '\'') | block_mask(block, '>');
    if (bits) return p + __builtin_ctz(static_cast<unsigned>(bits));
  }
#endif
  while (p < end && !kTagStops.stop[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

// Moves p just past the next c before end and says whether there was one (else p = end).
inline bool skip_past(const char*& p, const char* end, char c) {
  p = find_byte(p, end, c);
  if (p == end) return false;
  ++p;
  return true;
}

// Newlines in [p, end): per block, the compare's all-ones bytes are subtracted from byte
// counters, summed before they can wrap.
size_t count_newlines(const char* p, const char* end) {
  size_t count = 0;
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8('\n');
  while (end - p >= 64) {
    __m128i counters = _mm_setzero_si128();
    for (int i = 0; i < 63 && end - p >= 64; ++i, p += 64) {  // at most 252 per counter
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(load_block(p), newline));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(load_block(p + 16), newline));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(load_block(p + 32), newline));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(load_block(p + 48), newline));
    }
    __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_extract_epi16(sums, 4));
  }
#endif
  for (; p < end; ++p) count += *p == '\n';
  return count;
}

std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

// substr clamps to the length of s, so a shorter s compares unequal. step also uses this the other
// way round, to ask whether bang_ may still grow into a keyword.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Encodings in which every byte below 0x80 is that ASCII character and never part of
// another character, so markup is seen byte by byte. (Shift_JIS, GBK or Big5 reuse
// ASCII bytes such as ']' inside characters; UTF-7 and ISO-2022 encode markup itself.)
// UTF-16 is listed because libxml2 then reports the mismatch with single-byte content.
bool is_ascii_transparent(std::string_view name) {
  std::string n = upper(name);
  static constexpr std::string_view exact[] = {
      "UTF-8", "UTF8", "US-ASCII", "ASCII", "ANSI_X3.4-1968", "KOI8-R", "KOI8-U", "EUC-JP", "EUC-KR", "EUC-CN",
      "GB2312", "TIS-620", "WINDOWS-874", "CP874", "UTF-16", "UTF16",
  };
  if (std::find(std::begin(exact), std::end(exact), n) != std::end(exact)) return true;
  static constexpr std::string_view families[] = {"ISO-8859-", "ISO8859-", "ISO_8859-", "ISO-LATIN-", "LATIN",
                                                  "WINDOWS-125", "CP125"};
  // A family name needs at least one character after it, and digits only: "ISO-8859-15" passes,
  // "ISO-8859-" and "ISO-8859-8-I" do not.
  return std::any_of(std::begin(families), std::end(families), [&](std::string_view f) {
    return starts_with(n, f) && n.size() > f.size() &&
           std::all_of(n.begin() + static_cast<long>(f.size()), n.end(), [](unsigned char c) { return std::isdigit(c); });
  });
}

// The value of the encoding pseudo-attribute of an XML declaration ("" if none).
std::string declared_encoding(std::string_view decl) {
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return "";
  size_t i = at + 8;
  while (i < decl.size() && std::isspace(static_cast<unsigned char>(decl[i]))) ++i;
  if (i >= decl.size() || decl[i] != '=') return "";
  ++i;
  while (i < decl.size() && std::isspace(static_cast<unsigned char>(decl[i]))) ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return "";
  // The value ends at the same kind of quote that opened it. An unterminated value counts as no
  // encoding.
  size_t end = decl.find(decl[i], i + 1);
  if (end == std::string_view::npos) return "";
  return std::string(decl.substr(i + 1, end - i - 1));
}

}  // namespace

MarkupScanner::MarkupScanner(bool utf8_content) {
  // A unit_ that is already set keeps scan from calling start, and clearing at_document_start_
  // means that a leading "<?xml" is not examined as a declaration.
  if (utf8_content) {
    unit_ = 1;
    at_document_start_ = false;
  }
}

common::Status MarkupScanner::fail(std::string code, std::string message) const {
  common::Error error = common::make_error(std::move(code), std::move(message));
  uint32_t line = line_;
  uint32_t column = column_;
  // line_ and column_ describe where the chunk began, so the part up to the cursor is added here.
  // For UTF-16 cursor_ is null and scan_utf16 has already counted the current unit.
  if (cursor_) {  // single bytes: position of the cursor within the chunk
    size_t newlines = static_cast<size_t>(std::count(chunk_, cursor_, '\n'));
    line += static_cast<uint32_t>(newlines);
    // For "ab\ncd" with the cursor on 'd', last stops at 'c' and the column is 2. The newline just
    // counted bounds the backward walk.
    if (newlines > 0) {
      const char* last = cursor_;
      while (last[-1] != '\n') --last;
      column = static_cast<uint32_t>(cursor_ - last) + 1;
    } else {
      // With 10 bytes of the line in earlier chunks and the cursor at offset 3, the column is 14.
      column += static_cast<uint32_t>(cursor_ - chunk_) + 1;
    }
  }
  error.location.line = line;
  error.location.column = std::max<uint32_t>(column, 1);
  return error;
}

common::Status MarkupScanner::too_many_attributes() const {
  return fail("FODC0002", "an element has more than " + std::to_string(kMaxAttributesPerElement) +
                              " attributes, the loader's limit");
}

// Detects the encoding family from the first bytes, as libxml2 does, and skips a BOM.
common::Status MarkupScanner::start(const char* data, size_t size, size_t& used) {
  // Past the end this gives 0x100, which equals no byte, so a short input cannot match a signature
  // by accident.
  auto byte = [&](size_t i) { return i < size ? static_cast<unsigned char>(data[i]) : 0x100u; };
  unit_ = 1;
  // Tested before the two-byte forms, because 3C 00 00 00 would also pass for a little-endian
  // UTF-16 '<'.
  bool four_byte = (byte(0) == 0 && byte(1) == 0 && (byte(2) == 0 || byte(3) == 0)) ||
                   (byte(0) == 0x3C && byte(1) == 0 && byte(2) == 0) || (byte(0) == 0 && byte(1) == 0x3C && byte(2) == 0);
  if (four_byte) return fail("XML-32", "Unsupported encoding UCS-4");
  if (byte(0) == 0x4C && byte(1) == 0x6F && byte(2) == 0xA7 && byte(3) == 0x94) {
    return fail("XML-32", "Unsupported encoding EBCDIC");
  }
  if (byte(0) == 0 && byte(1) == 0x3C) {
    unit_ = 2;
    big_endian_ = true;
  } else if (byte(0) == 0x3C && byte(1) == 0 && byte(2) != 0x100u) {
    unit_ = 2;
  } else if (byte(0) == 0xFE && byte(1) == 0xFF) {
    unit_ = 2;
    big_endian_ = true;
    // Tells scan to skip the mark. Otherwise the mark would be the first unit step sees, and the
    // '<' after it would no longer count as the document's start.
    used = 2;
  } else if (byte(0) == 0xFF && byte(1) == 0xFE) {
    unit_ = 2;
    used = 2;
  } else if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
    used = 3;
  }
  return common::Status::success();
}

// The declaration decides how libxml2 decodes everything after it.
common::Status MarkupScanner::check_declaration() {
  // The target must be exactly "xml": in "xml-stylesheet" the fourth character is '-', not a
  // space.
  if (!starts_with(declaration_, "xml") || declaration_.size() < 4 ||
      !std::isspace(static_cast<unsigned char>(declaration_[3]))) {
    return common::Status::success();  // some other processing instruction
  }
  std::string encoding = declared_encoding(declaration_);
  if (encoding.empty()) return common::Status::success();
  std::string name = upper(encoding);
  // Two-byte content may call itself UTF-16 or UTF-8, or name its own byte order; "UTF-16BE" on
  // little-endian content is refused.
  bool readable = unit_ == 1 ? is_ascii_transparent(name)
                             : name == "UTF-16" || name == "UTF16" || name == "UTF-8" || name == "UTF8" ||
                                   name == (big_endian_ ? "UTF-16BE" : "UTF-16LE");
  if (!readable) return fail("XML-32", "Unsupported encoding " + encoding);
  return common::Status::success();
}

common::Status MarkupScanner::step(uint32_t c) {
  // True for the document's first unit only, so a "<?xml" after even one space is not taken as the
  // declaration.
  bool lt_at_start = at_document_start_;
  at_document_start_ = false;
  switch (state_) {
    case State::Text:
      if (c == '<') {
        state_ = State::Open;
        in_declaration_ = lt_at_start;
      }
      break;
    case State::Open:
      if (c == '/') {
        state_ = State::EndTag;
      } else if (c == '!') {
        state_ = State::Bang;
        bang_.clear();
      } else if (c == '?') {
        state_ = State::Pi;
        // Despite its name, this is the state to return to after a processing instruction as well
        // as after a comment.
        after_comment_ = State::Text;
        run_ = 0;
        declaration_.clear();
        return common::Status::success();  // in_declaration_ stays as set at '<'
      } else {
        state_ = State::StartTag;
        attributes_ = 0;
      }
      in_declaration_ = false;
      if (state_ == State::StartTag && c == '>') state_ = State::Text;
      break;
    case State::StartTag:
      if (c == '"' || c == '\'') {
        quote_ = c;
        state_ = State::TagQuote;
      } else if (c == '=') {
        // Each '=' outside quotes stands for one attribute. Those inside a value are passed over
        // in TagQuote, so x="1=2" y="3" counts 2.
        if (++attributes_ > kMaxAttributesPerElement) return too_many_attributes();
      } else if (c == '>') {
        state_ = State::Text;
      }
      break;
    case State::TagQuote:
      if (c == quote_) state_ = State::StartTag;
      break;
    case State::EndTag:
      if (c == '>') state_ = State::Text;
      break;
    case State::Bang: {
      // Gathers what follows "<!" until it can be told apart. Non-ASCII units fold into one byte
      // that occurs in neither keyword.
      bang_.push_back(c < 0x80 ? static_cast<char>(c) : '\x80');
      bool in_subset = subset_depth_ > 0;
      if (bang_ == "--") {
        state_ = State::Comment;
        after_comment_ = in_subset ? State::Doctype : State::Text;
        // The opening dashes do not count towards the closing ones, so "<!-->" leaves the comment
        // open.
        run_ = 0;
      } else if (!in_subset && bang_ == "[CDATA[") {
        state_ = State::CData;
        run_ = 0;
      } else if (!starts_with("--", bang_) && (in_subset || !starts_with("[CDATA[", bang_))) {
        // A declaration (DOCTYPE, or ENTITY... inside the internal subset).
        state_ = State::Doctype;
        // The character that settled the case is replayed, since it may itself be a quote, '[' or
        // '>'. The Doctype case does not call step again, so this goes one level deep.
        return step(c);
      }
      break;
    }
    case State::Comment:
      if (c == '-') {
        ++run_;
      } else {
        // Two or more dashes directly before '>' close the comment, so "--->" does too. CDATA
        // treats ']' the same way.
        if (c == '>' && run_ >= 2) state_ = after_comment_;
        run_ = 0;
      }
      break;
    case State::CData:
      if (c == ']') {
        ++run_;
      } else {
        if (c == '>' && run_ >= 2) state_ = State::Text;
        run_ = 0;
      }
      break;
    case State::Pi:
      if (in_declaration_) {
        if (declaration_.size() >= kMaxDeclarationLength) return fail("FODC0002", "the XML declaration is too long");
        declaration_.push_back(c < 0x80 ? static_cast<char>(c) : '\x80');
      }
      if (c == '?') {
        run_ = 1;
      } else {
        if (c == '>' && run_ == 1) {
          state_ = after_comment_;
          if (in_declaration_) {
            in_declaration_ = false;
            // Checked as soon as the '>' arrives, before any content in the declared encoding is
            // scanned.
            TRY(check_declaration());
          }
        }
        run_ = 0;
      }
      break;
    case State::Doctype:
      // Literals get a state of their own so that a '>' or bracket inside them cannot end the
      // DOCTYPE or change the depth.
      if (c == '"' || c == '\'') {
        quote_ = c;
        state_ = State::DoctypeQuote;
      } else if (c == '[') {
        ++subset_depth_;
      } else if (c == ']') {
        // A stray ']' leaves the depth at 0; going below would wrap or keep the '>' test from
        // matching.
        if (subset_depth_ > 0) --subset_depth_;
      } else if (c == '>' && subset_depth_ == 0) {
        state_ = State::Text;
      } else if (c == '<' && subset_depth_ > 0) {
        state_ = State::SubsetOpen;
      }
      break;
    case State::DoctypeQuote:
      if (c == quote_) state_ = State::Doctype;
      break;
    case State::SubsetOpen:
      if (c == '!') {
        state_ = State::Bang;
        bang_.clear();
      } else if (c == '?') {
        state_ = State::Pi;
        after_comment_ = State::Doctype;
        run_ = 0;
        in_declaration_ = false;
      } else {
        state_ = State::Doctype;
        // Not markup of interest here: the character is handled as ordinary DOCTYPE content, so a
        // quote or ']' still takes effect.
        return step(c);
      }
      break;
  }
  return common::Status::success();
}

// Content, start tags and end tags in one loop, the states kept in locals: that is
// nearly every byte of a document. Leaves p at end, or at what follows "<" when that is
// not a tag (state Open, for step).
common::Status MarkupScanner::scan_elements(const char*& p, const char* end) {
  in_declaration_ = false;  // only "<" at the document's start opens a declaration
  for (;;) {
    p = find_byte(p, end, '<');
    if (p == end) {
      state_ = State::Text;
      return common::Status::success();
    }
    if (++p == end) {
      state_ = State::Open;
      return common::Status::success();
    }
    if (*p == '/') {
      p = find_byte(p + 1, end, '>');
      if (p == end) {
        state_ = State::EndTag;
        return common::Status::success();
      }
      ++p;
      continue;
    }
    if (*p == '!' || *p == '?' || *p == '>') {
      state_ = State::Open;
      return common::Status::success();
    }
    attributes_ = 0;
    for (;;) {
      p = find_tag_stop(p, end);
      if (p == end) {
        state_ = State::StartTag;
        return common::Status::success();
      }
      char c = *p++;
      if (c == '>') break;
      if (c == '=') {
        if (++attributes_ > kMaxAttributesPerElement) {
          cursor_ = p - 1;
          return too_many_attributes();
        }
        continue;
      }
      // A quote: its value runs to the same quote.
      p = find_byte(p, end, c);
      if (p == end) {
        quote_ = static_cast<unsigned char>(c);
        state_ = State::TagQuote;
        return common::Status::success();
      }
      ++p;
    }
  }
}

common::Status MarkupScanner::scan(const char* data, size_t size) {
  size_t i = 0;
  if (unit_ == 0) TRY(start(data, size, i));
  if (unit_ == 2) return scan_utf16(data + i, size - i);
  // Most bytes are text, attribute values or names: scan_elements and the cases below
  // skip those runs; the rest goes through step.
  chunk_ = data;
  const char* p = data + i;
  const char* end = data + size;
  while (p < end) {
    switch (state_) {
      case State::Text:
        if (at_document_start_) break;
        TRY(scan_elements(p, end));
        continue;
      case State::TagQuote:
        if (skip_past(p, end, static_cast<char>(quote_))) state_ = State::StartTag;
        continue;
      case State::EndTag:
        if (skip_past(p, end, '>')) state_ = State::Text;
        continue;
      case State::Open:
        // The usual cases inline: an end tag or a start tag.
        if (*p == '/') {
          state_ = State::EndTag;
          ++p;
          continue;
        }
        if (*p == '!' || *p == '?' || *p == '>') break;
        state_ = State::StartTag;
        attributes_ = 0;
        continue;
      case State::StartTag:
        while (p < end) {
          p = find_tag_stop(p, end);
          if (p == end) break;
          char c = *p++;
          if (c == '=') {
            if (++attributes_ > kMaxAttributesPerElement) {
              cursor_ = p - 1;
              return too_many_attributes();
            }
          } else if (c == '"' || c == '\'') {
            quote_ = static_cast<unsigned char>(c);
            state_ = State::TagQuote;
            break;
          } else if (c == '>') {
            state_ = State::Text;
            break;
          }
        }
        continue;
      default:
        break;
    }
    cursor_ = p;
    TRY(step(static_cast<unsigned char>(*p)));
    ++p;
  }
  cursor_ = nullptr;
  // Where the chunk leaves off, for locating an error in the next one.
  size_t newlines = count_newlines(data, end);
  const char* last = nullptr;  // just after the last newline
  if (newlines > 0) {
    last = end;
    while (last[-1] != '\n') --last;
  }
  if (newlines > 0) {
    line_ += static_cast<uint32_t>(newlines);
    column_ = static_cast<uint32_t>(end - last);
  } else {
    column_ += static_cast<uint32_t>(size);
  }
  return common::Status::success();
}

// UTF-16: whole code units, a byte left over kept for the next call.
common::Status MarkupScanner::scan_utf16(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    pending_[pending_count_++] = static_cast<unsigned char>(data[i]);
    if (pending_count_ < 2) continue;
    pending_count_ = 0;
    // Little-endian 3C 00 gives 0x003C, '<'. Surrogate halves pass through as separate units, and
    // neither can equal a markup character.
    uint32_t c = big_endian_ ? (pending_[0] << 8 | pending_[1]) : (pending_[1] << 8 | pending_[0]);
    // Counted before step, so that fail reports the position of the unit that caused the error.
    if (c == '\n') {
      ++line_;
      column_ = 0;
    } else {
      ++column_;
    }
    TRY(step(c));
  }
  return common::Status::success();
}

}  // namespace xml::detail
