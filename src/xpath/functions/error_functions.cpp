#include "xpath/functions/function_helpers.h"
#include "xpath/functions/register.h"

namespace xpath::functions {

using Args = std::vector<Sequence>;
using common::Result;

namespace {

// The error code reported for an error QName: its local part for codes in the standard
// error namespace, else the Clark form Q{uri}local.
std::string error_code(const Sequence& qname_arg) {
  if (qname_arg.empty()) return "FOER0000";
  const QNameParts& q = qname_arg.front().atomic().qname();
  const xml::NamePool& pool = xml::name_pool();
  std::string_view uri = pool.str(q.ns_uri);
  std::string_view local = pool.str(q.local);
  if (uri == xml::kErrNs) return std::string(local);
  return "Q{" + std::string(uri) + "}" + std::string(local);
}

}  // namespace

void register_error_functions(FunctionLibrary& lib) {
  auto raise = [](CallContext&, Args& args) -> Result<Sequence> {
    std::string code = args.empty() ? "FOER0000" : error_code(args[0]);
    std::string message =
        args.size() > 1 ? std::string(string_or_empty(args[1])) : "fn:error() called";
    return common::make_error(std::move(code), std::move(message));
  };
  define(lib, "error", 0, 1, {one(AtomicType::QName)}, items(), raise);
  define(lib, "error", 2, 3, {optional(AtomicType::QName), one(AtomicType::String), items()},
         items(), raise);
  // Tracing writes nothing: the value passes through.
  define(lib, "trace", 2, 2, {items(), one(AtomicType::String)}, items(),
         [](CallContext&, Args& args) -> Result<Sequence> { return std::move(args[0]); });
}

}  // namespace xpath::functions
