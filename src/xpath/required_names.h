// The element and attribute names a path cannot do without: "(cac:InvoiceLine|
// cac:CreditNoteLine)/cac:Item/cac:AdditionalItemProperty/cac:UsabilityPeriod" selects
// nothing from a document without a UsabilityPeriod element, nor "//@format" from one
// without such an attribute, which the document's names tell at once instead of after
// a walk through every line.
#pragma once

#include "xpath/ast.h"

namespace xpath {

// Records Expr::required_names on every path of the tree (after optimize()). A name is
// recorded only when its absence makes the path empty without an error the path would
// otherwise raise: the steps before it run no predicate or step that could fail, and
// they stay in the context node's tree. A path from "/" is empty this way only when
// the tree's root is a document node (else "/" is an error), which the evaluator checks.
void mark_required_names(Expr& root);

}  // namespace xpath
