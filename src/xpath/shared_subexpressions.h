// Computes a subexpression once where the tree reads the same value several times:
// equal subtrees under one focus and one set of range variable bindings ("sum(...)" on
// both sides of "a < sum(...) and b > sum(...)"), and subtrees of a for/some/every body
// or binding sequence that read none of its range variables (the same on every
// iteration).
#pragma once

#include "xpath/ast.h"

namespace xpath {

// Wraps each such subtree in a Shared node and the part of the tree in which its value
// holds in a SharedScope (after optimize() and mark_cached_prefixes()). Values are still
// computed only when an occurrence is evaluated, so a branch that is not taken raises no
// error it would not have raised before. Returns how many subtrees became Shared.
// `only_with_loops` leaves a tree without for/some/every as it is: in the stylesheets
// measured, only loop bodies repeat whole scans (once per binding), while the walk itself
// costs every compile of every other expression more than the rare repeat elsewhere saves.
size_t share_repeated_subexpressions(ExprPtr& root, bool only_with_loops = true);

}  // namespace xpath
