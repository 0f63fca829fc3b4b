#include "common/whitespace.h"

namespace common {

std::string normalize_space(std::string_view text) {
  // Written through a pointer into room for the whole input: the result is never longer.
  std::string out(text.size(), '\0');
  char* begin = out.data();
  char* p = begin;
  bool pending_space = false;
  for (char c : text) {
    if (is_xml_whitespace(c)) {
      pending_space = p != begin;
      continue;
    }
    if (pending_space) *p++ = ' ';
    pending_space = false;
    *p++ = c;
  }
  out.resize(static_cast<size_t>(p - begin));
  return out;
}

bool is_space_normalized(std::string_view text) {
  bool after_space = true;  // a space at the start is dropped as well
  for (char c : text) {
    if (is_xml_whitespace(c)) {
      if (c != ' ' || after_space) return false;
      after_space = true;
    } else {
      after_space = false;
    }
  }
  return text.empty() || !after_space;
}

}  // namespace common
