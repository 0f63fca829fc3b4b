/*
 * Frees an expression tree through a heap worklist, emptying each node's kids before that node is
 * destroyed.
 */
#include "xpath/ast.h"

namespace xpath {

Expr::~Expr() {
  std::vector<ExprPtr> pending = std::move(kids);
  while (!pending.empty()) {
    ExprPtr e = std::move(pending.back());
    pending.pop_back();
    if (!e) continue;  // moved out
    for (ExprPtr& k : e->kids) pending.push_back(std::move(k));
    e->kids.clear();
  }
}

}  // namespace xpath
