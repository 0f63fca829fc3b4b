/*
 * Assembles the library of built-in functions on first use, and tells whether a given definition
 * is one of those in the function namespace whose results do not hang on the host or write
 * anything.
 */
#include "xpath/function_library.h"
#include "xpath/functions/register.h"

namespace xpath {

const FunctionLibrary& standard_library() {
  // A function-local static: registration runs once even when several threads make the first call,
  // and the reference stays valid until the program ends.
  static const FunctionLibrary library = [] {
    FunctionLibrary lib;
    functions::register_accessor_functions(lib);
    functions::register_numeric_functions(lib);
    functions::register_aggregate_functions(lib);
    functions::register_string_functions(lib);
    functions::register_string_search_functions(lib);
    functions::register_unicode_string_functions(lib);
    functions::register_regex_functions(lib);
    functions::register_uri_functions(lib);
    functions::register_boolean_functions(lib);
    functions::register_qname_functions(lib);
    functions::register_node_functions(lib);
    functions::register_sequence_functions(lib);
    functions::register_document_functions(lib);
    functions::register_context_functions(lib);
    functions::register_datetime_functions(lib);
    functions::register_error_functions(lib);
    return lib;
  }();
  return library;
}

bool is_stable_standard_function(const FunctionDef* f, size_t arity) {
  // Compared by address, so a definition from another library fails even when its name and arity
  // match a built-in one.
  if (!f || standard_library().find(f->name, static_cast<int>(arity)) != f) return false;
  auto& pool = xml::name_pool();
  if (pool.ns_uri(f->name) != xml::kFnNs) return false;
  // Documents and collections come from the host, and trace() writes.
  const std::string_view local = pool.local_name(f->name);
  return local != "doc" && local != "doc-available" && local != "collection" && local != "trace";
}

}  // namespace xpath
