// Compiled XPath 2.0 expressions: parse and analyse once, evaluate many times.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "xpath/context.h"
#include "xpath/item.h"

namespace xpath {

class CompiledExpression;  // the analysed syntax tree (evaluator internals)

class Expression {
 public:
  // Static errors: XPST0003 (syntax), XPST0008 (variable), XPST0017 (function),
  // XPST0081 (prefix), XPST0051 (type) ...
  static common::Result<Expression> compile(std::string_view text, const StaticContext& context);

  // The context's frame is grown when it has fewer slots than the expression's range
  // variables need (a null frame gets a private one); current() is bound to the context
  // item when the host has not bound it. Deep evaluation fails with XPDY0130.
  common::Result<Sequence> evaluate(EvalContext& context) const;
  common::Result<bool> evaluate_boolean(EvalContext& context) const;   // effective boolean value
  // fn:string-join of the atomized result with the separator (xsl:value-of's rule).
  common::Result<std::string> evaluate_string(EvalContext& context, std::string_view separator = " ") const;

  const std::string& text() const;

 private:
  std::shared_ptr<const CompiledExpression> impl_;
};

}  // namespace xpath
