/*
 * Turns XPath text into a shared, read-only tree and evaluates that tree against a context the
 * caller supplies. Compilation parses first, sets up the unit the evaluator reads, then runs the
 * tree passes one after another. Evaluation goes through one wrapper that lends the context a
 * frame and a current item where they are lacking, runs an evaluator, and puts the caller's
 * pointers back.
 */
#include "xpath/expression.h"

#include "xpath/evaluator.h"
#include "xpath/invariant_prefix.h"
#include "xpath/optimizer.h"
#include "xpath/parser.h"
#include "xpath/required_names.h"
#include "xpath/shared_subexpressions.h"
#include "xpath/values.h"

namespace xpath {

class CompiledExpression {
 public:
  std::string text;
  ExprPtr root;
  uint32_t frame_size = 0;
  CompiledUnit unit;
};

namespace {

// Runs `body` with a frame large enough for the expression's range variables and with
// current() bound when the host has not bound it.
template <class F>
auto with_prepared_context(const CompiledExpression& c, EvalContext& context, F&& body) {
  std::vector<Sequence> local_frame;
  // Both pointers are saved because their replacements live on this function's stack and would
  // dangle in the context after the return. A frame the host supplied is resized in place and
  // stays larger: 2 slots with a frame_size of 5 become 5.
  std::vector<Sequence>* saved_frame = context.frame;
  if (c.frame_size > 0) {
    if (!context.frame) {
      local_frame.resize(c.frame_size);
      context.frame = &local_frame;
    } else if (context.frame->size() < c.frame_size) {
      context.frame->resize(c.frame_size);
    }
  }
  // Holds a copy, so current() keeps its item for the whole run even if evaluation moves the
  // focus.
  std::optional<Item> current_item;
  const Item* saved_current = context.current;
  if (!context.current && context.focus.item) {
    // Mostly a node, made as one without visiting the item's alternatives.
    if (context.focus.item->is_node()) current_item.emplace(context.focus.item->node());
    else current_item.emplace(*context.focus.item);
    context.current = &*current_item;
  }
  Evaluator evaluator(c.unit, context);
  auto result = body(evaluator);
  context.frame = saved_frame;
  context.current = saved_current;
  return result;
}

}  // namespace

common::Result<Expression> Expression::compile(std::string_view text, const StaticContext& context) {
  TRY_ASSIGN(ParseOutput parsed, parse_expression(text, context));
  auto compiled = std::make_shared<CompiledExpression>();
  compiled->text = std::string(text);
  compiled->root = std::move(parsed.root);
  compiled->frame_size = parsed.frame_size;
  init_compiled_unit(compiled->unit, context);
  optimize(*compiled->root);
  mark_cached_prefixes(*compiled->root, context.base_uri, context.xpath1_compatible);
  mark_required_names(*compiled->root);
  share_repeated_subexpressions(compiled->root);
  Expression e;
  // From here the tree is reachable only through a pointer to const, and copies of the Expression
  // share it.
  e.impl_ = std::move(compiled);
  return e;
}

namespace {
common::Error not_compiled() { return common::make_error("EICK0001", "evaluating an expression that was never compiled"); }
}  // namespace

common::Result<Sequence> Expression::evaluate(EvalContext& context) const {
  if (!impl_) return not_compiled();
  return with_prepared_context(*impl_, context, [&](Evaluator& ev) { return ev.eval(*impl_->root); });
}

common::Result<bool> Expression::evaluate_boolean(EvalContext& context) const {
  if (!impl_) return not_compiled();
  return with_prepared_context(*impl_, context, [&](Evaluator& ev) { return ev.ebv(*impl_->root); });
}

common::Result<std::string> Expression::evaluate_string(EvalContext& context, std::string_view separator) const {
  TRY_ASSIGN(Sequence value, evaluate(context));
  std::string out;
  bool first = true;
  for (const Item& item : value) {
    // A flag rather than a test for empty output: the items "" and "a" joined with "," must give
    // ",a".
    if (!first) out.append(separator);
    first = false;
    if (item.is_node()) item.node().append_string_value(out);
    else out += item.atomic().to_string();
  }
  return out;
}

const std::string& Expression::text() const {
  // The static string gives a never compiled Expression something that outlives the call to return
  // by reference.
  static const std::string none;
  return impl_ ? impl_->text : none;
}

}  // namespace xpath
