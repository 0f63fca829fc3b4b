/*
 * Renders sequences, items and errors as short one-line text for failure messages; string_value_of
 * is the exception, giving the full, uncut string that assertions compare.
 */
#include "describe.h"

#include "xml/serializer.h"
#include "xpath/atomic_type.h"
#include "xpath/values.h"

namespace suite {
namespace {

constexpr size_t kMaxItems = 5;
constexpr size_t kMaxItemChars = 80;

// Line breaks and tabs become spaces one for one, so a rendering stays on one line and its length
// is unchanged before the cut.
std::string clip(std::string s) {
  for (char& c : s) {
    if (c == '\n' || c == '\t' || c == '\r') c = ' ';
  }
  if (s.size() > kMaxItemChars) s = s.substr(0, kMaxItemChars) + "...";
  return s;
}

std::string describe_item(const xpath::Item& item) {
  if (item.is_node()) return clip(xml::serialize(item.node()));
  const xpath::AtomicValue& v = item.atomic();
  return "xs:" + std::string(xpath::type_local_name(v.type())) + "(\"" + clip(v.to_string()) + "\")";
}

}  // namespace

// A single item stands without parentheses; seven items a to g give "(a, b, c, d, e, ... 7
// items)".
std::string describe(const xpath::Sequence& seq) {
  if (seq.empty()) return "()";
  std::string out = seq.size() == 1 ? "" : "(";
  for (size_t i = 0; i < seq.size() && i < kMaxItems; ++i) {
    if (i) out += ", ";
    out += describe_item(seq[i]);
  }
  if (seq.size() > kMaxItems) out += ", ... " + std::to_string(seq.size()) + " items";
  if (seq.size() != 1) out += ")";
  return out;
}

std::string describe(const common::Error& error) {
  return error.code + " " + clip(error.message);
}

std::string string_value_of(const xpath::Sequence& seq) {
  std::string out;
  for (size_t i = 0; i < seq.size(); ++i) {
    if (i) out += ' ';
    out += xpath::string_value(seq[i]);
  }
  return out;
}

}  // namespace suite
