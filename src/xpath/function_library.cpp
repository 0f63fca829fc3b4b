/*
 * Registers functions by name and resolves calls: overloads are tried in the order added, and the
 * first whose arity range fits wins.
 */
#include "xpath/function_library.h"

namespace xpath {

void FunctionLibrary::add(FunctionDef def) {
  // Held by pointer, so addresses returned by `find` survive growth of the vector.
  by_name_[def.name].push_back(std::make_unique<FunctionDef>(std::move(def)));
}

const FunctionDef* FunctionLibrary::find(xml::NameId name, int arity) const {
  auto it = by_name_.find(name);
  if (it == by_name_.end()) return nullptr;
  for (const auto& def : it->second) {
    if (arity >= def->min_arity && (def->max_arity < 0 || arity <= def->max_arity)) return def.get();
  }
  return nullptr;
}

bool FunctionLibrary::has_name(xml::NameId name) const { return by_name_.count(name) != 0; }

}  // namespace xpath
