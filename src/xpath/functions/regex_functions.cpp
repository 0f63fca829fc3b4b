/*
 * Registers matches, replace and tokenize on top of the shared Regex class. Each body first
 * obtains the regex for its pattern and flags, then runs it over the input, and TRY_ASSIGN passes
 * an error from either step to the caller. Since the regex comes first, a bad pattern is reported
 * even when the input is empty.
 */
#include "xpath/functions/function_helpers.h"
#include "xpath/functions/register.h"
#include "xpath/regex.h"

namespace xpath::functions {

using Args = std::vector<Sequence>;
using common::Result;

namespace {

// Expects the flags right after the pattern. With the pattern at index 1, three arguments make
// args[2] the flags, and two arguments leave them empty.
Result<std::shared_ptr<const Regex>> regex_arg(const Args& args, size_t pattern_index) {
  std::string_view flags =
      args.size() > pattern_index + 1 ? string_or_empty(args[pattern_index + 1]) : "";
  return Regex::get(string_or_empty(args[pattern_index]), flags);
}

}  // namespace

void register_regex_functions(FunctionLibrary& lib) {
  const SequenceType string = one(AtomicType::String);
  const SequenceType optional_string = optional(AtomicType::String);
  define(lib, "matches", 2, 3, {optional_string, string, string}, one(AtomicType::Boolean),
         [](CallContext&, Args& args) -> Result<Sequence> {
           TRY_ASSIGN(std::shared_ptr<const Regex> regex, regex_arg(args, 1));
           TRY_ASSIGN(bool found, regex->search(string_or_empty(args[0])));
           return boolean_result(found);
         });
  define(lib, "replace", 3, 4, {optional_string, string, string, string}, string,
         [](CallContext&, Args& args) -> Result<Sequence> {
           // The replacement sits between pattern and flags, so regex_arg would take it for the
           // flags; they are read from index 3 here.
           std::string_view flags = args.size() > 3 ? string_or_empty(args[3]) : "";
           TRY_ASSIGN(std::shared_ptr<const Regex> regex,
                      Regex::get(string_or_empty(args[1]), flags));
           TRY_ASSIGN(std::string out,
                      regex_replace(*regex, string_or_empty(args[0]), string_or_empty(args[2])));
           return string_result(std::move(out));
         });
  define(lib, "tokenize", 2, 3, {optional_string, string, string},
         any_number_of(AtomicType::String), [](CallContext&, Args& args) -> Result<Sequence> {
           TRY_ASSIGN(std::shared_ptr<const Regex> regex, regex_arg(args, 1));
           TRY_ASSIGN(std::vector<std::string> tokens,
                      regex_tokenize(*regex, string_or_empty(args[0])));
           Sequence out;
           out.reserve(tokens.size());
           // Each token is moved into its value, which leaves the vector's strings spent.
           for (std::string& t : tokens) out.push_back(AtomicValue::make_string(std::move(t)));
           return out;
         });
}

}  // namespace xpath::functions
