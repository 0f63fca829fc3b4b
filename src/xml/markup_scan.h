// A linear pass over a document's raw bytes, run just ahead of libxml2 on the same
// bytes, that refuses what libxml2 would take super-linear time over: a start tag with
// very many attributes (its duplicate-attribute check compares every pair). To see the
// markup it has to know the encoding, so it also refuses encodings in which markup
// characters can hide inside other characters (UTF-7, ISO-2022, EBCDIC, Shift_JIS...).
// Internal to the loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace xml::detail {

inline constexpr uint32_t kMaxAttributesPerElement = 1000;  // namespace declarations included

class MarkupScanner {
 public:
  // A document's bytes from the start (encoding detected from them) or, with
  // utf8_content, text already decoded to UTF-8 such as an entity's replacement text.
  explicit MarkupScanner(bool utf8_content = false);

  // Scans the next bytes; the first call must hold at least 4 bytes unless the document
  // is shorter. An error (FODC0002 for limits, XML-32 for encodings) is located by line
  // and column.
  common::Status scan(const char* data, size_t size);

 private:
  enum class State : uint8_t {
    Text, Open, StartTag, TagQuote, EndTag, Bang, Comment, CData, Pi, Doctype, DoctypeQuote, SubsetOpen,
  };

  common::Status start(const char* data, size_t size, size_t& used);
  common::Status scan_utf16(const char* data, size_t size);
  common::Status scan_elements(const char*& p, const char* end);
  common::Status step(uint32_t c);
  common::Status check_declaration();
  common::Status fail(std::string code, std::string message) const;
  common::Status too_many_attributes() const;

  int unit_ = 0;  // 1, or 2 for UTF-16; 0 until detected
  bool big_endian_ = false;
  unsigned char pending_[2] = {};
  int pending_count_ = 0;
  bool at_document_start_ = true;

  State state_ = State::Text;
  State after_comment_ = State::Text;  // Text, or Doctype inside an internal subset
  uint32_t quote_ = 0;
  uint32_t attributes_ = 0;
  uint32_t run_ = 0;  // dashes, brackets or '?' just seen, by state
  uint32_t subset_depth_ = 0;
  std::string bang_;  // what follows "<!", until it is known what it opens
  bool in_declaration_ = false;
  std::string declaration_;  // the XML declaration's text, to check its encoding

  // Position at the start of the current chunk; within a chunk of single bytes, the
  // byte being stepped.
  uint32_t line_ = 1;
  uint32_t column_ = 0;
  const char* chunk_ = nullptr;
  const char* cursor_ = nullptr;
};

}  // namespace xml::detail
