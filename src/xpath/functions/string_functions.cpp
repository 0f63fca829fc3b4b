/*
 * Implements the string functions on UTF-8 text and registers them with their signatures.
 * Positions and lengths count codepoints, so the code converts to byte offsets only when it cuts a
 * string. Bodies rely on arguments already converted to the declared types, and read an empty
 * optional string as "" unless the function has to return the empty sequence for it.
 */
#include <cmath>
#include <unordered_map>

#include "xpath/functions/function_helpers.h"
#include "xpath/functions/register.h"
#include "xpath/functions/rounding.h"
#include "xpath/functions/utf8.h"
#include "xpath/values.h"

namespace xpath::functions {

using Args = std::vector<Sequence>;
using common::Result;

namespace {

// Takes a signed 64-bit value so that negative and oversized numbers can be tested before any
// narrowing. Zero, the surrogates D800 to DFFF, and FFFE and FFFF are rejected.
bool is_xml_char(int64_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The codepoints at positions p with round(start) <= p < round(start) + round(length),
// counting from 1; NaN and infinite bounds fall out of the comparisons.
std::string substring(std::string_view s, double start, std::optional<double> length) {
  // For "12345" with start 1.5 and length 2.6, first is 2 and end is 2 + 3 = 5, so positions 2, 3
  // and 4 give "234". With start 0 and length 3, end is 3 and lo is raised to 1, which gives "12":
  // the positions before the string still use up length.
  double first = xpath_round(start);
  double end = length ? first + xpath_round(*length) : INFINITY;
  // A start of -INF with a length of INF adds up to NaN and selects nothing, while -INF with no
  // length selects the whole string.
  if (std::isnan(first) || std::isnan(end)) return std::string();
  double lo = std::max(first, 1.0);
  if (!(lo < end)) return std::string();
  size_t count = codepoint_count(s);
  // This test must precede the casts below: it bounds lo by the count, so an infinite or huge
  // start never reaches size_t.
  if (lo > static_cast<double>(count)) return std::string();
  auto begin_cp = static_cast<size_t>(lo - 1);
  // The end is exclusive and counted from 1, so end 5 in a string of 5 stops after 4 codepoints.
  // An infinite end takes the count and is never cast.
  size_t end_cp = end > static_cast<double>(count) ? count : static_cast<size_t>(end - 1);
  size_t begin_byte = byte_offset_of_codepoint(s, begin_cp);
  size_t end_byte = end_cp >= count ? s.size() : byte_offset_of_codepoint(s, end_cp);
  return std::string(s.substr(begin_byte, end_byte - begin_byte));
}

std::string translate(std::string_view s, std::string_view map, std::string_view trans) {
  std::vector<char32_t> from = to_codepoints(map), to = to_codepoints(trans);
  std::unordered_map<char32_t, int64_t> replacement;  // -1: delete
  // Since emplace keeps the first entry, a character repeated in map follows its first occurrence.
  // With map "abc" and trans "AB", a and b are replaced and c is deleted, so "bar" becomes "BAr".
  // Surplus characters in trans are ignored.
  for (size_t i = 0; i < from.size(); ++i)
    replacement.emplace(from[i], i < to.size() ? static_cast<int64_t>(to[i]) : -1);
  std::string out;
  out.reserve(s.size());
  for (char32_t c : to_codepoints(s)) {
    auto it = replacement.find(c);
    if (it == replacement.end()) {
      append_codepoint(out, c);
    } else if (it->second >= 0) {
      append_codepoint(out, static_cast<char32_t>(it->second));
    }
  }
  return out;
}

using common::is_space_normalized;

// The string value of a concat() argument, appended without an intermediate copy.
void append_string_value(std::string& out, const AtomicValue& v) {
  // Switching on the primitive type sends subtypes of xs:string down the direct path too.
  switch (primitive_type(v.type())) {
    case AtomicType::String:
    case AtomicType::UntypedAtomic:
    case AtomicType::AnyURI:
      out += v.str();
      break;
    default:
      out += v.to_string();
  }
}

Result<Sequence> compare_strings(CallContext& call, Args& args) {
  // The collation is checked before the empty test, so an unsupported one is an error even when a
  // string is the empty sequence.
  if (args.size() > 2) TRY(check_collation(call, args[2]));
  if (args[0].empty() || args[1].empty()) return Sequence();
  // Comparing bytes is enough, because UTF-8 byte order is the same as codepoint order. Only the
  // sign of the result is kept, as compare() may return any magnitude.
  int c = string_or_empty(args[0]).compare(string_or_empty(args[1]));
  return integer_result(c < 0 ? -1 : c > 0 ? 1 : 0);
}

}  // namespace

void register_string_functions(FunctionLibrary& lib) {
  const SequenceType string = one(AtomicType::String);
  const SequenceType optional_string = optional(AtomicType::String);
  const SequenceType integer = one(AtomicType::Integer);

  define(lib, "codepoints-to-string", 1, 1, {any_number_of(AtomicType::Integer)}, string,
         [](CallContext&, Args& args) -> Result<Sequence> {
           std::string out;
           for (const Item& item : args[0]) {
             const Decimal& d = item.atomic().decimal();
             // A value beyond int64 becomes -1, which is_xml_char rejects, and the message still
             // prints the original number.
             int64_t c = d.fits_int64() ? d.to_int64() : -1;
             if (!is_xml_char(c))
               return common::make_error("FOCH0001", "not an XML character: " + d.to_string());
             append_codepoint(out, static_cast<char32_t>(c));
           }
           return string_result(std::move(out));
         });
  define(lib, "string-to-codepoints", 1, 1, {optional_string}, any_number_of(AtomicType::Integer),
         [](CallContext&, Args& args) -> Result<Sequence> {
           Sequence out;
           for (char32_t c : to_codepoints(string_or_empty(args[0])))
             out.push_back(AtomicValue::make_integer(static_cast<int64_t>(c)));
           return out;
         });
  define(lib, "compare", 2, 3, {optional_string, optional_string, string},
         optional(AtomicType::Integer), compare_strings);
  define(lib, "codepoint-equal", 2, 2, {optional_string, optional_string},
         optional(AtomicType::Boolean), [](CallContext&, Args& args) -> Result<Sequence> {
           // An empty sequence is not equal to "" here: it makes the result empty rather than true
           // or false.
           if (args[0].empty() || args[1].empty()) return Sequence();
           return boolean_result(string_or_empty(args[0]) == string_or_empty(args[1]));
         });
  // The single parameter type repeats for every argument, and empty ones add nothing: concat("a",
  // (), 1) gives "a1".
  define(lib, "concat", 2, -1, {optional(AtomicType::AnyAtomic)}, string,
         [](CallContext&, Args& args) -> Result<Sequence> {
           std::string out;
           for (const Sequence& arg : args)
             if (!arg.empty()) append_string_value(out, arg.front().atomic());
           return string_result(std::move(out));
         });
  define(lib, "string-join", 2, 2, {any_number_of(AtomicType::String), string}, string,
         [](CallContext&, Args& args) -> Result<Sequence> {
           std::string out;
           std::string_view separator = string_or_empty(args[1]);
           bool first = true;
           for (const Item& item : args[0]) {
             // The separator depends on the flag and not on the output so far, so an empty first
             // string is still followed by one.
             if (!first) out += separator;
             out += item.atomic().str();
             first = false;
           }
           return string_result(std::move(out));
         });
  define(lib, "substring", 2, 3,
         {optional_string, one(AtomicType::Double), one(AtomicType::Double)}, string,
         [](CallContext&, Args& args) -> Result<Sequence> {
           // Left unset for the two-argument form, which makes substring() run to the end of the
           // string.
           std::optional<double> length;
           if (args.size() > 2) length = double_arg(args[2]);
           return string_result(substring(string_or_empty(args[0]), double_arg(args[1]), length));
         });
  define(lib, "string-length", 1, 1, {optional_string}, integer,
         [](CallContext&, Args& args) -> Result<Sequence> {
           return integer_result(static_cast<int64_t>(codepoint_count(string_or_empty(args[0]))));
         });
  // The form without arguments measures the string value of the context item and fails when there
  // is none. It is declared separately because only this form depends on the focus.
  define(
      lib, "string-length", 0, 0, {}, integer,
      [](CallContext& call, Args&) -> Result<Sequence> {
        TRY_ASSIGN(Item item, context_item(call));
        return integer_result(static_cast<int64_t>(codepoint_count(string_value(item))));
      },
      true);
  define(lib, "normalize-space", 1, 1, {optional_string}, string,
         [](CallContext&, Args& args) -> Result<Sequence> {
           std::string_view s = string_or_empty(args[0]);
           // Text that is already normalized is handed back with its characters shared, which
           // saves building a new string.
           if (is_space_normalized(s)) return unchanged_string_result(args[0]);
           return string_result(normalize_space(s));
         });
  define(
      lib, "normalize-space", 0, 0, {}, string,
      [](CallContext& call, Args&) -> Result<Sequence> {
        TRY_ASSIGN(Item item, context_item(call));
        std::string s = string_value(item);
        // Here the string is a local value, so it is moved into the result and rebuilt only if its
        // spacing has to change.
        if (!is_space_normalized(s)) s = normalize_space(s);
        return string_result(std::move(s));
      },
      true);
  define(lib, "translate", 3, 3, {optional_string, string, string}, string,
         [](CallContext&, Args& args) -> Result<Sequence> {
           return string_result(translate(string_or_empty(args[0]), string_or_empty(args[1]),
                                          string_or_empty(args[2])));
         });
}

}  // namespace xpath::functions
