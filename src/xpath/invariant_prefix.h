// Finds the prefixes of paths whose nodes depend only on the node the prefix starts
// from ("//cac:TaxCategory[cac:TaxScheme/cbc:ID = 'VAT']" from the root), so that the
// evaluator computes them once per document and run instead of on every evaluation.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "xpath/ast.h"

namespace xpath {

// Records the cached prefixes on every path of the tree (after optimize()). Prefixes
// are named by their canonical form, with expanded names and the static context they
// read (base URI, compatibility mode), so equal prefixes of different expressions share
// one id while prefixes that could differ never do.
void mark_cached_prefixes(Expr& root, std::string_view base_uri, bool xpath1_compatible);

// The id of the canonical form of an expression that, given its focus, depends on nothing
// outside itself, in the given static context: equal expressions of different trees get
// the same id. 0 for one that may depend on more. `hold` keeps the id registered.
uint32_t canonical_form_id(const Expr& e, std::string_view base_uri, bool xpath1_compatible,
                           std::shared_ptr<const void>& hold);

// How many canonical forms compiled expressions hold now (each is kept only while held).
size_t cached_prefix_forms_in_use();

}  // namespace xpath
