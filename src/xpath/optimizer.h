// Rewrites of the analysed syntax tree that make evaluation cheaper without changing
// results: constant folding, "//x" as a descendant step, predicate classification and
// the functions the evaluator can answer while stopping early.
#pragma once

#include "xpath/ast.h"

namespace xpath {

void optimize(Expr& root);

// The predicate reads position() or last() of its own focus.
bool uses_position(const Expr& e);
// The value does not depend on the focus (no context item, relative path or focus
// dependent function at its own level).
bool is_focus_independent(const Expr& e);

}  // namespace xpath
