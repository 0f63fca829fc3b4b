/*
 * Adds the functions that look for one string inside another to a FunctionLibrary. Four of them go
 * through define_search, which checks the collation, turns both arguments into string views and
 * calls a plain search function. contains is registered by itself because contains_substring needs
 * the atomic value, whose string identifies a repeatedly searched haystack.
 */
#include "xpath/functions/function_helpers.h"
#include "xpath/functions/register.h"
#include "xpath/functions/substring_index.h"

namespace xpath::functions {

using Args = std::vector<Sequence>;
using common::Result;

namespace {

// Substring matching by codepoints: with UTF-8 a byte match is a codepoint match.
using Search = Sequence (*)(std::string_view s, std::string_view part);

void define_search(FunctionLibrary& lib, std::string_view local, SequenceType result,
                   Search search) {
  const SequenceType optional_string = optional(AtomicType::String);
  define(lib, local, 2, 3, {optional_string, optional_string, one(AtomicType::String)}, result,
         [search](CallContext& call, Args& args) -> Result<Sequence> {
           // The collation is checked but not handed to search, which compares bytes.
           if (args.size() > 2) TRY(check_collation(call, args[2]));
           return search(string_or_empty(args[0]), string_or_empty(args[1]));
         });
}

}  // namespace

void register_string_search_functions(FunctionLibrary& lib) {
  const SequenceType boolean = one(AtomicType::Boolean);
  const SequenceType string = one(AtomicType::String);
  define(lib, "contains", 2, 3, {optional(AtomicType::String), optional(AtomicType::String), string}, boolean,
         [](CallContext& call, Args& args) -> Result<Sequence> {
           if (args.size() > 2) TRY(check_collation(call, args[2]));
           // With no haystack item there is no atomic value to pass on, and only a zero-length
           // part counts as contained.
           if (args[0].empty()) return boolean_result(string_or_empty(args[1]).empty());
           return boolean_result(contains_substring(args[0].front().atomic(), string_or_empty(args[1])));
         });
  define_search(lib, "starts-with", boolean, [](std::string_view s, std::string_view part) {
    return boolean_result(s.substr(0, part.size()) == part);
  });
  define_search(lib, "ends-with", boolean, [](std::string_view s, std::string_view part) {
    // The size test must come first: the unsigned subtraction would wrap for a longer part and
    // substr would throw.
    return boolean_result(s.size() >= part.size() && s.substr(s.size() - part.size()) == part);
  });
  define_search(lib, "substring-before", string, [](std::string_view s, std::string_view part) {
    size_t at = part.empty() ? std::string_view::npos : s.find(part);
    return string_result(at == std::string_view::npos ? std::string()
                                                      : std::string(s.substr(0, at)));
  });
  define_search(lib, "substring-after", string, [](std::string_view s, std::string_view part) {
    // The first match counts, so "a=b=c" after "=" gives "b=c". A zero-length part is found at 0
    // and returns all of s.
    size_t at = s.find(part);
    return string_result(at == std::string_view::npos ? std::string()
                                                      : std::string(s.substr(at + part.size())));
  });
}

}  // namespace xpath::functions
