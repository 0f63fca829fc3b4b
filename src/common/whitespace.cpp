#include "common/whitespace.h"

namespace common {

std::string normalize_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (char c : text) {
    if (is_xml_whitespace(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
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
