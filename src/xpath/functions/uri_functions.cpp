/*
 * Adds URI escaping and resolution to a FunctionLibrary. The three escaping functions share one
 * handler and differ only in the predicate naming the bytes that percent_encode keeps. Both forms
 * of resolve-uri end in resolve, with the base taken either from the second argument or from the
 * static context.
 */
#include "xpath/functions/function_helpers.h"
#include "xpath/functions/register.h"
#include "xpath/functions/uri_resolution.h"

namespace xpath::functions {

using Args = std::vector<Sequence>;
using common::Result;

namespace {

// Reserved characters are not kept, so a slash is escaped, and so is a percent sign: "%20" becomes
// "%2520".
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Printable ASCII other than the characters an IRI allows but a URI does not.
bool allowed_in_uri(unsigned char c) {
  // The percent sign passes this test and the switch, so existing escapes such as "%20" are not
  // escaped twice.
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '<':
    case '>':
    case '"':
    case '{':
    case '}':
    case '|':
    case '\\':
    case '^':
    case '`':
      return false;
    default:
      return true;
  }
}

// Unlike allowed_in_uri this keeps the space and the characters excluded there, so only control
// and non-ASCII bytes are escaped.
bool printable_ascii(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

void define_escaping(FunctionLibrary& lib, std::string_view local, bool (*keep)(unsigned char)) {
  define(lib, local, 1, 1, {optional(AtomicType::String)}, one(AtomicType::String),
         [keep](CallContext&, Args& args) -> Result<Sequence> {
           return string_result(percent_encode(string_or_empty(args[0]), keep));
         });
}

Result<Sequence> resolve(std::string_view relative, std::string_view base) {
  if (!is_valid_uri_reference(relative))
    return common::make_error("FORG0002", "invalid URI " + std::string(relative));
  // An absolute reference is returned unchanged before the base is examined, so a malformed or
  // empty base does no harm in that case.
  if (is_absolute_uri(relative)) return any_uri_result(std::string(relative));
  // Syntax is tested before absoluteness, which decides the code: a malformed base or one with a
  // fragment gives FORG0002, a well-formed relative one such as "a/b" gives FORG0009.
  if (!is_valid_uri_reference(base) || base.find('#') != std::string_view::npos)
    return common::make_error("FORG0002", "invalid base URI " + std::string(base));
  if (!is_absolute_uri(base))
    return common::make_error("FORG0009", "the base URI is not absolute: " + std::string(base));
  std::optional<std::string> resolved = resolve_uri_reference(relative, base);
  if (!resolved) return common::make_error("FORG0002", "cannot resolve " + std::string(relative));
  return any_uri_result(std::move(*resolved));
}

}  // namespace

void register_uri_functions(FunctionLibrary& lib) {
  define_escaping(lib, "encode-for-uri", is_unreserved);
  define_escaping(lib, "iri-to-uri", allowed_in_uri);
  define_escaping(lib, "escape-html-uri", printable_ascii);

  define(lib, "resolve-uri", 2, 2, {optional(AtomicType::String), one(AtomicType::String)},
         optional(AtomicType::AnyURI), [](CallContext&, Args& args) -> Result<Sequence> {
           if (args[0].empty()) return Sequence();
           return resolve(string_or_empty(args[0]), string_or_empty(args[1]));
         });
  define(lib, "resolve-uri", 1, 1, {optional(AtomicType::String)}, optional(AtomicType::AnyURI),
         [](CallContext& call, Args& args) -> Result<Sequence> {
           if (args[0].empty()) return Sequence();
           // A missing base matters only to a relative argument; an absolute one goes on to
           // resolve, which returns it without using the base.
           if (call.statics.base_uri.empty() && !is_absolute_uri(string_or_empty(args[0])))
             return common::make_error("FONS0005", "no base URI is known");
           return resolve(string_or_empty(args[0]), call.statics.base_uri);
         });
}

}  // namespace xpath::functions
